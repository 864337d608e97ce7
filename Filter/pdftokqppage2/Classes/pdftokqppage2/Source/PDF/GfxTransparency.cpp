// Painting through soft masks and transparency groups. What a soft mask covers, and a group that
// is painted with an alpha or under a mask, is drawn by the device into offscreen windows of
// its own pixels, a tile at a time: once over white and once over black, which gives each
// pixel's colour and coverage, while the mask group is drawn over its backdrop into the same
// window. The product of coverage, mask and constant alpha then goes onto the page as one block
// of RGBA pixels through the device's alpha image road. Pages without masks never come here.
#include "Gfx.h"

#include "COutputDev.h"
#include "GString.h"
#include "GfxFont.h"
#include "GfxPath.h"
#include "GfxSoftMask.h"
#include "GfxState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Draws nothing: runs a string for its advance when none of it is visible.
class NullOutputDev final : public COutputDev {
public:
    bool upsideDown() override { return false; }
    bool useDrawChar() override { return false; }
    bool interpretType3Chars() override { return false; }
    bool needNonText() override { return false; }
    void drawImageMask(GfxState*, Object*, PDFStream*, int, int, int, int) override {}
    void drawImage(GfxState*, Object*, PDFStream*, int, int, GfxImageColorMap*, int*, int,
                   int) override
    {
    }
};

// Composites larger than this many pixels go over at a reduced resolution, so that what the
// page keeps for its replay stays bounded: per object, and for all objects of a page, after
// which each object gets the small share.
constexpr double kMaxCompositePixels = 8.0 * 1024 * 1024;
constexpr double kMaxPageCompositePixels = 48.0 * 1024 * 1024;
constexpr double kLateCompositePixels = 1024.0 * 1024;

void widen(double* box, double x, double y)
{
    box[0] = std::min(box[0], x);
    box[1] = std::min(box[1], y);
    box[2] = std::max(box[2], x);
    box[3] = std::max(box[3], y);
}

// The device box of a user-space box under a matrix.
void device_box(const double* m, const double* user, double* box)
{
    box[0] = box[1] = HUGE_VAL;
    box[2] = box[3] = -HUGE_VAL;
    const double xs[2] = {user[0], user[2]}, ys[2] = {user[1], user[3]};
    for (double x : xs) {
        for (double y : ys) {
            widen(box, m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]);
        }
    }
}

// The RGBA block of one tile: colour and coverage from the tile drawn over white and over black
// (colour over black is colour times coverage), times the mask values and the constant alpha,
// averaged over step x step pixels; the block is cut to the blocks that show anything, whose
// first column, first row, columns and rows go to cut. False when nothing shows.
bool composite_block(const uint8_t* over, const uint8_t* under, const uint8_t* values,
                     uint8_t alpha, int width, int height, int step, std::vector<uint8_t>* block,
                     int* cut)
{
    const int bw = (width + step - 1) / step, bh = (height + step - 1) / step;
    block->assign(size_t(bw) * size_t(bh) * 4, 0);
    // Mask value times constant alpha, over 255.
    uint32_t scaled[256];
    for (uint32_t v = 0; v < 256; ++v) {
        scaled[v] = (v * alpha + 127) / 255;
    }
    int left = bw, right = -1, top = bh, bottom = -1;
    for (int by = 0; by < bh; ++by) {
        const int y1 = std::min(height, (by + 1) * step);
        for (int bx = 0; bx < bw; ++bx) {
            const int x1 = std::min(width, (bx + 1) * step);
            uint32_t sum[4] = {0, 0, 0, 0};
            uint32_t count = 0;
            for (int y = by * step; y < y1; ++y) {
                size_t i = size_t(y) * size_t(width) + size_t(bx * step);
                for (int x = bx * step; x < x1; ++x, ++i, ++count) {
                    const uint32_t m = scaled[values[i]];
                    const uint8_t* w = over + i * 3;
                    const uint8_t* b = under + i * 3;
                    if (m == 0 || (w[0] == 255 && w[1] == 255 && w[2] == 255 && b[0] == 0 &&
                                   b[1] == 0 && b[2] == 0)) {
                        continue;  // masked out, or nothing painted
                    }
                    if (w[0] == b[0] && w[1] == b[1] && w[2] == b[2]) {
                        // Opaque: the colour as it is.
                        sum[0] += b[0] * m;
                        sum[1] += b[1] * m;
                        sum[2] += b[2] * m;
                        sum[3] += m;
                        continue;
                    }
                    const int gap = (w[0] - b[0]) + (w[1] - b[1]) + (w[2] - b[2]);
                    const uint32_t cover = uint32_t(255 - std::clamp((gap + 1) / 3, 0, 255));
                    const uint32_t a = (cover * m + 127) / 255;
                    if (a == 0) {
                        continue;
                    }
                    // Colour over black is colour times coverage.
                    for (int c = 0; c < 3; ++c) {
                        sum[c] += std::min<uint32_t>(255, (b[c] * 255u + cover / 2) / cover) * a;
                    }
                    sum[3] += a;
                }
            }
            if (sum[3] == 0) {
                continue;
            }
            uint8_t* q = block->data() + (size_t(by) * size_t(bw) + size_t(bx)) * 4;
            for (int c = 0; c < 3; ++c) {
                q[c] = uint8_t((sum[c] + sum[3] / 2) / sum[3]);
            }
            q[3] = uint8_t((sum[3] + count / 2) / count);
            if (q[3] != 0) {
                left = std::min(left, bx);
                right = std::max(right, bx);
                top = std::min(top, by);
                bottom = std::max(bottom, by);
            }
        }
    }
    if (right < left) {
        return false;
    }
    const int cw = right - left + 1, ch = bottom - top + 1;
    if (cw != bw || ch != bh) {
        uint8_t* data = block->data();
        for (int y = 0; y < ch; ++y) {
            std::memmove(data + size_t(y) * size_t(cw) * 4,
                         data + (size_t(y + top) * size_t(bw) + size_t(left)) * 4,
                         size_t(cw) * 4);
        }
    }
    cut[0] = left;
    cut[1] = top;
    cut[2] = cw;
    cut[3] = ch;
    return true;
}

}  // namespace

bool Gfx::drawWindow(const int* rect, const uint8_t* background, uint8_t* pixels, bool count,
                     const std::function<void()>& paint)
{
    if (!out->beginOffscreen(rect, background)) {
        return false;
    }
    try {
        paint();
    } catch (...) {
        // The page must not stay switched to the window.
        out->endOffscreen(pixels, false);
        throw;
    }
    out->endOffscreen(pixels, count);
    return true;
}

bool Gfx::paintsThroughMask() const
{
    return state->softMask != nullptr && offscreenDepth < kOffscreenDepth &&
           state->patternMode == 0 && out->supportsOffscreen();
}

bool Gfx::pathDeviceBox(double expand, double* box) const
{
    box[0] = box[1] = HUGE_VAL;
    box[2] = box[3] = -HUGE_VAL;
    GfxPath* path = state->path;
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
        GfxSubpath* sub = path->getSubpath(i);
        for (int j = 0; j < sub->getNumPoints(); ++j) {
            double x, y;
            state->transform(sub->getX(j), sub->getY(j), &x, &y);
            widen(box, x, y);
        }
    }
    if (!(box[0] <= box[2]) || !(box[1] <= box[3])) {
        return false;
    }
    box[0] -= expand;
    box[1] -= expand;
    box[2] += expand;
    box[3] += expand;
    return true;
}

void Gfx::fillThroughMask(bool eo)
{
    double box[4];
    if (pathDeviceBox(1, box)) {
        paintOffscreen(box, 1.0, false, [&]() { doFill(eo); });
    }
}

void Gfx::strokeThroughMask()
{
    // Miter joins reach out to half the miter limit times the width.
    const double w = std::max(state->transformWidth(state->lineWidth), 1.0);
    double box[4];
    if (pathDeviceBox(w * 0.5 * std::max(state->miterLimit, 2.0) + 2, box)) {
        paintOffscreen(box, 1.0, false, [&]() { out->stroke(state); });
    }
}

void Gfx::showTextThroughMask(GString* s)
{
    GfxFont* font = state->font;
    double sumX = 0, sumY = 0;
    int chars = 0;
    const char* p = s->getCString();
    int len = s->getLength();
    while (len > 0) {
        CharCode code = 0;
        Unicode u[8];
        int uLen = 0;
        double dx = 0, dy = 0, ox = 0, oy = 0;
        const int n = font->getNextChar(p, len, &code, u, 8, &uLen, &dx, &dy, &ox, &oy);
        if (n <= 0) {
            break;
        }
        sumX += dx;
        sumY += dy;
        ++chars;
        p += n;
        len -= n;
    }
    // Glyphs lie within a few font sizes of the run of advances: a generous box in text space.
    const double fs = std::fabs(state->fontSize) * std::max(1.0, std::fabs(state->horizScaling));
    const double tx = sumX * state->fontSize * state->horizScaling +
                      chars * (std::fabs(state->charSpace) + std::fabs(state->wordSpace));
    const double ty = sumY * state->fontSize;
    const double margin = 2 * fs + 2 * std::fabs(state->rise);
    double text[4] = {std::min(0.0, tx) - margin, std::min(0.0, ty) - margin,
                      std::max(0.0, tx) + margin, std::max(0.0, ty) + margin};
    double user[6];
    const double* tm = state->textMat;
    user[0] = tm[0];
    user[1] = tm[1];
    user[2] = tm[2];
    user[3] = tm[3];
    user[4] = state->curX;
    user[5] = state->curY;
    double userBox[4];
    device_box(user, text, userBox);
    double box[4];
    device_box(state->ctm, userBox, box);
    if (font->getType() == fontType3 || !std::isfinite(box[0]) || !std::isfinite(box[2])) {
        box[0] = state->clipBox.xMin;
        box[1] = state->clipBox.yMin;
        box[2] = state->clipBox.xMax;
        box[3] = state->clipBox.yMax;
    }
    paintOffscreen(box, 1.0, true, [&]() { doShowText(s); });
}

void Gfx::imageThroughMask(Object* ref, PDFStream* str)
{
    const double unit[4] = {0, 0, 1, 1};
    double box[4];
    device_box(state->ctm, unit, box);
    paintOffscreen(box, 1.0, false, [&]() { doImage(ref, str, 0); });
}

void Gfx::shadingThroughMask(const std::function<void()>& paint)
{
    const double box[4] = {state->clipBox.xMin, state->clipBox.yMin, state->clipBox.xMax,
                           state->clipBox.yMax};
    paintOffscreen(box, 1.0, false, paint);
}

bool Gfx::groupNeedsOffscreen() const
{
    return offscreenDepth < kOffscreenDepth && state->patternMode == 0 &&
           (state->softMask != nullptr || state->fillOpacity < 1.0) && out->supportsOffscreen();
}

void Gfx::groupThroughMask(Object* stream, Dict* resources, double* matrix, double* bbox)
{
    double m[6];
    const double* c = state->ctm;
    m[0] = matrix[0] * c[0] + matrix[1] * c[2];
    m[1] = matrix[0] * c[1] + matrix[1] * c[3];
    m[2] = matrix[2] * c[0] + matrix[3] * c[2];
    m[3] = matrix[2] * c[1] + matrix[3] * c[3];
    m[4] = matrix[4] * c[0] + matrix[5] * c[2] + c[4];
    m[5] = matrix[4] * c[1] + matrix[5] * c[3] + c[5];
    const double user[4] = {std::min(bbox[0], bbox[2]), std::min(bbox[1], bbox[3]),
                            std::max(bbox[0], bbox[2]), std::max(bbox[1], bbox[3])};
    double box[4];
    device_box(m, user, box);
    const double alpha = std::clamp(state->fillOpacity, 0.0, 1.0);
    paintOffscreen(box, alpha, false, [&]() {
        // Inside the group its objects are composited with each other alone: the group's own
        // alpha and mask apply once, to the whole.
        const double fill = state->fillOpacity, stroke = state->strokeOpacity;
        const GfxBlendMode blend = state->blendMode;
        state->fillOpacity = state->strokeOpacity = 1;
        state->blendMode = gfxBlendNormal;
        out->updateFillOpacity(state);
        out->updateStrokeOpacity(state);
        doForm1(stream, resources, matrix, bbox, 1);
        state->fillOpacity = fill;
        state->strokeOpacity = stroke;
        state->blendMode = blend;
        out->updateFillOpacity(state);
        out->updateStrokeOpacity(state);
    });
}

int Gfx::renderSoftMask(GfxSoftMask* mask, const int* rect, uint8_t* values)
{
    const size_t n = size_t(rect[2]) * size_t(rect[3]);
    std::vector<uint8_t> over(n * 3), under;
    const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    auto run = [&](const uint8_t* background, uint8_t* pixels) {
        return drawWindow(rect, background, pixels, false, [&]() {
            saveState();
            const double* m = mask->getMatrix();
            state->setCTM(m[0], m[1], m[2], m[3], m[4], m[5]);
            state->fillOpacity = state->strokeOpacity = 1;
            state->blendMode = gfxBlendNormal;
            state->clearPath();
            out->updateFillOpacity(state);
            out->updateStrokeOpacity(state);
            doForm(mask->getGroup());
            restoreState();
        });
    };
    if (!run(mask->isAlpha() ? white : mask->getBackdrop(), over.data())) {
        return -1;
    }
    if (mask->isAlpha()) {
        under.resize(n * 3);
        if (!run(black, under.data())) {
            return -1;
        }
    }
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* o = &over[i * 3];
        uint8_t v;
        if (mask->isAlpha()) {
            const uint8_t* u = &under[i * 3];
            const int gap = (int(o[0]) - u[0]) + (int(o[1]) - u[1]) + (int(o[2]) - u[2]);
            v = uint8_t(255 - std::clamp((gap + 1) / 3, 0, 255));
        } else {
            v = GfxSoftMask::luminosity(o[0], o[1], o[2]);
        }
        values[i] = mask->transfer(v);
        any = any || values[i] != 0;
    }
    return any ? 1 : 0;
}

void Gfx::paintOffscreen(const double* deviceBox, double constAlpha, bool text,
                         const std::function<void()>& paint)
{
    GfxSoftMask* mask = state->softMask;
    double box[4] = {std::max(deviceBox[0], state->clipBox.xMin),
                     std::max(deviceBox[1], state->clipBox.yMin),
                     std::min(deviceBox[2], state->clipBox.xMax),
                     std::min(deviceBox[3], state->clipBox.yMax)};
    double maskBox[4];
    if (mask != nullptr && mask->outside() == 0 && mask->getBBox(maskBox)) {
        // Where the group paints nothing the mask hides everything.
        double d[4];
        device_box(mask->getMatrix(), maskBox, d);
        box[0] = std::max(box[0], d[0]);
        box[1] = std::max(box[1], d[1]);
        box[2] = std::min(box[2], d[2]);
        box[3] = std::min(box[3], d[3]);
    }
    const uint8_t alpha = uint8_t(std::lround(std::clamp(constAlpha, 0.0, 1.0) * 255));
    int window[4] = {0, 0, 0, 0};
    const bool visible = alpha != 0 && box[0] < box[2] && box[1] < box[3] &&
                         out->offscreenWindow(box[0], box[1], box[2], box[3], window);

    // Runs after the first draw the same object again: the text position goes back, the
    // pre-scan record hears of it once.
    GfxState* const painted = state;
    const double kept[10] = {state->curX, state->curY, state->lineX, state->lineY,
                             state->textMat[0], state->textMat[1], state->textMat[2],
                             state->textMat[3], state->textMat[4], state->textMat[5]};
    TwoPass* const record = twoPass;
    OffscreenRuns runs{0, false};
    auto rewind = [&]() {
        if (text) {
            state->curX = kept[0];
            state->curY = kept[1];
            state->lineX = kept[2];
            state->lineY = kept[3];
            std::memcpy(state->textMat, kept + 4, sizeof(state->textMat));
        }
    };

    state->softMask = nullptr;
    ++offscreenDepth;
    try {
        if (visible) {
            paintTiles(window, mask, alpha, painted, record, &runs, rewind, paint);
        }
        twoPass = record;
        if (runs.refused) {
            paint();
        } else if (runs.drawn == 0 && text) {
            // Nothing of the string shows: it still moves the text position.
            NullOutputDev none;
            COutputDev* device = out;
            out = &none;
            try {
                paint();
            } catch (...) {
                out = device;
                throw;
            }
            out = device;
        }
    } catch (...) {
        twoPass = record;
        --offscreenDepth;
        painted->softMask = mask;
        throw;
    }
    --offscreenDepth;
    state->softMask = mask;
}

void Gfx::paintTiles(const int* window, GfxSoftMask* mask, uint8_t alpha, GfxState* painted,
                     TwoPass* record, OffscreenRuns* runs, const std::function<void()>& rewind,
                     const std::function<void()>& paint)
{
    // Large areas are composited at a fraction of the resolution: a power of two, so that
    // tiles hold whole blocks.
    const double area = double(window[2]) * double(window[3]);
    const double budget =
        compositePixels < kMaxPageCompositePixels ? kMaxCompositePixels : kLateCompositePixels;
    int step = 1;
    while (area / (double(step) * step) > budget && step < 64) {
        step *= 2;
    }
    compositePixels += area / (double(step) * step);
    const int tile = kOffscreenTile;
    const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    std::vector<uint8_t> values, over, under, block;
    for (int ty = window[1]; ty < window[1] + window[3]; ty += tile) {
        for (int tx = window[0]; tx < window[0] + window[2]; tx += tile) {
            const int rect[4] = {tx, ty, std::min(tile, window[0] + window[2] - tx),
                                 std::min(tile, window[1] + window[3] - ty)};
            const size_t n = size_t(rect[2]) * size_t(rect[3]);
            values.assign(n, 255);
            twoPass = nullptr;
            if (mask != nullptr) {
                const int shown = renderSoftMask(mask, rect, values.data());
                if (shown <= 0) {
                    runs->refused = shown < 0 && runs->drawn == 0;
                    if (runs->refused) {
                        return;
                    }
                    continue;
                }
            }
            over.resize(n * 3);
            under.resize(n * 3);
            for (int pass = 0; pass < 2; ++pass) {
                rewind();
                twoPass = runs->drawn == 0 ? record : nullptr;
                if (!drawWindow(rect, pass == 0 ? white : black,
                                pass == 0 ? over.data() : under.data(), runs->drawn == 0,
                                paint)) {
                    twoPass = record;
                    runs->refused = runs->drawn == 0;
                    return;
                }
                ++runs->drawn;
            }
            twoPass = record;
            int cut[4];
            if (composite_block(over.data(), under.data(), values.data(), alpha, rect[2],
                                rect[3], step, &block, cut)) {
                const int placed[4] = {rect[0] + cut[0] * step, rect[1] + cut[1] * step,
                                       std::min(cut[2] * step, rect[2] - cut[0] * step),
                                       std::min(cut[3] * step, rect[3] - cut[1] * step)};
                out->drawOffscreenImage(painted, placed, block.data(), cut[2], cut[3]);
            }
        }
    }
}
