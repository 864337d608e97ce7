// Annotations on the printed page: form fields, stamps and comments live in a page's /Annots,
// not in its content. Those marked to print and not hidden are drawn after the content, each as
// its normal appearance fitted to its rectangle, as the file format's appearance rule says.
#include "Gfx.h"

#include "COutputDev.h"
#include "GfxState.h"
#include "Object.h"
#include "PDFPage.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr CGPDFInteger kHidden = 1 << 1;
constexpr CGPDFInteger kPrint = 1 << 2;

bool read_numbers(CGPDFArrayRef array, CGPDFReal* out, size_t count)
{
    if (array == nullptr || CGPDFArrayGetCount(array) < count) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (!CGPDFArrayGetNumber(array, i, &out[i]) || !std::isfinite(out[i])) {
            return false;
        }
    }
    return true;
}

// The normal appearance: /AP /N itself, or the state /AS names among its states.
CGPDFStreamRef normal_appearance(CGPDFDictionaryRef annot)
{
    CGPDFDictionaryRef ap = nullptr;
    if (!CGPDFDictionaryGetDictionary(annot, "AP", &ap)) {
        return nullptr;
    }
    CGPDFStreamRef stream = nullptr;
    if (CGPDFDictionaryGetStream(ap, "N", &stream)) {
        return stream;
    }
    CGPDFDictionaryRef states = nullptr;
    const char* state = nullptr;
    if (CGPDFDictionaryGetDictionary(ap, "N", &states) &&
        CGPDFDictionaryGetName(annot, "AS", &state) &&
        CGPDFDictionaryGetStream(states, state, &stream)) {
        return stream;
    }
    return nullptr;
}

struct Appearance {
    CGPDFStreamRef stream;
    double fit[6];   // the appearance's box, as its matrix turns it, onto the rectangle
};

// The matrix A that takes the appearance's box, transformed by its /Matrix, onto /Rect; false
// when the annotation cannot be placed (no box, an empty box or rectangle).
bool fit_to_rect(CGPDFDictionaryRef annot, CGPDFStreamRef stream, double* fit)
{
    CGPDFArrayRef rectArray = nullptr;
    CGPDFReal rect[4];
    if (!CGPDFDictionaryGetArray(annot, "Rect", &rectArray) || !read_numbers(rectArray, rect, 4)) {
        return false;
    }
    CGPDFDictionaryRef form = CGPDFStreamGetDictionary(stream);
    CGPDFArrayRef boxArray = nullptr;
    CGPDFReal box[4];
    if (form == nullptr || !CGPDFDictionaryGetArray(form, "BBox", &boxArray) ||
        !read_numbers(boxArray, box, 4)) {
        return false;
    }
    CGPDFReal m[6] = {1, 0, 0, 1, 0, 0};
    CGPDFArrayRef matrixArray = nullptr;
    if (CGPDFDictionaryGetArray(form, "Matrix", &matrixArray) &&
        !read_numbers(matrixArray, m, 6)) {
        for (int i = 0; i < 6; ++i) {
            m[i] = i == 0 || i == 3 ? 1 : 0;
        }
    }
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    for (int i = 0; i < 4; ++i) {
        const double bx = box[(i & 1) != 0 ? 2 : 0];
        const double by = box[(i & 2) != 0 ? 3 : 1];
        const double tx = m[0] * bx + m[2] * by + m[4];
        const double ty = m[1] * bx + m[3] * by + m[5];
        x1 = i == 0 ? tx : std::min(x1, tx);
        x2 = i == 0 ? tx : std::max(x2, tx);
        y1 = i == 0 ? ty : std::min(y1, ty);
        y2 = i == 0 ? ty : std::max(y2, ty);
    }
    const double rx1 = std::min(rect[0], rect[2]), rx2 = std::max(rect[0], rect[2]);
    const double ry1 = std::min(rect[1], rect[3]), ry2 = std::max(rect[1], rect[3]);
    if (!(x2 - x1 > 0) || !(y2 - y1 > 0) || !(rx2 - rx1 > 0) || !(ry2 - ry1 > 0)) {
        return false;
    }
    const double sx = (rx2 - rx1) / (x2 - x1);
    const double sy = (ry2 - ry1) / (y2 - y1);
    const double candidate[6] = {sx, 0, 0, sy, rx1 - x1 * sx, ry1 - y1 * sy};
    for (int i = 0; i < 6; ++i) {
        if (!std::isfinite(candidate[i])) {
            return false;
        }
        fit[i] = candidate[i];
    }
    return true;
}

}  // namespace

void Gfx::drawAnnotations(PDFPage* pageA)
{
    CGPDFDictionaryRef pageDict = pageA != nullptr ? pageA->GetPageDictionary() : nullptr;
    CGPDFArrayRef annots = nullptr;
    if (pageDict == nullptr || !CGPDFDictionaryGetArray(pageDict, "Annots", &annots)) {
        return;
    }
    std::vector<Appearance> shown;
    const size_t count = CGPDFArrayGetCount(annots);
    for (size_t i = 0; i < count; ++i) {
        CGPDFDictionaryRef annot = nullptr;
        CGPDFInteger flags = 0;
        if (!CGPDFArrayGetDictionary(annots, i, &annot) ||
            !CGPDFDictionaryGetInteger(annot, "F", &flags) || (flags & kPrint) == 0 ||
            (flags & kHidden) != 0) {
            continue;
        }
        Appearance appearance{normal_appearance(annot), {}};
        if (appearance.stream != nullptr && fit_to_rect(annot, appearance.stream, appearance.fit)) {
            shown.push_back(appearance);
        }
    }
    if (shown.empty()) {
        return;
    }
    // Annotations are placed in the page's own space, whatever state the content ended in.
    while (stateDepth > 0) {
        restoreState();
    }
    saveState();
    for (const Appearance& appearance : shown) {
        saveState();
        state->concatCTM(appearance.fit[0], appearance.fit[1], appearance.fit[2],
                         appearance.fit[3], appearance.fit[4], appearance.fit[5]);
        out->updateCTM(state, appearance.fit[0], appearance.fit[1], appearance.fit[2],
                       appearance.fit[3], appearance.fit[4], appearance.fit[5]);
        fontChanged = true;
        Object form;
        form.initStream(appearance.stream);
        if (form.isStream()) {
            doForm(&form);
        }
        form.free();
        restoreState();
    }
}
