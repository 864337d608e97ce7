/*
 * Turns a soft mask dictionary into an object that is ready for painting, with the costly or
 * fallible work done once in parse. The group stream is checked first, since without it there is
 * no mask; then come the kind of mask, the backdrop as RGB, the transfer table, the value outside
 * the group and the group's box. The order matters: the outside value is looked up in the finished
 * table with the finished backdrop. Missing or unusable optional entries leave defaults: a black
 * backdrop, an identity table and no box.
 */
#include "GfxSoftMask.h"

#include "Dict.h"
#include "Function.h"
#include "GfxColorSpace.h"
#include "GfxObjectUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Maps 0 to 1 onto 0 to 255 with rounding, so 0.5 gives 127.5 + 0.5 = 128. The negated test also
// sends a NaN to 0, which a plain v <= 0 would let through to the cast.
uint8_t unit_byte(double v)
{
    if (!(v > 0)) {
        return 0;
    }
    if (v >= 1) {
        return 255;
    }
    return uint8_t(v * 255 + 0.5);
}

}  // namespace

// The new mask starts with one reference, which belongs to the caller. ctm must point to six
// numbers.
GfxSoftMask* GfxSoftMask::parse(Dict* dict, const double* ctm)
{
    if (dict == nullptr) {
        return nullptr;
    }
    Object obj;
    dict->lookup("G", &obj);
    if (!obj.isStream() || obj.streamGetDict() == nullptr) {
        obj.free();
        return nullptr;
    }
    auto* mask = new GfxSoftMask();
    // obj is not freed after this, because the mask's destructor frees the stream through group.
    // The next lookup can then reuse obj.
    mask->group = obj;  // takes the reference
    std::memcpy(mask->matrix, ctm, sizeof(mask->matrix));
    Dict* groupDict = mask->group.streamGetDict();

    dict->lookup("S", &obj);
    mask->alpha = obj.isName("Alpha");
    obj.free();

    // The group's colour space gives the backdrop's meaning; without one the count of numbers
    // says grey, RGB or CMYK.
    GfxColorSpace* space = nullptr;
    groupDict->lookup("Group", &obj);
    if (obj.isDict()) {
        Object cs;
        obj.dictLookup("CS", &cs);
        if (!cs.isNull()) {
            space = GfxColorSpace::parse(&cs);
        }
        cs.free();
    }
    obj.free();
    dict->lookup("BC", &obj);
    // An alpha mask ignores BC and keeps the black backdrop.
    if (!mask->alpha && obj.isArray()) {
        const int n = obj.arrayGetLength();
        if (space == nullptr) {
            Object name;
            name.initName(n == 1 ? "DeviceGray" : n == 4 ? "DeviceCMYK" : "DeviceRGB");
            space = GfxColorSpace::parse(&name);
            name.free();
        }
        // The count has to match the space, or the backdrop stays black. Two numbers without a CS,
        // for example, choose DeviceRGB above, and 2 is not its 3 components.
        if (space != nullptr && n == space->getNComps() && n <= gfxColorMaxComps) {
            GfxColor colour{};
            for (int i = 0; i < n; ++i) {
                double v = 0;
                gfxutil::arrayNumber(&obj, i, &v);
                colour.c[i] = dblToCol(v);
            }
            GfxRGB rgb;
            space->getRGB(&colour, &rgb);
            mask->backdrop[0] = colToByte(rgb.r);
            mask->backdrop[1] = colToByte(rgb.g);
            mask->backdrop[2] = colToByte(rgb.b);
        }
    }
    obj.free();
    delete space;

    // The identity comes first, so a missing or unsuitable function leaves mask bytes unchanged.
    for (int v = 0; v < 256; ++v) {
        mask->table[v] = uint8_t(v);
    }
    dict->lookup("TR", &obj);
    if (!obj.isNull() && !obj.isName("Identity")) {
        if (Function* f = Function::parse(&obj)) {
            if (f->getInputSize() == 1 && f->getOutputSize() >= 1) {
                for (int v = 0; v < 256; ++v) {
                    double in[funcMaxOutputs] = {v / 255.0};
                    double out[funcMaxOutputs] = {};
                    f->transform(in, out);
                    // Only the first output counts, and unit_byte brings results outside 0 to 1
                    // back into range.
                    mask->table[v] = unit_byte(out[0]);
                }
            }
            delete f;
        }
    }
    obj.free();

    const uint8_t* b = mask->backdrop;
    // A black backdrop has luminosity 0, so a function that inverts its input makes the mask 255
    // outside the group, and everything there shows.
    mask->outsideValue =
        mask->table[mask->alpha ? 0 : luminosity(b[0], b[1], b[2])];

    groupDict->lookup("BBox", &obj);
    double bbox[4];
    if (gfxutil::numberArray(&obj, bbox, 4)) {
        double m[6] = {1, 0, 0, 1, 0, 0};
        Object mo;
        groupDict->lookup("Matrix", &mo);
        if (mo.isArray() && mo.arrayGetLength() == 6) {
            for (int i = 0; i < 6; ++i) {
                gfxutil::arrayNumber(&mo, i, &m[i]);
            }
        }
        mo.free();
        // All four corners are mapped, since a rotation can make any of them an extreme. A BBox of
        // 0 0 10 20 under the matrix 0 1 -1 0 0 0 becomes -20 0 0 10.
        const double xs[2] = {bbox[0], bbox[2]}, ys[2] = {bbox[1], bbox[3]};
        bool first = true;
        for (double x : xs) {
            for (double y : ys) {
                const double tx = m[0] * x + m[2] * y + m[4];
                const double ty = m[1] * x + m[3] * y + m[5];
                if (first) {
                    mask->box[0] = mask->box[2] = tx;
                    mask->box[1] = mask->box[3] = ty;
                    first = false;
                } else {
                    mask->box[0] = std::min(mask->box[0], tx);
                    mask->box[1] = std::min(mask->box[1], ty);
                    mask->box[2] = std::max(mask->box[2], tx);
                    mask->box[3] = std::max(mask->box[3], ty);
                }
            }
        }
        mask->hasBox = std::isfinite(mask->box[0]) && std::isfinite(mask->box[1]) &&
                       std::isfinite(mask->box[2]) && std::isfinite(mask->box[3]);
    }
    obj.free();
    return mask;
}

// On false, out is left as it was; otherwise it receives the least x and y, then the greatest x
// and y.
bool GfxSoftMask::getBBox(double* out) const
{
    if (!hasBox) {
        return false;
    }
    std::memcpy(out, box, sizeof(box));
    return true;
}
