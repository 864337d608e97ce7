// Blank and colour page detection of the pre-scan record.
#include "TwoPass.h"

#include "GfxColorSpace.h"
#include "GfxState.h"

#include "Job/CPTKPDataManager.h"
#include "Job/CPTKPPageInfoManager.h"

#include <algorithm>

namespace {

// A 16.16 component as 0..255 (component x 255 / 65536).
double to_level(int component)
{
    return static_cast<double>(component) * 255.0 / 65536.0;
}

double cmyk_to_rgb_level(int c, int k)
{
    const double sum = std::min(1.0, (static_cast<double>(c) + k) / 65536.0);
    return (1.0 - sum) * 255.0;
}

}  // namespace

TwoPass::TwoPass() = default;

TwoPass::TwoPass(CPTKPDataManager* dataManager) : mDataManager(dataManager) {}

TwoPass::~TwoPass() = default;

void TwoPass::TwoPassParamInit(int /*page*/)
{
    mOperationCount = 0;
}

void TwoPass::setOPCount()
{
    ++mOperationCount;
}

bool TwoPass::IsColorValue(GfxColorSpace* space, const GfxColor& colour, int n)
{
    double v[4] = {0, 0, 0, 0};
    const GfxColorSpaceMode mode = space != nullptr ? space->getMode() : csDeviceGray;
    if (n == 1) {
        v[0] = to_level(colour.c[0]);
    } else if (mode == csDeviceRGB && n == 3) {
        for (int i = 0; i < 3; ++i) {
            v[i] = to_level(colour.c[i]);
        }
    } else if (mode == csDeviceCMYK && n == 4) {
        for (int i = 0; i < 3; ++i) {
            v[i] = cmyk_to_rgb_level(colour.c[i], colour.c[3]);
        }
        n = 3;
    } else if (mode == csICCBased) {
        if (colour.c[0] == colour.c[1] && colour.c[1] == colour.c[2]) {
            v[0] = to_level(colour.c[0]);
            n = 1;
        } else {
            for (int i = 0; i < 3; ++i) {
                v[i] = to_level(colour.c[i]);
            }
            n = 3;
        }
    } else if (mode == csSeparation && (n == 3 || n == 4)) {
        // The separation's own colour at full tint; the tint itself does not matter.
        GfxColor full = {};
        full.c[0] = gfxColorComp1;
        if (n == 3) {
            GfxRGB rgb;
            space->getRGB(&full, &rgb);
            v[0] = to_level(rgb.r);
            v[1] = to_level(rgb.g);
            v[2] = to_level(rgb.b);
        } else {
            GfxCMYK cmyk;
            space->getCMYK(&full, &cmyk);
            v[0] = cmyk_to_rgb_level(cmyk.c, cmyk.k);
            v[1] = cmyk_to_rgb_level(cmyk.m, cmyk.k);
            v[2] = cmyk_to_rgb_level(cmyk.y, cmyk.k);
        }
        n = 3;
    } else {
        for (int i = 0; i < 4; ++i) {
            v[i] = to_level(colour.c[i]);
        }
        if (v[0] != v[1] || v[0] != v[2] || v[0] != v[3]) {
            n = 4;
        }
    }
    if (n <= 1) {
        return false;
    }
    const int count = n > 4 ? 4 : n;
    for (int i = 0; i < count; ++i) {
        const int level = static_cast<int>(v[i]) % 256;
        if (level >= 1 && level <= 254) {
            return true;
        }
    }
    return v[0] != v[1] || v[0] != v[2];
}

void TwoPass::ReportColor(GfxColorSpace* space, const GfxColor& colour, int n)
{
    if (n <= 0 || mDataManager == nullptr || mDataManager->GetPageInfoManager() == nullptr) {
        return;
    }
    // The manager ORs the flag in: a grey colour never clears a colour page.
    mDataManager->GetPageInfoManager()->SetColorPDFPage(IsColorValue(space, colour, n) ? 1 : 0);
}

void TwoPass::updateFillColor(GfxState* state, int n)
{
    if (state != nullptr) {
        ReportColor(state->fillColorSpace, state->fillColor, n);
    }
    setOPCount();
}

void TwoPass::updateStrokeColor(GfxState* state, int n)
{
    if (state != nullptr) {
        ReportColor(state->strokeColorSpace, state->strokeColor, n);
    }
    setOPCount();
}
