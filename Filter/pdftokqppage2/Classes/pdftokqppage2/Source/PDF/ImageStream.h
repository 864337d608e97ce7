// Image samples row by row, one byte per sample, over a PDFStream it does not own. Samples are
// not scaled (a 4-bit sample is 0 to 15); 16-bit samples keep their high byte; a read past the
// end of the data counts as the byte 255.
// The geometry comes from the document: with a width, component count or depth that cannot be
// read (depths other than 1, 2, 4, 8 and 16, or a row beyond kMaxLineSamples) the reader is not
// valid: GetLine answers null and GetPixel zeros.
#pragma once

class PDFStream;

class ImageStream {
public:
    static constexpr int kMaxLineSamples = 1 << 24;

    ImageStream(PDFStream* stream, int width, int components, int bits);
    virtual ~ImageStream();

    ImageStream(const ImageStream&) = delete;
    ImageStream& operator=(const ImageStream&) = delete;

    virtual void Reset();
    virtual void ResetWithComps();
    // Copies the next pixel's components into bytes.
    virtual bool GetPixel(unsigned char* bytes);
    virtual unsigned char* GetLine();
    virtual void SkipLine();
    virtual const unsigned char* GetBytePtr();
    virtual long GetLength();

    bool IsValid() const { return mLineBuf != nullptr; }
    // 16-bit samples: the low bytes of the row last read, one a sample; null otherwise.
    const unsigned char* LowBytes() const { return mLowBuf; }
    // Whether the data have ended: every row from here on reads as bytes of 255.
    bool AtEnd();
    // The sample index within the row last read at which the next GetPixel starts.
    int Index() const { return mIndex; }

private:
    PDFStream* mStream;
    int mWidth;            // pixels
    int mComps;            // samples a pixel
    int mBits;             // bits a sample
    int mLineLen;          // samples a row: width * components
    unsigned char* mLineBuf;  // mLineLen bytes, rounded up to 8 for 1-bit samples
    unsigned char* mLowBuf = nullptr;  // 16-bit samples: mLineLen low bytes
    int mIndex;            // next sample in mLineBuf
};
