/*
 * Makes a one-bit tint-block picture in memory by running the tiling-mark library over two grey
 * pictures, a mask and a camouflage. The constructor fixes the size and options and creates two
 * private temporary files, which the destructor removes. makeTintBlockHeader then does the work:
 * it draws the trust text into the mask file, looks up the camouflage picture in a property list,
 * and lets the engine pull rows and push output through callbacks. The output goes through the raw
 * file and is read back behind a header and a two-colour palette.
 */
#include "GenerateTintBlock.h"

#include "CAltKVParams.h"
#include "CCFURL.h"
#include "CException.h"
#include "MarkFolders.h"
#include "Security.h"
#include "UFileManager.h"
#include "UKolvaCache.h"

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The callbacks' user record.
struct _t_TBprivate {
    // Both picture pointers are borrowed from vectors in makeTintBlockHeader, which have to live
    // until the engine has finished.
    const uint8_t* mask = nullptr;        // maskHeight rows of maskWidth bytes
    uint32_t maskWidth = 0;
    uint32_t maskHeight = 0;
    const uint8_t* camouflage = nullptr;  // camouflageHeight rows of camouflageWidth bytes
    uint32_t camouflageWidth = 0;
    uint32_t camouflageHeight = 0;
    FILE* output = nullptr;               // null until opened
    const char* outputPath = nullptr;
    // Set once and never cleared during a run. Opening and closing answer 0 to the engine even
    // when they fail, so this flag is what carries such a failure back to makeTintBlockHeader.
    bool writeFailed = false;
};

// The engine asks only for rows it was told exist; a wrong row gets a white one rather than a
// read outside the picture.
const uint8_t kWhiteRow[1] = {255};

const uint8_t* FuncMaskImageLine(uint32_t row, void* user)
{
    const auto* p = static_cast<const _t_TBprivate*>(user);
    // The row is widened to size_t before it is multiplied, so the offset into a large picture
    // does not wrap at 32 bits.
    return row < p->maskHeight ? p->mask + size_t(row) * p->maskWidth : kWhiteRow;
}

const uint8_t* FuncCamouflageImageLine(uint32_t row, void* user)
{
    const auto* p = static_cast<const _t_TBprivate*>(user);
    return row < p->camouflageHeight ? p->camouflage + size_t(row) * p->camouflageWidth
                                     : kWhiteRow;
}

// Opens the raw file on the first call only; a repeated call keeps the open stream and what was
// written to it. The size arguments are not used.
int FuncOpenOutputData(uint32_t, uint32_t, void*, void* user)
{
    auto* p = static_cast<_t_TBprivate*>(user);
    if (p->outputPath != nullptr && p->output == nullptr) {
        // The file was made for this job; it is opened again only as that regular file.
        const int fd = UFileManager::OpenRegular(p->outputPath, O_WRONLY | O_TRUNC);
        p->output = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
        // When fdopen fails it does not take over the descriptor, so it has to be closed here.
        if (p->output == nullptr) {
            if (fd >= 0) {
                ::close(fd);
            }
            p->writeFailed = true;
        }
    }
    return 0;
}

int FuncRawWriteOutputData(const uint8_t* data, uint32_t byteCount, uint32_t, uint32_t,
                           void* user)
{
    auto* p = static_cast<_t_TBprivate*>(user);
    // Without an open stream the data is dropped and 0 is answered; the failed opening has already
    // set writeFailed, which ends the job with -5 later.
    if (p->output != nullptr && byteCount > 0 &&
        std::fwrite(data, 1, byteCount, p->output) != byteCount) {
        p->writeFailed = true;
        return -5;   // stops the run: what follows would be lost as well
    }
    return 0;
}

int FuncCloseOutputData(void* user)
{
    auto* p = static_cast<_t_TBprivate*>(user);
    if (p->output != nullptr) {
        // fclose writes out what is still buffered, so a full disk may show only here. The stream
        // is cleared afterwards, which makes a second call harmless: makeTintBlockHeader always
        // makes one more after the engine.
        if (std::fclose(p->output) != 0) {
            p->writeFailed = true;
        }
        p->output = nullptr;
    }
    return 0;
}

// A new file of this job in the folder, "<prefix>XXXXXX<suffix>" with six random letters,
// made exclusively (never through a link, never an existing file), mode 0600.
std::string make_private_file(const std::string& folder, const char* prefix, const char* suffix)
{
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint8_t random[6];
        // Too few random bytes give no name at all, and the empty string tells the caller that no
        // file was made.
        if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) {
            return {};
        }
        std::string path = folder + "/" + prefix;
        for (uint8_t r : random) {
            // The array's size counts its closing NUL, so the divisor is 62. A random byte of 200
            // gives 200 % 62 = 14, the letter O.
            path += kLetters[r % (sizeof kLetters - 1)];
        }
        path += suffix;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600);
        if (fd >= 0) {
            (void)::fchmod(fd, 0600);
            ::close(fd);
            return path;
        }
        // Only a name already taken is worth another try. Other errors, such as a missing folder,
        // would meet the next name too.
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

// Replaces the content of an existing file. False means that the file may hold only part of the
// data.
bool write_whole(const std::string& path, const uint8_t* data, size_t bytes)
{
    const int fd = UFileManager::OpenRegular(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    while (ok && bytes > 0) {
        const ssize_t n = ::write(fd, data, bytes);
        if (n <= 0) {
            // An interrupted write is repeated with the same data and count; a result of 0 or
            // another error ends the loop with a failure.
            ok = errno == EINTR && n < 0;
            continue;
        }
        data += n;
        bytes -= size_t(n);
    }
    // The descriptor is closed in either case, and an error reported by close counts as a failed
    // write.
    return ::close(fd) == 0 && ok;
}

// Reads until count bytes are in or the file ends or fails; the bytes read.
size_t read_up_to(int fd, uint8_t* into, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, into + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += size_t(n);
    }
    return done;
}

// rows x length bytes of a picture file; rows past the end of a short file stay white. Empty
// when the file cannot be opened as a regular file or the memory cannot be had.
std::vector<uint8_t> read_rows(const char* path, uint32_t length, uint32_t rows)
{
    std::vector<uint8_t> picture;
    const int fd = UFileManager::OpenRegular(path, O_RDONLY);
    if (fd < 0) {
        return picture;
    }
    try {
        // The whole picture is filled with white first and then overwritten by the file, which is
        // how missing rows at the end come out white.
        picture.assign(size_t(length) * rows, 255);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return {};
    }
    (void)read_up_to(fd, picture.data(), picture.size());
    ::close(fd);
    return picture;
}

// An option into the request's 16-bit field: saturated, not wrapped.
int16_t saturate16(int32_t value)
{
    return int16_t(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

// An empty path stands for a file that was never made and is skipped, so callers can pass both
// paths without asking which one exists.
void remove_file(const std::string& path)
{
    if (!path.empty()) {
        (void)::unlink(path.c_str());
    }
}

}  // namespace

GenerateTintBlock::GenerateTintBlock(const _TintBlockParam& param)
{
    (void)mLibrary.OnInitialize();   // an unbound library ends generation later, with -1

    CCFURL cache;
    // The folders are settled before any file is made, so a throw up to here leaves nothing to
    // clean up.
    OSStatus status = UKolvaCache::GetPrintCache(&cache, true);
    if (status == 0 && !cache.IsValid()) {
        status = -50;
    }
    if (status != 0) {
        CException::Throw(status);
    }
    mPathSize = 256;
    char folder[256];
    if (checkCachesDirWithCreate("PrintCache", nullptr, folder, sizeof folder) != 0) {
        CException::Throw(-50);
    }
    mMaskPath = make_private_file(folder, "Pattern-", ".dat");
    mRawPath = make_private_file(folder, "", ".raw");
    // A constructor that throws gets no destructor call, so a file that was made before the other
    // one failed must be removed here.
    if (mMaskPath.empty() || mRawPath.empty()) {
        remove_file(mMaskPath);
        remove_file(mRawPath);
        CException::Throw(-50);
    }

    mKind = param.kind;
    if (mKind == 1) {
        // The trust-mark paper in dots, rounded; a degenerate paper gets the largest sheet's.
        const CAltKVParams* settings = globalAltKVParams;
        // Without settings the paper and the resolution are zero, which leads to the fixed size
        // below.
        const CGRect paper =
            settings != nullptr ? settings->getPDESecuInfTrustMarkPaperRect() : CGRect{};
        const double res = settings != nullptr ? settings->getResolution() : 0;
        // Points become dots: a width of 612 points at 600 dots per inch gives 612 * 600 / 72 =
        // 5100.
        const double w = std::round(paper.size.width * res / 72.0);
        const double h = std::round(paper.size.height * res / 72.0);
        // A side is kept only where it fits the 32-bit size; the side check rejects it later.
        mWidth = w >= 1 && w < 4294967296.0 ? uint32_t(w) : 0;
        mHeight = h >= 1 && h < 4294967296.0 ? uint32_t(h) : 0;
        if (mWidth == 0 || mHeight == 0) {
            mWidth = 4720;
            mHeight = 6776;
        }
    } else {
        // Other kinds are square: size code 1 gives 2048 dots, 3 gives 4096 and any other value
        // 3072.
        const uint32_t side = param.sizeCode == 1 ? 2048 : param.sizeCode == 3 ? 4096 : 3072;
        mWidth = mHeight = side;
    }
    // Mode 3 is used unless both the job and the mark are in colour; then colour 2 gives 1 and any
    // other colour gives 0. The result is passed to the engine and also picks the palette's ink.
    mColorMode = (param.colourJob != 0 && param.colour != 0) ? (param.colour == 2 ? 1 : 0) : 3;
    mPattern = param.pattern;
    mDensity = param.density;
    // The option counts from 1 and the engine's value from 0: copy 1 becomes 0 and copy 2 becomes
    // 1. The subtraction is done in 32 bits, so the smallest 16-bit value saturates instead of
    // wrapping.
    mCopy = saturate16(int32_t(param.copy) - 1);
    // Copies the full size of the member, so the parameter's array has to be at least as long. The
    // last byte is then forced to NUL.
    std::memcpy(mTicketPath, param.ticketPath, sizeof mTicketPath);
    mTicketPath[sizeof mTicketPath - 1] = '\0';
}

GenerateTintBlock::~GenerateTintBlock()
{
    remove_file(mMaskPath);
    remove_file(mRawPath);
}

// Fills the mask file with one grey byte per dot, mWidth * mHeight in all. False means that no
// complete mask was written.
bool GenerateTintBlock::pdfToRawData()
{
    const size_t bytes = size_t(mWidth) * mHeight;
    std::vector<uint8_t> grey;
    try {
        grey.assign(bytes, 255);
    } catch (const std::bad_alloc&) {
        return false;
    }
    CGColorSpaceRef greySpace = CGColorSpaceCreateDeviceGray();
    // The context draws straight into the vector, with mWidth bytes per row and no padding.
    // read_rows relies on that layout when it reads the file back.
    CGContextRef context = CGBitmapContextCreate(grey.data(), mWidth, mHeight, 8, mWidth,
                                                 greySpace, kCGImageAlphaNone);
    CGColorSpaceRelease(greySpace);
    // If no context can be had, or DrawTrustText gives up, the picture stays white and is still
    // written, so the tint block is made without the text.
    if (context != nullptr) {
        CGContextSetAllowsAntialiasing(context, false);
        DrawTrustText(context);
        CGContextRelease(context);
    }
    return write_whole(mMaskPath, grey.data(), bytes);
}

bool GenerateTintBlock::FillTrustInfo(_TilingSecurityInfo* info)
{
    Security painter;
    painter.setTilingSecurityInfo(info, 1);
    return true;
}

// Has the library paint the text on an RGB tile and then draws that tile into the grey mask. Each
// early return leaves the mask as it was.
void GenerateTintBlock::DrawTrustText(CGContextRef grey)
{
    // The three nodes are linked before the record is filled, so that there is a place for up to
    // three strings. They live on this stack frame, so the record must not be used after the
    // return.
    MarkStringNode strings[3] = {};
    strings[0].next = &strings[1];
    strings[1].next = &strings[2];
    _TilingSecurityInfo info{};
    info.strings = strings;
    if (globalAltKVParams == nullptr || !FillTrustInfo(&info)) {
        return;
    }
    // Fractions are cut off: a tile 1200.7 wide gives 1200 pixels. The test below is written as a
    // negation so that a NaN size, which fails every comparison, is turned away too.
    const double tw = std::floor(info.tileRect.width), th = std::floor(info.tileRect.height);
    // A tile larger than any sheet is not a picture anyone can print.
    if (!(tw >= 1 && th >= 1 && tw <= 32768 && th <= 32768)) {
        return;
    }
    const size_t w = size_t(tw), h = size_t(th);
    std::vector<uint8_t> rgba;
    try {
        // Starts as opaque white, so whatever the library does not paint stays white in the mask.
        rgba.assign(w * h * 4, 255);
    } catch (const std::bad_alloc&) {
        return;
    }
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    CGContextRef tile = CGBitmapContextCreate(rgba.data(), w, h, 8, w * 4, rgb,
                                              kCGImageAlphaPremultipliedLast);
    // An unbound library answers kNotBound here, which skips the drawing just as a failed painting
    // does.
    if (tile != nullptr && mLibrary.drawTilingTrustMark(tile, &info) == 0) {
        // The provider only points at the vector's bytes and does not free them. The image is
        // drawn and released before the vector goes out of scope.
        CGDataProviderRef provider =
            CGDataProviderCreateWithData(nullptr, rgba.data(), rgba.size(), nullptr);
        CGImageRef image = provider != nullptr
                               ? CGImageCreate(w, h, 8, 32, w * 4, rgb, kCGImageAlphaNoneSkipLast,
                                               provider, nullptr, false,
                                               kCGRenderingIntentDefault)
                               : nullptr;
        if (image != nullptr) {
            // The image is scaled to drawRect, whose size may differ from the tile's. Its alpha
            // byte is skipped, so the tile covers what lies under it.
            CGContextDrawImage(grey,
                               CGRectMake(info.drawRect.x, info.drawRect.y, info.drawRect.width,
                                          info.drawRect.height),
                               image);
            CGImageRelease(image);
        }
        CGDataProviderRelease(provider);
    }
    CGContextRelease(tile);
    CGColorSpaceRelease(rgb);
}

// Looks up the entry for info->menuID and fills in the file name, compress, width and height. It
// answers 0 when found, -10 for a null record or a list that cannot be opened or is empty, and -12
// for one that is too large, is not the expected property list or has no such entry.
int32_t GenerateTintBlock::readCamouflageFile(_CamouflageInfo* info)
{
    if (info == nullptr) {
        return -10;
    }
    // The path is a fixed array, so it is terminated here before it is used as a C string.
    info->listPath[sizeof info->listPath - 1] = '\0';
    std::vector<uint8_t> bytes;
    {
        const int fd = UFileManager::OpenRegular(info->listPath, O_RDONLY);
        if (fd < 0) {
            return -10;
        }
        uint8_t chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            // A camouflage list is a few entries long; anything huge is not one.
            if (bytes.size() + size_t(n) > (size_t(16) << 20)) {
                ::close(fd);
                return -12;
            }
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        ::close(fd);
    }
    if (bytes.empty()) {
        return -10;
    }
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
    CFPropertyListRef list =
        data != nullptr ? CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable,
                                                       nullptr, nullptr)
                        : nullptr;
    if (data != nullptr) {
        CFRelease(data);
    }
    int32_t result = -12;
    CFArrayRef entries = nullptr;
    if (list != nullptr && CFGetTypeID(list) == CFDictionaryGetTypeID()) {
        CFTypeRef value =
            CFDictionaryGetValue(static_cast<CFDictionaryRef>(list), CFSTR("DataInfo"));
        if (value != nullptr && CFGetTypeID(value) == CFArrayGetTypeID()) {
            entries = static_cast<CFArrayRef>(value);
        }
    }
    // Stores the value only if the key holds a number that converts to 32 bits; otherwise the
    // target keeps what it had. A negative number is kept as its unsigned bit pattern.
    auto number = [](CFDictionaryRef entry, CFStringRef key, uint32_t* out) {
        CFTypeRef value = CFDictionaryGetValue(entry, key);
        int32_t n = 0;
        if (value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID() &&
            CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &n)) {
            *out = uint32_t(n);
            return true;
        }
        return false;
    };
    const CFIndex count = entries != nullptr ? CFArrayGetCount(entries) : 0;
    // The first entry with the wanted number wins, because the loop stops once result is 0.
    // Entries of a wrong type are passed over and do not spoil the list.
    for (CFIndex k = 0; k < count && result != 0; ++k) {
        CFTypeRef item = CFArrayGetValueAtIndex(entries, k);
        if (item == nullptr || CFGetTypeID(item) != CFDictionaryGetTypeID()) {
            continue;
        }
        auto entry = static_cast<CFDictionaryRef>(item);
        uint32_t menuID = 0;
        // Both sides went through a signed 32-bit value before becoming unsigned, so a negative
        // pattern number can still match a negative entry.
        if (!number(entry, CFSTR("menuID"), &menuID) || menuID != info->menuID) {
            continue;
        }
        CFTypeRef name = CFDictionaryGetValue(entry, CFSTR("fileName"));
        if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()) {
            // A name that does not fit the buffer or the encoding becomes empty, which
            // makeTintBlockHeader later rejects with -4.
            if (!CFStringGetCString(static_cast<CFStringRef>(name), info->fileName,
                                    sizeof info->fileName, kCFStringEncodingMacRoman)) {
                info->fileName[0] = '\0';
            }
        }
        (void)number(entry, CFSTR("compress"), &info->compress);
        (void)number(entry, CFSTR("width"), &info->width);
        (void)number(entry, CFSTR("height"), &info->height);
        result = 0;
    }
    // The dictionary, entries and strings read above are borrowed from the list, so it is released
    // only after the last of them was used.
    if (list != nullptr) {
        CFRelease(list);
    }
    return result;
}

// Runs the whole generation and hands over the block only on success; before that the caller's
// pointer is not touched. Besides the engine's own statuses it answers -1 for a null pointer, an
// unusable library or ticket, or no memory for the block, -10 for too large a side, -2 for the
// list, -3 for the mask, -4 for the camouflage and -5 for the output.
int32_t GenerateTintBlock::makeTintBlockHeader(TintBlockImagePtr* image, int flags)
{
    if (image == nullptr) {
        return -1;
    }
    if (mWidth > kLargestSide || mHeight > kLargestSide) {
        return -10;
    }
    if (!mLibrary.IsBound() || mLibrary.alloc_TintBlock(mTicketPath) != 0) {
        return -1;
    }
    // From here on the ticket is loaded: every way out releases it.
    struct Release {
        const CKVTilingMarkFramework& library;
        ~Release() { library.release_TintBlock(); }
    } release{mLibrary};

    const bool masked = pdfToRawData();

    // The record starts zeroed, so an entry without a width, height or file name leaves zero or an
    // empty name, and the checks below turn these into -4.
    _CamouflageInfo list{};
    list.menuID = uint32_t(int32_t(mPattern));
    std::snprintf(list.listPath, sizeof list.listPath, "%s", kInfoListPath);
    if (readCamouflageFile(&list) != 0) {
        return -2;
    }
    // The list names one file of the library's Resources folder, and the path must fit.
    const size_t nameLength = std::strlen(list.fileName);
    const size_t folderLength = std::strlen(kResourcesFolder);
    if (nameLength == 0 || std::strchr(list.fileName, '/') != nullptr ||
        std::strcmp(list.fileName, "..") == 0 ||
        folderLength + nameLength >= sizeof mCamouflagePath) {
        return -4;
    }
    // The folder is copied without its NUL and the name with it. The two are joined directly, so
    // kResourcesFolder has to end with its own slash.
    std::memcpy(mCamouflagePath, kResourcesFolder, folderLength);
    std::memcpy(mCamouflagePath + folderLength, list.fileName, nameLength + 1);

    const std::vector<uint8_t> mask =
        masked ? read_rows(mMaskPath.c_str(), mWidth, mHeight) : std::vector<uint8_t>{};
    // An empty mask covers both a failed pdfToRawData and a file that could not be read back.
    if (mask.empty()) {
        return -3;
    }
    if (list.width == 0 || list.height == 0 || list.width > kLargestSide ||
        list.height > kLargestSide) {
        return -4;
    }
    const std::vector<uint8_t> camouflage = read_rows(mCamouflagePath, list.width, list.height);
    if (camouflage.empty()) {
        return -4;
    }

    _t_TBConfig config{};
    config.maskWidth = mWidth;
    config.maskHeight = mHeight;
    config.camouflageWidth = list.width;
    config.camouflageHeight = list.height;
    // The engine takes bytes: a copy setting past them still inverts, a density past them
    // gives the engine's largest, not a wrapped value.
    config.maskReverse = uint8_t(mCopy >= 0 && mCopy <= 255 ? mCopy : 1);
    // The colour mode set by the constructor is 0, 1 or 3, so the narrowing loses nothing.
    config.inkIndex = uint8_t(mColorMode);
    config.dataLevel = uint8_t(std::clamp<int32_t>(mDensity, 0, 255));
    config.screeningMode = 0;
    // Only flags 5 asks for compressed output; any other value gives plain rows. The choice also
    // decides which size check the result must pass.
    config.outputFlags = flags == 5 ? 1 : 0;
    config.exactSize = uint8_t(mKind != 0 ? 1 : 0);

    // The callbacks get the address of this record, so it has to stay in place until
    // free_TintBlock has returned and the last close is done.
    _t_TBprivate user;
    user.mask = mask.data();
    user.maskWidth = mWidth;
    user.maskHeight = mHeight;
    user.camouflage = camouflage.data();
    user.camouflageWidth = list.width;
    user.camouflageHeight = list.height;
    user.outputPath = mRawPath.c_str();
    const _t_TBcallbackFunctions callbacks{FuncMaskImageLine, FuncCamouflageImageLine,
                                           FuncOpenOutputData, FuncRawWriteOutputData,
                                           FuncCloseOutputData, &user};

    mImageInfo = _t_TBinfo{};
    // The engine is used in a fixed order: init, image info, start, free. If init fails, none of
    // the others is called and only the ticket is released.
    int32_t status = mLibrary.init_TintBlock(&config, &callbacks);
    if (status == 0) {
        (void)mLibrary.getImageInfo_TintBlock(&mImageInfo);
        status = mLibrary.start_TintBlock();
        // The engine is freed even when start failed. The status of start has precedence, and that
        // of free counts only when start gave 0.
        const int32_t freed = mLibrary.free_TintBlock();
        if (status == 0) {
            status = freed;
        }
    }
    (void)FuncCloseOutputData(&user);   // a run that stopped early leaves it open
    if (status != 0) {
        return status;
    }
    if (user.writeFailed) {
        return -5;
    }

    // The header describes what the engine made, which need not be the mask's size.
    const uint32_t w = mImageInfo.width, h = mImageInfo.height;
    // One bit per dot, rounded up to whole bytes: a width of 3072 gives 384 bytes and a width of
    // 3073 gives 385.
    const uint64_t rowBytes = (uint64_t(w) + 7) / 8;
    // Worked out in 64 bits and with a byte per dot, so 3072 by 3072 gives 9437184 + 40 = 9437224
    // bytes. The comparison with SIZE_MAX matters where size_t is narrower.
    const uint64_t blockBytes = uint64_t(w) * h + 40;
    if (w == 0 || h == 0 || blockBytes > SIZE_MAX) {
        return -5;
    }
    const int fd = UFileManager::OpenRegular(mRawPath.c_str(), O_RDONLY);
    struct stat state {};
    if (fd < 0 || ::fstat(fd, &state) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -5;
    }
    const uint64_t produced = uint64_t(state.st_size);
    // Uncompressed output is every row, whole; compressed output at most the picture's size.
    if (config.outputFlags == 0 ? produced != rowBytes * h : produced > uint64_t(w) * h) {
        ::close(fd);
        return -5;
    }
    // Zero-filled: the pixel area is larger than the rows need.
    auto* block = static_cast<uint8_t*>(std::calloc(1, size_t(blockBytes)));
    if (block == nullptr) {
        ::close(fd);
        return -1;
    }
    // The size check above keeps produced within the block's pixel area, so this read cannot run
    // past the allocation. A shorter read means the file changed or failed, and the block is
    // dropped.
    const size_t done = read_up_to(fd, block + 40, size_t(produced));
    ::close(fd);
    if (done != produced) {
        std::free(block);
        return -5;
    }
    TintBlockImageHeader header{};
    header.byteCount = uint32_t(produced);
    header.width = w;
    header.height = h;
    header.bitsPerPixel = 1;
    // The block is laid out as the header from byte 0, two palette entries of four bytes at 32 and
    // 36, and the pixel data from 40. These offsets have to agree with the copies below and with
    // the 40 added to blockBytes.
    header.paletteOffset = 32;
    header.dataOffset = 40;
    std::memcpy(block, &header, sizeof header);
    static constexpr uint8_t kInk[4][4] = {
        {255, 0, 255, 0}, {255, 255, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    const uint8_t white[4] = {255, 255, 255, 0};
    std::memcpy(block + 32, white, 4);
    // Palette entry 0 is white and entry 1 the ink. A mode outside 0 to 3 falls back to the last
    // row, so the table is never read out of range.
    std::memcpy(block + 36, kInk[mColorMode >= 0 && mColorMode <= 3 ? mColorMode : 3], 4);
    // From here the caller's pointer owns the block, and whatever it held before is given up.
    image->reset(block);
    return 0;
}
