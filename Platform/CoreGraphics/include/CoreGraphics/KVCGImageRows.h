// What the filter needs of image drawing beyond the public calls: an upright image drawn from
// its rows as they are read, so that a large image never stands whole in memory. Not part of
// the platform's interface; only the filter includes it.
#pragma once

#include <CoreGraphics/CGContext.h>

#include <cstddef>
#include <cstdint>

namespace kv_cg {

// Row `row` (0 at the top) of an opaque image, 3 bytes a pixel (red, green, blue).
using ImageRowSource = const uint8_t* (*)(void* user, size_t row);

// Draws a width x height opaque RGB image into rect, pixel for pixel as CGContextDrawImage
// draws it, asking for the rows it shows in an order that never goes back (each once), or in
// any order when anyOrder is set (a source that holds every row). False, with no row asked
// for, when the transform turns or shears the image, or would show its rows bottom up without
// anyOrder: the caller draws the whole image instead.
CG_EXPORT bool CGContextDrawImageRows(CGContextRef c, CGRect rect, size_t width, size_t height,
                                      ImageRowSource rows, void* user, bool anyOrder = false);

}  // namespace kv_cg
