// Stream data: every filter is applied except a last JPEG or JPEG 2000 filter, whose encoded
// bytes are handed on for an image decoder. Decoded data are capped so that a small stream that
// inflates without end cannot exhaust memory.
#include <CoreGraphics/CGPDFStream.h>

#include "CGPDFInternal.h"

#include <qpdf/Pipeline.hh>

#include <stdexcept>

namespace {

class BoundedSink : public Pipeline {
public:
    BoundedSink() : Pipeline("bounded sink", nullptr) {}

    void write(unsigned char const* data, size_t len) override
    {
        if (mOverflow) {
            return;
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

}  // namespace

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
        BoundedSink sink;
        if (kind != CGPDFDataFormatRaw) {
            if (names.size() == 1) {
                bool plain = false;
                if (!h.pipeStreamData(&sink, &plain, 0, qpdf_dl_none, true, false) ||
                    sink.mOverflow) {
                    return nullptr;
                }
            } else if (!decode_all_but_last(doc, h, names, &sink)) {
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
