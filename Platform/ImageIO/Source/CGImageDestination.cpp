// PNG image destinations over libpng. The images are read as the straight RGBA pixels the
// graphics layer keeps.
#include <ImageIO/CGImageDestination.h>

#include <CoreFoundation/KVCFRuntime.h>

#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace {

// Collects images for a PNG file and writes the file when the destination is finalized. Creation
// fixes the path and the number of images accepted, adding retains images up to that number, and
// finalizing opens the file, encodes the first image through libpng and releases all of them.
// Finalizing works once: the finalized flag then turns away later additions and further attempts,
// whether or not the write succeeded.
CFTypeID destination_type_id()
{
    static const CFTypeID id = KVCFRegisterType("CGImageDestination");
    return id;
}

// Creates the file for its owner only and refuses links and anything not a regular file.
FILE* open_for_writing(const std::string& path)
{
    // The mode applies only when this call creates the file. An existing file keeps its mode and
    // is emptied, and O_NOFOLLOW makes the open fail if the last path component is a symbolic
    // link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    // Asks about the open descriptor rather than the path, so the object checked is the one that
    // will be written.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose closes both; on failure the descriptor
    // must still be closed by hand.
    FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
}

bool write_png(FILE* file, CGImageRef image)
{
    const size_t width = CGImageGetWidth(image), height = CGImageGetHeight(image);
    const uint8_t* rgba = KVCGImageGetRGBA(image);
    if (rgba == nullptr || width == 0 || height == 0 || width > UINT32_MAX ||
        height > UINT32_MAX) {
        return false;
    }
    bool alpha = false;
    // Looks at each fourth byte from index 3, the alpha values, and stops at the first that is not
    // 255. A fully opaque image is then stored as RGB without an alpha channel.
    for (size_t i = 3; i < width * height * 4 && !alpha; i += 4) {
        alpha = rgba[i] != 255;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Built before setjmp so that a jump out of a libpng call does not skip its construction or
    // destructor.
    std::vector<uint8_t> row(width * 3);
    // The null test covers both failed creations and comes first, so png_jmpbuf is never applied
    // to a null png. A libpng error in the calls below jumps back here, frees both structs and
    // returns false.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* source = rgba + y * width * 4;
        if (alpha) {
            // The source rows already have the byte layout of 8-bit RGBA, so they go to libpng
            // without a copy.
            png_write_row(png, const_cast<png_bytep>(source));
            continue;
        }
        for (size_t x = 0; x < width; ++x) {
            // Drops the fourth byte of each pixel: pixel 2 moves from source bytes 8 to 10 into
            // row bytes 6 to 8.
            row[3 * x] = source[4 * x];
            row[3 * x + 1] = source[4 * x + 1];
            row[3 * x + 2] = source[4 * x + 2];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

struct CGImageDestination : KVCFObject {
    CFTypeID TypeID() const override { return destination_type_id(); }
    ~CGImageDestination() override
    {
        // Serves a destination that is freed without being finalized; finalizing empties the list,
        // so no image is released twice.
        for (CGImageRef image : images) {
            CGImageRelease(image);
        }
    }
    std::string path;
    size_t count = 0;
    std::vector<CGImageRef> images;  // retained
    bool finalized = false;
};

const CFStringRef kCGImageDestinationLossyCompressionQuality =
    CFSTR("kCGImageDestinationLossyCompressionQuality");

CGImageDestinationRef CGImageDestinationCreateWithURL(CFURLRef url, CFStringRef type,
                                                      size_t count, CFDictionaryRef /*options*/)
{
    // PNG is the only type accepted, and a destination for no images is refused.
    if (url == nullptr || type == nullptr || count == 0 ||
        CFStringCompare(type, CFSTR("public.png"), 0) != kCFCompareEqualTo) {
        return nullptr;
    }
    char path[PATH_MAX];
    if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path),
                                          sizeof(path))) {
        return nullptr;
    }
    CGImageDestination* destination = new (std::nothrow) CGImageDestination;
    if (destination == nullptr) {
        return nullptr;
    }
    destination->path = path;
    destination->count = count;
    return destination;
}

void CGImageDestinationAddImage(CGImageDestinationRef destination, CGImageRef image,
                                CFDictionaryRef /*properties*/)
{
    // An image beyond the promised count, or added after finalizing, is ignored without a report:
    // with a count of 1 the second call does nothing.
    if (destination == nullptr || image == nullptr || destination->finalized ||
        destination->images.size() >= destination->count) {
        return;
    }
    destination->images.push_back(CGImageRetain(image));
}

bool CGImageDestinationFinalize(CGImageDestinationRef destination)
{
    // With no image added the call fails without setting the flag, so an image can still be added
    // and the destination finalized afterwards.
    if (destination == nullptr || destination->finalized || destination->images.empty()) {
        return false;
    }
    destination->finalized = true;
    FILE* file = open_for_writing(destination->path);
    const bool written = file != nullptr && write_png(file, destination->images.front());
    // The file is closed even when encoding failed. fclose flushes buffered data, so its result
    // counts: a full disk may show up only here.
    const bool closed = file != nullptr && std::fclose(file) == 0;
    // Written or not, the images are done with: let them (and their providers) go now.
    for (CGImageRef image : destination->images) {
        CGImageRelease(image);
    }
    destination->images.clear();
    return written && closed;
}
