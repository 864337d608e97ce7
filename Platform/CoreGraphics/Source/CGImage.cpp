// Images from provider bytes in the layouts bitmap contexts use, and PNG and JPEG pictures
// decoded with libpng and libjpeg. Every image is converted once to straight RGBA.
#include "CGImageInternal.h"
#include "CGPDFInternal.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Pictures larger than this are refused rather than decoded.
constexpr size_t kMaxPixels = size_t(1) << 28;

// Decodes raw rows, one-bit stencils, PNG and JPEG into 8-bit RGBA, top row first and without row
// padding, and derives cropped, keyed, masked and relabelled images from the result. Each route
// allocates here and then fills rgba, and the deriving calls write to a new image so that the
// source stays as it was. The size test divides rather than multiplies, so huge dimensions cannot
// overflow it. The image returned belongs to the caller and holds its own reference to the
// provider.
CGImage* new_image(size_t width, size_t height, CGDataProviderRef provider)
{
    if (width == 0 || height == 0 || width > kMaxPixels / height) {
        return nullptr;
    }
    CGImage* image = new (std::nothrow) CGImage;
    if (image == nullptr) {
        return nullptr;
    }
    try {
        image->rgba.resize(width * height * 4);
    } catch (...) {
        delete image;
        return nullptr;
    }
    image->width = width;
    image->height = height;
    image->provider = CGDataProviderRetain(provider);
    return image;
}

// A read position over the provider's bytes, where pos never exceeds size.
struct png_source {
    const uint8_t* data;
    size_t size, pos;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t count)
{
    png_source* s = static_cast<png_source*>(png_get_io_ptr(png));
    // Comparing with what remains avoids overflow in pos + count. png_error jumps back to the
    // setjmp and does not return, so the copy runs only when enough bytes are left.
    if (count > s->size - s->pos) {
        png_error(png, "short PNG data");
    }
    std::memcpy(out, s->data + s->pos, count);
    s->pos += count;
}

// `base` must stay the first member: libjpeg keeps a pointer to it, and jpeg_fail casts that
// pointer back to the whole struct to find the jump buffer.
struct jpeg_failure {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg requires that its error handler not return, so control leaves by a jump to the decoder's
// clean-up branch.
void jpeg_fail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<jpeg_failure*>(info->err)->jump, 1);
}

// Replaces the default handler, which prints to stderr.
void jpeg_quiet(j_common_ptr) {}

}  // namespace

CGImageRef CGImageCreate(size_t width, size_t height, size_t bitsPerComponent,
                         size_t bitsPerPixel, size_t bytesPerRow, CGColorSpaceRef space,
                         CGBitmapInfo bitmapInfo, CGDataProviderRef provider,
                         const CGFloat* /*decode*/, bool /*shouldInterpolate*/,
                         CGColorRenderingIntent /*intent*/)
{
    const void* bytes = nullptr;
    size_t size = 0;
    // Each row, the last included, must be present at its full stride: 100 pixels of 32 bits need
    // at least 400 bytes per row, and three rows at that stride need 1200.
    if (bitsPerComponent != 8 || (bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) ||
        !kv_cg::ProviderBytes(provider, &bytes, &size) || bytes == nullptr || height == 0 ||
        bytesPerRow < width * (bitsPerPixel / 8) || size / bytesPerRow < height) {
        return nullptr;
    }
    CGImage* image = new_image(width, height, provider);
    if (image == nullptr) {
        return nullptr;
    }
    image->space = CGColorSpaceRetain(space);
    const CGImageAlphaInfo alpha = CGImageAlphaInfo(bitmapInfo & kCGBitmapAlphaInfoMask);
    const bool little = (bitmapInfo & kCGBitmapByteOrderMask) == kCGBitmapByteOrder32Little;
    // Tells whether the alpha or filler byte comes before the colours once the bytes are in
    // big-endian order.
    const bool first = alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaFirst ||
                       alpha == kCGImageAlphaNoneSkipFirst;
    const bool hasAlpha = alpha == kCGImageAlphaPremultipliedFirst ||
                          alpha == kCGImageAlphaPremultipliedLast || alpha == kCGImageAlphaFirst ||
                          alpha == kCGImageAlphaLast;
    const bool premultiplied =
        alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaPremultipliedLast;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(bytes) + y * bytesPerRow;
        uint8_t* out = image->rgba.data() + y * width * 4;
        for (size_t x = 0; x < width; ++x, out += 4) {
            if (bitsPerPixel == 8) {
                // A single sample is repeated as an opaque grey. Alpha and byte-order flags have
                // no effect on 8-bit and 24-bit pixels.
                out[0] = out[1] = out[2] = row[x];
                out[3] = 255;
                continue;
            }
            if (bitsPerPixel == 24) {
                std::memcpy(out, row + x * 3, 3);
                out[3] = 255;
                continue;
            }
            uint8_t p[4];
            std::memcpy(p, row + x * 4, 4);
            // Reversing all four bytes restores the nominal order: a little-endian alpha-first
            // pixel lies in memory as B G R A and becomes A R G B, which the offsets below expect.
            if (little) {
                std::swap(p[0], p[3]);
                std::swap(p[1], p[2]);
            }
            const uint8_t* c = first ? p + 1 : p;
            const uint8_t a = hasAlpha ? (first ? p[0] : p[3]) : 255;
            for (int k = 0; k < 3; ++k) {
                // Undoes premultiplication with rounding: colour 64 at alpha 128 becomes (16320 +
                // 64) / 128 = 128. Alpha 0 would divide by zero and 255 needs no change, and the
                // cap handles colours larger than their alpha.
                out[k] = premultiplied && a != 0 && a != 255
                             ? uint8_t(std::min(255, (c[k] * 255 + a / 2) / a))
                             : c[k];
            }
            out[3] = a;
        }
    }
    return image;
}

CGImageRef CGImageMaskCreate(size_t width, size_t height, size_t bitsPerComponent,
                             size_t bitsPerPixel, size_t bytesPerRow, CGDataProviderRef provider,
                             const CGFloat* decode, bool /*shouldInterpolate*/)
{
    const void* bytes = nullptr;
    size_t size = 0;
    // Rows are padded to whole bytes, so 10 pixels need 2. A zero width is turned away first,
    // which keeps bytesPerRow above 0 for the division.
    if (bitsPerComponent != 1 || bitsPerPixel != 1 || width == 0 || height == 0 ||
        !kv_cg::ProviderBytes(provider, &bytes, &size) || bytes == nullptr ||
        bytesPerRow < (width + 7) / 8 || size / bytesPerRow < height) {
        return nullptr;
    }
    CGImage* image = new_image(width, height, provider);
    if (image == nullptr) {
        return nullptr;
    }
    image->isMask = true;
    // Sample 0 paints unless the decode array turns it round.
    const bool inverted = decode != nullptr && decode[0] > decode[1];
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(bytes) + y * bytesPerRow;
        uint8_t* out = image->rgba.data() + y * width * 4;
        for (size_t x = 0; x < width; ++x, out += 4) {
            // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
            const bool bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
            out[0] = out[1] = out[2] = 0;
            // Painting shows as alpha 255 over black. Without a decode array a 0 bit paints; with
            // {1, 0} a 1 bit does.
            out[3] = (bit == inverted) ? 255 : 0;
        }
    }
    return image;
}

CGImageRef CGImageCreateWithPNGDataProvider(CGDataProviderRef source, const CGFloat*, bool,
                                            CGColorRenderingIntent)
{
    const void* bytes = nullptr;
    size_t size = 0;
    if (!kv_cg::ProviderBytes(source, &bytes, &size) || bytes == nullptr || size < 8 ||
        png_sig_cmp(static_cast<png_const_bytep>(bytes), 0, 8) != 0) {
        return nullptr;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Assigned after setjmp and read after a jump back, so it must be volatile to have a defined
    // value there.
    CGImage* volatile image = nullptr;
    png_source src{static_cast<const uint8_t*>(bytes), size, 0};
    // Serves both a failed set-up and later libpng errors, which arrive here by a jump. The image
    // may still be null at that point, which CGImageRelease accepts.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        CGImageRelease(image);
        return nullptr;
    }
    png_set_read_fn(png, &src, png_read_bytes);
    png_read_info(png, info);
    // These settings bring palette, grey, 16-bit and transparent pictures to four 8-bit channels,
    // with opaque alpha added where there is none. They must precede png_read_update_info, which
    // works out the row size that results.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    image = new_image(png_get_image_width(png, info), png_get_image_height(png, info), source);
    // libpng writes whole rows through the pointers set up below, so a row size other than four
    // bytes per pixel would not fit the buffer. The error jumps to the clean-up above.
    if (image == nullptr || png_get_rowbytes(png, info) != image->width * 4) {
        png_error(png, "unsupported PNG");
    }
    std::vector<png_bytep> rows(image->height);
    for (size_t y = 0; y < image->height; ++y) {
        rows[y] = image->rgba.data() + y * image->width * 4;
    }
    // Reads the full picture at once, making the repeated passes over the same rows that
    // interlaced files need.
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

CGImageRef CGImageCreateWithJPEGDataProvider(CGDataProviderRef source, const CGFloat*, bool,
                                             CGColorRenderingIntent)
{
    const void* bytes = nullptr;
    size_t size = 0;
    if (!kv_cg::ProviderBytes(source, &bytes, &size) || bytes == nullptr || size < 4) {
        return nullptr;
    }
    jpeg_decompress_struct jpeg;
    jpeg_failure failure;
    // The error handlers are installed before the decompressor is created, because creating it can
    // already report an error.
    jpeg.err = jpeg_std_error(&failure.base);
    failure.base.error_exit = jpeg_fail;
    failure.base.output_message = jpeg_quiet;
    CGImage* volatile image = nullptr;
    std::vector<uint8_t> line;
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&jpeg);
        CGImageRelease(image);
        return nullptr;
    }
    jpeg_create_decompress(&jpeg);
    jpeg_mem_src(&jpeg, static_cast<const unsigned char*>(bytes), static_cast<unsigned long>(size));
    jpeg_read_header(&jpeg, TRUE);
    // Has to come after the header, which sets a default output space, and before decompression
    // starts, which fixes it. Grey pictures then also yield three samples.
    jpeg.out_color_space = JCS_RGB;
    jpeg_start_decompress(&jpeg);
    image = new_image(jpeg.output_width, jpeg.output_height, source);
    if (image == nullptr || jpeg.output_components != 3) {
        jpeg_destroy_decompress(&jpeg);
        CGImageRelease(image);
        return nullptr;
    }
    line.resize(size_t(jpeg.output_width) * 3);
    while (jpeg.output_scanline < jpeg.output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        const size_t y = jpeg.output_scanline;
        JSAMPROW row = line.data();
        jpeg_read_scanlines(&jpeg, &row, 1);
        uint8_t* out = image->rgba.data() + y * image->width * 4;
        // Widens three bytes to four with opaque alpha, as JPEG carries none.
        for (size_t x = 0; x < image->width; ++x) {
            out[4 * x] = line[3 * x];
            out[4 * x + 1] = line[3 * x + 1];
            out[4 * x + 2] = line[3 * x + 2];
            out[4 * x + 3] = 255;
        }
    }
    jpeg_finish_decompress(&jpeg);
    jpeg_destroy_decompress(&jpeg);
    return image;
}

CFTypeID CGImage::TypeID() const
{
    static const CFTypeID id = KVCFRegisterType("CGImage");
    return id;
}

// Gives back the references taken when the image was built; the pixels are its own.
CGImage::~CGImage()
{
    CGDataProviderRelease(provider);
    CGColorSpaceRelease(space);
}

CGImageRef CGImageRetain(CGImageRef image)
{
    if (image != nullptr) {
        CFRetain(KVCFRefFromObject(image));
    }
    return image;
}

void CGImageRelease(CGImageRef image)
{
    if (image != nullptr) {
        CFRelease(KVCFRefFromObject(image));
    }
}

size_t CGImageGetWidth(CGImageRef image)
{
    return image != nullptr ? image->width : 0;
}

size_t CGImageGetHeight(CGImageRef image)
{
    return image != nullptr ? image->height : 0;
}

namespace {

// Duplicates the pixels, while the provider and colour space are shared by taking further
// references. Gives null when the allocation fails.
CGImage* copy_of(CGImageRef image)
{
    CGImage* copy = new_image(image->width, image->height, image->provider);
    if (copy != nullptr) {
        copy->rgba = image->rgba;
        copy->isMask = image->isMask;
        copy->space = CGColorSpaceRetain(image->space);
    }
    return copy;
}

}  // namespace

CGImageRef CGImageCreateWithImageInRect(CGImageRef image, CGRect rect)
{
    if (image == nullptr) {
        return nullptr;
    }
    // Whole pixels of the rectangle inside the image, whose origin is its top-left corner.
    const double x0 = std::max(0.0, std::floor(std::min(rect.origin.x, rect.origin.x + rect.size.width)));
    const double y0 = std::max(0.0, std::floor(std::min(rect.origin.y, rect.origin.y + rect.size.height)));
    const double x1 = std::min(double(image->width),
                               std::ceil(std::max(rect.origin.x, rect.origin.x + rect.size.width)));
    const double y1 = std::min(double(image->height),
                               std::ceil(std::max(rect.origin.y, rect.origin.y + rect.size.height)));
    // A rectangle that is empty or lies wholly outside the image gives null, not an empty image.
    if (!(x1 > x0 && y1 > y0)) {
        return nullptr;
    }
    const size_t left = size_t(x0), top = size_t(y0);
    CGImage* part = new_image(size_t(x1) - left, size_t(y1) - top, image->provider);
    if (part == nullptr) {
        return nullptr;
    }
    for (size_t y = 0; y < part->height; ++y) {
        // Rows in the part are narrower than in the source, so each is copied separately, starting
        // `left` pixels into source row top + y.
        std::memcpy(part->rgba.data() + y * part->width * 4,
                    image->rgba.data() + ((top + y) * image->width + left) * 4, part->width * 4);
    }
    part->isMask = image->isMask;
    part->space = CGColorSpaceRetain(image->space);
    return part;
}

// Reads six numbers, a lowest and highest value for red, green and blue in turn, both inclusive
// and on the 0 to 255 scale. Stencils are refused, as they have no colours to match.
CGImageRef CGImageCreateWithMaskingColors(CGImageRef image, const CGFloat* components)
{
    if (image == nullptr || components == nullptr || image->isMask) {
        return nullptr;
    }
    CGImage* keyed = copy_of(image);
    if (keyed == nullptr) {
        return nullptr;
    }
    // A pixel whose three samples all lie in their ranges is keyed out.
    for (size_t i = 0; i < keyed->rgba.size(); i += 4) {
        bool inside = true;
        for (int k = 0; k < 3 && inside; ++k) {
            const double v = keyed->rgba[i + size_t(k)];
            inside = v >= components[2 * k] && v <= components[2 * k + 1];
        }
        if (inside) {
            // Only alpha changes; the colour bytes stay.
            keyed->rgba[i + 3] = 0;
        }
    }
    return keyed;
}

CGImageRef CGImageCreateWithMask(CGImageRef image, CGImageRef mask)
{
    if (image == nullptr || mask == nullptr || image->isMask) {
        return nullptr;
    }
    CGImage* masked = copy_of(image);
    if (masked == nullptr) {
        return nullptr;
    }
    // The mask is stretched over the image, nearest sample. A stencil keeps the image where it
    // paints; a grey image's samples are an inverse alpha.
    for (size_t y = 0; y < masked->height; ++y) {
        // Scales by whole-number division: with a mask 2 rows high over an image of 4, rows 0 and
        // 1 use mask row 0, and rows 2 and 3 use row 1.
        const size_t my = y * mask->height / masked->height;
        for (size_t x = 0; x < masked->width; ++x) {
            const size_t mx = x * mask->width / masked->width;
            const uint8_t* m = &mask->rgba[(my * mask->width + mx) * 4];
            // For a grey mask black keeps the pixel and white removes it. Only the first channel
            // counts; the mask picture's own alpha is ignored.
            const unsigned keep = mask->isMask ? m[3] : 255u - m[0];
            // The mask multiplies the alpha already there, so transparent pixels stay transparent.
            // Alpha 200 with keep 128 gives (25600 + 127) / 255 = 100.
            uint8_t* a = &masked->rgba[(y * masked->width + x) * 4 + 3];
            *a = uint8_t((*a * keep + 127) / 255);
        }
    }
    return masked;
}

// Changes only the colour space attached to the copy; the sample values are not converted.
CGImageRef CGImageCreateCopyWithColorSpace(CGImageRef image, CGColorSpaceRef space)
{
    if (image == nullptr || space == nullptr || image->isMask) {
        return nullptr;
    }
    CGImage* copy = copy_of(image);
    if (copy != nullptr) {
        // copy_of has already retained the old space, so that reference is dropped before the new
        // one is stored.
        CGColorSpaceRelease(copy->space);
        copy->space = CGColorSpaceRetain(space);
    }
    return copy;
}

// The space is borrowed from the image, and may be null for stencils and decoded pictures, which
// are given none here.
CGColorSpaceRef CGImageGetColorSpace(CGImageRef image)
{
    return image != nullptr ? image->space : nullptr;
}

bool CGImageIsMask(CGImageRef image)
{
    return image != nullptr && image->isMask;
}

// The pointer is borrowed and stays valid only while the image lives. Row y starts at y * width *
// 4.
const uint8_t* KVCGImageGetRGBA(CGImageRef image)
{
    return image != nullptr ? image->rgba.data() : nullptr;
}
