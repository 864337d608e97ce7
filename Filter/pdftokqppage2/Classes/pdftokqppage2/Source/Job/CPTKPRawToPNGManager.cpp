#include "CPTKPRawToPNGManager.h"

#include "CCFString.h"
#include "CCFURL.h"
#include "UFileManager.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Writes the page as 8-bit RGB (RGBX bytes drop their fourth byte) or grey. The file is the
// job's data: created for the owner only, never through a link.
OSStatus write_png(const std::string& path, const CRaster& raster)
{
    const SRasterInfo& info = raster.GetInfo();
    if (info.bytesPerPixel != 1 && info.bytesPerPixel != 3 && info.bytesPerPixel != 4) {
        return -50;
    }
    int fd = UFileManager::OpenRegular(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
        return -50;
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        return -50;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pngInfo = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::vector<uint8_t> row(size_t(info.width) * 3);
    if (pngInfo == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &pngInfo);
        fclose(file);
        return -50;
    }
    png_init_io(png, file);
    const bool grey = info.bytesPerPixel == 1;
    png_set_IHDR(png, pngInfo, uint32_t(info.width), uint32_t(info.height), 8,
                 grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, pngInfo);
    const auto* pixels = static_cast<const uint8_t*>(raster.GetBuffer());
    const uint64_t rowBytes = raster.GetRowBytes();
    for (int32_t y = 0; y < info.height; ++y) {
        const uint8_t* source = pixels + uint64_t(y) * rowBytes;
        if (grey) {
            png_write_row(png, source);
            continue;
        }
        for (int32_t x = 0; x < info.width; ++x) {
            std::memcpy(&row[size_t(x) * 3], source + size_t(x) * size_t(info.bytesPerPixel), 3);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &pngInfo);
    return fclose(file) == 0 ? 0 : -50;
}

}  // namespace

OSStatus CPTKPRawToPNGManager::OnInitialize(const char* folder, bool emptyFirst)
{
    if (folder == nullptr) {
        return -108;
    }
    mFolder = folder;
    if (!emptyFirst) {
        return 0;
    }
    CCFString path;
    CCFURL url;
    if (path.Create(folder) != 0 ||
        url.CreateFromFileSystem(path, nullptr, true, kCFURLPOSIXPathStyle) != 0) {
        return -50;
    }
    return UFileManager::DeleteFolderContent(static_cast<CFURLRef>(url.GetTypeRef()));
}

OSStatus CPTKPRawToPNGManager::StartPage(int32_t width, int32_t height, int32_t bytesPerPixel,
                                         uint32_t alphaInfo)
{
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0) {
        return -50;
    }
    SRasterInfo info{0, bytesPerPixel, 0, 0, width, height};
    OSStatus status = mRaster.OnInitialize(info, true);
    if (status != 0) {
        return status;
    }
    std::memset(mRaster.GetBuffer(), 0xFF, size_t(mRaster.GetSize()));  // white
    mAlphaInfo = alphaInfo;
    ++mPageCount;
    return 0;
}

OSStatus CPTKPRawToPNGManager::SetRaster(const void* rows, int32_t firstRow, int32_t rowCount)
{
    const SRasterInfo& info = mRaster.GetInfo();
    if (rows == nullptr || mRaster.GetBuffer() == nullptr || firstRow < 0 ||
        firstRow >= info.height || rowCount <= 0) {
        return -50;
    }
    const int32_t kept = std::min(rowCount, info.height - firstRow);  // cut at the last row
    const uint64_t rowBytes = mRaster.GetRowBytes();
    std::memcpy(static_cast<uint8_t*>(mRaster.GetBuffer()) + uint64_t(firstRow) * rowBytes, rows,
                size_t(uint64_t(kept) * rowBytes));
    return 0;
}

OSStatus CPTKPRawToPNGManager::EndPage()
{
    if (mRaster.GetBuffer() == nullptr) {
        return -50;
    }
    char name[32];
    snprintf(name, sizeof name, "Page%03d.png", mPageCount);
    OSStatus status = write_png(mFolder + "/" + name, mRaster);
    mRaster.Deallocate();
    return status;
}
