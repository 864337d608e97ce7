// Stream data: every filter is applied except a last JPEG or JPEG 2000 filter, whose encoded
// bytes are handed on for an image decoder. A last fax or JBIG2 filter is decoded here, as the
// parser library does not know them. Decoded data are capped so that a small stream that inflates
// without end cannot exhaust memory; the reader decodes Flate data as they are read instead,
// so that content and images of any size flow through in bounded memory.
#include <CoreGraphics/CGPDFStream.h>
#include <CoreGraphics/KVCGPDFStream.h>

#include "CGFaxDecode.h"
#include "CGJBIG2Decode.h"
#include "CGPDFInternal.h"

#include <qpdf/Pipeline.hh>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// Polled while data are decoded; null means that nothing can be cancelled. The pointer is
// borrowed, so the flag must outlive its use here or be replaced first.
const volatile uint8_t* gCancelFlag = nullptr;
// A running total of decoding work: bytes accepted by a sink, pixels reported by the JBIG2 decoder
// and bytes handed out by a Flate reader. Relaxed order is enough because no other data depend on
// it.
std::atomic<uint64_t> gDecodedSamples{0};

// Collects what the parser library pipes out, up to kCGPDFStreamMaxDecodedBytes. Going past the
// limit or being cancelled sets mOverflow and throws, to stop the library from producing more.
// Callers test mOverflow besides the library's own result.
class BoundedSink : public Pipeline {
public:
    // keep: data beyond the limit are cut off and the copy ends there, rather than refused.
    explicit BoundedSink(bool keep = false) : Pipeline("bounded sink", nullptr), mKeep(keep) {}

    void write(unsigned char const* data, size_t len) override
    {
        // Once stopped, the sink ignores later writes, so what it holds stays as it was at the
        // stop.
        if (mOverflow) {
            return;
        }
        if (gCancelFlag != nullptr && *gCancelFlag != 0) {
            mOverflow = true;   // the job was cancelled: no data
            throw std::runtime_error("decoding cancelled");
        }
        // Comparing len with the room left avoids an overflowing sum; mBytes never exceeds the
        // limit, so the subtraction cannot wrap. With 10 bytes of room, a write of 10 fits, while
        // one of 11 is refused or, with mKeep, cut to 10.
        if (len > kCGPDFStreamMaxDecodedBytes - mBytes.size()) {
            if (mKeep) {
                mBytes.append(reinterpret_cast<const char*>(data),
                              kCGPDFStreamMaxDecodedBytes - mBytes.size());
                // Tells a copy cut at the limit from one stopped by cancelling, which sets
                // mOverflow alone.
                mCut = true;
            }
            mOverflow = true;
            throw std::length_error("stream data beyond the size limit");
        }
        mBytes.append(reinterpret_cast<const char*>(data), len);
        gDecodedSamples.fetch_add(len, std::memory_order_relaxed);
    }
    void finish() override {}

    std::string mBytes;
    bool mOverflow = false;
    bool mKeep;
    bool mCut = false;
};

// Brings the two forms of /Filter, a single name or an array of names, to one list in order of
// application. A missing filter gives an empty list, which callers take as unencoded data.
std::vector<std::string> filter_names(QPDFObjectHandle filter)
{
    std::vector<std::string> names;
    if (filter.isName()) {
        names.push_back(filter.getName());
    } else if (filter.isArray()) {
        const int n = filter.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle f = filter.getArrayItem(i);
            if (!f.isName()) {
                return {"/?"};  // undecodable
            }
            names.push_back(f.getName());
        }
    }
    return names;
}

CFDataRef make_data(const std::string& bytes)
{
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                        CFIndex(bytes.size()));
}

// Applies every filter but the last one.
bool decode_all_but_last(CGPDFDocument* doc, QPDFObjectHandle stream,
                         const std::vector<std::string>& names, BoundedSink* sink)
{
    // The first pass takes the stored bytes with no filter undone, so that they can be given a
    // shorter filter list below.
    BoundedSink raw;
    bool plain = false;
    if (!stream.pipeStreamData(&raw, &plain, 0, qpdf_dl_none, true, false) || raw.mOverflow) {
        return false;
    }
    QPDFObjectHandle filters = QPDFObjectHandle::newArray();
    // Stops one short of the end: for /ASCII85Decode, /FlateDecode, /DCTDecode the first two are
    // kept and the JPEG data come out still encoded. Callers come here with two names or more.
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        filters.appendItem(QPDFObjectHandle::newName(names[i]));
    }
    QPDFObjectHandle parms = QPDFObjectHandle::newNull();
    // Parameters pair with filters by position, so a short array is filled up with nulls to keep
    // them aligned. Anything but an array is not carried over, as it could not be matched to one
    // filter of several.
    QPDFObjectHandle given = stream.getDict().getKey("/DecodeParms");
    if (given.isArray()) {
        parms = QPDFObjectHandle::newArray();
        for (size_t i = 0; i + 1 < names.size(); ++i) {
            parms.appendItem(int(i) < given.getArrayNItems() ? given.getArrayItem(int(i))
                                                             : QPDFObjectHandle::newNull());
        }
    }
    // One stream per document is made and then refilled on each call, so the document does not
    // gain a new object for every decode. Its content is valid only until the next call.
    if (!doc->scratchStream.isInitialized()) {
        doc->scratchStream = QPDFObjectHandle::newStream(doc->pdf.get());
    }
    doc->scratchStream.replaceStreamData(raw.mBytes, filters, parms);
    bool attempted = false;
    const bool ok = doc->scratchStream.pipeStreamData(sink, &attempted, 0, qpdf_dl_specialized,
                                                      true, false);
    // The attempted flag matters as much as the result: without it the sink could hold bytes to
    // which the filters were not applied.
    return ok && attempted && !sink->mOverflow;
}

// Matches the full name and its abbreviation.
bool is_fax(const std::string& name)
{
    return name == "/CCITTFaxDecode" || name == "/CCF";
}

bool is_jbig2(const std::string& name)
{
    return name == "/JBIG2Decode";
}

// The decode parameters of the last filter.
QPDFObjectHandle last_parms(QPDFObjectHandle stream, size_t filters)
{
    // A single dictionary serves a lone filter; in an array, the entry at the last filter's
    // position counts. With three filters that is index 2, and an array of two entries gives null.
    QPDFObjectHandle given = stream.getDict().getKey("/DecodeParms");
    if (given.isArray()) {
        given = int(filters) <= given.getArrayNItems() ? given.getArrayItem(int(filters) - 1)
                                                       : QPDFObjectHandle::newNull();
    }
    return given;
}

// Starts from the defaults of FaxDecodeParms and replaces those values that the dictionary gives
// in a usable type, so a missing or malformed entry does not fail the stream.
FaxDecodeParms fax_parms(QPDFObjectHandle stream, size_t filters)
{
    QPDFObjectHandle given = last_parms(stream, filters);
    FaxDecodeParms parms;
    if (!given.isDictionary()) {
        return parms;
    }
    auto integer = [&](const char* key, int32_t fallback) {
        QPDFObjectHandle v = given.getKey(key);
        if (v.isInteger()) {
            const long long n = v.getIntValue();
            // Clamped before narrowing, so 5000000000 becomes 2147483647 rather than wrapping to
            // some other number.
            return int32_t(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
        }
        // Reals are accepted and truncated, so -1.0 reads as -1. The bounds lie inside the range
        // of int32_t because converting a double outside it is undefined.
        return v.isReal() ? int32_t(std::clamp(v.getNumericValue(), -2e9, 2e9)) : fallback;
    };
    auto flag = [&](const char* key, bool fallback) {
        QPDFObjectHandle v = given.getKey(key);
        return v.isBool() ? v.getBoolValue() : fallback;
    };
    parms.k = integer("/K", parms.k);
    parms.endOfLine = flag("/EndOfLine", parms.endOfLine);
    parms.encodedByteAlign = flag("/EncodedByteAlign", parms.encodedByteAlign);
    parms.columns = integer("/Columns", parms.columns);
    parms.rows = integer("/Rows", parms.rows);
    parms.endOfBlock = flag("/EndOfBlock", parms.endOfBlock);
    parms.blackIs1 = flag("/BlackIs1", parms.blackIs1);
    parms.damagedRowsBeforeError = integer("/DamagedRowsBeforeError", 0);
    // Passes the flag on, as the fax decoder does not write through a BoundedSink that would check
    // it.
    parms.cancel = gCancelFlag;
    return parms;
}

// JBIG2 data in *bytes become rows of samples. Data the decoder refuses leave the image out;
// that, or damage it read past, is told in one WARNING line for the stream, however often the
// stream is read.
bool decode_jbig2(CGPDFStream* stream, QPDFObjectHandle h, size_t filters, std::string* bytes)
{
    // Stays empty when the stream names no shared segments, and the decoder is then given a size
    // of zero.
    BoundedSink globals;
    QPDFObjectHandle given = last_parms(h, filters);
    QPDFObjectHandle shared =
        given.isDictionary() ? given.getKey("/JBIG2Globals") : QPDFObjectHandle::newNull();
    if (shared.isStream()) {
        bool attempted = false;
        if (!shared.pipeStreamData(&globals, &attempted, 0, qpdf_dl_specialized, true, false) ||
            !attempted || globals.mOverflow) {
            globals.mBytes.clear();  // decoded without them, as far as the page needs none
        }
    }
    std::string rows, why;
    uint64_t pixels = 0;
    const JBIG2Outcome outcome = DecodeJBIG2Data(
        reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(),
        reinterpret_cast<const uint8_t*>(globals.mBytes.data()), globals.mBytes.size(),
        std::min(kCGPDFStreamMaxDecodedBytes, kJBIG2MaxWorkingBytes), gCancelFlag, &rows, &why,
        &pixels);
    // Added whatever the outcome, so work on an image that is refused counts too.
    gDecodedSamples.fetch_add(pixels, std::memory_order_relaxed);
    const bool drawn =
        outcome == JBIG2Outcome::kDecoded || outcome == JBIG2Outcome::kDecodedWithDamage;
    // Cancelling is not a fault of the data, so it neither prints a line nor uses up the stream's
    // one report.
    if (outcome != JBIG2Outcome::kDecoded && outcome != JBIG2Outcome::kCancelled &&
        !stream->reported) {
        stream->reported = true;
        std::fprintf(stderr, "WARNING: a JBIG2 image (object %d) %s: %s\n", h.getObjectID(),
                     drawn ? "is damaged" : "is left out", why.c_str());
    }
    // Damaged images still hand on their rows; after a refusal *bytes keeps the encoded data and
    // the false result tells the caller not to use them.
    if (drawn) {
        bytes->swap(rows);
    }
    return drawn;
}

}  // namespace

// Setting null ends cancelling. The pointer is shared by all decoding in this file, not tied to
// one stream or document.
void kv_cg::PDFStreamSetCancelFlag(const volatile uint8_t* flag)
{
    gCancelFlag = flag;
}

bool kv_cg::DecodeCancelled()
{
    return gCancelFlag != nullptr && *gCancelFlag != 0;
}

// The total only grows, so a caller measures a piece of work by the difference between two
// readings.
uint64_t kv_cg::DecodedSamples()
{
    return gDecodedSamples.load(std::memory_order_relaxed);
}

// Looks at the last filter to choose a path: image formats keep their encoding, fax and JBIG2 are
// decoded by our own decoders, and the rest is left to the library. The caller owns the returned
// data. *format is set to raw at the start and changed only on success, so it is defined after a
// null result too.
CFDataRef CGPDFStreamCopyData(CGPDFStreamRef stream, CGPDFDataFormat* format)
{
    if (format != nullptr) {
        *format = CGPDFDataFormatRaw;
    }
    if (stream == nullptr || stream->owner == nullptr) {
        return nullptr;
    }
    CGPDFDocument* doc = stream->owner->doc;
    try {
        QPDFObjectHandle h = stream->owner->handle;
        const std::vector<std::string> names = filter_names(h.getDict().getKey("/Filter"));
        CGPDFDataFormat kind = CGPDFDataFormatRaw;
        if (!names.empty()) {
            const std::string& last = names.back();
            if (last == "/DCTDecode" || last == "/DCT") {
                kind = CGPDFDataFormatJPEGEncoded;
            } else if (last == "/JPXDecode") {
                kind = CGPDFDataFormatJPEG2000;
            }
        }
        // These two leave kind at raw, because what is returned is samples and not the encoded
        // data.
        const bool fax = !names.empty() && is_fax(names.back());
        const bool jbig2 = !names.empty() && is_jbig2(names.back());
        BoundedSink sink;
        if (kind != CGPDFDataFormatRaw || fax || jbig2) {
            // With one filter there is nothing to undo before it, so the stored bytes are taken as
            // they are, without the scratch stream.
            if (names.size() == 1) {
                bool plain = false;
                if (!h.pipeStreamData(&sink, &plain, 0, qpdf_dl_none, true, false) ||
                    sink.mOverflow) {
                    return nullptr;
                }
            } else if (!decode_all_but_last(doc, h, names, &sink)) {
                return nullptr;
            }
            if (fax) {
                std::string rows;
                if (!DecodeFaxData(reinterpret_cast<const uint8_t*>(sink.mBytes.data()),
                                   sink.mBytes.size(), fax_parms(h, names.size()),
                                   kCGPDFStreamMaxDecodedBytes, &rows)) {
                    return nullptr;
                }
                sink.mBytes.swap(rows);
            } else if (jbig2 && !decode_jbig2(stream, h, names.size(), &sink.mBytes)) {
                return nullptr;
            }
        } else {
            // Data that fail part of the way are still returned up to that point; a failure with
            // no bytes at all gives null.
            bool attempted = false;
            const bool ok =
                h.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true, false);
            // A filter the library does not know leaves the data encoded: no usable data.
            if (sink.mOverflow || (!names.empty() && !attempted) ||
                (!ok && sink.mBytes.empty())) {
                return nullptr;
            }
        }
        if (format != nullptr) {
            *format = kind;
        }
        return make_data(sink.mBytes);
    } catch (...) {
        return nullptr;
    }
}

// ---- piecewise reading -------------------------------------------------------------------

struct kv_cg::PDFStreamReader {
    // kHeld serves bytes that are ready in input. kFlate inflates input bit by bit, keeping just
    // one piece of output at a time.
    enum class Mode { kHeld, kFlate };
    Mode mode = Mode::kHeld;
    std::string input;   // kHeld: the decoded data; kFlate: the encoded bytes
    size_t held = 0;     // kHeld: bytes handed on
    bool truncated = false;
    bool finished = false;

    z_stream z{};
    // Set once inflateInit has succeeded, so that the destructor does not end a stream that was
    // never begun.
    bool zOpen = false;
    // PNG predictors: rows of rowBytes after one filter byte, bpp bytes a pixel.
    bool png = false;
    // Length of a row without its filter byte; row is one byte longer, prev is not.
    size_t rowBytes = 0;
    size_t bpp = 1;
    // The row being filled and the finished row above it. prev starts as zeros, which is what the
    // PNG filters expect above the first row.
    std::vector<uint8_t> row, prev;
    size_t rowFill = 0;
    std::vector<uint8_t> piece;   // decoded bytes not yet handed on
    size_t piecePos = 0;
    std::vector<uint8_t> inflated;

    ~PDFStreamReader()
    {
        if (zOpen) {
            inflateEnd(&z);
        }
    }
};

namespace {

// Output space offered to one inflate call, 65536 bytes.
constexpr size_t kInflatePiece = size_t(1) << 16;

// The PNG Paeth predictor: picks the neighbour nearest to left + above - corner, with ties going
// to left, then above. For 100, 50 and 60 the estimate is 90, the distances are 10, 40 and 30, and
// the result is 100.
uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One PNG row undone in place against the row above; unknown filter types leave it as stored.
void unfilter_row(kv_cg::PDFStreamReader* r)
{
    // Skips the filter byte, so cur[i] and up[i] are the same column.
    uint8_t* cur = r->row.data() + 1;
    const uint8_t* up = r->prev.data();
    const size_t n = r->rowBytes, bpp = r->bpp;
    switch (r->row[0]) {
    case 1:
        // Starts at bpp because the first pixel has no left neighbour, which counts as zero. The
        // loop must run upwards, as it reads bytes it has already restored.
        for (size_t i = bpp; i < n; ++i) cur[i] = uint8_t(cur[i] + cur[i - bpp]);
        break;
    case 2:
        for (size_t i = 0; i < n; ++i) cur[i] = uint8_t(cur[i] + up[i]);
        break;
    case 3:
        for (size_t i = 0; i < n; ++i) {
            const int left = i >= bpp ? cur[i - bpp] : 0;
            // The sum is formed in int, so 200 and 100 average to 150 instead of wrapping at 256
            // first.
            cur[i] = uint8_t(cur[i] + ((left + up[i]) >> 1));
        }
        break;
    case 4:
        for (size_t i = 0; i < n; ++i) {
            const int left = i >= bpp ? cur[i - bpp] : 0;
            const int corner = i >= bpp ? up[i - bpp] : 0;
            cur[i] = uint8_t(cur[i] + paeth(left, up[i], corner));
        }
        break;
    default:
        break;
    }
    // Only the restored samples go out, not the filter byte. They are also kept as the row above
    // the next one, and clearing rowFill makes the next byte a filter byte.
    r->piece.insert(r->piece.end(), cur, cur + n);
    std::memcpy(r->prev.data(), cur, n);
    r->rowFill = 0;
}

// Cuts inflated bytes into rows, whose ends need not agree with the ends of pieces. With 300 bytes
// a row, 301 are needed: a piece of 65536 gives 217 rows and leaves 219 bytes in row for the next
// call.
void take_inflated(kv_cg::PDFStreamReader* r, const uint8_t* data, size_t n)
{
    if (!r->png) {
        r->piece.insert(r->piece.end(), data, data + n);
        return;
    }
    const size_t whole = r->rowBytes + 1;
    while (n > 0) {
        const size_t run = std::min(n, whole - r->rowFill);
        std::memcpy(r->row.data() + r->rowFill, data, run);
        r->rowFill += run;
        data += run;
        n -= run;
        if (r->rowFill == whole) {
            unfilter_row(r);
        }
    }
}

// The next piece of Flate data; at their end (or at damage, or on cancel) a partial row is
// completed with zeros and the reader is finished.
void inflate_piece(kv_cg::PDFStreamReader* r)
{
    // Discards the previous piece, so this may be called only after PDFStreamRead has handed it
    // all out.
    r->piece.clear();
    r->piecePos = 0;
    // Returns before the zero fill below, so a row begun but not complete is left out.
    if (gCancelFlag != nullptr && *gCancelFlag != 0) {
        r->finished = true;
        return;
    }
    r->inflated.resize(kInflatePiece);
    r->z.next_out = r->inflated.data();
    r->z.avail_out = uInt(kInflatePiece);
    int rc = inflate(&r->z, Z_NO_FLUSH);
    // A wrong checksum at the end is passed over, as other readers do.
    if (rc == Z_DATA_ERROR && r->z.msg != nullptr &&
        std::strcmp(r->z.msg, "incorrect data check") == 0) {
        rc = Z_STREAM_END;
    }
    // Taken before rc is judged, so bytes produced ahead of damage are kept.
    take_inflated(r, r->inflated.data(), kInflatePiece - r->z.avail_out);
    // A full output buffer may mean that zlib holds more output although the input is used up, so
    // that case goes on as well.
    const bool more = rc == Z_OK && (r->z.avail_in > 0 || r->z.avail_out == 0);
    if (!more) {
        if (r->png && r->rowFill > 0) {
            std::fill(r->row.begin() + long(r->rowFill), r->row.end(), 0);
            unfilter_row(r);
        }
        r->finished = true;
    }
}

// The decode parameters of a lone Flate filter, when its data can be read piecewise: no
// predictor, or a PNG predictor over a sane row.
bool flate_parms(QPDFObjectHandle stream, kv_cg::PDFStreamReader* r)
{
    // An array is reduced to its first entry, as the caller has made sure there is one filter. A
    // false result here leaves the reader unchanged and sends the stream to whole decoding.
    QPDFObjectHandle parms = stream.getDict().getKey("/DecodeParms");
    if (parms.isArray()) {
        parms = parms.getArrayNItems() > 0 ? parms.getArrayItem(0) : QPDFObjectHandle::newNull();
    }
    if (!parms.isDictionary()) {
        return parms.isNull();
    }
    // A missing key takes the fallback, while a value of the wrong type becomes -1, which the
    // range checks below refuse.
    auto integer = [&](const char* key, long long fallback) {
        QPDFObjectHandle v = parms.getKey(key);
        return v.isInteger() ? v.getIntValue() : v.isNull() ? fallback : -1;
    };
    const long long predictor = integer("/Predictor", 1);
    if (predictor == 1) {
        return true;
    }
    const long long colors = integer("/Colors", 1), bits = integer("/BitsPerComponent", 8),
                    columns = integer("/Columns", 1);
    // The bounds keep the products below small: 2^24 columns of 32 colours at 16 bits make 2^33
    // bits, which fits long long. They also bound the row buffers.
    if (predictor < 10 || predictor > 15 || colors < 1 || colors > 32 || columns < 1 ||
        columns > (1 << 24) ||
        (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)) {
        return false;
    }
    r->png = true;
    // Rounded up to whole bytes and at least 1. Three colours of 8 bits over 100 columns give bpp
    // 3 and rowBytes 300; one colour of 1 bit over 10 columns gives 1 and 2.
    r->bpp = size_t((colors * bits + 7) / 8);
    r->rowBytes = size_t((columns * colors * bits + 7) / 8);
    r->row.assign(r->rowBytes + 1, 0);
    r->prev.assign(r->rowBytes, 0);
    return true;
}

}  // namespace

// Returns a reader for the caller to release with PDFStreamCloseReader, or null. Streams without
// filters are held as stored, a lone Flate filter with suitable parameters is inflated on demand,
// and other chains are decoded here at once.
kv_cg::PDFStreamReader* kv_cg::PDFStreamOpenReader(CGPDFStreamRef stream)
{
    if (stream == nullptr || stream->owner == nullptr) {
        return nullptr;
    }
    try {
        QPDFObjectHandle h = stream->owner->handle;
        const std::vector<std::string> names = filter_names(h.getDict().getKey("/Filter"));
        if (!names.empty()) {
            const std::string& last = names.back();
            // These end in image data that CGPDFStreamCopyData handles, so no reader is offered
            // for them.
            if (last == "/DCTDecode" || last == "/DCT" || last == "/JPXDecode" || is_fax(last) ||
                is_jbig2(last)) {
                return nullptr;
            }
        }
        auto reader = std::make_unique<PDFStreamReader>();
        const bool flate = names.size() == 1 && (names[0] == "/FlateDecode" || names[0] == "/Fl");
        if (names.empty() || (flate && flate_parms(h, reader.get()))) {
            // Here the limit applies to the stored bytes, and exceeding it fails the call instead
            // of cutting the data.
            BoundedSink raw;
            bool plain = false;
            if (!h.pipeStreamData(&raw, &plain, 0, qpdf_dl_none, true, false) || raw.mOverflow) {
                return nullptr;
            }
            reader->input.swap(raw.mBytes);
            if (flate) {
                reader->mode = PDFStreamReader::Mode::kFlate;
                if (inflateInit(&reader->z) != Z_OK) {
                    return nullptr;
                }
                reader->zOpen = true;
                // zlib reads straight from input, so input must not change from here on. The
                // reader also stays at its heap address, as zlib's state refers back to the
                // z_stream.
                reader->z.next_in = reinterpret_cast<Bytef*>(reader->input.data());
                reader->z.avail_in = uInt(std::min<size_t>(reader->input.size(), UINT_MAX));
            }
            return reader.release();
        }
        // Any other chain is decoded whole, and cut at the size limit.
        BoundedSink sink(true);
        bool attempted = false;
        const bool ok = h.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true, false);
        // Reaching the limit ends the decoding by an exception, so a cut copy is accepted whatever
        // the library reports. Otherwise the filters must have been applied, and a failure must
        // have left some bytes.
        if ((!attempted && !sink.mCut) || (!ok && sink.mBytes.empty())) {
            return nullptr;
        }
        reader->truncated = sink.mCut;
        reader->input.swap(sink.mBytes);
        return reader.release();
    } catch (...) {
        return nullptr;
    }
}

// Fills out as far as the data go, across as many pieces as needed. For n above zero, a result
// below n means the end, whether by completion, damage or cancelling; a null reader gives 0.
size_t kv_cg::PDFStreamRead(PDFStreamReader* r, uint8_t* out, size_t n)
{
    if (r == nullptr) {
        return 0;
    }
    if (r->mode == PDFStreamReader::Mode::kHeld) {
        const size_t run = std::min(n, r->input.size() - r->held);
        std::memcpy(out, r->input.data() + r->held, run);
        r->held += run;
        return run;
    }
    size_t done = 0;
    // Leftover bytes are used up before the finished flag is looked at, since the last piece is
    // filled by the same call that sets it. A piece may also be empty, when a row is not yet
    // complete, and the loop then inflates again.
    while (done < n) {
        if (r->piecePos < r->piece.size()) {
            const size_t run = std::min(n - done, r->piece.size() - r->piecePos);
            std::memcpy(out + done, r->piece.data() + r->piecePos, run);
            r->piecePos += run;
            done += run;
            continue;
        }
        if (r->finished) {
            break;
        }
        inflate_piece(r);
    }
    // Held data were counted as they were decoded whole.
    gDecodedSamples.fetch_add(done, std::memory_order_relaxed);
    return done;
}

// True just for a chain decoded whole and cut at the limit; damage in Flate data is not reported
// here.
bool kv_cg::PDFStreamReaderTruncated(const PDFStreamReader* reader)
{
    return reader != nullptr && reader->truncated;
}

// The destructor ends the zlib stream if one was opened, and a null reader is accepted.
void kv_cg::PDFStreamCloseReader(PDFStreamReader* reader)
{
    delete reader;
}
