// Device images: sampled images and stencil masks turned into pixel blocks for the rendering
// library. Upright images go over at their sample size and the library scales them; turned,
// mirrored and strongly reduced ones are redrawn here into a block of device size first.
// Every block handed to PutImage or PutImageMask is the library's from then on.
#include "CKQPPageS04OutputDev.h"

#include "CPTKPIMMDManager.h"
#include "CPassManager.h"
#include "CPTKPDataManager.h"
#include "IMMDCStatus.h"
#include "TwoPass.h"
#include "UMemory.h"

#include "GfxImageColorMap.h"
#include "GfxState.h"
#include "ImageStream.h"
#include "PDFStream.h"
#include "CException.h"

#include <CoreGraphics/CGBitmapContext.h>
#include <CoreGraphics/CGColorSpace.h>
#include <CoreGraphics/CGContext.h>
#include <CoreGraphics/CGDataProvider.h>
#include <CoreGraphics/CGImage.h>
#include <CoreGraphics/KVCGImageRows.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Blocks are sized from the document's sample counts: in 64 bits, and refused beyond this.
constexpr uint64_t kMaxBlockBytes = uint64_t(1) << 31;

uint64_t round8(uint64_t v)
{
    return (v + 7) & ~uint64_t(7);
}

// rows x 4 x (columns rounded up to 8), zero-filled; null when it does not fit or no memory.
uint8_t* alloc_block(uint64_t columns, uint64_t rows, uint64_t bytesPerPixel = 4)
{
    const uint64_t size = rows * bytesPerPixel * round8(columns);
    if (columns == 0 || rows == 0 || size > kMaxBlockBytes) {
        return nullptr;
    }
    auto* block = static_cast<uint8_t*>(allocMem(long(size)));
    if (block != nullptr) {
        std::memset(block, 0, size_t(size));
    }
    return block;
}

uint8_t color_byte(GfxColorComp c)
{
    return uint8_t((uint32_t(c) * 255 + 0x8000) >> 16);
}

uint8_t luminance(uint8_t r, uint8_t g, uint8_t b)
{
    const float l = float(0.299 * r + 0.587 * g + 0.114 * b);
    return uint8_t(int(l));
}

// The samples the library picks when it reduces an image larger than its box: the same
// 16.16 steps, worked out in the same precision, so that the block is what it would make.
struct SamplePick {
    bool on = false;
    int64_t rowStep = 0;
    int height = 0;
    std::vector<int32_t> columns;

    SamplePick() = default;
    SamplePick(int width, int h, unsigned boxWidth, unsigned boxHeight) : height(h)
    {
        if (boxWidth == 0 || boxHeight == 0 || boxWidth > uint32_t(INT32_MAX) ||
            boxHeight > uint32_t(INT32_MAX) ||
            !((uint32_t(width) > boxWidth || uint32_t(h) > boxHeight) &&
              int64_t(width) * h > int64_t(boxWidth) * int64_t(boxHeight))) {
            return;
        }
        on = true;
        const int64_t columnStep = int64_t(float(width) / float(int(boxWidth)) * 65536.0f);
        rowStep = int64_t(float(h) / float(int(boxHeight)) * 65536.0f);
        columns.resize(boxWidth);
        for (int64_t j = 0; j < int64_t(boxWidth); ++j) {
            columns[size_t(j)] = int32_t(std::min<int64_t>((j * columnStep) >> 16, width - 1));
        }
    }
    int Row(int64_t i) const { return int(std::min<int64_t>((i * rowStep) >> 16, height - 1)); }
};

// An opaque image's rows as RGB bytes, read from the stream as the redraw asks for them: rows
// it does not show are skipped, and past the end of the data (where every row reads alike)
// nothing more is read.
struct ImageRows {
    ImageStream* image;
    GfxImageColorMap* colorMap;
    int width;
    std::vector<uint8_t> rgb;
    int next = 0;
    int held = -1;
    bool heldAtEnd = false;

    ImageRows(ImageStream* i, GfxImageColorMap* map, int w)
        : image(i), colorMap(map), width(w), rgb(size_t(w) * 3)
    {
    }
    static const uint8_t* Row(void* user, size_t r)
    {
        auto* s = static_cast<ImageRows*>(user);
        const int row = int(r);
        if (row == s->held || s->heldAtEnd) {
            return s->rgb.data();
        }
        while (s->next < row && !s->image->AtEnd()) {
            s->image->SkipLine();
            ++s->next;
        }
        s->heldAtEnd = s->image->AtEnd();
        s->colorMap->getRGBBytes(s->image->GetLine(), s->width, s->rgb.data(), 3);
        s->next = row + 1;
        s->held = row;
        return s->rgb.data();
    }
};

struct Mirror {
    bool swap;
    double sx, sy;
};

Mirror mirror_of(const double* m)
{
    const double a = m[0], b = m[1], c = m[2], d = m[3];
    Mirror r{std::fabs(b) > std::fabs(a), 0, 0};
    double a2, d2;
    if (r.swap) {
        a2 = -b;
        d2 = a * d / b - c;
    } else {
        a2 = a;
        d2 = b * c / a - d;
    }
    r.sx = a / std::fabs(a2);
    r.sy = d / std::fabs(d2);
    return r;
}

bool exact_mirror(const Mirror& m)
{
    return (m.sx == 1 && m.sy == -1) || (m.sx == -1 && m.sy == 1);
}

// A sheared placement, whose image axes are not at right angles (by half a device pixel or
// more), counts as turned: it is redrawn with the whole matrix, never stretched upright.
float with_shear(float angle, const double* m)
{
    if (angle != 0 || std::fabs(m[1]) > std::fabs(m[0])) {
        return angle;
    }
    return std::fabs(m[1]) >= 0.5 || std::fabs(m[2]) >= 0.5 ? 1.0f : 0.0f;
}

// Where an image or stencil mask goes on the page: a turned one at its box, an upright one at
// the image's top left corner in device space.
void image_origin(const _ctmInfo& info, const double* m, float angle, int32_t pageHeight, int* x,
                  int* y)
{
    if (angle != 0) {
        *x = info.left;
        *y = pageHeight - info.height - info.top;
    } else {
        *x = int(m[2] + m[4] + 0.5);
        *y = m[3] >= 0 ? pageHeight - int(m[3] + m[5] + 0.5) : pageHeight - int(m[5] + 0.5);
    }
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Sampled images

void CKQPPageS04OutputDev::drawImage(GfxState* state, Object* ref, PDFStream* str, int width,
                                     int height, GfxImageColorMap* colorMap, int* maskColors,
                                     int inlineImg, int role)
{
    if (mType3Depth == 0) {
        ++mImageCounter;
    }
    if (state == nullptr || str == nullptr || colorMap == nullptr || width <= 0 || height <= 0 ||
        !mTracker || mIMMD == nullptr) {
        return;
    }
    // Mode 2 takes the pre-scan's corrected pixels where there are any (below).
    const int32_t cm = Setting("ColorManagement", 0);
    mColorManagementMode = cm == 1 ? 2 : cm == 2 ? 0 : 1;
    if (mDataManager != nullptr && mDataManager->GetPassManager() != nullptr &&
        (mDataManager->GetPassManager()->GetNPassMode(3) & 5) != 0) {
        mColorManagementMode = 2;
    }

    _ctmInfo info;
    getCTMInfo(state, &info);
    const uint32_t limit = uint32_t(50 * std::max(mResolution, 0));
    if (uint32_t(info.width) > limit || uint32_t(info.height) > limit || info.width <= 0 ||
        info.height <= 0) {
        return;
    }
    mLibraryScaled = mSingleRow = mRotated = 0;
    // A colour key is compared with the samples as they are stored, before decoding and
    // conversion: the image goes over with alpha, 0 where every component lies in its range.
    // A soft mask, where there is one, takes its place.
    const bool keyAlpha = maskColors != nullptr && role != 5 && role != 6;
    mCurrentRole = keyAlpha ? 6 : role;

    const int comps = colorMap->getNumPixelComps();
    if (role == 0) {
        mTracker->WriteFunction(state, 5, 5,
                                state->blendMode == 4 ? 0x88 : state->blendMode == 5 ? 0xEE
                                                                                     : 0xCC);
        if (keyAlpha) {
            mTracker->Opacity(state->fillOpacity, 3);
        }
    } else if (role == 4 || role == 6) {
        mTracker->WriteFunction(state, 5, 5, role == 4 ? 0xA8 : 0xCC);
        mTracker->Opacity(state->fillOpacity, 3);
    }

    getCTMInfo(state, &info);
    const float angle = with_shear(getRotateAngle(state, width, height), state->ctm);
    const double* m = state->ctm;
    int x, y;
    image_origin(info, m, angle, mPageHeight, &x, &y);
    if (angle != 0) {
        mRotated = 1;
    }

    if (angle == 0) {
        const Mirror mr = mirror_of(m);
        mLibraryScaled = exact_mirror(mr) || mColorManagementMode == 0 ? 0 : 1;
        if (!(double(float(info.width) / float(width)) > 0.6 &&
              double(float(info.height) / float(height)) > 0.6)) {
            mLibraryScaled = 0;
        }
    }

    unsigned dw = unsigned(info.width), dh = unsigned(info.height);
    unsigned boxWidth = dw, boxHeight = dh;
    double savedCTM[6];
    std::memcpy(savedCTM, state->ctm, sizeof(savedCTM));
    auto restoreCTM = [&]() {
        if (mSingleRow) {
            std::memcpy(state->ctm, savedCTM, sizeof(savedCTM));
        }
    };
    if (!mLibraryScaled && angle != 0 && height == 1) {
        mSingleRow = 1;
        const double* ictm = getDefICTM();
        state->concatCTM(ictm[0], ictm[1], ictm[2], ictm[3], 0, 0);
        _ctmInfo single;
        getCTMInfo(state, &single);
        if (single.width > 0 && single.height > 0) {
            dw = unsigned(single.width);
            dh = unsigned(single.height);
        }
    }

    if (role != 5) {
        mTracker->Color(state, 3, 0);
    }
    mImageOrigin[0] = x;
    mImageOrigin[1] = y;

    auto finish = [&]() {
        if (role == 4 || role == 6 || keyAlpha) {
            mTracker->ResetOpacity();
        }
        restoreCTM();
    };

    ImageStream image(str, width, comps, colorMap->getBits());
    if (!image.IsValid()) {
        finish();
        return;
    }
    try {
        if (comps == 1) {
            image.ResetWithComps();
        } else {
            image.Reset();
        }
    } catch (const CException&) {
        finish();  // undecodable samples: this image is skipped
        return;
    }
    if (str->GetKind() != CGPDFDataFormatRaw && !str->IsImageFormatConverted()) {
        finish();
        return;
    }

    if (role == 5) {
        // Samples become alpha through the mask's own decoding, so that masks of fewer than 8
        // bits, and decode arrays, give their real opacity.
        uint8_t alpha[GfxImageColorMap::kTableSize];
        for (int v = 0; v < GfxImageColorMap::kTableSize; ++v) {
            const unsigned char sample = static_cast<unsigned char>(v);
            GfxRGB rgb;
            colorMap->getRGB(&sample, &rgb);
            alpha[v] = comps == 1 ? colToByte(rgb.r) : sample;
        }
        uint8_t* block = alloc_block(uint64_t(width), uint64_t(height), 1);
        if (block != nullptr) {
            for (int row = 0; row < height; ++row) {
                const unsigned char* line = image.GetLine();
                if (line == nullptr) {
                    break;
                }
                uint8_t* out = block + size_t(row) * size_t(width);
                for (int x = 0; x < width; ++x) {
                    out[x] = alpha[line[x]];
                }
            }
            freeMem(mSoftMask);
            mSoftMask = block;
            mSoftMaskWidth = width;
            mSoftMaskHeight = height;
            // Colours pre-blended with a matte colour are taken back out of it (role 6).
            mMatteCount = 0;
            Object matte;
            if (str->getDict() != nullptr && str->getDict()->lookup("Matte", &matte)->isArray()) {
                const int n = std::min(matte.arrayGetLength(), 32);
                for (int i = 0; i < n; ++i) {
                    Object v;
                    matte.arrayGet(i, &v);
                    mMatte[i] = v.isNum() ? v.getNum() : 0;
                    v.free();
                }
                mMatteCount = n;
            }
            matte.free();
        }
        restoreCTM();
        return;
    }

    // Photo road: the pre-scan's corrected pixels stand in for the samples. An image without
    // them, or on a page printed grey, takes the ordinary conversion.
    std::vector<uint8_t> photo;   // straight RGBA, top row first
    int sampleWidth = width, sampleHeight = height;
    if (mColorManagementMode == 2 && (role == 0 || role == 4 || role == 6) && !keyAlpha &&
        mColorPage != 0 && mRecord != nullptr) {
        if (const SSamplingImageInfo* corrected = mRecord->FindCorrectedImage(mImageCounter)) {
            mTracker->SetColor(RGBColor{255, 255, 255}, 5, 0, 0);
            int32_t tone = 0;
            const OSStatus status = ReadSetting("KFNTone", &tone);
            if (status != 0) {
                finish();
                CException::Throw(status);
            }
            // From feature version 15 the corrected pixels are wide-gamut unless the tone says
            // otherwise; the platform offers device spaces only, and as the image and the bitmap
            // share their space the pixels come out as the pass made them either way.
            photo = DrawCorrectedPixels(state, ref, str, width, height, colorMap, maskColors,
                                        inlineImg, role, *corrected);
            if (!photo.empty()) {
                sampleWidth = int(corrected->outputWidth);
                sampleHeight = int(corrected->outputHeight);
            }
        }
    }

    const bool withAlpha = (role == 6 && mSoftMask != nullptr) || keyAlpha;
    // The soft mask's byte of image pixel (col, row); a mask of its own size is sampled.
    auto maskByte = [&](int col, int row) -> uint8_t {
        const int mx = int(int64_t(col) * mSoftMaskWidth / width);
        const int my = int(int64_t(row) * mSoftMaskHeight / height);
        return mSoftMask[size_t(my) * size_t(mSoftMaskWidth) + size_t(mx)];
    };

    // The library reduces an image larger than its box by picking samples: picked here as the
    // rows are read, the block never holds more than the box.
    SamplePick pick;
    if (mLibraryScaled && photo.empty()) {
        pick = SamplePick(sampleWidth, sampleHeight, boxWidth, boxHeight);
    }
    const int outWidth = pick.on ? int(boxWidth) : sampleWidth;
    const int outHeight = pick.on ? int(boxHeight) : sampleHeight;

    // Opaque images redrawn upright are drawn from their rows as they are read: memory follows
    // the area drawn, not the sample count.
    const bool flowing = !mLibraryScaled && photo.empty() && !withAlpha && role != 6;
    ImageRows rows(&image, colorMap, width);

    uint8_t* dest = nullptr;
    uint8_t* source = nullptr;
    mWindowCut = false;
    if (mLibraryScaled) {
        dest = alloc_block(uint64_t(outWidth), uint64_t(outHeight));
    } else {
        const bool cut = !mRotated && uint32_t(mPrintingAreaWidth) < dw &&
                         uint32_t(mPrintingAreaHeight) < dh && !withAlpha && role != 6 &&
                         photo.empty();
        mWindowCut = cut;
        if (cut) {
            // The window is handed over where it lies on the page, never before its corner.
            dest = alloc_block(uint64_t(mPrintingAreaWidth), uint64_t(mPrintingAreaHeight));
            x = std::max(x, 0);
            y = std::max(y, 0);
        } else {
            dest = alloc_block(dw, dh);
        }
        if (!flowing) {
            source = alloc_block(uint64_t(sampleWidth), uint64_t(sampleHeight));
            if (source == nullptr) {
                freeMem(dest);
                dest = nullptr;
            }
        }
    }
    if (dest == nullptr) {
        finish();
        return;
    }

    // Sample conversion.
    const bool colorPage = mColorPage != 0;
    unsigned char pixel[gfxColorMaxComps];
    GfxRGB rgb;
    // Whether the pixel at sample index `at` of the row lies within the key; 16-bit samples
    // are compared whole.
    auto inKey = [&](const unsigned char* line, const unsigned char* low, int at) {
        for (int k = 0; k < comps; ++k) {
            const int v = low != nullptr ? (line[at + k] << 8) | low[at + k] : line[at + k];
            if (v < maskColors[2 * k] || v > maskColors[2 * k + 1]) {
                return false;
            }
        }
        return true;
    };
    if (flowing) {
        // Read while the redraw draws.
    } else if (!photo.empty()) {
        // Library-scaled: 4 bytes a pixel into the destination block; redrawn: the source block,
        // 3 bytes a pixel, or 4 with the alpha for role 6.
        uint8_t* out = mLibraryScaled ? dest : source;
        const bool four = mLibraryScaled || role == 6;
        const size_t count = size_t(sampleWidth) * size_t(sampleHeight);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* p = photo.data() + i * 4;
            *out++ = p[0];
            *out++ = p[1];
            *out++ = p[2];
            if (four) {
                *out++ = role == 6 ? p[3] : 0xFF;
            }
        }
    } else if (mLibraryScaled && colorPage && !withAlpha && (role == 0 || role == 4) &&
               str->IsImageFormatConverted() && str->GetBytesPerPixel() == 4) {
        // Decoded JPEG pixels, read through (large ones flow through the stream's window): at
        // most what both the data and the block hold; rows the data do not reach print white,
        // as those of any other image.
        const uint64_t rowBytes = uint64_t(width) * 4;
        if (!pick.on) {
            const uint64_t room = rowBytes * uint64_t(height);
            uint64_t copied = 0;
            while (copied < room) {
                const long run = long(std::min<uint64_t>(room - copied, 1u << 20));
                const long got = str->ReadBytes(dest + copied, run);
                copied += uint64_t(std::max(got, 0L));
                if (got < run) {
                    break;
                }
            }
            std::memset(dest + copied, 0xFF, size_t(room - copied));
        } else {
            std::vector<uint8_t> line(static_cast<size_t>(rowBytes));
            long got = 0;
            int next = 0;  // the source row read next
            uint8_t* o = dest;
            for (int i = 0; i < outHeight; ++i) {
                const int sr = pick.Row(i);
                while (next <= sr) {
                    got = got == long(rowBytes) || next == 0
                              ? str->ReadBytes(line.data(), long(rowBytes))
                              : 0;
                    ++next;
                }
                for (int j = 0; j < outWidth; ++j, o += 4) {
                    const long at = long(pick.columns[size_t(j)]) * 4;
                    if (at + 4 <= got) {
                        std::memcpy(o, line.data() + at, 4);
                    } else {
                        std::memset(o, 0xFF, 4);
                    }
                }
            }
        }
    } else {
        // A row at a time: colour bytes through the colour map's tables, then the grey, the
        // alpha or the key where the road asks for them.
        uint8_t* out = mLibraryScaled ? dest : source;
        const int step = mLibraryScaled || withAlpha ? 4 : 3;
        const bool grey = mLibraryScaled && !colorPage;
        const bool haveMatte = withAlpha && !keyAlpha && mMatteCount > 0;
        const uint8_t* endRow = nullptr;  // a row read wholly past the end of the data
        int matteBytes[3] = {0, 0, 0};
        if (haveMatte) {
            GfxColor matte = {};
            for (int i = 0; i < mMatteCount && i < gfxColorMaxComps; ++i) {
                matte.c[i] = dblToCol(mMatte[i]);
            }
            colorMap->getColorSpace()->getRGB(&matte, &rgb);
            matteBytes[0] = color_byte(rgb.r);
            matteBytes[1] = color_byte(rgb.g);
            matteBytes[2] = color_byte(rgb.b);
        }
        const size_t rowBytes = size_t(width) * size_t(step);
        // The next source row converted whole into out.
        auto convertRow = [&](int row, uint8_t* out) {
            const unsigned char* line = image.GetLine();
            colorMap->getRGBBytes(line, width, out, step);
            if (grey) {
                uint8_t* p = out;
                for (int col = 0; col < width; ++col, p += step) {
                    p[0] = p[1] = p[2] = luminance(p[0], p[1], p[2]);
                }
            }
            if (step == 4) {
                uint8_t* p = out + 3;
                if (keyAlpha) {
                    const unsigned char* low = image.LowBytes();
                    for (int col = 0; col < width; ++col, p += 4) {
                        *p = inKey(line, low, col * comps) ? 0 : 0xFF;
                    }
                } else if (withAlpha) {
                    for (int col = 0; col < width; ++col, p += 4) {
                        *p = maskByte(col, row);
                    }
                    if (haveMatte) {
                        // c = m + (c' - m) / alpha, where the writer stored c' = m + alpha (c - m).
                        uint8_t* q = out;
                        for (int col = 0; col < width; ++col, q += 4) {
                            const int a = q[3];
                            if (a == 0 || a == 255) {
                                continue;
                            }
                            for (int k = 0; k < 3; ++k) {
                                const int v = matteBytes[k] + (int(q[k]) - matteBytes[k]) * 255 / a;
                                q[k] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
                            }
                        }
                    }
                } else {
                    for (int col = 0; col < width; ++col, p += 4) {
                        *p = 0xFF;
                    }
                }
            }
        };
        if (!pick.on) {
            for (int row = 0; row < height; ++row, out += rowBytes) {
                // Past the end of the data every row reads alike: the first of them is copied
                // on.
                if (row > 0 && !withAlpha && image.AtEnd() && endRow != nullptr) {
                    std::memcpy(out, endRow, rowBytes);
                    continue;
                }
                const bool atEnd = image.AtEnd();
                convertRow(row, out);
                if (atEnd) {
                    endRow = out;
                }
            }
        } else {
            // Only the picked rows are converted; the rows between them are skipped, and
            // past the end of the data (which reads alike) neither is read any more.
            std::vector<uint8_t> scratch(rowBytes);
            int held = -1;         // the source row scratch holds
            bool heldAtEnd = false;
            int next = 0;          // the source row the stream reads next
            uint8_t* o = dest;
            for (int i = 0; i < outHeight; ++i, o += size_t(outWidth) * 4) {
                const int sr = pick.Row(i);
                if (sr != held && !(heldAtEnd && !withAlpha)) {
                    while (next < sr && !image.AtEnd()) {
                        image.SkipLine();
                        ++next;
                    }
                    heldAtEnd = image.AtEnd();
                    convertRow(sr, scratch.data());
                    next = sr + 1;
                    held = sr;
                }
                for (int j = 0; j < outWidth; ++j) {
                    std::memcpy(o + size_t(j) * 4,
                                scratch.data() + size_t(pick.columns[size_t(j)]) * 4, 4);
                }
            }
        }
    }

    if (!mLibraryScaled) {
        int mode = 0;
        int flag = 0;
        mImageRows = flowing ? &rows : nullptr;
        const int redrawn = drawImageRotateMask(state, colorMap, &mode, sampleWidth, sampleHeight,
                                                mCurrentRole, reinterpret_cast<char*>(source), nullptr,
                                                reinterpret_cast<char*>(dest), &dw, &dh,
                                                boxWidth, boxHeight, savedCTM, &flag);
        mImageRows = nullptr;
        if (redrawn != 0) {
            // Nothing was drawn into the block: handed over, it would print as a black box.
            freeMem(dest);
            freeMem(source);
            finish();
            if (role == 6) {
                freeMem(mSoftMask);
                mSoftMask = nullptr;
            }
            return;
        }
    }

    IMMDImage record{};
    record.kind = mSoftMask != nullptr || keyAlpha ? 124 : 24;
    int rw, rh;
    if (mLibraryScaled) {
        record.width = outWidth;
        record.height = outHeight;
        rw = int(boxWidth);
        rh = int(boxHeight);
    } else {
        record.width = int32_t(dw);
        record.height = int32_t(dh);
        rw = mSingleRow ? int(boxWidth) : int(dw);
        rh = mSingleRow ? int(boxHeight) : int(dh);
    }
    if (mConvertsColorSync) {
        try {
            ConvertBlockColorSync(str->getDict(), &dest, uint32_t(record.width),
                                  uint32_t(record.height));
        } catch (const CException&) {
            // A profile that cannot be used leaves the image as the document gives it.
        }
    }
    // The library reads 32-bit rows packed and refuses a row field below one row's bytes.
    record.rowBytes = int32_t(std::min<uint64_t>(uint64_t(record.width) * 4, INT32_MAX));
    record.data = dest;
    (void)mIMMD->PutImage(&record, x, y, rw, rh);

    freeMem(source);
    finish();
    if (role == 6) {
        freeMem(mSoftMask);
        mSoftMask = nullptr;
    }
}

// ------------------------------------------------------------------------------------------
// Photo-corrected pixels

std::vector<uint8_t> CKQPPageS04OutputDev::DrawCorrectedPixels(
    GfxState* state, Object* ref, PDFStream* str, int width, int height,
    GfxImageColorMap* colorMap, int* maskColors, int inlineImg, int role,
    const SSamplingImageInfo& corrected)
{
    std::vector<uint8_t> pixels;
    const uint64_t w = corrected.outputWidth, h = corrected.outputHeight;
    if (w == 0 || h == 0 || w * h * 4 > kMaxBlockBytes || corrected.output.size() < w * h * 3) {
        return pixels;
    }
    // The bitmap takes the corrected size: the framework may hand back more or fewer pixels
    // than the image has samples.
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef ctx = CGBitmapContextCreate(nullptr, size_t(w), size_t(h), 8, size_t(w) * 4,
                                             space, kCGImageAlphaPremultipliedLast);
    if (ctx != nullptr &&
        DoDrawImageKFN(state, ref, str, width, height, colorMap, maskColors, inlineImg, role, ctx,
                       space) == 0) {
        const auto* data = static_cast<const uint8_t*>(CGBitmapContextGetData(ctx));
        if (data != nullptr) {
            pixels.assign(data, data + size_t(w * h * 4));
            // Blocks carry straight colour with the alpha beside it, as every other image.
            for (size_t i = 0; i < pixels.size(); i += 4) {
                const unsigned a = pixels[i + 3];
                if (a != 0 && a != 255) {
                    for (int c = 0; c < 3; ++c) {
                        pixels[i + c] = uint8_t(std::min(255u, (pixels[i + c] * 255u + a / 2) / a));
                    }
                }
            }
        }
    }
    CGContextRelease(ctx);
    CGColorSpaceRelease(space);
    return pixels;
}

int CKQPPageS04OutputDev::DoDrawImageKFN(GfxState* /*state*/, Object* /*ref*/, PDFStream* /*str*/,
                                         int /*width*/, int /*height*/,
                                         GfxImageColorMap* /*colorMap*/, int* /*maskColors*/,
                                         int /*inlineImg*/, int role, CGContextRef context,
                                         CGColorSpaceRef space)
{
    if (context == nullptr) {
        return 101;
    }
    CGContextSaveGState(context);
    const SSamplingImageInfo* corrected =
        mRecord != nullptr ? mRecord->FindCorrectedImage(mImageCounter) : nullptr;
    if (corrected == nullptr) {
        CGContextRestoreGState(context);
        return 101;
    }
    const size_t w = size_t(corrected->outputWidth), h = size_t(corrected->outputHeight);
    // The key's alpha and the fill opacity are the library's: the tracker hands both over with
    // the block, so the pixels are drawn whole here.
    CGContextSetAlpha(context, 1.0);
    // Role 6 gets its soft mask in front of every pixel. The block is made for this draw at the
    // corrected size: the stored pixels stay as they are for every later copy.
    std::vector<uint8_t> withMask;
    const uint8_t* pixels = corrected->output.data();
    size_t bytesPerPixel = 3;
    CGBitmapInfo alpha = kCGImageAlphaNone;
    if (role == 6) {
        withMask.resize(w * h * 4);
        for (size_t i = 0; i < h; ++i) {
            for (size_t j = 0; j < w; ++j) {
                uint8_t m = 0xFF;
                if (mSoftMask != nullptr && mSoftMaskWidth > 0 && mSoftMaskHeight > 0) {
                    // The corrected rows run bottom up, the mask's top down.
                    const size_t my = (h - 1 - i) * size_t(mSoftMaskHeight) / h;
                    const size_t mx = j * size_t(mSoftMaskWidth) / w;
                    m = mSoftMask[my * size_t(mSoftMaskWidth) + mx];
                }
                uint8_t* t = withMask.data() + (i * w + j) * 4;
                const uint8_t* s = pixels + (i * w + j) * 3;
                t[0] = m;
                t[1] = s[0];
                t[2] = s[1];
                t[3] = s[2];
            }
        }
        pixels = withMask.data();
        bytesPerPixel = 4;
        alpha = kCGImageAlphaFirst;
    }
    // The corrected pixels are stored bottom row first.
    CGContextScaleCTM(context, 1, -1);
    CGContextTranslateCTM(context, 0, -CGFloat(h));
    CGDataProviderRef provider =
        CGDataProviderCreateWithData(nullptr, pixels, w * h * bytesPerPixel, nullptr);
    CGImageRef image = CGImageCreate(w, h, 8, 8 * bytesPerPixel, bytesPerPixel * w, space, alpha,
                                     provider, nullptr, false, kCGRenderingIntentDefault);
    int result = 101;
    if (image != nullptr) {
        CGContextDrawImage(context, CGRect{{0, 0}, {CGFloat(w), CGFloat(h)}}, image);
        result = 0;
    }
    CGImageRelease(image);
    CGDataProviderRelease(provider);
    CGContextRestoreGState(context);
    return result;
}

// ------------------------------------------------------------------------------------------
// Stencil masks

void CKQPPageS04OutputDev::drawImageMask(GfxState* state, Object* /*ref*/, PDFStream* str,
                                         int width, int height, int invert, int inlineImg)
{
    if (state == nullptr || str == nullptr || width <= 0 || height <= 0 || !mTracker ||
        mIMMD == nullptr) {
        return;
    }
    (void)sendCurrentGState(state);
    mTracker->WriteFunction(state, 5, 4, 184);
    _ctmInfo info;
    getCTMInfo(state, &info);
    if (info.width <= 0 || info.height <= 0) {
        return;
    }
    const float angle = with_shear(getRotateAngle(state, width, height), state->ctm);
    int x, y;
    image_origin(info, state->ctm, angle, mPageHeight, &x, &y);
    const uint64_t bytes = uint64_t((width + 7) / 8) * uint64_t(height);
    ImmdDoImageMask(state, invert, inlineImg, str, unsigned(width), unsigned(height),
                    unsigned(std::min<uint64_t>(bytes, 0xFFFFFFFFu)), unsigned(info.w),
                    unsigned(info.h), x, y);
}

void CKQPPageS04OutputDev::ImmdDoImageMask(GfxState* state, int invert, int inlineImg,
                                           PDFStream* str, unsigned width, unsigned height,
                                           unsigned /*byteCount*/, unsigned deviceWidth,
                                           unsigned deviceHeight, int x, int y)
{
    _ctmInfo info;
    getCTMInfo(state, &info);
    unsigned bw = unsigned(info.width), bh = unsigned(info.height);
    const uint32_t limit = uint32_t(50 * std::max(mResolution, 0));
    if (bw == 0 || bh == 0 || bw > limit || bh > limit) {
        return;
    }
    float angle = with_shear(getRotateAngle(state, int(width), int(height)), state->ctm);
    if (mColorPage == 0 && angle == 0) {
        angle = 1;  // grey pages redraw every mask
    }
    if (!inlineImg) {
        str->reset();
    }
    const uint64_t rowBytes = (uint64_t(width) + 7) / 8;
    const uint64_t count = rowBytes * height;
    if (count == 0 || count > kMaxBlockBytes) {
        return;
    }
    auto* bits = static_cast<uint8_t*>(allocMem(long(count)));
    if (bits == nullptr) {
        return;
    }
    std::memset(bits, 0, size_t(count));
    const bool redraw = angle != 0 || inlineImg;
    uint8_t* redrawn = nullptr;
    if (redraw) {
        const uint64_t size = ((uint64_t(bw) + 7) / 8) * bh;
        redrawn = size <= kMaxBlockBytes ? static_cast<uint8_t*>(allocMem(long(size))) : nullptr;
        if (redrawn == nullptr) {
            freeMem(bits);
            return;
        }
        std::memset(redrawn, 0, size_t(size));
    }
    for (uint64_t i = 0; i < count; ++i) {
        const int c = str->getChar();
        if (c < 0) {
            break;
        }
        bits[i] = invert ? uint8_t(c) : uint8_t(~c);
    }
    str->close();

    unsigned w = width, h = height;
    if (redraw) {
        (void)rotateImageMaskCG(state, reinterpret_cast<char*>(bits),
                                reinterpret_cast<char*>(redrawn), width, height, &bw, &bh, 1);
        freeMem(bits);
        bits = redrawn;
        w = bw;
        h = bh;
        deviceWidth = bw;
        deviceHeight = bh;
    }
    mTracker->Color(state, 3, 0);
    IMMDImage record{};
    record.data = bits;
    record.width = int32_t(w);
    record.height = int32_t(h);
    record.rowBytes = int32_t((w + 7) / 8);
    record.kind = 1;
    if (mColorPage != 0) {
        (void)mIMMD->PutImage(&record, x, y, int(deviceWidth), int(deviceHeight));
    } else {
        (void)mIMMD->PutImageMask(&record, x, y, 1);
    }
}

// ------------------------------------------------------------------------------------------
// The redraw

void CKQPPageS04OutputDev::getDeltaRotation(GfxState* state, double* dx, double* dy)
{
    *dx = 0;
    *dy = 0;
    const double a = state->ctm[0], b = state->ctm[1], c = state->ctm[2], d = state->ctm[3];
    const bool swap = std::fabs(b) > std::fabs(a);
    double A, D, q, k;
    if (swap) {
        A = -b;
        D = a * d / b - c;
        q = d / D;
        k = -a / b;
    } else {
        A = a;
        D = b * c / a - d;
        q = -c / D;
        k = b / a;
    }
    if (!std::isfinite(A) || !std::isfinite(D) || !std::isfinite(q) || !std::isfinite(k)) {
        return;
    }
    const double X0 = c, Y0 = d;
    const double wA = (A < 0 ? -1 : 1) * int(ceilf(std::fabs(float(A))));
    const double hD = (D < 0 ? -1 : 1) * int(ceilf(std::fabs(float(D))));
    if (swap) {
        const double xs[4] = {X0, X0 + k * wA, X0 + k * q * hD + hD, X0 + k * (wA + q * hD) + hD};
        const double ys[4] = {Y0, Y0 - wA, Y0 - q * hD, Y0 - (wA + q * hD)};
        *dx = -*std::min_element(xs, xs + 4);
        *dy = -*std::min_element(ys, ys + 4);
    } else {
        const double xs[4] = {X0, X0 + wA, X0 + q * hD, X0 + wA + q * hD};
        const double ys[4] = {Y0, Y0 + k * wA, Y0 + k * q * hD + hD, Y0 + k * (wA + q * hD) + hD};
        *dx = *std::min_element(xs, xs + 4);
        *dy = *std::min_element(ys, ys + 4);
    }
}

int CKQPPageS04OutputDev::drawImageRotateMask(GfxState* state, GfxImageColorMap* colorMap,
                                               int* mode, int width, int height, int role,
                                               char* source, char* /*source2*/,
                                               char* destination, unsigned* dw, unsigned* dh,
                                               unsigned /*boxWidth*/, unsigned /*boxHeight*/,
                                               double* /*savedCTM*/, int* flag)
{
    *mode = (mColorPage == 0 ? 1 : 0) + (role == 6 ? 128 : 0);
    int result = 0;
    if (!mLibraryScaled) {
        result = rotateImageCG(state, colorMap, source, destination, unsigned(width),
                               unsigned(height), dw, dh, *mode, nullptr);
    }
    if (role != 5) {
        *flag = 0;
    }
    return result;
}

int CKQPPageS04OutputDev::rotateImageCG(GfxState* state, GfxImageColorMap* /*colorMap*/,
                                        char* source, char* destination, unsigned W, unsigned H,
                                        unsigned* dwp, unsigned* dhp, int mode,
                                        CGPoint* /*points*/)
{
    unsigned dw = *dwp, dh = *dhp;
    const float angle = with_shear(getRotateAngle(state, int(W), int(H)), state->ctm);
    const double a = state->ctm[0], b = state->ctm[1], c = state->ctm[2], d = state->ctm[3];
    const Mirror mr = mirror_of(state->ctm);
    const size_t R = size_t(dw) * 4;
    const bool alpha = (mode & 128) != 0;
    // Soft-masked images keep their alpha: drawn straight into the destination.
    const bool direct = mCurrentRole == 6;
    auto* rows = direct ? nullptr : static_cast<ImageRows*>(mImageRows);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef ctx = nullptr;
    CGDataProviderRef provider = nullptr;
    CGImageRef image = nullptr;
    // An image larger than the printing area both ways is drawn into its window only: the
    // window starts where the page does, a block left of or above it is cut there.
    unsigned left = 0, top = 0, cw = dw, ch = dh;
    const int m = mode & ~128;
    if (mWindowCut && !direct && !(m == 1 && mCurrentRole == 6)) {
        left = mImageOrigin[0] < 0 ? unsigned(std::min<double>(-mImageOrigin[0], dw)) : 0;
        top = mImageOrigin[1] < 0 ? unsigned(std::min<double>(-mImageOrigin[1], dh)) : 0;
        cw = std::min<unsigned>(unsigned(mPrintingAreaWidth), dw - left);
        ch = std::min<unsigned>(unsigned(mPrintingAreaHeight), dh - top);
    }
    if (direct) {
        ctx = CGBitmapContextCreate(destination, dw, dh, 8, R, space,
                                    kCGImageAlphaPremultipliedLast);
        provider = CGDataProviderCreateWithData(nullptr, source, size_t(W) * H * 4, nullptr);
        image = CGImageCreate(W, H, 8, 32, size_t(W) * 4, space, kCGImageAlphaLast, provider,
                              nullptr, false, kCGRenderingIntentDefault);
    } else {
        // Drawn over white straight into the block, whose rows are the window's: the skipped
        // fourth byte stays 0xFF.
        const uint64_t size = uint64_t(cw) * 4 * ch;
        if (size > 0 && size <= kMaxBlockBytes) {
            std::memset(destination, 0xFF, size_t(size));
            ctx = CGBitmapContextCreate(destination, cw, ch, 8, size_t(cw) * 4, space,
                                        kCGImageAlphaNoneSkipLast);
        }
    }
    std::vector<uint8_t> whole;  // the rows' image, where the redraw needs it whole
    auto release = [&]() {
        CGImageRelease(image);
        CGDataProviderRelease(provider);
        CGContextRelease(ctx);
        CGColorSpaceRelease(space);
    };
    if (ctx == nullptr || (direct && image == nullptr)) {
        release();
        return -207;
    }
    CGContextSetAllowsAntialiasing(ctx, false);
    // The window's corner in the box's space (y up: the window's bottom row).
    CGContextTranslateCTM(ctx, -CGFloat(left), -CGFloat(dh - top - ch));

    const CGFloat fdw = float(dw), fdh = float(dh), fW = float(W), fH = float(H);
    const CGAffineTransform L = {a, b, c, d, 0, 0};
    double tx = 0, ty = 0;
    if (angle == 0 && !exact_mirror(mr) && !mr.swap && (dw != W || dh != H)) {
        CGContextScaleCTM(ctx, fdw, fdh);
        CGContextScaleCTM(ctx, 1 / fW, 1 / fH);
    } else if (!mr.swap && dw == W && dh == H) {
        const CGAffineTransform S = CGAffineTransformMakeScale(1 / fdw, 1 / fH);
        CGContextConcatCTM(ctx, CGAffineTransformConcat(S, L));
        if (angle != 0 || exact_mirror(mr)) {
            getDeltaRotation(state, &tx, &ty);
            CGContextTranslateCTM(ctx, tx, ty);
        }
    } else {
        if (mr.swap) {
            getDeltaRotation(state, &tx, &ty);
        } else if (mr.sx == 1 && mr.sy == -1) {
            ty = dh;
        } else if (mr.sx == -1 && mr.sy == 1) {
            tx = dw;
        } else {
            getDeltaRotation(state, &tx, &ty);
            tx = std::fabs(tx);
            ty = std::fabs(ty);
        }
        CGContextTranslateCTM(ctx, tx, ty);
        const CGAffineTransform inv = CGAffineTransformInvert(CGAffineTransformMakeScale(fdw, fdh));
        CGContextConcatCTM(ctx, CGAffineTransformConcat(inv, L));
        CGContextScaleCTM(ctx, fdw, fdh);
        CGContextScaleCTM(ctx, 1 / fW, 1 / fH);
    }
    const CGRect all{{0, 0}, {fW, fH}};
    // Any row of a whole image at once, for a mirrored placement.
    struct Whole {
        const uint8_t* bytes;
        size_t rowBytes;
        static const uint8_t* Row(void* user, size_t r)
        {
            const auto* w = static_cast<const Whole*>(user);
            return w->bytes + r * w->rowBytes;
        }
    };
    if (rows != nullptr &&
        !kv_cg::CGContextDrawImageRows(ctx, all, W, H, ImageRows::Row, rows)) {
        // Mirrored or turned: every row is needed at once.
        const uint64_t size = uint64_t(W) * H * 3;
        if (size > kMaxBlockBytes) {
            release();
            return -207;
        }
        whole.resize(size_t(size));
        for (unsigned row = 0; row < H; ++row) {
            std::memcpy(whole.data() + size_t(row) * W * 3, ImageRows::Row(rows, row),
                        size_t(W) * 3);
        }
        Whole held{whole.data(), size_t(W) * 3};
        if (!kv_cg::CGContextDrawImageRows(ctx, all, W, H, Whole::Row, &held, true)) {
            provider = CGDataProviderCreateWithData(nullptr, whole.data(), whole.size(), nullptr);
            image = CGImageCreate(W, H, 8, 24, size_t(W) * 3, space, kCGImageAlphaNone, provider,
                                  nullptr, false, kCGRenderingIntentDefault);
            if (image == nullptr) {
                release();
                return -207;
            }
            CGContextDrawImage(ctx, all, image);
        }
    } else if (direct) {
        CGContextDrawImage(ctx, all, image);
    } else if (rows == nullptr) {
        Whole held{reinterpret_cast<const uint8_t*>(source), size_t(W) * 3};
        if (!kv_cg::CGContextDrawImageRows(ctx, all, W, H, Whole::Row, &held, true)) {
            provider = CGDataProviderCreateWithData(nullptr, source, size_t(W) * H * 3, nullptr);
            image = CGImageCreate(W, H, 8, 24, size_t(W) * 3, space, kCGImageAlphaNone, provider,
                                  nullptr, false, kCGRenderingIntentDefault);
            if (image == nullptr) {
                release();
                return -207;
            }
            CGContextDrawImage(ctx, all, image);
        }
    }

    if (direct) {
        // The bitmap holds premultiplied colour; the library blends straight alpha.
        auto* t = reinterpret_cast<uint8_t*>(destination);
        for (size_t i = 0, n = size_t(dw) * dh; i < n; ++i, t += 4) {
            const unsigned a = t[3];
            if (a != 0 && a != 255) {
                for (int k = 0; k < 3; ++k) {
                    t[k] = uint8_t(std::min(255u, (t[k] * 255u + a / 2) / a));
                }
            }
        }
    }
    if (m == 1) {
        // Grey pages: each pixel turned to its luminance where it lies.
        auto* t = reinterpret_cast<uint8_t*>(destination);
        for (size_t i = 0, n = size_t(cw) * ch; i < n; ++i, t += 4) {
            const uint8_t l = luminance(t[0], t[1], t[2]);
            t[0] = t[1] = t[2] = l;
            if (!alpha) {
                t[3] = 0xFF;
            }
        }
    }
    if (!direct || mColorPage == 0) {
        *dwp = cw;
        *dhp = ch;
    }
    release();
    return 0;
}

int CKQPPageS04OutputDev::rotateImageMaskCG(GfxState* state, char* source, char* destination,
                                            unsigned W, unsigned H, unsigned* dwp, unsigned* dhp,
                                            int invert)
{
    const float angle = with_shear(getRotateAngle(state, int(W), int(H)), state->ctm);
    const unsigned n = (*dwp + 7) / 8;
    *dwp = 8 * n;
    const unsigned dw = *dwp, dh = *dhp;
    const uint64_t size = uint64_t(32) * n * dh;
    if (size == 0 || size > kMaxBlockBytes) {
        return -207;
    }
    auto* bitmap = static_cast<uint8_t*>(std::calloc(size_t(size), 1));
    if (bitmap == nullptr) {
        return -207;
    }
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef ctx = CGBitmapContextCreate(bitmap, dw, dh, 8, size_t(32) * n, space,
                                             kCGImageAlphaPremultipliedFirst);
    const size_t rowBytes = (size_t(W) + 7) / 8;
    CGDataProviderRef provider =
        CGDataProviderCreateWithData(nullptr, source, size_t(H) * rowBytes, nullptr);
    const CGFloat decodeStraight[2] = {0, 1};
    const CGFloat decodeInverted[2] = {1, 0};
    CGImageRef mask = CGImageMaskCreate(W, H, 1, 1, rowBytes, provider,
                                        invert ? decodeInverted : decodeStraight, true);
    if (ctx == nullptr || mask == nullptr) {
        CGImageRelease(mask);
        CGDataProviderRelease(provider);
        CGContextRelease(ctx);
        CGColorSpaceRelease(space);
        std::free(bitmap);
        return -207;
    }
    CGContextSetAllowsAntialiasing(ctx, false);
    CGContextSetInterpolationQuality(ctx, kCGInterpolationNone);
    const Mirror mr = mirror_of(state->ctm);
    double tx = 0, ty = 0;
    if (mr.swap) {
        getDeltaRotation(state, &tx, &ty);
    } else if (dw != W || dh != H) {
        if (mr.sx == 1 && mr.sy == -1) {
            ty = dh;
        } else if (mr.sx == -1 && mr.sy == 1) {
            tx = dw;
        } else if (angle != 0) {
            getDeltaRotation(state, &tx, &ty);
            tx = std::fabs(tx);
            ty = std::fabs(ty);
        }
    } else if (angle != 0 || exact_mirror(mr)) {
        getDeltaRotation(state, &tx, &ty);
        tx = std::fabs(tx);
        ty = std::fabs(ty);
    }
    const double* m = state->ctm;
    CGContextConcatCTM(ctx, CGAffineTransform{m[0] / W, m[1] / W, m[2] / H, m[3] / H, tx, ty});
    CGContextDrawImage(ctx, CGRect{{0, 0}, {CGFloat(W), CGFloat(H)}}, mask);
    auto* out = reinterpret_cast<uint8_t*>(destination);
    for (unsigned row = 0; row < dh; ++row) {
        const uint8_t* p = bitmap + size_t(row) * 32 * n;
        uint8_t* q = out + size_t(row) * n;
        for (unsigned col = 0; col < dw; ++col) {
            if (p[size_t(col) * 4] == 0xFF) {
                q[col >> 3] |= uint8_t(0x80 >> (col & 7));
            }
        }
    }
    CGImageRelease(mask);
    CGDataProviderRelease(provider);
    CGContextRelease(ctx);
    CGColorSpaceRelease(space);
    std::free(bitmap);
    return 0;
}
