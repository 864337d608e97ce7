// Filling the current path and painting dots: the path becomes a closed outline of edges, in 16.16
// inside the fixed area (0..16383 pixels) and as pre-clipped floats outside it, with curves
// flattened to one pixel; the scan converter paints the outline through the clip.
#pragma once

#include "EdgeList.h"
#include "GDGeometry.h"

#include <cstdint>

struct pageres;
struct GClip;

inline constexpr GBox _FIXED_AREA{0.0f, 16383.0f, 0.0f, 16383.0f};

[[nodiscard]] uint16_t gMakeFillOutline(GBox clipBox, pageres* page);
void SetRegistType(pageres* page);
[[nodiscard]] uint16_t FixedBezier3Fill(GDPoint p0, GDPoint p1, GDPoint p2, GDPoint p3, short notTop,
                                        int tolerance, device* dev);
[[nodiscard]] uint16_t GDDotPaint(GDBox dot, GClip* clip, GDVisibility visibility, device* dev);
int CORDIC_HYPOT(int x, int y);
int Get_Section(int radius, int sweep, int tolerance);
