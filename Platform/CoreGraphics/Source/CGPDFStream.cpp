// Stream data: every filter is applied except a last JPEG or JPEG 2000 filter, whose encoded
// bytes are handed on for an image decoder. A last fax or JBIG2 filter is decoded here, as the
// parser library does not know them. Decoded data are capped so that a small stream that inflates
// without end cannot exhaust memory.
#include <CoreGraphics/CGPDFStream.h>
#include <CoreGraphics/KVCGPDFStream.h>

#include "CGFaxDecode.h"
#include "CGJBIG2Decode.h"
#include "CGPDFInternal.h"

#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <stdexcept>

namespace {

const volatile uint8_t* gCancelFlag = nullptr;

class BoundedSink : public Pipeline {
public:
    BoundedSink() : Pipeline("bounded sink", nullptr) {}

    void write(unsigned char const* data, size_t len) override
    {
        if (mOverflow) {
            return;
        }
        if (gCancelFlag != nullptr && *gCancelFlag != 0) {
            mOverflow = true;   // the job was cancelled: no data
            throw std::runtime_error("decoding cancelled");
        }
        if (len > kCGPDFStreamMaxDecodedBytes - mBytes.size()) {
            mOverflow = true;
            throw std::length_error("stream data beyond the size limit");
        }
        mBytes.append(reinterpret_cast<const char*>(data), len);
    }
    void finish() override {}

    std::string mBytes;
    bool mOverflow = false;
};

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
    BoundedSink raw;
    bool plain = false;
    if (!stream.pipeStreamData(&raw, &plain, 0, qpdf_dl_none, true, false) || raw.mOverflow) {
        return false;
    }
    QPDFObjectHandle filters = QPDFObjectHandle::newArray();
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        filters.appendItem(QPDFObjectHandle::newName(names[i]));
    }
    QPDFObjectHandle parms = QPDFObjectHandle::newNull();
    QPDFObjectHandle given = stream.getDict().getKey("/DecodeParms");
    if (given.isArray()) {
        parms = QPDFObjectHandle::newArray();
        for (size_t i = 0; i + 1 < names.size(); ++i) {
            parms.appendItem(int(i) < given.getArrayNItems() ? given.getArrayItem(int(i))
                                                             : QPDFObjectHandle::newNull());
        }
    }
    if (!doc->scratchStream.isInitialized()) {
        doc->scratchStream = QPDFObjectHandle::newStream(doc->pdf.get());
    }
    doc->scratchStream.replaceStreamData(raw.mBytes, filters, parms);
    bool attempted = false;
    const bool ok = doc->scratchStream.pipeStreamData(sink, &attempted, 0, qpdf_dl_specialized,
                                                      true, false);
    return ok && attempted && !sink->mOverflow;
}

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
    QPDFObjectHandle given = stream.getDict().getKey("/DecodeParms");
    if (given.isArray()) {
        given = int(filters) <= given.getArrayNItems() ? given.getArrayItem(int(filters) - 1)
                                                       : QPDFObjectHandle::newNull();
    }
    return given;
}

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
            return int32_t(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
        }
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
    parms.cancel = gCancelFlag;
    return parms;
}

// JBIG2 data in *bytes become rows of samples. Data the decoder refuses leave the image out;
// that, or damage it read past, is told in one WARNING line for the stream, however often the
// stream is read.
bool decode_jbig2(CGPDFStream* stream, QPDFObjectHandle h, size_t filters, std::string* bytes)
{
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
    const JBIG2Outcome outcome = DecodeJBIG2Data(
        reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(),
        reinterpret_cast<const uint8_t*>(globals.mBytes.data()), globals.mBytes.size(),
        std::min(kCGPDFStreamMaxDecodedBytes, kJBIG2MaxWorkingBytes), gCancelFlag, &rows, &why);
    const bool drawn =
        outcome == JBIG2Outcome::kDecoded || outcome == JBIG2Outcome::kDecodedWithDamage;
    if (outcome != JBIG2Outcome::kDecoded && outcome != JBIG2Outcome::kCancelled &&
        !stream->reported) {
        stream->reported = true;
        std::fprintf(stderr, "WARNING: a JBIG2 image (object %d) %s: %s\n", h.getObjectID(),
                     drawn ? "is damaged" : "is left out", why.c_str());
    }
    if (drawn) {
        bytes->swap(rows);
    }
    return drawn;
}

}  // namespace

void kv_cg::PDFStreamSetCancelFlag(const volatile uint8_t* flag)
{
    gCancelFlag = flag;
}

bool kv_cg::DecodeCancelled()
{
    return gCancelFlag != nullptr && *gCancelFlag != 0;
}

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
        const bool fax = !names.empty() && is_fax(names.back());
        const bool jbig2 = !names.empty() && is_jbig2(names.back());
        BoundedSink sink;
        if (kind != CGPDFDataFormatRaw || fax || jbig2) {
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
