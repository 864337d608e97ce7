// Sample unpacking. The row unpacking is the hot loop: one branch on the depth per row.
#include "ImageStream.h"

#include "PDFStream.h"
#include "gmem.h"

#include <algorithm>
#include <cstring>

namespace {

// Unpacks image rows of 1, 2, 4, 8 or 16 bits a sample into one byte per sample. The constructor
// checks the geometry and allocates the row buffer; a null mLineBuf marks an invalid reader, and
// the row and pixel methods test it first. GetPixel hands out the buffered row through mIndex and
// calls GetLine once the row is used up. GetLine and SkipLine each move the stream on by one row
// and leave mIndex alone.
int next_byte(PDFStream* stream)
{
    const int c = stream->getChar();
    return c < 0 ? 255 : c;
}

}  // namespace

ImageStream::ImageStream(PDFStream* stream, int width, int components, int bits)
    : mStream(stream), mWidth(width), mComps(components), mBits(bits), mLineLen(0),
      mLineBuf(nullptr), mIndex(0)
{
    const bool depthOk = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
    // The product is taken in 64 bits, so two large int values cannot overflow before the limit is
    // checked.
    const long long samples = (long long)width * (long long)components;
    if (stream == nullptr || !depthOk || width <= 0 || components <= 0 ||
        samples > kMaxLineSamples) {
        return;
    }
    mLineLen = int(samples);
    // GetLine writes 1-bit samples eight at a time: a row of 10 samples fills 16 bytes, so the
    // buffer needs the rounded size.
    const int room = bits == 1 ? (mLineLen + 7) & ~7 : mLineLen;
    mLineBuf = static_cast<unsigned char*>(gmalloc(room));
    std::memset(mLineBuf, 0, size_t(room));
    if (bits == 16) {
        mLowBuf = static_cast<unsigned char*>(gmalloc(mLineLen));
        std::memset(mLowBuf, 0, size_t(mLineLen));
    }
    mIndex = mLineLen;  // the first GetPixel reads a row
}

ImageStream::~ImageStream()
{
    gfree(mLineBuf);
    gfree(mLowBuf);
}

void ImageStream::Reset()
{
    if (mStream != nullptr) {
        mStream->reset();
    }
}

void ImageStream::ResetWithComps()
{
    if (mStream != nullptr) {
        mStream->reset(mComps);
    }
}

bool ImageStream::GetPixel(unsigned char* bytes)
{
    if (mLineBuf == nullptr) {
        std::memset(bytes, 0, size_t(mComps > 0 && mComps <= 32 ? mComps : 0));
        return false;
    }
    // A row holds a whole number of pixels, so one test per pixel is enough: the copy below cannot
    // run past the row.
    if (mIndex >= mLineLen) {
        GetLine();
        mIndex = 0;
    }
    for (int i = 0; i < mComps; ++i) {
        bytes[i] = mLineBuf[mIndex++];
    }
    return true;
}

unsigned char* ImageStream::GetLine()
{
    if (mLineBuf == nullptr) {
        return nullptr;
    }
    unsigned char* out = mLineBuf;
    switch (mBits) {
    case 1:
        // Whole bytes, most significant bit first; the room is rounded up to match.
        for (int i = 0; i < mLineLen; i += 8) {
            const int c = next_byte(mStream);
            for (int b = 0; b < 8; ++b) {
                out[i + b] = (unsigned char)((c >> (7 - b)) & 1);
            }
        }
        break;
    case 8: {
        // A row at once; past the end of the data every byte reads 255.
        const long got = mStream->ReadBytes(out, mLineLen);
        if (got < mLineLen) {
            std::memset(out + got, 255, size_t(mLineLen - got));
        }
        break;
    }
    case 16:
        for (int i = 0; i < mLineLen; ++i) {
            out[i] = (unsigned char)next_byte(mStream);
            mLowBuf[i] = (unsigned char)next_byte(mStream);
        }
        break;
    default: {
        // Depths 2 and 4: the newest held bits of buf are still unread, and the mask removes older
        // ones. At 4 bits the byte 0xA7 gives 10 (shift 4), then 7 (shift 0). Both counters are
        // local, so leftover bits are dropped and the next row starts on a fresh byte.
        const unsigned mask = (1u << mBits) - 1;
        unsigned buf = 0;
        int held = 0;
        for (int i = 0; i < mLineLen; ++i) {
            if (held < mBits) {
                buf = (buf << 8) | unsigned(next_byte(mStream));
                held += 8;
            }
            out[i] = (unsigned char)((buf >> (held - mBits)) & mask);
            held -= mBits;
        }
        break;
    }
    }
    return mLineBuf;
}

void ImageStream::SkipLine()
{
    if (mLineBuf == nullptr) {
        return;
    }
    // The bytes GetLine would read, taken in runs.
    long long bytes = ((long long)mLineLen * mBits + 7) / 8;
    unsigned char skipped[4096];
    while (bytes > 0) {
        const long run = long(std::min<long long>(bytes, sizeof(skipped)));
        if (mStream->ReadBytes(skipped, run) < run) {
            break;
        }
        bytes -= run;
    }
}

const unsigned char* ImageStream::GetBytePtr()
{
    return mStream != nullptr ? mStream->GetBytePtr() : nullptr;
}

long ImageStream::GetLength()
{
    return mStream != nullptr ? mStream->GetLength() : 0;
}

bool ImageStream::AtEnd()
{
    // Peeks without consuming, so the test can stand between two rows.
    return mStream == nullptr || mStream->lookChar() < 0;
}
