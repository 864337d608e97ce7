// Paint set-up: the device takes the pattern, colours and effective raster operation of the
// graphics state and the emitters of the drawing call about to run.
#include "KQPPageS04/IMMDDevice.h"

#include "FrontEnd/ImageEmitters.h"
#include "Raster/CFontCache.h"
#include "Raster/CImageCell.h"

namespace {

// Loads the device with what the next drawing call needs: the pattern's colours and class, a
// raster operation reduced to the inputs that still matter, and the pair of emitters for
// rectangles and spans. The pattern must be set before the raster operation, because the reduction
// reads patternClass. The image calls first copy the image record and its two colours, then choose
// emitters by image kind, or fall back to a plain fill when the reduced operation does not read
// the source. From then on the pixel memory is either recorded with the glyph cache or freed here.
bool is_grey(const IMMDColor& c)
{
    return c.red == c.green && c.green == c.blue;
}

bool same_rgb(const IMMDColor& a, const IMMDColor& b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Reads red alone, so it must be given a grey: 0 means black, 1 means white, and 2 a shade such as
// 128 that allows no reduction of the raster operation.
uint8_t solid_class(const IMMDColor& c)
{
    if (c.red == 0) return 0;
    if (c.red == 0xFF) return 1;
    return 2;
}

}  // namespace

void GDSetDevicePattern(gstate* gs, device* dev)
{
    dev->patternOpaque = gs->patternOpaque;
    dev->patternParam = gs->pattern.height;
    // A pattern without data counts as kind 0 and ends in the last branch, where the fore colour
    // is copied and the class is 2.
    const uint8_t kind = gs->pattern.data != nullptr ? gs->pattern.kind : 0;
    if (kind == 8 || kind == 24 || kind == 254) {
        // A nonzero alphaMode forces class 2, so that GDSetLogicalFunc keeps both pattern halves
        // of the operation.
        dev->patternClass = dev->alphaMode != 0 ? 2 : gs->patternClass;
        return;
    }
    if (kind == 1) {
        dev->foreColor = gs->foreColor;
        dev->backColor = gs->backColor;
        const bool grey0 = is_grey(gs->foreColor) && dev->alphaMode == 0;
        bool solid = false;
        // With patternOpaque set the back colour counts too, so the pattern is solid when both
        // colours are the same grey; otherwise the fore colour alone decides.
        if (dev->patternOpaque != 0) {
            solid = grey0 && same_rgb(gs->backColor, gs->foreColor);
        } else {
            solid = grey0;
        }
        dev->patternClass = solid ? solid_class(gs->foreColor) : 2;
        return;
    }
    dev->foreColor = gs->foreColor;
    dev->patternClass = 2;
}

// Treats rop as an eight-entry truth table with bit number 4P + 2S + D, and copies entries over
// those for inputs that cannot occur. The reduced value keeps the same layout. The requested value
// is stored before masking, since GDPrepareStroke tests it unreduced.
void GDSetLogicalFunc(IMMDLogicalFunc rop, device* dev, unsigned char hasSource)
{
    dev->requestedLogicalFunc = rop;
    rop &= 0xFF;
    if (hasSource == 0) {
        // The mask 0x33 keeps the S = 0 entries, and times 5 repeats them two bits higher without
        // carries: 0xCC becomes 0, while 0xF0 gives 0x30 * 5 = 0xF0 and is unchanged.
        rop = (rop & 0x33) * 5;   // the source is 0: S = 1 results copy those for S = 0
    }
    if (dev->patternClass == 0) {
        rop = (rop & 0x0F) * 0x11;   // solid black pattern: P = 0 results serve both halves
    } else if (dev->patternClass == 1) {
        // Solid white has P = 1, so the high half serves both: 0xF0 becomes 0xFF.
        rop = (rop >> 4) * 0x11;
    }
    dev->logicalFunc = rop & 0xFF;
}

void GDPreparePaint(gstate* gs, device* dev, IMMDLogicalFunc rop)
{
    GDSetDevicePattern(gs, dev);
    GDSetLogicalFunc(rop, dev, 0);
    dev->rectangleEmitter = SetPCodeRectangle;
    dev->spanEmitter = SetPCodeLset;
}

void GDPrepareStroke(gstate* gs, device* dev, IMMDLogicalFunc rop)
{
    GDSetDevicePattern(gs, dev);
    GDSetLogicalFunc(rop, dev, 0);
    switch (dev->requestedLogicalFunc) {
    // Each of these has a half equal to 5, the table that inverts the destination. Painting a
    // pixel twice would then undo the first pass, so overlapping parts of a stroke matter here.
    case 0x05: case 0x50: case 0x55: case 0x5A: case 0x5F: case 0xA5: case 0xF5:
        dev->rectangleEmitter = SetPCodeXORRectangle;
        dev->spanEmitter = SetPCodeXORLset;
        return;
    default:
        break;
    }
    if (dev->alphaMode == 1) {
        dev->rectangleEmitter = SetPCodeXORRectangle;
        dev->spanEmitter = SetPCodeXORLset;
        return;
    }
    dev->rectangleEmitter = SetPCodeRectangle;
    dev->spanEmitter = SetPCodeLset;
}

namespace {

// Operations whose result does not depend on the source: the image's area is painted as a fill.
bool ignores_source(IMMDLogicalFunc rop)
{
    // Shifting by two lays the S = 1 entries over those for S = 0. 0xF0 gives 0x30 on both sides
    // and ignores the source; 0xCC gives 0x33 against 0.
    return ((rop >> 2) & 0x33) == (rop & 0x33);
}

void image_setup(IMMDImage* image, gstate* gs, device* dev, IMMDLogicalFunc rop)
{
    // The device holds its own copy of the record, so a later change to image->data has to be made
    // in dev->image as well.
    dev->image = *image;
    dev->backgroundMode = gs->backgroundMode;
    dev->sourceFG = gs->imageColor0;
    dev->sourceBG = gs->imageColor1;
    GDSetDevicePattern(gs, dev);
    GDSetLogicalFunc(rop, dev, 1);
}

// The set-up functions return nothing, so a shortage found in them can surface only when the
// drawing call runs an emitter; these two match the emitter signatures and just fail.
uint16_t no_memory_block(int32_t, int32_t, int32_t, int32_t, device*)
{
    return kIMMDNoMemory;
}

uint16_t no_memory_row(int32_t, int32_t, int32_t, device*)
{
    return kIMMDNoMemory;
}

// Pixels that entries point into live until the page ends. When they cannot be recorded they
// are freed at once and the drawing call reports the shortage through its emitters.
void register_pixels(device* dev, IMMDImage* image)
{
    CFontCache* cache = dev->global->glyphCache;
    // A zero result counts as recorded. Without a cache the pixels are neither recorded nor freed
    // here.
    if (cache == nullptr || image->data == nullptr || cache->RegistSrcAddr(image->data) == 0) {
        return;
    }
    IMMDMem_Free(image->data);
    image->data = nullptr;
    dev->image.data = nullptr;
    dev->rectangleEmitter = no_memory_block;
    dev->spanEmitter = no_memory_row;
}

// The emitters of an image kind, plain or scaled.
struct image_emitters {
    RectangleEmitter block;
    SpanEmitter raster;
};

struct image_emitter_set {
    image_emitters image1, image8, image24, image2;
};

constexpr image_emitter_set kPlainEmitters = {
    {SetPCodeImage1Block, SetPCodeImage1Raster},
    {SetPCodeImage8Block, SetPCodeImage8Raster},
    {SetPCodeImage24Block, SetPCodeImage24Raster},
    {SetPCodeImage2Block, SetPCodeImage2Raster},
};

constexpr image_emitter_set kScaledEmitters = {
    {SetPCodeScaledImage1Block, SetPCodeScaledImage1Raster},
    {SetPCodeScaledImage8Block, SetPCodeScaledImage8Raster},
    {SetPCodeScaledImage24Block, SetPCodeScaledImage24Raster},
    {SetPCodeScaledImage2Block, SetPCodeScaledImage2Raster},
};

void install_image_emitters(IMMDImage* image, device* dev, const image_emitter_set& set)
{
    // Tests the reduced operation, not the requested one: 0xC0 with a solid black pattern has
    // become 0 by now, so the image is painted as a fill.
    if (ignores_source(dev->logicalFunc)) {
        dev->rectangleEmitter = SetPCodeRectangle;
        dev->spanEmitter = SetPCodeLset;
        // The fill emitters are given no pixels, so the data is released at once. The caller's
        // pointer is cleared too, which keeps it from being used or freed again.
        IMMDMem_Free(image->data);
        image->data = nullptr;
        dev->image.data = nullptr;
        return;
    }
    const image_emitters* chosen = nullptr;
    switch (image->kind) {
    case 1: chosen = &set.image1; break;
    case 8: case 108: case 255: chosen = &set.image8; break;
    case 24: case 124: case 224: chosen = &set.image24; break;
    case 254: chosen = &set.image2; break;
    default: return;
    }
    dev->rectangleEmitter = chosen->block;
    dev->spanEmitter = chosen->raster;
    register_pixels(dev, image);
}

}  // namespace

void GDPreparePaintImage(IMMDImage* image, gstate* gs, device* dev, IMMDLogicalFunc rop)
{
    image_setup(image, gs, dev, rop);
    install_image_emitters(image, dev, kPlainEmitters);
}

void GDPreparePaintScaleimage(IMMDImage* image, GDMatrix* scale, gstate* gs, device* dev,
                              IMMDLogicalFunc rop)
{
    image_setup(image, gs, dev, rop);
    dev->imageScale = *scale;
    install_image_emitters(image, dev, kScaledEmitters);
}

void GDPreparePaintBitmap(IMMDImage* image, gstate* gs, device* dev)
{
    dev->image = *image;
    GDSetDevicePattern(gs, dev);
    dev->sourceFG = gs->foreColor;
    dev->sourceBG = gs->backColor;
    dev->patternClass = 2;
    // 0xCC has equal halves and copies the source whatever the pattern is, so no test for an
    // ignored source is needed before the bitmap emitters go in.
    GDSetLogicalFunc(0xCC, dev, 1);
    dev->rectangleEmitter = SetPCodeBitmapBlock;
    dev->spanEmitter = SetPCodeBitmapRaster;
    register_pixels(dev, image);
}

// A cached glyph: the cell's bitmap is the source; the cell owns it, so nothing is registered.
void GDPrepareImageCache(CImageCell* cell, gstate* gs, device* dev)
{
    // Starts from a cleared record, so nothing of the previous image remains in the fields not set
    // below. The emitters are left as they are.
    dev->image = IMMDImage{};
    dev->image.data = cell->pixels;
    dev->image.width = cell->width;
    dev->image.height = cell->height;
    // One bit per pixel, rounded up to whole bytes: a width of 9 takes 2 bytes.
    dev->image.rowBytes = (cell->width + 7) / 8;
    dev->image.kind = 1;
    GDSetDevicePattern(gs, dev);
    dev->sourceFG = gs->foreColor;
    dev->sourceBG = gs->backColor;
    dev->patternClass = 2;
    GDSetLogicalFunc(0xCC, dev, 1);
}
