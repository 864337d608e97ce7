// Trapezoids cut against a clip region. Pieces keep pointing at the edge records they were cut
// from, so clipped painting follows the same digital lines as unclipped painting; nearly
// horizontal edges switch the polygon arithmetic to y in 1/65536 pixel.
#pragma once

#include "EdgeList.h"

struct trapezoid;
struct GClip;
struct device;

[[nodiscard]] uint16_t dClipTrapezoid(trapezoid* subject, GClip* clip, GDFillType type, device* dev);
[[nodiscard]] uint16_t RectRegionClip(trapezoid* subject, trapezoid* rectangle, GDFillType type,
                                      device* dev);
