// The byte reader over one PDF stream, over an array of streams read as one (a page's Contents),
// or over an inline image's own bytes. The data come decoded from the platform parser; JPEG data
// (and JPEG 2000 data, which the decoder refuses) are decoded here into pixels on reset.
// Data larger than a window flow through it as they are read, so no stream needs its whole
// data in memory: GetBytePtr and GetLength then show the window only.
// Reference counted (1 when made): the holder deletes the stream when decRef answers 0. A
// stream must be reset before it is first read; each reset discards the previous data, so
// GetBytePtr is valid until the next read, reset or the destructor.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CGPDFObject.h>
#include <CoreGraphics/CGPDFStream.h>

#include <cstdint>

class Dict;
namespace kv_cg {
struct PDFStreamReader;
}
struct JPEGFlow;
class GString;
class Object;

// Adobe APP14 segment pieces, in bytes: marker, length, "Adobe", version, two flag words and
// the colour-transform byte.
extern const int nJPEGMarkerAdobeSegmentStructure[7];

// Finds the segment of marker in JPEG data and splits it into the Adobe pieces; count receives
// how many segments came before it after the start marker. 0, or -50 when the data are no JPEG,
// the segment is missing or it does not fit the data.
int CopyJPEGSegment(const uint8_t* bytes, long length, uint16_t marker, unsigned* count,
                    CFArrayRef* pieces);
// Cuts count consecutive pieces of the given sizes from bytes into a new array of data objects;
// -50 when they do not fit the data or the array cannot be made.
int ParseJPEGSegment(const uint8_t* bytes, long length, const int* sizes, int count,
                     CFArrayRef* pieces);
// Whether CMYK JPEG data are left to the general colour handling rather than converted by the
// stream's own formula.
bool IsYCbCrColor(const uint8_t* bytes, long length);

class PDFStream {
public:
    // Decoded JPEG images larger than this in either direction are refused.
    static constexpr int kMaxJPEGSide = 32767;
    // Upper bound of a decoded JPEG pixel buffer.
    static constexpr long kMaxJPEGPixelBytes = 256L * 1024 * 1024;
    // Decoded data up to this size are held whole (a second reset only rewinds them); larger
    // data pass through a window of this size and a second reset decodes them again.
    static constexpr long kWindowBytes = 4L * 1024 * 1024;

    // How many streams so far ended at the parser's size limit rather than at their own end:
    // what was read is drawn, and the job says the page lost the rest.
    static unsigned long TruncatedCount();

    // Over one platform stream (null: an empty stream with an empty dictionary).
    explicit PDFStream(CGPDFStream* stream);
    // Over the value of key in a dictionary: a stream, or an array whose members are streams.
    PDFStream(CGPDFDictionary* dict, const char* key);
    virtual ~PDFStream();

    PDFStream(const PDFStream&) = delete;
    PDFStream& operator=(const PDFStream&) = delete;

    virtual void reset();
    // As reset, but JPEG data become plain samples (1 byte a pixel for grey, 4 otherwise);
    // raises CException -108 when they cannot be decoded. The argument is not used.
    virtual void reset(int comps);
    // The next byte (0 to 255), -1 at the end; between two members of an array comes one
    // newline, since a member's end is the end of a token.
    virtual int getChar();
    virtual int lookChar();
    // Up to n next bytes into out, as n calls of getChar would give them; answers how many
    // there were before the end.
    virtual long ReadBytes(unsigned char* out, long n);
    virtual void close();
    virtual int incRef();
    virtual int decRef();
    virtual int lookup(const char* key, Object* obj);
    virtual Dict* getDict();
    // Replaces the dictionary without releasing the old one: the interpreter lends an inline
    // image's dictionary this way and gives the old one back.
    virtual void setDict(Dict* dict);
    virtual CGPDFDataFormat GetKind();
    virtual const unsigned char* GetBytePtr();
    virtual long GetLength();
    virtual int GetBytesPerPixel();
    virtual bool IsImageFormatConverted();

    // Called on a content stream right behind an inline image's ID: answers a new stream (one
    // reference, the caller's) over the image's data, decoded through the Filter and
    // DecodeParms (or F and DP) of dict, with its own reference of dict. The data are as many
    // bytes as L (or Length) gives, else as the geometry gives for unfiltered data, else they
    // run up to an EI between white space; this stream is left behind them. Null when dict is
    // no dictionary.
    PDFStream* addFilters(Object* dict);

    // The position of the next byte within the current data.
    long GetPosition() const { return mPos; }

protected:
    // An inline image's stream: decoded bytes of the given format.
    PDFStream(CFDataRef data, CGPDFDataFormat format, Dict* dict);

private:
    enum class Form { kSingle, kArray, kMemory };

    void ReleaseData();
    void ReleaseDecoding();
    void UseData(CFDataRef data);
    CFDataRef CopyData(CGPDFDataFormat* format);
    bool NextMember();
    int CharAfterData(bool advance);
    bool OpenReader(CGPDFStream* stream);
    // Fills the window from the open source; the data are whole when they fit it.
    void FillWindow();
    size_t Pull(uint8_t* out, size_t n);
    // Makes up to n bytes from the position stand in the window; answers how many do.
    long Ahead(long n);
    void CloseReader();
    // Large JPEG data decoded a row at a time as they are read; false when they are no JPEG.
    bool StartJPEGFlow(const uint8_t* bytes, long length, bool samples);
    void LoadMember(CGPDFStream* member);
    void DecodeForDrawing();
    bool DecodeToSamples();

    Form mForm;
    CGPDFStream* mStream;    // single form; not owned
    CGPDFArray* mArray;      // array form; not owned
    long mCount;             // members of the array
    long mNext;              // index of the next member
    CFDataRef mOwnData;      // memory form: the decoded inline image (owned)
    CGPDFDataFormat mOwnFormat;
    Dict* mDict;             // one reference, released by the destructor

    CFDataRef mData;         // current data (owned), or null
    const uint8_t* mBytes;
    long mLength;            // bytes
    long mPos;               // -1: at the newline before the current member
    int mRef;

    // Data read through the parser's reader: mBytes is the window, refilled as it is read.
    kv_cg::PDFStreamReader* mReader = nullptr;  // null once the data are all in the window
    JPEGFlow* mFlow = nullptr;   // or the JPEG rows decoded as they are read
    uint8_t* mWindow = nullptr;  // malloc'd
    long mWindowRoom = 0;
    bool mWindowed = false;      // the data did not fit the window: a reset decodes them again

    // JPEG decoding, kept until the next reset.
    GString* mJPEGCopy;
    uint8_t* mPixels;        // malloc'd
    long mRowBytes;          // bytes a row of mPixels
    long mPixelBytes;        // bytes in mPixels
    int16_t mWidth;          // pixels
    int16_t mHeight;
    int mColorModel;         // -1 unknown, 0 grey, 1 RGB, 2 CMYK
    bool mConverted;
    // What the current data were read as; a reset in the same form only rewinds them.
    // kRaw: data through the reader, alike in both forms.
    enum class ReadAs { kNone, kPixels, kSamples, kRaw };
    ReadAs mReadAs = ReadAs::kNone;
};
