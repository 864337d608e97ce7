// The image and bitmap emitters that the paint set-up installs for images, masks and glyphs.
// Coordinates are device pixels, inclusive, inside the image's device rectangle.
#pragma once

#include "KQPPageS04/IMMDDevice.h"

#define KV_IMAGE_EMITTERS(X) \
    X(Image1) X(Image8) X(Image2) X(Image24) X(ScaledImage1) X(ScaledImage8) X(ScaledImage2) \
    X(ScaledImage24) X(Bitmap)

#define KV_DECLARE_IMAGE_EMITTERS(kind) \
    [[nodiscard]] uint16_t SetPCode##kind##Block(int32_t x0, int32_t x1, int32_t y0, int32_t y1, \
                                                 device* dev); \
    [[nodiscard]] uint16_t SetPCode##kind##Raster(int32_t x0, int32_t x1, int32_t y, device* dev);
KV_IMAGE_EMITTERS(KV_DECLARE_IMAGE_EMITTERS)
#undef KV_DECLARE_IMAGE_EMITTERS

// Image set-up of the paint: the device takes the image, its colours, the raster operation with
// a source and the emitters of the image's kind.
void GDPreparePaintImage(IMMDImage* image, gstate* gs, device* dev, IMMDLogicalFunc rop);
void GDPreparePaintScaleimage(IMMDImage* image, GDMatrix* scale, gstate* gs, device* dev,
                              IMMDLogicalFunc rop);
void GDPreparePaintBitmap(IMMDImage* image, gstate* gs, device* dev);
class CImageCell;
void GDPrepareImageCache(CImageCell* cell, gstate* gs, device* dev);

// Intake helpers: point-sampled reduction to width x height (0, or 0xFF01 with the image
// unchanged), and the placing and painting of a 1-bit mask.
[[nodiscard]] uint16_t Quantize_Image(IMMDImage* image, int width, int height);
[[nodiscard]] uint16_t BitmapProcess(IMMDImage* mask, int x, int y, gstate* gs, device* dev);
