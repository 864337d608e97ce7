// A soft mask of the graphics state (ExtGState SMask): the group whose luminosity or alpha
// gives, pixel by pixel, how much of what is painted under it shows. It keeps the group form,
// the matrix in force when the mask was set (the group is drawn in that space), the backdrop
// colour of a luminosity mask as RGB and the transfer function as a table of 256 bytes.
// Shared by reference between the states that q copies; the last release deletes it.
#ifndef KV_PDF_GFXSOFTMASK_H
#define KV_PDF_GFXSOFTMASK_H

#include "Object.h"

#include <cstdint>

class Dict;

class GfxSoftMask {
public:
    // The mask a SMask dictionary describes, under the current matrix ctm; null when the
    // dictionary names no usable group.
    static GfxSoftMask* parse(Dict* dict, const double* ctm);

    GfxSoftMask(const GfxSoftMask&) = delete;
    GfxSoftMask& operator=(const GfxSoftMask&) = delete;

    void incRef() { ++refs; }
    void decRef()
    {
        if (--refs == 0) {
            delete this;
        }
    }

    Object* getGroup() { return &group; }
    bool isAlpha() const { return alpha; }
    const double* getMatrix() const { return matrix; }
    const uint8_t* getBackdrop() const { return backdrop; }
    // The mask byte for a luminosity or alpha byte.
    uint8_t transfer(uint8_t v) const { return table[v]; }
    // What the mask is where the group paints nothing (outside its box): the transferred
    // backdrop luminosity, or the transferred alpha 0.
    uint8_t outside() const { return outsideValue; }
    // The group's box in the mask's space (BBox through the group's Matrix), or false.
    bool getBBox(double* box) const;

    // Luminosity of an RGB pixel, bytes.
    static uint8_t luminosity(uint8_t r, uint8_t g, uint8_t b)
    {
        return uint8_t((77 * r + 151 * g + 28 * b + 128) >> 8);
    }

private:
    GfxSoftMask() = default;
    ~GfxSoftMask() { group.free(); }

    int refs = 1;
    Object group;                          // the form stream
    bool alpha = false;                    // /S /Alpha, else luminosity
    double matrix[6] = {1, 0, 0, 1, 0, 0};
    uint8_t backdrop[3] = {0, 0, 0};
    uint8_t table[256];
    uint8_t outsideValue = 0;
    bool hasBox = false;
    double box[4] = {0, 0, 0, 0};
};

#endif
