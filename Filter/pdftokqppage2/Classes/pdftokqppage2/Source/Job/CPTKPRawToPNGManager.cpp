/*
 * Turns the bands of a printed page into one PNG file per page in a dump folder. OnInitialize
 * fixes the folder, then each page runs through StartPage, one or more SetRaster calls and
 * EndPage. The bands gather in a single raster that StartPage allocates and EndPage writes out and
 * frees, so one page is open at a time. The page counter set in StartPage gives EndPage its file
 * name.
 */
#include "CPTKPRawToPNGManager.h"

#include "CCFString.h"
#include "CCFURL.h"
#include "CCGColorSpace.h"
#include "CCGDataProvider.h"
#include "CCGImage.h"
#include "CCGImageDestination.h"
#include "UFileManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The page as an image over the raster, written as PNG through an image destination. The
// destination creates the file for its owner only and never writes through a link.
OSStatus write_png(const std::string& path, const CRaster& raster, uint32_t alphaInfo)
{
    const SRasterInfo& info = raster.GetInfo();
    // Each later step runs only while status is 0, so the first failure is what the caller gets.
    if (info.bytesPerPixel != 1 && info.bytesPerPixel != 3 && info.bytesPerPixel != 4) {
        return -50;
    }
    CCGDataProvider provider;
    CCGColorSpace space;
    CCGImage image;
    OSStatus status = provider.CreateWithData(raster.GetBuffer(), size_t(raster.GetSize()));
    if (status == 0) {
        status = space.CreateDeviceRGB();
    }
    if (status == 0) {
        // The raster has no row padding: 100 pixels of 3 bytes give 24 bits per pixel and 300
        // bytes per row.
        status = image.Create(size_t(info.width), size_t(info.height), 8,
                              8 * size_t(info.bytesPerPixel), size_t(raster.GetRowBytes()),
                              space, CGImageAlphaInfo(alphaInfo), provider, false, nullptr,
                              false, kCGRenderingIntentDefault);
    }
    CCFString text;
    CCFURL url;
    if (status == 0 && (text.Create(path.c_str()) != 0 ||
                        url.CreateFromFileSystem(text, nullptr, false, kCFURLPOSIXPathStyle) != 0)) {
        status = -50;
    }
    CCGImageDestination destination;
    if (status == 0) {
        status = destination.CreateWithURL(url, CFSTR("public.png"), 1, nullptr);
    }
    if (status == 0) {
        status = destination.AddImage(image, nullptr);
    }
    return status == 0 ? destination.Finalize() : status;
}

}  // namespace

OSStatus CPTKPRawToPNGManager::OnInitialize(const char* folder, bool emptyFirst)
{
    if (folder == nullptr) {
        return -108;
    }
    // The folder is kept before the emptying, so it stays set even when the deletion fails.
    // EndPage adds the slash.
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
    // Allocating here also drops the block of a page that was never ended.
    OSStatus status = mRaster.OnInitialize(info, true);
    if (status != 0) {
        return status;
    }
    std::memset(mRaster.GetBuffer(), 0xFF, size_t(mRaster.GetSize()));  // white
    mAlphaInfo = alphaInfo;
    // Counted only once the raster exists, so a failed start uses up no page number; the first
    // page is Page001.png.
    ++mPageCount;
    return 0;
}

OSStatus CPTKPRawToPNGManager::SetRaster(const void* rows, int32_t firstRow, int32_t rowCount)
{
    const SRasterInfo& info = mRaster.GetInfo();
    // The geometry outlives the pixel block, so the buffer is tested as well as the row range.
    if (rows == nullptr || mRaster.GetBuffer() == nullptr || firstRow < 0 ||
        firstRow >= info.height || rowCount <= 0) {
        return -50;
    }
    // With 100 rows, a band of 8 starting at row 96 keeps 4. The source rows must be packed
    // exactly as the raster's, since they are copied as one block.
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
    OSStatus status = write_png(mFolder + "/" + name, mRaster, mAlphaInfo);
    // The block is freed whether or not the write succeeded, and the write's status is still
    // returned.
    mRaster.Deallocate();
    return status;
}
