// Band output: each band the library replays at page close is smoothed when asked, converted by
// the job's colour order and sent plane by plane to the page-language library. Band data
// belong to the library and live only during the callback; they are converted in place.
#include "CKQPPageS04OutputDev.h"

#include "CContinuity2Bit.h"
#include "CKVLPColorManager.h"

#include "CPTKPCancelManager.h"
#include "CPTKPDataManager.h"
#include "CPTKPDebugManager.h"
#include "CPTKPKQPPLibManager.h"

#include "CException.h"

#if __has_include("USmoothingColorFilter.h")
#include "USmoothingColorFilter.h"
#define KV_HAVE_SMOOTHING 1
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

OSStatus kv_cm_attribute(CKVLPColorManager* manager, unsigned int index, unsigned char* attribute);

namespace {

enum class EConverter { kControl, kPseudo, kBlock };

// The converters of the colour-manager binding; -50 when the binding does not offer them.
template <class M>
OSStatus cm_convert(M* manager, EConverter which, unsigned int control, unsigned int rows,
                    unsigned int width, unsigned char* data, unsigned char** planes, int* flags)
{
    if constexpr (requires(M* m, unsigned int u, unsigned char* d, unsigned char** p, int* f) {
                      m->InterpolateRGBXtoCMYKX_C(u, u, u, d, p, f);
                      m->InterpolateCMYKX_PSEUDO(u, u, u, d, p, f);
                      m->BlockTransformRGBXtoCMYKX64(u, u, d, p, f);
                  }) {
        if (manager == nullptr) {
            return -108;
        }
        switch (which) {
        case EConverter::kControl:
            return static_cast<OSStatus>(
                manager->InterpolateRGBXtoCMYKX_C(control, rows, width, data, planes, flags));
        case EConverter::kPseudo:
            return static_cast<OSStatus>(
                manager->InterpolateCMYKX_PSEUDO(control, rows, width, data, planes, flags));
        case EConverter::kBlock:
            return static_cast<OSStatus>(
                manager->BlockTransformRGBXtoCMYKX64(rows, width, data, planes, flags));
        }
        return -50;
    } else {
        (void)manager, (void)which, (void)control, (void)rows, (void)width, (void)data,
            (void)planes, (void)flags;
        return -50;
    }
}

// Keeps the 2-bit object-kind tag of each byte, 64 bytes a step in four 16-byte vectors.
// Rows marked and converted together: a strip of this many RGBX rows stays in cache.
constexpr int kBandStripRows = 16;

void mask_tags(uint8_t* plane, size_t bytes) noexcept
{
    using Vector = uint8_t __attribute__((vector_size(16)));
    const Vector low = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    size_t i = 0;
    for (; bytes - i >= 64; i += 64) {
        Vector v[4];
        std::memcpy(v, plane + i, sizeof v);
        for (Vector& w : v) {
            w &= low;
        }
        std::memcpy(plane + i, v, sizeof v);
    }
    for (; i < bytes; ++i) {
        plane[i] &= 3;
    }
}

}  // namespace

unsigned int CKQPPageS04OutputDev::ImmdImgDataut(unsigned short kind, unsigned short band,
                                                 unsigned char* data, unsigned int byteCount,
                                                 unsigned long context, IMMDRect* rect)
{
    // Answering a failure would make the library replay the page: the device keeps the first
    // one instead, the remaining bands are still delivered, and the sheet end reports it.
    auto* cell = reinterpret_cast<COutputDev**>(context);
    if (cell == nullptr || CPTKPCancelManager::IsAbort()) {
        return 0;   // cancelled: the remaining bands are neither converted nor sent
    }
    auto* device = dynamic_cast<CKQPPageS04OutputDev*>(*cell);
    if (device == nullptr) {
        return 0;
    }
    OSStatus status = -50;
    try {
        status = device->WriteRasterData(kind, band, data, byteCount, rect);
    } catch (const CException& e) {
        status = e.GetErrorCode() != 0 ? e.GetErrorCode() : -50;
    } catch (...) {
        status = -50;
    }
    if (status != 0 && device->mBandFailure == 0) {
        device->mBandFailure = status;
    }
    return 0;
}

OSStatus CKQPPageS04OutputDev::SendRaster(const void* data, uint32_t band, int32_t plane,
                                          uint32_t firstLine, uint32_t width, uint32_t lines,
                                          uint32_t count)
{
    if (mLibrary == nullptr) {
        return -108;
    }
    return mLibrary->WriteRasterData(data, band, plane, firstLine, width, lines, count);
}

OSStatus CKQPPageS04OutputDev::SendRasterRows(int32_t plane, uint32_t width, uint32_t rows,
                                              const void* data, bool repeat, bool first)
{
    if (mLibrary == nullptr) {
        return -108;
    }
    return mLibrary->WriteRasterRows(plane, width, rows, data, repeat, first);
}

OSStatus CKQPPageS04OutputDev::SendRasterFromRows(uint32_t band, int32_t plane,
                                                  uint32_t firstLine, uint32_t width,
                                                  uint32_t lines, uint32_t count)
{
    if (mLibrary == nullptr) {
        return -108;
    }
    return mLibrary->WriteRasterFromRows(band, plane, firstLine, width, lines, count);
}

OSStatus CKQPPageS04OutputDev::WriteRasterData(unsigned short kind, unsigned short band,
                                               unsigned char* data, unsigned int byteCount,
                                               IMMDRect* rect)
{
    if (data == nullptr || rect == nullptr) {
        return -108;
    }
    CPTKPDebugManager* debug = mDataManager != nullptr ? mDataManager->GetDebugManager() : nullptr;
    if (debug != nullptr && mBandHeight > 0) {
        const int32_t first = band * mBandHeight;
        int32_t lines = mBandHeight;
        if ((band + 1) * mBandHeight >= mPrintingAreaHeight) {
            lines = mPrintingAreaHeight - first;
        }
        if (lines > 0) {
            (void)debug->SetRaster(data, first, lines);
        }
    }
    (void)DoSmoothingColorFilter(data, rect);
    switch (mColorOrder) {
    case 0:
        return WriteRGBXRasterData(kind, band, data, byteCount, rect);
    case 1:
        return WriteCMYKXRasterData(kind, band, data, byteCount, rect);
    case 2:
        return WriteKXRasterData(kind, band, data, byteCount, rect);
    default:
        return -50;
    }
}

OSStatus CKQPPageS04OutputDev::DoSmoothingColorFilter(unsigned char* data, IMMDRect* rect)
{
    if (mSmoothing == 0) {
        return 0;
    }
    if (data == nullptr || rect == nullptr) {
        return -108;
    }
#ifdef KV_HAVE_SMOOTHING
    const unsigned int width = static_cast<unsigned int>(rect->right - rect->left + 1);
    const unsigned int lines = static_cast<unsigned int>(rect->bottom - rect->top + 1);
    (void)USmoothingColorFilter::DoSmoothingColorFilter(data, 4 * width, width, lines,
                                                        static_cast<unsigned int>(mResolution),
                                                        1, 0);
#endif
    return 0;
}

OSStatus CKQPPageS04OutputDev::WriteRGBXRasterData(unsigned short /*kind*/, unsigned short band,
                                                   unsigned char* data, unsigned int /*byteCount*/,
                                                   IMMDRect* rect)
{
    const uint32_t width = static_cast<uint32_t>(rect->right - rect->left + 1);
    const uint32_t lines = static_cast<uint32_t>(rect->bottom - rect->top + 1);
    return SendRaster(data, band, -1, static_cast<uint32_t>(band * mBandHeight), width, lines,
                      width * lines);
}

OSStatus CKQPPageS04OutputDev::WriteKXRasterData(unsigned short /*kind*/, unsigned short band,
                                                 unsigned char* data, unsigned int /*byteCount*/,
                                                 IMMDRect* rect)
{
    const uint32_t width = static_cast<uint32_t>(rect->right - rect->left + 1);
    const uint32_t lines = static_cast<uint32_t>(rect->bottom - rect->top + 1);
    const uint32_t first = static_cast<uint32_t>(band * mBandHeight);
    const OSStatus status = SendRaster(data, band, 4, first, width, lines, width * lines);
    if (status != 0) {
        return status;
    }
    return SendRaster(data, band, 3, first, width, lines, width * lines);
}

OSStatus CKQPPageS04OutputDev::WriteCMYKXRasterData(unsigned short kind, unsigned short band,
                                                    unsigned char* data,
                                                    unsigned int /*byteCount*/, IMMDRect* rect)
{
    unsigned char attribute = 0;
    OSStatus status = kv_cm_attribute(ColorManager(), 1, &attribute);
    if (status != 0) {
        return status;
    }
    const int width = rect->right - rect->left + 1;
    const int lines = rect->bottom - rect->top + 1;
    // The planes hold one band of the sheet's band width; a larger band would overrun them.
    const uint64_t evenWidth = static_cast<uint64_t>((width + 1) / 2 * 2);
    const uint64_t needed = ((evenWidth + 7) / 8 * 8) * static_cast<uint64_t>(lines);
    if (width <= 0 || lines <= 0) {
        return -50;
    }
    for (int i = 0; i < 5; ++i) {
        if (mPlanes[i] == nullptr || mPlaneBuffers[i].GetSize() < needed) {
            return -50;
        }
    }
    CContinuity2Bit marker;
    int flags[5] = {0, 0, 0, 0, 0};
    const bool oneControl = kind == 0x800 || kind == 0x700 || kind == 0x600 || kind == 0xA00;
    const bool mixed = !oneControl && kind != 0x900;
    // The mixed band's converter reads and writes rows a multiple of 8 pixels apart.
    const bool streamed = (oneControl && width % 2 == 0) || (mixed && width % 8 == 0);
    if (streamed) {
        // A strip of rows at a time, marked, converted, its tags masked and its rows handed
        // to the library's packing while it is still in cache. The converters write every
        // byte of their rows: only the colour planes' row padding needs clearing. A white row
        // is what the converter would make of it, X the band's graphics tag and the colour
        // planes zero: it goes to the packing as repeated bytes and is never written, and so
        // do the rows of a plane that a conversion left all zero.
        const size_t pitch = (static_cast<size_t>(width) + 7) / 8 * 8;
        const size_t w = static_cast<size_t>(width);
        flags[1] = flags[2] = flags[3] = flags[4] = -1;
        auto* words = reinterpret_cast<unsigned int*>(data);
        // Outside the library's drawn area every pixel is the band's background. When that is
        // the marker's white, rows outside it are white unmarked and columns outside it join
        // the white runs at the row's ends: the marks inside are those of the whole row.
        int top = 0, bottom = lines - 1, left = 0, right = width - 1;
        // (A raw band, 0x1000, comes with the drawn area alone.)
        if (mDrawnAreaGiven && kind != 0x1000) {
            const IMMDRect& area = rect[1];
            const int t = std::max<int>(area.top, 0), b = std::min<int>(area.bottom, lines - 1);
            const int l = std::max<int>(area.left, 0), r = std::min<int>(area.right, width - 1);
            size_t outside = SIZE_MAX;  // a pixel outside the area, when there is one
            if (t > b || l > r || t > 0 || l > 0) {
                outside = 0;
            } else if (b < lines - 1) {
                outside = size_t(lines - 1) * w;
            } else if (r < width - 1) {
                outside = w - 1;
            }
            const uint32_t background = uint32_t(attribute) << 24 | 0xFFFFFFu;
            if (outside != SIZE_MAX && words[outside] == background) {
                if (t > b || l > r) {
                    top = lines, bottom = -1;
                } else {
                    top = t, bottom = b, left = l, right = r;
                }
            }
        }
        // The converter's own test for a white row: the blank mark on its first pixel.
        auto white = [&](int y) {
            return y < top || y > bottom || ((words[size_t(y) * w] >> 24) & 0x20) != 0;
        };
        // Planes C, M, Y, K, X: bytes per row, whether their record has begun, and the white
        // or zero rows not handed over yet. These wait for the plane's next rows of data, so
        // that they go as one repeat, and a colour plane that stays empty costs nothing.
        const size_t rowBytes[5] = {pitch, pitch, pitch, pitch, w};
        const uint8_t repeated[5] = {0, 0, 0, 0, uint8_t(attribute & 3)};
        bool begun[5] = {false, false, false, false, false};
        int owed[5] = {0, 0, 0, 0, 0};
        auto pay = [&](int plane) -> OSStatus {
            if (owed[plane] == 0) {
                return 0;
            }
            const OSStatus result = SendRasterRows(plane, uint32_t(width), uint32_t(owed[plane]),
                                                   &repeated[plane], true, !begun[plane]);
            begun[plane] = true;
            owed[plane] = 0;
            return result;
        };
        auto feed = [&](int plane, int first, int rows, bool zero) -> OSStatus {
            if (zero) {
                owed[plane] += rows;
                return 0;
            }
            OSStatus result = pay(plane);
            if (result == 0) {
                result = SendRasterRows(plane, uint32_t(width), uint32_t(rows),
                                        mPlanes[plane] + size_t(first) * rowBytes[plane], false,
                                        !begun[plane]);
                begun[plane] = true;
            }
            return result;
        };
        // The flag index of planes C, M, Y and K.
        static constexpr int kFlagOf[4] = {3, 2, 1, 4};
        bool converted = false;
        auto convert = [&](int first, int rows, bool send) -> OSStatus {
            unsigned int* from = words + size_t(first) * w;
            unsigned char* planes[5] = {
                mPlanes[0] + size_t(first) * pitch, mPlanes[1] + size_t(first) * pitch,
                mPlanes[2] + size_t(first) * pitch, mPlanes[3] + size_t(first) * pitch,
                mPlanes[4] + size_t(first) * w};
            if (pitch > w) {
                for (int i = 0; i < 4; ++i) {
                    for (int y = 0; y < rows; ++y) {
                        std::memset(planes[i] + size_t(y) * pitch + w, 0, pitch - w);
                    }
                }
            }
            int rowFlags[4] = {0, 0, 0, 0};
            OSStatus result = ImmdCMRGBtoCMYK(width, rows, reinterpret_cast<char*>(from),
                                              planes, rowFlags, kind);
            if (result != 0) {
                return result;
            }
            converted = true;
            mask_tags(planes[4], size_t(rows) * w);
            // A plane is empty when every conversion left it empty.
            for (int i = 0; i < 4; ++i) {
                if (rowFlags[i] != -1) {
                    flags[i + 1] = 0;
                }
            }
            if (!send) {
                return 0;
            }
            if ((result = feed(4, first, rows, false)) != 0) {
                return result;
            }
            for (int i = 0; i < 4; ++i) {
                if ((result = feed(i, first, rows, rowFlags[kFlagOf[i] - 1] == -1)) != 0) {
                    return result;
                }
            }
            return 0;
        };
        auto feed_white = [&](int first, int rows) -> OSStatus {
            for (int i = 0; i < 5; ++i) {
                (void)feed(i, first, rows, true);
            }
            return 0;
        };
        for (int first = 0; first < lines; first += kBandStripRows) {
            const int end = std::min(lines, first + kBandStripRows);
            const int from = std::max(first, top), to = std::min(end - 1, bottom);
            if (from <= to) {
                marker.CountContiLen(width, to - from + 1, words + size_t(from) * w, attribute,
                                     0, to - from, left, right);
            }
            for (int y = first; y < end;) {
                const bool blank = white(y);
                int next = y + 1;
                while (next < end && white(next) == blank) {
                    ++next;
                }
                status = blank ? feed_white(y, next - y) : convert(y, next - y, true);
                if (status != 0) {
                    return status;
                }
                y = next;
            }
        }
        // A band of white rows still asks the converter, which may refuse the band.
        if (!converted) {
            if (top > 0) {
                marker.CountContiLen(width, 1, words, attribute, 1, 0, 0, width - 1);
            }
            if ((status = convert(0, 1, false)) != 0) {
                return status;
            }
        }
        // The planes sent with data get their last rows.
        for (int i = 0; i < 5; ++i) {
            if ((i == 4 || flags[kFlagOf[i]] != -1) && (status = pay(i)) != 0) {
                return status;
            }
        }
    } else {
        marker.CountContiLen(width, lines, reinterpret_cast<unsigned int*>(data), attribute, 0,
                             lines - 1, 0, width - 1);
        // The mixed band's converter writes every byte of its rows, padding included; the
        // grey one leaves some to the clearing.
        if (kind == 0x900) {
            for (int i = 0; i < 5; ++i) {
                std::memset(mPlanes[i], 0, static_cast<size_t>(needed));
            }
        }
        status = ImmdCMRGBtoCMYK(width, lines, reinterpret_cast<char*>(data), mPlanes,
                                 &flags[1], kind);
        if (status != 0) {
            return status;
        }
        // The X plane's rows are width bytes apart: its lines are one block.
        mask_tags(mPlanes[4], static_cast<size_t>(width) * static_cast<size_t>(lines));
    }
    // Planes X, Y, M, C, K with the flag index of each.
    static constexpr int kOrder[5][2] = {{4, 0}, {2, 1}, {1, 2}, {0, 3}, {3, 4}};
    const uint32_t w = static_cast<uint32_t>(width);
    const uint32_t n = static_cast<uint32_t>(lines);
    for (const auto& entry : kOrder) {
        const int plane = entry[0];
        if (flags[entry[1]] == -1) {
            status = SendRaster(nullptr, band, plane, band * n, w, n, 0);
        } else if (streamed) {
            status = SendRasterFromRows(band, plane, static_cast<uint32_t>(band * mBandHeight), w,
                                        n, w * n);
        } else {
            status = SendRaster(mPlanes[plane], band, plane,
                                static_cast<uint32_t>(band * mBandHeight), w, n, w * n);
        }
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

OSStatus CKQPPageS04OutputDev::ImmdCMRGBtoCMYK(int width, int lines, char* data,
                                               unsigned char** planes, int* flags, int kind)
{
    CKVLPColorManager* manager = ColorManager();
    const unsigned int even = static_cast<unsigned int>((width + 1) / 2 * 2);
    const unsigned int rows = static_cast<unsigned int>(lines);
    auto* band = reinterpret_cast<unsigned char*>(data);
    switch (kind) {
    case 0x800:
        return cm_convert(manager, EConverter::kControl, 0, rows, even, band, planes, flags);
    case 0x700:
        return cm_convert(manager, EConverter::kControl, 1, rows, even, band, planes, flags);
    case 0x600:
        return cm_convert(manager, EConverter::kControl, 2, rows, even, band, planes, flags);
    case 0xA00:
        return cm_convert(manager, EConverter::kControl, 3, rows, even, band, planes, flags);
    case 0x900:
        return cm_convert(manager, EConverter::kPseudo, 3, rows, even, band, planes, flags);
    default:
        return cm_convert(manager, EConverter::kBlock, 0, rows, even, band, planes, flags);
    }
}
