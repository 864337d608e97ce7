// Fax-coded stream data: images coded by another program's encoder (Ghostscript's, see
// fixtures/make-fax-coded.py) under every kind of coding and parameter decode to exactly the
// bitmap they were made from; the checkerboard of a real document's inline stencil decodes;
// hostile and damaged data end cleanly with the rows that could be read.
#include "PDFTestDocument.h"

#include <CoreGraphics/KVCGPDFStream.h>

#include <gtest/gtest.h>

#include <string>

using kv_test::PDFTestWriter;
using kv_test::TestDocument;

namespace {

std::string copy_data(CGPDFStreamRef s, CGPDFDataFormat* format = nullptr)
{
    CFDataRef data = s != nullptr ? CGPDFStreamCopyData(s, format) : nullptr;
    if (data == nullptr) {
        return "<null>";
    }
    std::string out(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                    size_t(CFDataGetLength(data)));
    CFRelease(data);
    return out;
}

TestDocument fixture()
{
    return TestDocument(kv_test::ReadFile(KV_SOURCE_DIR "/tests/PDF/fixtures/fax-coded.pdf"));
}

// The fixture's 37 x 30 bitmap: 5 bytes a row.
constexpr size_t kRowBytes = 5, kRows = 30;

std::string row_of(const std::string& rows, size_t n)
{
    return rows.substr(n * kRowBytes, kRowBytes);
}

CGPDFStreamRef edge(const TestDocument& doc, const char* key)
{
    CGPDFDictionaryRef cases = nullptr;
    CGPDFStreamRef s = nullptr;
    if (CGPDFDictionaryGetDictionary(doc.Catalog(), "Edge", &cases)) {
        CGPDFDictionaryGetStream(cases, key, &s);
    }
    return s;
}

// A one-stream document whose catalog holds the stream under /S.
std::string one_stream(const std::string& data, const std::string& parms)
{
    PDFTestWriter w;
    const int catalog = w.Reserve();
    const int pages = w.Add("<< /Type /Pages /Kids [] /Count 0 >>");
    const int s = w.AddStream(data, {"CCITTFaxDecode"}, "/DecodeParms << " + parms + " >>");
    w.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R /S " +
                       std::to_string(s) + " 0 R >>");
    return w.Finish(catalog);
}

std::string decode(const std::string& data, const std::string& parms)
{
    TestDocument doc(one_stream(data, parms));
    CGPDFStreamRef s = nullptr;
    CGPDFDictionaryGetStream(doc.Catalog(), "S", &s);
    return copy_data(s);
}

}  // namespace

TEST(FaxData, EveryCodingDecodesToTheBitmapItWasMadeFrom)
{
    const TestDocument doc = fixture();
    ASSERT_TRUE(doc);
    CGPDFArrayRef fax = nullptr, plain = nullptr;
    ASSERT_TRUE(CGPDFDictionaryGetArray(doc.Catalog(), "Fax", &fax));
    ASSERT_TRUE(CGPDFDictionaryGetArray(doc.Catalog(), "Plain", &plain));
    ASSERT_EQ(CGPDFArrayGetCount(fax), CGPDFArrayGetCount(plain));
    ASSERT_GE(CGPDFArrayGetCount(fax), 14u);
    for (size_t i = 0; i < CGPDFArrayGetCount(fax); ++i) {
        CGPDFStreamRef coded = nullptr, bitmap = nullptr;
        ASSERT_TRUE(CGPDFArrayGetStream(fax, i, &coded));
        ASSERT_TRUE(CGPDFArrayGetStream(plain, i, &bitmap));
        CGPDFDictionaryRef dict = CGPDFStreamGetDictionary(coded);
        CGPDFDictionaryRef parms = nullptr;
        CGPDFInteger k = 0, columns = 0;
        ASSERT_TRUE(CGPDFDictionaryGetDictionary(dict, "DecodeParms", &parms));
        CGPDFDictionaryGetInteger(parms, "K", &k);
        CGPDFDictionaryGetInteger(parms, "Columns", &columns);
        SCOPED_TRACE("case " + std::to_string(i) + ": K " + std::to_string(k) + ", " +
                     std::to_string(columns) + " columns");
        CGPDFDataFormat format = -1;
        const std::string want = copy_data(bitmap);
        ASSERT_NE(want, "<null>");
        EXPECT_EQ(copy_data(coded, &format), want);
        EXPECT_EQ(format, CGPDFDataFormatRaw);
    }
}

// The 16 x 16 checkerboard stencil of a document written by Ghostscript's PDF writer: its 104
// bytes of two-dimensional coding, one pixel a check.
TEST(FaxData, ARealDocumentsCheckerboardDecodes)
{
    const std::string bytes(
        "\x23\xa2\x3a\x23\xa2\x3a\x23\xa2\x3a\x04\x12\xa4\x92\x49\x24\x92\x49\x5a\x49\x24\x92"
        "\x49\x25\x49\x24\x92\x49\x24\x92\xb4\x92\x49\x24\x92\x4a\x92\x49\x24\x92\x49\x25\x69"
        "\x24\x92\x49\x24\x95\x24\x92\x49\x24\x92\x4a\xd2\x49\x24\x92\x49\x2a\x49\x24\x92\x49"
        "\x24\x95\xa4\x92\x49\x24\x92\x54\x92\x49\x24\x92\x49\x2b\x49\x24\x92\x49\x24\xa9\x24"
        "\x92\x49\x24\x92\x56\x92\x49\x24\x92\x49\x52\x49\x24\x92\x49\x24\xa0\x02\x00\x20",
        104);
    ASSERT_EQ(bytes.size(), 104u);
    std::string want;
    for (int row = 0; row < 16; ++row) {
        want += row % 2 == 0 ? "\xaa\xaa" : "\x55\x55";
    }
    EXPECT_EQ(decode(bytes, "/K -1 /Columns 16"), want);
    // BlackIs1 turns every sample over.
    std::string inverted = want;
    for (char& c : inverted) {
        c = char(~c);
    }
    EXPECT_EQ(decode(bytes, "/K -1 /Columns 16 /BlackIs1 true"), inverted);
    // Rows bounds what is read.
    EXPECT_EQ(decode(bytes, "/K -1 /Columns 16 /Rows 3"), want.substr(0, 6));
}

// Data that end early or break in the middle keep the rows read before the break; tolerated
// damage reads on from the next end-of-line code.
TEST(FaxData, ShortAndDamagedDataKeepTheRowsTheyHold)
{
    const TestDocument doc = fixture();
    ASSERT_TRUE(doc);
    CGPDFArrayRef plain = nullptr;
    CGPDFStreamRef first = nullptr;
    ASSERT_TRUE(CGPDFDictionaryGetArray(doc.Catalog(), "Plain", &plain));
    ASSERT_TRUE(CGPDFArrayGetStream(plain, 0, &first));
    const std::string bitmap = copy_data(first);
    ASSERT_EQ(bitmap.size(), kRows * kRowBytes);

    EXPECT_EQ(copy_data(edge(doc, "Rows5")), bitmap.substr(0, 5 * kRowBytes));

    // Half the bytes: some rows, each whole row as made; the last may be cut.
    const std::string truncated = copy_data(edge(doc, "Truncated"));
    ASSERT_NE(truncated, "<null>");
    ASSERT_EQ(truncated.size() % kRowBytes, 0u);
    const size_t got = truncated.size() / kRowBytes;
    EXPECT_GT(got, 3u);
    EXPECT_LT(got, kRows);
    for (size_t r = 0; r + 1 < got; ++r) {
        EXPECT_EQ(row_of(truncated, r), row_of(bitmap, r)) << "row " << r;
    }

    // The broken byte stops a reader that tolerates no damage inside the image...
    const std::string strict = copy_data(edge(doc, "Damaged0"));
    ASSERT_NE(strict, "<null>");
    const size_t before = strict.size() / kRowBytes;
    EXPECT_GT(before, 3u);
    EXPECT_LT(before, kRows);
    for (size_t r = 0; r + 1 < before; ++r) {
        EXPECT_EQ(row_of(strict, r), row_of(bitmap, r)) << "row " << r;
    }
    // ... and one that tolerates it reads on behind the damage: the rows after it are the
    // bitmap's last rows (the broken byte takes an end-of-line code, so one row is lost).
    const std::string tolerant = copy_data(edge(doc, "Damaged4"));
    ASSERT_NE(tolerant, "<null>");
    const size_t rows = tolerant.size() / kRowBytes;
    EXPECT_GE(rows, kRows - 2);
    EXPECT_LE(rows, kRows);
    for (size_t r = 0; r + 1 < before; ++r) {
        EXPECT_EQ(row_of(tolerant, r), row_of(bitmap, r)) << "row " << r;
    }
    ASSERT_LT(before + 2, rows);
    for (size_t r = before + 2; r < rows; ++r) {
        EXPECT_EQ(row_of(tolerant, r), row_of(bitmap, r + kRows - rows)) << "row " << r;
    }
}

// Parameters that cannot be honoured refuse the data; rows without end are refused at the
// layer's size limit instead of taking the memory; garbage gives rows or nothing, never more
// rows than asked for.
TEST(FaxData, HostileParametersAndDataEndCleanly)
{
    const std::string white = std::string("\xa8", 1);  // one white row of 16: 101010
    EXPECT_EQ(decode(white, "/K 0 /Columns 16"), "\xff\xff");
    struct Case {
        const char* parms;
        const char* why;
    };
    const Case refused[] = {
        {"/K 0 /Columns 0", "no columns"},
        {"/K 0 /Columns -16", "negative columns"},
        {"/K 0 /Columns 4000000", "a row wider than the decoder takes"},
        {"/K 0 /Columns 99999999999", "a width beyond 32 bits"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(decode(white, c.parms), "<null>");
    }
    // Every one bit is a whole white row of two-dimensional coding: 64 KiB of them would make
    // 512 Ki rows of 128 KiB.
    EXPECT_EQ(decode(std::string(65536, '\xff'), "/K -1 /Columns 1048576"), "<null>");

    std::string noise;
    uint32_t seed = 12345;
    for (int i = 0; i < 4096; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise.push_back(char(seed >> 24));
    }
    for (const char* parms : {"/K -1 /Columns 64 /Rows 40", "/K 0 /Columns 64 /Rows 40",
                              "/K 3 /Columns 64 /Rows 40 /EndOfLine true "
                              "/DamagedRowsBeforeError 100",
                              "/K -1 /Columns 64 /Rows 40 /EncodedByteAlign true"}) {
        SCOPED_TRACE(parms);
        const std::string rows = decode(noise, parms);
        if (rows != "<null>") {
            EXPECT_EQ(rows.size() % 8, 0u);
            EXPECT_LE(rows.size(), 40u * 8);
        }
    }
}

// A raised cancel flag ends the decode with no data: 64 KiB of white rows (half a million rows)
// decode whole without it.
TEST(FaxData, ACancelledDecodeGivesNothing)
{
    const std::string rows(65536, '\xff');
    EXPECT_EQ(decode(rows, "/K -1 /Columns 16").size(), 65536u * 8 * 2);
    static volatile uint8_t flag = 1;
    kv_cg::PDFStreamSetCancelFlag(&flag);
    const std::string cancelled = decode(rows, "/K -1 /Columns 16");
    kv_cg::PDFStreamSetCancelFlag(nullptr);
    EXPECT_EQ(cancelled, "<null>");
}
