// Orthogonal turns of images, masks and tiles into device orientation: the quarter turns, the
// half turn and the four mirrors that the current matrix describes, with a nearest-pixel
// resampling by the matrix's scale in front of the turn for scaled matrices.
//
// Every result is a new record with new pixels (the caller frees both), except the unchanged
// orientation with adopt 1, whose record points at the source's pixels. adopt 1: the function
// takes the source pixels (freed once the result is made) and applies matrixScale; adopt 0: the
// source stays the caller's. The 4-bit family always takes the source pixels and nulls the
// caller's pointer. A null result means no memory (or, for 1-bit data, a matrix none of the
// turns describes); the source is then still the caller's unless a resampling had freed it.
#pragma once

#include "KQPPageS04/IMMDDevice.h"

#include <cstdint>

class CImageCell;

enum class ETurn : uint8_t {
    kUnchanged,
    kQuarter,        // result (r, c) = old(h - 1 - c, r)
    kThreeQuarter,   // old(c, w - 1 - r)
    kHalf,           // old(h - 1 - r, w - 1 - c)
    kAntiTranspose,  // old(h - 1 - c, w - 1 - r)
    kVMirror,        // old(h - 1 - r, c)
    kTranspose,      // old(c, r)
    kHMirror,        // old(r, w - 1 - c)
};

IMMDImage* RotateRGBImage(IMMDImage* image, GMatrix* matrix, unsigned char adopt,
                          unsigned char unused = 0);
IMMDImage* Rotate8bitImage(IMMDImage* image, GMatrix* matrix, unsigned char adopt,
                           unsigned char kind, unsigned char unused = 0);
IMMDImage* RotateGrayImage(IMMDImage* image, GMatrix* matrix, unsigned char adopt);
IMMDImage* Rotate2bitImage(IMMDImage* image, GMatrix* matrix, unsigned char adopt,
                           unsigned char kind, unsigned char unused = 0);
IMMDImage* RotateGrayplusImage(IMMDImage* image, GMatrix* matrix, unsigned char adopt);
IMMDImage* Rotate4bitImage(IMMDImage* image, GMatrix* matrix, unsigned char adopt,
                           unsigned char unused = 0);
IMMDImage* Rotate1bitImage(IMMDImage* image, GMatrix* matrix, unsigned char adopt,
                           unsigned char unused = 0);

// Glyphs: the 1-bit choice of turn on the caller's bits (never freed; adopt 1 only lets a
// scaled matrix resample them), wrapped in a new cell allocated with IMMDMem_Alloc whose origin
// is the unturned glyph's top-left corner. Null without memory or under a matrix none of the
// turns describes; an empty cell when the resampling has no image.
CImageCell* RotateImageCache(short width, short height, unsigned char* bits, GMatrix* matrix,
                             unsigned char adopt);
