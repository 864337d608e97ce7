// The parallelogram painter: a convex quadrilateral by its four corners, painted as an axis-aligned
// block when it lies inside the clip, else cut at its middle corners into up to three trapezoids
// that go to span output or through the clip.
#pragma once

#include "EdgeList.h"
#include "GDGeometry.h"

#include <cstdint>

struct GClip;
struct device;

[[nodiscard]] uint16_t GDPaintParallelogram(const GDPoint corners[4], GClip* clip, GDFillType type, device* dev);
[[nodiscard]] uint16_t GDPaintParallelogram4(const GDPoint corners[4], GClip* clip, GDFillType type, device* dev);
[[nodiscard]] uint16_t GDPaintParallelogramCommon(const GDPoint corners[4], GClip* clip, GDFillType type,
                                                  device* dev, uint8_t sixteenths);
