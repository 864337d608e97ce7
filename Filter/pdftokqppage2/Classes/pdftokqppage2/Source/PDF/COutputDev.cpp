// Default behaviour of the output device.
#include "COutputDev.h"

#include "GfxImageColorMap.h"
#include "GfxObjectUtil.h"
#include "GfxState.h"
#include "PDFStream.h"

namespace {

// Reads and drops an inline image's bytes so the content stream goes on behind them. The end
// of the data stops it early, so a huge declared size cannot hold the page up.
void skip_bytes(PDFStream* str, long long count)
{
    str->reset();
    for (long long i = 0; i < count; ++i) {
        if (str->getChar() < 0) {
            break;
        }
    }
    str->close();
}

}  // namespace

COutputDev::COutputDev() : defCTM(), defICTM() {}

COutputDev::~COutputDev() = default;

void COutputDev::setDefaultCTM(double* ctm)
{
    for (int i = 0; i < 6; ++i) {
        defCTM[i] = ctm[i];
    }
    const double det = 1 / (defCTM[0] * defCTM[3] - defCTM[1] * defCTM[2]);
    defICTM[0] = defCTM[3] * det;
    defICTM[1] = -defCTM[1] * det;
    defICTM[2] = -defCTM[2] * det;
    defICTM[3] = defCTM[0] * det;
    defICTM[4] = (defCTM[2] * defCTM[5] - defCTM[3] * defCTM[4]) * det;
    defICTM[5] = (defCTM[1] * defCTM[4] - defCTM[0] * defCTM[5]) * det;
}

void COutputDev::cvtDevToUser(int dx, int dy, double* ux, double* uy)
{
    *ux = defICTM[0] * dx + defICTM[2] * dy + defICTM[4];
    *uy = defICTM[1] * dx + defICTM[3] * dy + defICTM[5];
}

void COutputDev::cvtUserToDev(double ux, double uy, int* dx, int* dy)
{
    // 0.5 is added before truncation toward zero: -2.5 becomes -2.
    *dx = gfxutil::truncToInt(defCTM[0] * ux + defCTM[2] * uy + defCTM[4] + 0.5);
    *dy = gfxutil::truncToInt(defCTM[1] * ux + defCTM[3] * uy + defCTM[5] + 0.5);
}

void COutputDev::updateAll(GfxState* state)
{
    updateLineDash(state);
    updateFlatness(state);
    updateLineJoin(state);
    updateLineCap(state);
    updateMiterLimit(state);
    updateLineWidth(state);
    updateFillColor(state);
    updateStrokeColor(state);
    updateFont(state);
}

void COutputDev::drawImageMask(GfxState* /*state*/, Object* /*ref*/, PDFStream* str, int width,
                               int height, int /*invert*/, int inlineImg)
{
    if (inlineImg && str != nullptr && width > 0 && height > 0) {
        skip_bytes(str, static_cast<long long>(height) * ((static_cast<long long>(width) + 7) / 8));
    }
}

void COutputDev::drawImage(GfxState* /*state*/, Object* /*ref*/, PDFStream* str, int width,
                           int height, GfxImageColorMap* colorMap, int* /*maskColors*/,
                           int inlineImg, int /*role*/)
{
    if (inlineImg && str != nullptr && colorMap != nullptr && width > 0 && height > 0) {
        const long long rowBits = static_cast<long long>(width) * colorMap->getNumPixelComps() *
                                  colorMap->getBits();
        skip_bytes(str, static_cast<long long>(height) * ((rowBits + 7) / 8));
    }
}
