// Stream data through every filter, content arrays, JPEG decoding in both reset forms, the
// APP14 segment rules, image samples at every depth, and inline images with filters.
#include "Dict.h"
#include "ImageStream.h"
#include "Object.h"
#include "PDFStream.h"
#include "PDFTestDocument.h"
#include "PDFTestStream.h"
#include "Lexer.h"
#include "Parser.h"
#include "gmem.h"

#include "CException.h"

#include <CoreGraphics/KVCGPDFStream.h>

#include <gtest/gtest.h>
#include <openjpeg.h>
#include <zlib.h>

#include <functional>
#include <memory>

#include <string>
#include <vector>

using kv_test::PDFTestWriter;
using kv_test::TestDocument;

namespace {

// A document whose catalog holds each stream under S0, S1, ...
struct StreamDoc {
    // The callback adds its objects to the writer and appends catalog entries, such as " /S0 5 0
    // R", to the string. The catalog is therefore written last, under the number reserved for it
    // at the start.
    explicit StreamDoc(const std::function<void(PDFTestWriter&, std::string&)>& build)
    {
        PDFTestWriter w;
        const int catalog = w.Reserve();
        const int pages = w.Add("<< /Type /Pages /Kids [] /Count 0 >>");
        std::string extra;
        build(w, extra);
        w.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R " + extra +
                           " >>");
        doc = std::make_unique<TestDocument>(w.Finish(catalog));
    }
    // Gives null when the key is absent or does not hold a stream. The stream belongs to the
    // document, so it must not be released or used after this struct is gone.
    CGPDFStreamRef Stream(const char* key) const
    {
        CGPDFStreamRef s = nullptr;
        CGPDFDictionaryGetStream(doc->Catalog(), key, &s);
        return s;
    }
    std::unique_ptr<TestDocument> doc;
};

// Reads from the current position and does not reset. The int keeps a byte of 255 apart from the
// -1 that marks the end.
std::string read_all(PDFStream* s)
{
    std::string out;
    for (int c; (c = s->getChar()) >= 0;) {
        out.push_back(char(c));
    }
    return out;
}

// The returned text "<null>" tells a refused stream from one that decodes to nothing. The data
// come from a Copy function, so they are released here once their bytes are copied.
std::string copy_data(CGPDFStreamRef s, CGPDFDataFormat* format)
{
    CFDataRef data = CGPDFStreamCopyData(s, format);
    if (data == nullptr) {
        return "<null>";
    }
    std::string out(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                    size_t(CFDataGetLength(data)));
    CFRelease(data);
    return out;
}

std::string ref(int n)
{
    return std::to_string(n) + " 0 R";
}

}  // namespace

TEST(PDFStreamData, EveryFilterDecodes)
{
    std::string data;
    // Since 251 is a prime, the values run through 0 to 250 in a repeating order that does not
    // line up with powers of two.
    for (int i = 0; i < 3000; ++i) {
        data.push_back(char((i * 7) % 251));
    }
    data += std::string(500, 'A');  // runs for the run-length filter
    // Filters are named in the order of decoding, so the writer has to encode from the last name
    // back to the first.
    const std::vector<std::vector<std::string>> chains = {
        {},
        {"FlateDecode"},
        {"ASCIIHexDecode"},
        {"ASCII85Decode"},
        {"RunLengthDecode"},
        {"LZWDecode"},
        {"ASCII85Decode", "FlateDecode"},
        {"ASCIIHexDecode", "RunLengthDecode", "FlateDecode"},
    };
    StreamDoc doc([&](PDFTestWriter& w, std::string& extra) {
        for (size_t i = 0; i < chains.size(); ++i) {
            extra += " /S" + std::to_string(i) + " " + ref(w.AddStream(data, chains[i]));
        }
    });
    ASSERT_TRUE(*doc.doc);
    for (size_t i = 0; i < chains.size(); ++i) {
        SCOPED_TRACE(i);
        // Starts at -1 so that a format left unwritten cannot pass for a valid one.
        CGPDFDataFormat format = -1;
        EXPECT_EQ(copy_data(doc.Stream(("S" + std::to_string(i)).c_str()), &format), data);
        EXPECT_EQ(format, CGPDFDataFormatRaw);
        // The same stream again through the reader, which must agree byte for byte with the
        // platform call above.
        PDFStream stream(doc.Stream(("S" + std::to_string(i)).c_str()));
        stream.reset();
        EXPECT_EQ(read_all(&stream), data);
        stream.reset();  // a second reset reads the same bytes again
        EXPECT_EQ(stream.getChar(), uint8_t(data[0]));
    }
}

TEST(PDFStreamData, ImageFiltersStayEncoded)
{
    const std::string jpeg = kv_test::MakeJPEG(4, 4, 1, [](int x, int, int) {
        return uint8_t(x * 60);
    });
    StreamDoc doc([&](PDFTestWriter& w, std::string& extra) {
        extra += " /J " + ref(w.AddStream(jpeg, {"DCTDecode"}));
        // Flate is taken off and the JPEG data beneath it are left alone, so the result equals
        // that of the plain JPEG stream.
        extra += " /FJ " + ref(w.AddStream(jpeg, {"FlateDecode", "DCTDecode"}));
        // The writer leaves data of filters it does not know as given.
        extra += " /JP " + ref(w.AddStream("jp2 bytes", {"JPXDecode"}));
        // Fax data are decoded by the layer itself: one white row of 16.
        extra += " /CC " + ref(w.AddStream("\xa8", {"CCITTFaxDecode"},
                                           "/DecodeParms << /K 0 /Columns 16 >>"));
        extra += " /Bomb " + ref(w.AddStream("", {}, "", 0));
    });
    ASSERT_TRUE(*doc.doc);
    CGPDFDataFormat format = -1;
    EXPECT_EQ(copy_data(doc.Stream("J"), &format), jpeg);
    EXPECT_EQ(format, CGPDFDataFormatJPEGEncoded);
    EXPECT_EQ(copy_data(doc.Stream("FJ"), &format), jpeg);
    EXPECT_EQ(format, CGPDFDataFormatJPEGEncoded);
    EXPECT_EQ(copy_data(doc.Stream("JP"), &format), "jp2 bytes");
    EXPECT_EQ(format, CGPDFDataFormatJPEG2000);
    // The byte 0xA8 is 101010 with two bits of padding, the code for a white run of 16. White is
    // stored as 1, so the row comes out as two bytes of ones.
    EXPECT_EQ(copy_data(doc.Stream("CC"), &format), "\xff\xff");
    EXPECT_EQ(format, CGPDFDataFormatRaw);
}

TEST(PDFStreamData, InflationIsCapped)
{
    // Zeros beyond the limit compress to well under a megabyte; the layer refuses them.
    const size_t total = kCGPDFStreamMaxDecodedBytes + (size_t(1) << 20);
    std::string compressed;
    {
        z_stream z{};
        deflateInit(&z, 9);
        std::string zeros(1 << 20, '\0');
        std::string out(1 << 16, '\0');
        // One mebibyte of zeros is fed again and again, so the test never holds the full decoded
        // size in memory.
        for (size_t done = 0; done < total; done += zeros.size()) {
            z.next_in = reinterpret_cast<Bytef*>(&zeros[0]);
            z.avail_in = uInt(zeros.size());
            // A full output buffer may mean that more is waiting; only when room is left over has
            // deflate taken all of its input.
            do {
                z.next_out = reinterpret_cast<Bytef*>(&out[0]);
                z.avail_out = uInt(out.size());
                deflate(&z, Z_NO_FLUSH);
                compressed.append(out, 0, out.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
        int rc;
        // Finishing can need several calls too, and is complete only at Z_STREAM_END.
        do {
            z.next_out = reinterpret_cast<Bytef*>(&out[0]);
            z.avail_out = uInt(out.size());
            rc = deflate(&z, Z_FINISH);
            compressed.append(out, 0, out.size() - z.avail_out);
        } while (rc != Z_STREAM_END);
        deflateEnd(&z);
    }
    StreamDoc doc([&](PDFTestWriter& w, std::string& extra) {
        const int n = w.Reserve();
        // Spelled out as text because the bytes are already compressed; AddStream with the filter
        // named would compress them a second time.
        w.Set(n, "<< /Length " + std::to_string(compressed.size()) +
                     " /Filter /FlateDecode >>\nstream\n" + compressed + "\nendstream");
        extra += " /Bomb " + ref(n);
    });
    CGPDFDataFormat format = -1;
    // The whole result is refused: a shortened one would come back as data, not as null.
    EXPECT_EQ(copy_data(doc.Stream("Bomb"), &format), "<null>");
}

TEST(PDFStreamData, ContentsArrayReadsAsOne)
{
    PDFTestWriter w;
    // Pages is reserved as well, since the page names its parent and the parent names the page.
    const int catalog = w.Reserve();
    const int pages = w.Reserve();
    const int a = w.AddStream("0 0 m ");
    const int b = w.AddStream("1 1 l S", {"FlateDecode"});
    const int empty = w.AddStream("");
    // Two members give no bytes: the empty stream and the 7, which is no stream. Neither may end
    // the reading or add a newline of its own.
    const int page = w.Add("<< /Type /Page /Parent " + ref(pages) + " /Contents [" + ref(a) +
                           " " + ref(empty) + " 7 " + ref(b) + "] >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
    w.Set(catalog, "<< /Type /Catalog /Pages " + ref(pages) + " >>");
    TestDocument doc(w.Finish(catalog));
    ASSERT_TRUE(doc);
    PDFStream stream(doc.PageDict(1), "Contents");
    stream.reset();
    EXPECT_EQ(read_all(&stream), "0 0 m \n1 1 l S");  // 6 + 7 bytes, a newline between
    stream.reset();
    EXPECT_EQ(read_all(&stream), "0 0 m \n1 1 l S");
    // Looking at the newline between members does not use it up.
    stream.reset();
    // Uses up "0 0 m ", the six bytes of the first member, which leaves the reader at the joint.
    for (int i = 0; i < 6; ++i) {
        stream.getChar();
    }
    EXPECT_EQ(stream.lookChar(), '\n');
    EXPECT_EQ(stream.lookChar(), '\n');
    EXPECT_EQ(stream.getChar(), '\n');
    EXPECT_EQ(stream.lookChar(), '1');
    EXPECT_EQ(stream.getChar(), '1');
    // A key that is not there makes an empty stream, not an error: the end comes at once and the
    // length is 0.
    PDFStream missing(doc.PageDict(1), "NoSuchKey");
    missing.reset();
    EXPECT_EQ(missing.getChar(), -1);
    EXPECT_EQ(missing.GetLength(), 0);
}

namespace {

struct JPEGCase {
    int components;
    // Passed to the encoder as its choice about the Adobe segment; apart from app14Transform,
    // which puts in a chosen one afterwards.
    bool adobeByEncoder;
    int app14Transform;  // -1: none inserted
    // With 0 the segment comes first; a larger value puts it behind other segments, and then the
    // colours are read differently.
    int app14After;
    uint8_t c, m, y, k;  // CMYK sample, or grey/RGB in c, m, y
    int want[4];         // first pixel after reset(); -1: any value
    int wantSamples[4];  // first pixel after reset(int); -1: any value
    const char* why;
};

}  // namespace

// Each image is one flat colour, so its first pixel stands for the rest. It is decoded twice from
// the same stream: once by reset() into four bytes a pixel for drawing, and once by reset(int)
// into samples.
TEST(PDFStreamJPEG, DecodingByColourModel)
{
    // The formula can be followed in the table: red is what cyan and black leave of 255. Cyan 255
    // gives 0 255 255, and black 128 alone gives 255 - 128 = 127 three times. The fourth byte of
    // the drawing form tells the cases apart: 0 where the APP14 segment comes first with transform
    // 0, and 255 in the others.
    const JPEGCase cases[] = {
        {1, false, -1, 0, 200, 0, 0, 0, {200, 200, 200, 255}, {200, 0, 0, 0}, "grey"},
        {3, false, -1, 0, 250, 10, 10, 0, {250, 10, 10, 255}, {250, 10, 10, 0}, "RGB"},
        // An APP14 segment does not make the samples inverted: 255 0 0 0 is cyan.
        {4, false, 0, 0, 255, 0, 0, 0, {0, 255, 255, 0}, {0, 255, 255, 255},
         "CMYK, APP14 first, transform 0: the stream's formula"},
        {4, false, 0, 0, 0, 0, 0, 128, {127, 127, 127, 0}, {127, 127, 127, 255},
         "cyan 0, black 128 gives 127 in both forms"},
        {4, false, 0, 2, 0, 0, 0, 128, {127, 127, 127, 255}, {127, 127, 127, 255},
         "APP14 after other segments: drawn as opaque RGB; samples by the formula"},
        {4, false, 1, 0, 0, 0, 0, 128, {-1, -1, -1, 255}, {-1, -1, -1, 255},
         "transform 1: drawn as opaque RGB"},
    };
    for (const JPEGCase& c : cases) {
        SCOPED_TRACE(c.why);
        const uint8_t v[4] = {c.c, c.m, c.y, c.k};
        std::string jpeg = kv_test::MakeJPEG(8, 8, c.components,
                                             [&](int, int, int comp) { return v[comp]; },
                                             c.adobeByEncoder);
        if (c.app14Transform >= 0) {
            // Segments already there are stripped first, so that the inserted one alone decides.
            jpeg = kv_test::InsertAdobeSegment(kv_test::StripAdobeSegments(jpeg),
                                               uint8_t(c.app14Transform), c.app14After);
        }
        kv_test::MemoryStream stream(jpeg, CGPDFDataFormatJPEGEncoded);
        stream.reset();
        ASSERT_TRUE(stream.IsImageFormatConverted());
        // Four bytes a pixel for every colour model, grey included: 256 bytes.
        ASSERT_EQ(stream.GetLength(), 8 * 8 * 4);
        const unsigned char* p = stream.GetBytePtr();
        for (int i = 0; i < 4; ++i) {
            if (c.want[i] >= 0) {
                // JPEG is lossy, so even a flat colour may come back off by one.
                EXPECT_NEAR(p[i], c.want[i], 1) << "byte " << i;
            }
        }
        // The argument is 1 in every case, yet the bytes per pixel follow the image: 1 for grey
        // and 4 for RGB and CMYK.
        stream.reset(1);
        ASSERT_TRUE(stream.IsImageFormatConverted());
        const int bpp = c.components == 1 ? 1 : 4;
        EXPECT_EQ(stream.GetBytesPerPixel(), bpp);
        ASSERT_EQ(stream.GetLength(), 8 * 8 * bpp);
        // Taken again, because the pointer from before belongs to the earlier decode.
        p = stream.GetBytePtr();
        for (int i = 0; i < bpp; ++i) {
            if (c.wantSamples[i] >= 0) {
                EXPECT_NEAR(p[i], c.wantSamples[i], 1) << "sample " << i;
            }
        }
    }
}

// The image's Decode array applied to the samples as they are stored, in both forms; in an
// array whose length does not fit the components, each component takes the pair given for it
// and the default without one.
TEST(PDFStreamJPEG, DecodeArraysApplyToTheStoredSamples)
{
    struct Case {
        int components;
        std::vector<int> decode;  // empty: none
        uint8_t c, m, y, k;
        int want[3];              // first pixel's colour, in both forms
        const char* why;
    };
    // The array [1 0] turns a sample v into 255 - v. For the short array the stored 0 255 0 0
    // becomes cyan 255 and magenta 0, while yellow and black keep their 0; the formula then gives
    // 0 255 255. For RGB, 250 10 10 becomes 5 245 245.
    const Case cases[] = {
        {4, {1, 0, 1, 0, 1, 0, 1, 0}, 0, 255, 255, 255, {0, 255, 255},
         "inverted CMYK marked by the array: cyan"},
        {4, {}, 0, 255, 255, 255, {0, 0, 0}, "the same samples without it: black"},
        {4, {1, 0, 1, 0}, 0, 255, 0, 0, {0, 255, 255}, "too short: cyan, magenta inverted"},
        {3, {1, 0, 1, 0, 1, 0}, 250, 10, 10, 0, {5, 245, 245}, "inverted RGB"},
        {3, {1, 0, 1, 0, 1, 0, 0, 1}, 250, 10, 10, 0, {5, 245, 245}, "too long: the first pairs"},
        {1, {1, 0}, 200, 0, 0, 0, {55, 55, 55}, "inverted grey"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const uint8_t v[4] = {c.c, c.m, c.y, c.k};
        const std::string jpeg = kv_test::MakeJPEG(8, 8, c.components,
                                                   [&](int, int, int comp) { return v[comp]; },
                                                   c.components == 4);
        Dict* dict = new Dict();
        // Without values the key is left out altogether, which is a different case from an empty
        // array.
        if (!c.decode.empty()) {
            Object array, n;
            array.initArray(new Array());
            for (int d : c.decode) {
                // One object serves for each number in turn: an integer owns no memory, so nothing
                // needs freeing between the calls.
                array.arrayAdd(n.initInt(d));
            }
            // The dictionary takes the array over, and with it the reference, so the array is not
            // freed here.
            dict->add(copyString("Decode"), &array);
        }
        kv_test::MemoryStream stream(jpeg, CGPDFDataFormatJPEGEncoded, dict);
        stream.reset();
        ASSERT_EQ(stream.GetLength(), 8 * 8 * 4);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(stream.GetBytePtr()[i], c.want[i], 2) << "byte " << i;
        }
        stream.reset(1);
        ASSERT_GT(stream.GetLength(), 0);
        // Grey samples take one byte a pixel, so the bytes after the first belong to other pixels.
        // CMYK is held to three colours as well: its samples come out as RGB with a fourth byte.
        for (int i = 0; i < (c.components == 1 ? 1 : 3); ++i) {
            EXPECT_NEAR(stream.GetBytePtr()[i], c.want[i], 2) << "sample " << i;
        }
    }
}

// The two decoding forms report failure differently: reset() leaves the stream empty, while
// reset(int) throws with code -108. They must agree with each other on each damaged input.
TEST(PDFStreamJPEG, BrokenDataNeverCrashes)
{
    const std::string jpeg = kv_test::MakeJPEG(16, 16, 3, [](int x, int y, int c) {
        return uint8_t(x * 16 + y + c);
    });
    // Every prefix of a real JPEG: an empty stream, or pixels, never a crash or a hang.
    for (size_t n = 0; n < jpeg.size(); n += (n < 700 ? 1 : 37)) {
        SCOPED_TRACE(n);
        kv_test::MemoryStream stream(jpeg.substr(0, n), CGPDFDataFormatJPEGEncoded);
        stream.reset();
        EXPECT_TRUE(stream.GetLength() == 0 || stream.GetLength() == 16 * 16 * 4);
        bool threw = false;
        try {
            stream.reset(3);
        } catch (const CException& e) {
            threw = true;
            EXPECT_EQ(e.GetErrorCode(), -108);
        }
        // An exception and an empty stream go together: no throw without pixels missing, and no
        // missing pixels without a throw.
        EXPECT_EQ(threw, stream.GetLength() == 0);
    }
    // A frame header claiming 65500 x 65500 pixels is refused before memory is taken.
    std::string huge = jpeg;
    // The search starts behind the two-byte start marker and looks for FF C0, the baseline frame
    // header. The bound p + 9 keeps the four bytes written below inside the data.
    for (size_t p = 2; p + 9 < huge.size(); ++p) {
        if (uint8_t(huge[p]) == 0xFF && uint8_t(huge[p + 1]) == 0xC0) {
            // After the marker come two bytes of length and one of precision, so the height is at
            // p + 5 and the width at p + 7. FF DC is 65500; at four bytes a pixel such an image
            // would need about 17 GB.
            huge[p + 5] = char(0xFF), huge[p + 6] = char(0xDC);
            huge[p + 7] = char(0xFF), huge[p + 8] = char(0xDC);
            break;
        }
    }
    kv_test::MemoryStream big(huge, CGPDFDataFormatJPEGEncoded);
    big.reset();
    EXPECT_EQ(big.GetLength(), 0);
    EXPECT_THROW(big.reset(1), CException);
    kv_test::MemoryStream jpx("\0\0\0\x0cjP  ", CGPDFDataFormatJPEG2000);
    jpx.reset();
    EXPECT_EQ(jpx.GetLength(), 0);
}

namespace {

// A JPEG 2000 codestream of width x height grey pixels.
OPJ_SIZE_T jpx_append(void* buffer, OPJ_SIZE_T count, void* user)
{
    // The encoder hands over its output in pieces, with the string as user data. Returning the
    // full count tells the library that everything was taken.
    static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), count);
    return count;
}

// Gives the encoded bytes, or an empty string when a step fails; the caller has to check for that.
std::string make_jpx(int width, int height)
{
    opj_image_cmptparm_t parm = {};
    parm.dx = parm.dy = 1;
    parm.w = OPJ_UINT32(width);
    parm.h = OPJ_UINT32(height);
    parm.prec = 8;
    opj_image_t* image = opj_image_create(1, &parm, OPJ_CLRSPC_GRAY);
    // The extent of the image is separate from the size of its component, and opj_image_create
    // does not fill it in.
    image->x1 = OPJ_UINT32(width);
    image->y1 = OPJ_UINT32(height);
    for (int i = 0; i < width * height; ++i) {
        // The mask keeps the samples within the 8 bits declared above.
        image->comps[0].data[i] = (i * 7) & 255;
    }
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    // Two resolutions mean a single wavelet split.
    parameters.numresolution = 2;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &parameters, image);
    std::string bytes;
    opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
    // No release function is given, because the string is a local of this function and not the
    // stream's to free.
    opj_stream_set_user_data(stream, &bytes, nullptr);
    opj_stream_set_write_function(stream, jpx_append);
    // The order is fixed: start, encode, end. The chain stops at the first failure, and the
    // objects below are destroyed either way.
    const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return ok ? bytes : std::string();
}

}  // namespace

// A raised cancel flag stops the decoder: the image has no pixels, as when its data are broken.
TEST(PDFStreamJPEG, ACancelledDecodeGivesNoPixels)
{
    struct Case {
        const char* what;
        std::string data;
        CGPDFDataFormat format;
    };
    const Case cases[] = {
        {"JPEG", kv_test::MakeJPEG(64, 64, 3, [](int x, int y, int c) {
             return uint8_t(x * 4 + y + c);
         }), CGPDFDataFormatJPEGEncoded},
        {"JPEG 2000", make_jpx(64, 64), CGPDFDataFormatJPEG2000},
    };
    // The decoder is given the address of this byte and not its value, so the byte must outlive
    // each decode. It is volatile because it is read anew while work goes on.
    static volatile uint8_t flag = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.data.empty());
        // First a decode with no flag set, to show that the data are good; otherwise the empty
        // result below could come from bad input.
        kv_test::MemoryStream decoded(c.data, c.format);
        decoded.reset();
        ASSERT_TRUE(decoded.IsImageFormatConverted());
        // Raised before the decode starts, so the outcome does not depend on timing.
        flag = 1;
        kv_cg::PDFStreamSetCancelFlag(&flag);
        kv_test::MemoryStream cancelled(c.data, c.format);
        cancelled.reset();
        // The setting belongs to no single stream. It is taken back before the checks, so that
        // later decodes are not stopped as well.
        kv_cg::PDFStreamSetCancelFlag(nullptr);
        flag = 0;
        EXPECT_FALSE(cancelled.IsImageFormatConverted());
        EXPECT_EQ(cancelled.GetLength(), 0);
    }
}

TEST(PDFStreamJPEG, MutatedDataReplay)
{
    // Damaged JPEG data from fixed seeds, through both decoding forms: pixels or an empty
    // stream (and -108 from reset(int)), never more.
    const std::string progressive = [] {
        std::string j = kv_test::MakeJPEG(24, 24, 4, [](int x, int y, int c) {
            return uint8_t(x * 9 + y * 3 + c * 50);
        }, true);
        return j;
    }();
    // A fixed seed gives the same 300 damaged images on each run, so a failure can be repeated.
    uint32_t state = 4242;
    for (int round = 0; round < 300; ++round) {
        std::string bytes = progressive;
        // The top three bits are a number from 0 to 7, which makes one to eight bytes to
        // overwrite. The state wraps at 32 bits by the rules of unsigned arithmetic.
        const int flips = 1 + int((state = state * 1664525u + 1013904223u) >> 29);
        for (int i = 0; i < flips; ++i) {
            state = state * 1664525u + 1013904223u;
            // The position comes from the upper bits and the new value from the low eight. Some
            // writes may hit the same place twice or leave a byte unchanged.
            bytes[(state >> 8) % bytes.size()] = char(state & 0xff);
        }
        kv_test::MemoryStream stream(bytes, CGPDFDataFormatJPEGEncoded);
        stream.reset();
        EXPECT_TRUE(stream.GetLength() == 0 || stream.IsImageFormatConverted());
        try {
            stream.reset(4);
        } catch (const CException& e) {
            // Not throwing is fine too, as some damage still leaves pixels; if it does throw, no
            // other code is accepted.
            EXPECT_EQ(e.GetErrorCode(), -108);
        }
        // The answer is not checked, since damaged data may give either one; what counts is that
        // the search stays inside the bytes.
        IsYCbCrColor(reinterpret_cast<const uint8_t*>(bytes.data()), long(bytes.size()));
    }
}

TEST(PDFStreamJPEG, SegmentSearchStaysInsideTheData)
{
    const std::string base = kv_test::InsertAdobeSegment(
        kv_test::StripAdobeSegments(kv_test::MakeJPEG(4, 4, 4, [](int, int, int) {
            return uint8_t(0);
        })),
        1, 0);
    // Starts at 99 so that the 0 expected below must have been written by the call.
    unsigned count = 99;
    CFArrayRef pieces = nullptr;
    const auto* bytes = reinterpret_cast<const uint8_t*>(base.data());
    ASSERT_EQ(CopyJPEGSegment(bytes, long(base.size()), 0xFFEE, &count, &pieces), 0);
    EXPECT_EQ(count, 0u);
    // The seven pieces are the marker, the length, the five letters "Adobe", the version, two flag
    // fields and the transform byte. Index 2 is the name, hence its five bytes.
    ASSERT_EQ(CFArrayGetCount(pieces), 7);
    EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(CFArrayGetValueAtIndex(pieces, 2))), 5);
    CFRelease(pieces);
    // The segment was inserted with transform 1, which marks the colours as converted.
    EXPECT_TRUE(IsYCbCrColor(bytes, long(base.size())));
    // Cut anywhere, the search answers without reading beyond the cut (the sanitizer build
    // sees every byte past it).
    for (size_t n = 0; n <= 24; ++n) {
        // A copy of exactly n bytes, so that the block ends where the data are cut and a read past
        // it is noticed.
        std::vector<uint8_t> cut(base.begin(), base.begin() + long(n));
        CFArrayRef p = nullptr;
        const int status = CopyJPEGSegment(cut.data(), long(n), 0xFFEE, &count, &p);
        // The segment is complete from 18 bytes on: 2 for the start marker, then 2 + 2 + 5 + 2 + 2
        // + 2 + 1 = 16 for its seven pieces.
        EXPECT_EQ(status == 0, n >= 18) << n;
        if (p != nullptr) {
            CFRelease(p);
        }
        IsYCbCrColor(cut.data(), long(n));
    }
    int sizes[2] = {4, 4};
    // Two fields of four bytes need 8, and only 7 are given, so the call reports -50.
    EXPECT_EQ(ParseJPEGSegment(bytes, 7, sizes, 2, &pieces), -50);
}

TEST(PDFImageStream, SamplesAtEveryDepth)
{
    struct Case {
        int width, comps, bits;
        std::string data;
        std::vector<int> want;
        const char* why;
    };
    // In the first case a row has 5 * 3 = 15 bits and takes two bytes, the last bit being padding:
    // A5 0F is 10100101 00001111. With 2 bits, 1B is 00 01 10 11. Samples below 8 bits keep their
    // small values and are not spread over 0 to 255.
    const Case cases[] = {
        {5, 3, 1, std::string("\xA5\x0F", 2),
         {1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 1, 1}, "1 bit: whole bytes per row"},
        {4, 1, 2, std::string("\x1B", 1), {0, 1, 2, 3}, "2 bits"},
        {3, 1, 4, std::string("\x12\x30", 2), {1, 2, 3}, "4 bits, unscaled"},
        {2, 2, 8, "abcd", {'a', 'b', 'c', 'd'}, "8 bits"},
        {2, 1, 16, std::string("\x12\x34\xAB\xCD", 4), {0x12, 0xAB}, "16 bits: high byte"},
        {3, 1, 8, "a", {'a', 255, 255}, "past the end reads 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        kv_test::MemoryStream stream(c.data);
        ImageStream image(&stream, c.width, c.comps, c.bits);
        ASSERT_TRUE(image.IsValid());
        image.Reset();
        const unsigned char* line = image.GetLine();
        // The line holds one byte per sample whatever the depth in the data, so its length is
        // width times components.
        std::vector<int> got(line, line + c.width * c.comps);
        EXPECT_EQ(got, c.want);
    }
    kv_test::MemoryStream pixels(std::string("\x01\x02\x03\x04\x05\x06", 6));
    ImageStream image(&pixels, 1, 3, 8);
    image.Reset();
    unsigned char px[3];
    // The width is 1, so one pixel uses up the row, and the next call has to fetch a new line by
    // itself.
    image.GetPixel(px);
    EXPECT_EQ(px[2], 3);
    image.GetPixel(px);  // the next row
    EXPECT_EQ(px[0], 4);
}

TEST(PDFImageStream, RefusesUnusableGeometry)
{
    kv_test::MemoryStream stream("abc");
    // Beside zero, negative and unsupported values, the last two entries have sizes that overflow
    // an int: 2^20 times 2^20 is 2^40, and 0x7fffffff times 3 is about 6.4 billion.
    const int bad[][3] = {{0, 1, 8}, {-4, 1, 8}, {4, 0, 8}, {4, 1, 3}, {4, 1, 32},
                          {1 << 20, 1 << 20, 8}, {0x7fffffff, 3, 8}};
    for (const auto& g : bad) {
        ImageStream image(&stream, g[0], g[1], g[2]);
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(image.GetLine(), nullptr);
        // Filled with 9 so that the 0 checked below must have been written.
        unsigned char px[4] = {9, 9, 9, 9};
        image.SkipLine();
        // GetPixel is called only where the component count lies between 1 and 4, the size of px;
        // one entry has 2^20 components.
        if (g[1] > 0 && g[1] <= 4) {
            image.GetPixel(px);
            EXPECT_EQ(px[0], 0);
        }
    }
}

TEST(PDFInlineImage, JPEGDataBecomePixels)
{
    const std::string jpeg = kv_test::MakeJPEG(2, 2, 3, [](int, int, int c) {
        return uint8_t(c == 0 ? 250 : 5);
    });
    const std::string content = "BI /W 2 /H 2 /BPC 8 /CS /RGB /F /DCT ID\n" + jpeg + "\nEI";
    kv_test::MemoryStream stream(content);
    stream.reset();
    // Reads through the newline after ID, which is byte 39 counted from zero, so that the stream
    // stands at the first JPEG byte. The limit of 40 ends the loop should the newline not be met.
    while (stream.GetPosition() < 40 && stream.getChar() != '\n') {
    }
    Object dict;
    dict.initDict(new Dict());
    // Inline images use the short names, F for the filter key and DCT for its value, so addFilters
    // has to know them.
    dict.dictAdd(copyString("F"), Object().initName("DCT"));
    PDFStream* image = stream.addFilters(&dict);
    ASSERT_NE(image, nullptr);
    image->reset();
    EXPECT_TRUE(image->IsImageFormatConverted());
    ASSERT_EQ(image->GetLength(), 2 * 2 * 4);
    EXPECT_NEAR(image->GetBytePtr()[0], 250, 2);
    // The newline in front of EI has gone with the image data, so the outer stream goes on
    // directly at the operator.
    EXPECT_EQ(stream.getChar(), 'E');
    // The last holder deletes the stream, since decRef only counts.
    if (image->decRef() == 0) {
        delete image;
    }
    dict.free();
}

TEST(PDFStreamData, PredictorsOnStreams)
{
    // Two rows of three bytes with the PNG Sub and Up predictors.
    const std::string encoded("\x01\x01\x01\x01\x02\x03\x03\x03", 8);
    StreamDoc doc([&](PDFTestWriter& w, std::string& extra) {
        const int n = w.Reserve();
        const std::string data = kv_test::FlateEncode(encoded);
        w.Set(n, "<< /Length " + std::to_string(data.size()) +
                     " /Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 3 >> >>\n"
                     "stream\n" + data + "\nendstream");
        extra += " /P " + ref(n);
    });
    CGPDFDataFormat format = -1;
    // The first byte of each row picks its predictor. Row one has 1, which adds the left
    // neighbour: 1 1 1 becomes 1 2 3. Row two has 2, which adds the byte above: 3 3 3 becomes 4 5
    // 6.
    EXPECT_EQ(copy_data(doc.Stream("P"), &format), std::string("\x01\x02\x03\x04\x05\x06", 6));
}

TEST(PDFInlineImage, OwnStreamDecodedThroughItsFilters)
{
    struct Case {
        std::string dict;  // the inline dictionary as content text
        std::string data;  // as it stands in the content stream
        std::string want;  // decoded
        const char* why;
    };
    const std::string pixels = "\x01\x02\x03\x04\x05\x06";
    // Without a filter the length comes from the geometry: 3 * 2 samples of 8 bits are 6 bytes.
    // The predictor rows carry the tags 0 and 2: 1 2 3 stands as it is, and 3 3 3 added to it
    // gives 4 5 6. That string is built with its size because it begins with a NUL.
    const Case cases[] = {
        {"/W 3 /H 2 /BPC 8 /CS /G", pixels, pixels, "raw, length from the geometry"},
        {"/W 3 /H 2 /BPC 8 /CS /G /F /AHx", kv_test::AsciiHexEncode(pixels), pixels, "hex"},
        {"/W 3 /H 2 /BPC 8 /CS /G /F [/A85 /Fl]",
         kv_test::Ascii85Encode(kv_test::FlateEncode(pixels)), pixels, "a filter chain"},
        {"/W 3 /H 2 /BPC 8 /CS /G /F /RL", kv_test::RunLengthEncode(pixels), pixels,
         "run length"},
        {"/W 3 /H 2 /BPC 8 /CS /G /F /Fl /DP << /Predictor 12 /Columns 3 >>",
         kv_test::FlateEncode(std::string("\x00\x01\x02\x03\x02\x03\x03\x03", 8)),
         pixels, "PNG predictors through decode parameters"},
        {"/W 6 /H 1 /BPC 8 /CS /G /F /RL /L " +
             std::to_string(kv_test::RunLengthEncode("a EI b").size()),
         kv_test::RunLengthEncode("a EI b"), "a EI b",
         "L gives the length: an EI inside the data does not end them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string content = "q BI " + c.dict + " ID " + c.data + "\nEI Q";
        kv_test::MemoryStream* stream = new kv_test::MemoryStream(content);
        // The parser takes over the lexer, but the stream stays with the test, which also reads
        // from it directly further down.
        Parser* parser = new Parser(new Lexer(stream));
        Object dict;
        dict.initDict(new Dict());
        // What the interpreter's BI does: names and values up to ID.
        Object obj;
        parser->getObj(&obj);  // q
        obj.free();
        parser->getObj(&obj);  // BI
        obj.free();
        for (;;) {
            parser->getObj(&obj);
            // The end of the data stops the loop too, so a missing ID cannot keep it running.
            if (obj.isCmd("ID") || obj.isEOF()) {
                obj.free();
                break;
            }
            ASSERT_TRUE(obj.isName());
            // Copied before the free, because the name belongs to obj. The dictionary then owns
            // the copy.
            char* key = copyString(obj.getName());
            obj.free();
            Object value;
            parser->getObj(&value);
            dict.dictAdd(key, &value);
        }
        PDFStream* image = stream->addFilters(&dict);
        ASSERT_NE(image, nullptr);
        // The second pass must find the same data, although the outer stream has moved on during
        // the first.
        for (int pass = 0; pass < 2; ++pass) {
            image->reset();
            EXPECT_EQ(read_all(image), c.want);
        }
        if (image->decRef() == 0) {
            delete image;
        }
        dict.free();
        // Slides a window of two bytes along until it holds E and I, with a as the byte before b.
        // A negative b is the end of the data.
        int a = 0, b = stream->getChar();
        while (b >= 0 && !(a == 'E' && b == 'I')) {
            a = b;
            b = stream->getChar();
        }
        parser->getObj(&obj);
        // The parser goes on from where the direct reads left the stream, so the first object
        // after EI is Q.
        EXPECT_TRUE(obj.isCmd("Q"));
        obj.free();
        // The parser goes first, since its lexer still refers to the stream.
        delete parser;
        delete stream;
    }
}

namespace {

// head, then `repeats` MiB of spaces, then tail, as one zlib stream made of independent
// pieces: the compressor's dictionary is reset after each, so one compressed mebibyte stands
// for all of them and the trailer's checksum is combined.
std::string inflating_data(const std::string& head, int repeats, const std::string& tail)
{
    // Compresses one piece in a single deflate call. The output has 4096 bytes more than the
    // input, which leaves room for data that do not shrink and for the flush marks.
    auto piece = [](z_stream* z, const std::string& in, int flush) {
        std::string out(in.size() + 4096, '\0');
        z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z->avail_in = uInt(in.size());
        z->next_out = reinterpret_cast<Bytef*>(&out[0]);
        z->avail_out = uInt(out.size());
        deflate(z, flush);
        out.resize(out.size() - z->avail_out);
        return out;
    };
    const std::string spaces(1 << 20, ' ');
    z_stream z{};
    deflateInit(&z, 9);
    // A full flush ends on a byte boundary and drops the history, so no later piece refers back
    // into an earlier one. This is what allows the middle to be repeated as plain bytes.
    std::string data = piece(&z, head, Z_FULL_FLUSH);
    const std::string middle = piece(&z, spaces, Z_FULL_FLUSH);
    for (int i = 0; i < repeats; ++i) {
        data += middle;
    }
    std::string end = piece(&z, tail, Z_FINISH);
    deflateEnd(&z);
    uLong sum = adler32(adler32(1, reinterpret_cast<const Bytef*>(head.data()), uInt(head.size())),
                        nullptr, 0);
    const uLong one = adler32(1, reinterpret_cast<const Bytef*>(spaces.data()), uInt(spaces.size()));
    for (int i = 0; i < repeats; ++i) {
        // Works from two sums and a length, so the repeated spaces are not gone through again.
        sum = adler32_combine(sum, one, z_off_t(spaces.size()));
    }
    sum = adler32_combine(sum, adler32(1, reinterpret_cast<const Bytef*>(tail.data()),
                                       uInt(tail.size())),
                          z_off_t(tail.size()));
    // The zlib format ends with four checksum bytes, high byte first. They replace those deflate
    // wrote, which counted the middle piece once.
    for (int i = 0; i < 4; ++i) {
        end[end.size() - 4 + size_t(i)] = char((sum >> (24 - 8 * i)) & 0xFF);
    }
    return data + end;
}

}  // namespace

TEST(PDFStreamData, DataBeyondTheCapFlowThroughTheWindow)
{
    // 300 MiB of decoded content from about 300 KB: a lone Flate filter flows through whole;
    // a chain the reader cannot take piecewise is cut at the cap, and the cut is counted.
    const std::string head = "0 0 1 rg 100 100 400 400 re f\n";
    const std::string tail = "\n1 0 0 rg 200 200 50 50 re f\n";
    const std::string flate = inflating_data(head, 300, tail);
    StreamDoc doc([&](PDFTestWriter& w, std::string& extra) {
        const int a = w.Reserve();
        w.Set(a, "<< /Length " + std::to_string(flate.size()) +
                     " /Filter /FlateDecode >>\nstream\n" + flate + "\nendstream");
        // The data, compressed once already, are compressed again, so this stream needs two Flate
        // passes to give the same content.
        const std::string twice = kv_test::FlateEncode(flate);
        const int b = w.Reserve();
        w.Set(b, "<< /Length " + std::to_string(twice.size()) +
                     " /Filter [/FlateDecode /FlateDecode] >>\nstream\n" + twice + "\nendstream");
        extra += " /Flate " + ref(a) + " /Twice " + ref(b);
    });
    ASSERT_TRUE(*doc.doc);
    struct Case {
        const char* key;
        size_t want;
        bool cut;
    };
    // The head has 30 bytes and the tail 29, so the total is 314572800 + 59 = 314572859.
    const size_t whole = head.size() + (size_t(300) << 20) + tail.size();
    for (const Case& c : {Case{"Flate", whole, false},
                          Case{"Twice", kCGPDFStreamMaxDecodedBytes, true}}) {
        SCOPED_TRACE(c.key);
        // The counter is shared by all streams, so the test compares it with its value from
        // before.
        const unsigned long cutBefore = PDFStream::TruncatedCount();
        PDFStream stream(doc.Stream(c.key));
        stream.reset();
        std::string first(head.size(), '\0'), last;
        ASSERT_EQ(stream.ReadBytes(reinterpret_cast<unsigned char*>(&first[0]),
                                   long(first.size())),
                  long(head.size()));
        EXPECT_EQ(first, head);
        size_t total = head.size();
        std::vector<unsigned char> piece(1 << 20);
        for (long got; (got = stream.ReadBytes(piece.data(), long(piece.size()))) > 0;) {
            total += size_t(got);
            // GetLength tells what the window holds, not the length of the whole stream, and stays
            // bounded however much has been read.
            EXPECT_LE(stream.GetLength(), PDFStream::kWindowBytes);
            // Only the latest piece is kept. After the head, 300 full pieces of one mebibyte leave
            // exactly the 29 bytes of the tail for the last read.
            last.assign(reinterpret_cast<const char*>(piece.data()), size_t(got));
        }
        EXPECT_EQ(total, c.want);
        EXPECT_EQ(PDFStream::TruncatedCount() - cutBefore, c.cut ? 1u : 0u);
        if (!c.cut) {
            ASSERT_GE(last.size(), tail.size());
            EXPECT_EQ(last.substr(last.size() - tail.size()), tail);
        }
        // A second reset reads the data again from their start.
        stream.reset();
        EXPECT_EQ(stream.getChar(), '0');
    }
}

TEST(PDFStreamData, PiecewisePredictorsMatchTheWholeDecode)
{
    // Rows of every PNG filter type (and one unknown), 3 bytes a pixel, more than the window
    // holds, with a last row cut short: the reader gives what the whole decode gives, through
    // the window.
    const int columns = 700, rows = 2300;
    std::string encoded;
    for (int r = 0; r < rows; ++r) {
        // The tags run from 0 to 5: five PNG filter types, with 5 as the unknown one. The last
        // row, number 2299, has tag 1.
        encoded.push_back(char(r % 6));
        for (int i = 0; i < columns * 3; ++i) {
            encoded.push_back(char((i * 31 + r * 17 + (i * i) % 13) & 0xFF));
        }
    }
    // A row is 1 + 700 * 3 = 2101 bytes, so the last keeps its tag and 1100 bytes of data.
    encoded.resize(encoded.size() - 1000);
    const std::string data = kv_test::FlateEncode(encoded);
    StreamDoc doc([&](PDFTestWriter& w, std::string& extra) {
        const int n = w.Reserve();
        w.Set(n, "<< /Length " + std::to_string(data.size()) +
                     " /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 /Columns " +
                     std::to_string(columns) + " >> >>\nstream\n" + data + "\nendstream");
        extra += " /P " + ref(n);
    });
    CGPDFDataFormat format = -1;
    const std::string want = copy_data(doc.Stream("P"), &format);
    // The short last row still counts in full: 2300 * 2100 = 4830000 bytes.
    ASSERT_EQ(want.size(), size_t(rows) * columns * 3);
    PDFStream stream(doc.Stream("P"));
    stream.reset();
    std::string got;
    // 65536 is no multiple of the 2100 bytes in a row, so reads end in the middle of rows and the
    // next one has to go on from there.
    std::vector<unsigned char> piece(1 << 16);
    for (long n; (n = stream.ReadBytes(piece.data(), long(piece.size()))) > 0;) {
        got.append(reinterpret_cast<const char*>(piece.data()), size_t(n));
        EXPECT_LE(stream.GetLength(), PDFStream::kWindowBytes);
    }
    ASSERT_EQ(got.size(), want.size());
    // Compared as a plain truth value, so a failure does not print two strings of several
    // megabytes.
    EXPECT_TRUE(got == want);
}

TEST(PDFStreamJPEG, LargeImagesDecodeRowByRowThroughTheWindow)
{
    // Black (or red) above the middle, white (or blue) below: a grey JPEG of 67 million
    // samples, beyond what a whole decode may hold, and a colour one larger than the window.
    struct Case {
        int width, height, components;
        bool samples;  // reset(int): plain samples; else drawing pixels
        int bytesPerPixel;
        uint8_t top[3], bottom[3];
    };
    // The grey image has 8200 * 8200 = 67240000 samples of one byte. The colour image takes 1500 *
    // 1200 * 4 = 7200000 bytes as drawing pixels.
    const Case cases[] = {
        {8200, 8200, 1, true, 1, {0, 0, 0}, {255, 255, 255}},
        {1500, 1200, 3, false, 4, {255, 0, 0}, {0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string jpeg = kv_test::MakeJPEG(c.width, c.height, c.components,
                                                   [&](int, int y, int k) {
                                                       return y < c.height / 2 ? c.top[k]
                                                                               : c.bottom[k];
                                                   });
        StreamDoc doc([&](PDFTestWriter& w, std::string& extra) {
            extra += " /J " + ref(w.AddStream(jpeg, {"DCTDecode"}));
        });
        PDFStream stream(doc.Stream("J"));
        if (c.samples) {
            stream.reset(c.components);
        } else {
            stream.reset();
        }
        const size_t rowBytes = size_t(c.width) * size_t(c.bytesPerPixel);
        // Room for 64 rows at a time, far less than either image.
        std::vector<unsigned char> piece(rowBytes * 64);
        size_t total = 0;
        std::vector<unsigned char> first, last;
        for (long got; (got = stream.ReadBytes(piece.data(), long(piece.size()))) > 0;) {
            if (first.empty()) {
                first.assign(piece.begin(), piece.begin() + long(c.bytesPerPixel));
            }
            // Overwritten by each read, so after the loop it holds the last pixel of the image.
            // This relies on reads that end at a pixel boundary.
            last.assign(piece.begin() + got - c.bytesPerPixel, piece.begin() + got);
            total += size_t(got);
            EXPECT_LE(stream.GetLength(), PDFStream::kWindowBytes);
        }
        ASSERT_EQ(total, rowBytes * size_t(c.height));
        // At most three bytes are compared: the fourth of a drawing pixel is no colour, and the
        // tables have three entries.
        for (int k = 0; k < std::min(c.bytesPerPixel, 3); ++k) {
            // The tolerance of 8 allows for JPEG loss and for the change of colour model.
            EXPECT_NEAR(first[size_t(k)], c.top[k], 8) << k;
            EXPECT_NEAR(last[size_t(k)], c.bottom[k], 8) << k;
        }
        // A second reset decodes the rows again from the top.
        stream.reset();
        // This reset takes no argument, so the grey image is now decoded for drawing as well; the
        // first byte of a pixel is the grey value in both forms.
        EXPECT_NEAR(stream.getChar(), c.top[0], 8);
    }
}
