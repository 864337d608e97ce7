// JBIG2 stream data in PDF's embedded form: scans coded as one generic region and pages of
// symbols placed by a text region, the symbols in the shared /JBIG2Globals stream or in the
// image's own, decode to exactly the bitmap they were made from; damaged, hostile and cancelled
// data give no data (one WARNING line for a stream), never a crash or a long wait.
#include "PDFTestDocument.h"
#include "PDFTestJBIG2.h"

#include <CoreGraphics/KVCGPDFStream.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using kv_test::JBIG2Bitmap;
using kv_test::JBIG2Segment;
using kv_test::PDFTestWriter;
using kv_test::TestDocument;

namespace {

std::string copy_data(CGPDFStreamRef s)
{
    CFDataRef data = s != nullptr ? CGPDFStreamCopyData(s, nullptr) : nullptr;
    if (data == nullptr) {
        return "<null>";
    }
    std::string out(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                    size_t(CFDataGetLength(data)));
    CFRelease(data);
    return out;
}

std::string text_page(uint32_t first, const std::vector<uint32_t>& dictionaries)
{
    return JBIG2Segment(first, 48, {}, 1, kv_test::JBIG2PageInformation(48, 26)) +
           JBIG2Segment(first + 1, 6, dictionaries, 1,
                        kv_test::JBIG2TextRegion(48, 26, kv_test::JBIG2SampleSymbols(), kv_test::JBIG2SamplePlacements()));
}

// A document whose catalog holds the image under /S; globals, when not empty, are its
// /JBIG2Globals stream.
std::string one_image(const std::string& data, const std::vector<std::string>& filters,
                      const std::string& globals = "",
                      const std::vector<std::string>& globalFilters = {})
{
    PDFTestWriter w;
    const int catalog = w.Reserve();
    const int pages = w.Add("<< /Type /Pages /Kids [] /Count 0 >>");
    std::string parms;
    if (!globals.empty()) {
        const int g = w.AddStream(globals, globalFilters);
        parms = "<< /JBIG2Globals " + std::to_string(g) + " 0 R >>";
        if (filters.size() > 1) {
            parms = "[null " + parms + "]";
        }
        parms = "/DecodeParms " + parms;
    }
    const int s = w.AddStream(data, filters, "/Type /XObject /Subtype /Image " + parms);
    w.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R /S " +
                       std::to_string(s) + " 0 R >>");
    return w.Finish(catalog);
}

std::string decode(const std::string& pdf)
{
    TestDocument doc(pdf);
    CGPDFStreamRef s = nullptr;
    CGPDFDictionaryGetStream(doc.Catalog(), "S", &s);
    return copy_data(s);
}

}  // namespace

TEST(JBIG2Data, EveryFormDecodesToTheBitmapItWasMadeFrom)
{
    const JBIG2Bitmap page = kv_test::JBIG2SampleScan(67, 41);
    const std::string generic = kv_test::JBIG2GenericPage(page);
    const std::string dictionary = JBIG2Segment(0, 0, {}, 0, kv_test::JBIG2SymbolDictionary(kv_test::JBIG2SampleSymbols()));
    // Two regions apart on a page that is white elsewhere.
    JBIG2Bitmap left = kv_test::JBIG2SampleScan(20, 12), right = kv_test::JBIG2SampleScan(9, 30), parts(40, 33);
    parts.Draw(left, 0, 3);
    parts.Draw(right, 31, 0);
    const std::string regions =
        JBIG2Segment(0, 48, {}, 1, kv_test::JBIG2PageInformation(40, 33)) +
        JBIG2Segment(1, 38, {}, 1, kv_test::JBIG2GenericRegion(left, 0, 3)) +
        JBIG2Segment(2, 38, {}, 1, kv_test::JBIG2GenericRegion(right, 31, 0));
    // A page of unknown height, striped as scanners write it: its end-of-stripe segment says
    // where it ends.
    std::string striped = kv_test::JBIG2PageInformation(67, 41);
    striped.replace(4, 4, "\xff\xff\xff\xff");
    striped.replace(17, 2, "\x80\x29");  // striped, at most 41 rows a stripe
    const std::string unknownHeight =
        JBIG2Segment(0, 48, {}, 1, striped) +
        JBIG2Segment(1, 38, {}, 1, kv_test::JBIG2GenericRegion(page, 0, 0)) +
        JBIG2Segment(2, 50, {}, 1, std::string("\0\0\0\x28", 4));
    struct Case {
        const char* what;
        std::string pdf;
        const JBIG2Bitmap& want;
    };
    const JBIG2Bitmap text = kv_test::JBIG2SamplePage();
    const Case cases[] = {
        {"one generic region", one_image(generic, {"JBIG2Decode"}), page},
        {"with its end-of-page segment",
         one_image(generic + JBIG2Segment(2, 49, {}, 1, ""), {"JBIG2Decode"}), page},
        {"after Flate", one_image(generic, {"FlateDecode", "JBIG2Decode"}), page},
        {"a striped page of unknown height", one_image(unknownHeight, {"JBIG2Decode"}), page},
        {"two regions on a white page", one_image(regions, {"JBIG2Decode"}), parts},
        {"symbols in the globals", one_image(text_page(1, {0}), {"JBIG2Decode"}, dictionary),
         text},
        {"Flate-coded globals",
         one_image(text_page(1, {0}), {"JBIG2Decode"}, dictionary, {"FlateDecode"}), text},
        {"symbols in the image's own stream",
         one_image(JBIG2Segment(0, 0, {}, 1, kv_test::JBIG2SymbolDictionary(kv_test::JBIG2SampleSymbols())) +
                       text_page(1, {0}),
                   {"JBIG2Decode"}),
         text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        const std::string got = decode(c.pdf);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const std::string want = c.want.PDFRows();
        ASSERT_EQ(got.size(), want.size());
        // Bits past a row's last pixel carry nothing.
        const int rowBytes = (c.want.width + 7) / 8;
        const uint8_t pad = uint8_t(0xFF >> (c.want.width % 8 == 0 ? 8 : c.want.width % 8));
        int wrong = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const uint8_t mask = (int(i % size_t(rowBytes)) == rowBytes - 1) ? uint8_t(~pad) : 0xFF;
            if (((uint8_t(got[i]) ^ uint8_t(want[i])) & mask) != 0 && wrong++ < 5) {
                ADD_FAILURE() << "byte " << i << " (row " << i / size_t(rowBytes) << ")";
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// What the decoder refuses leaves the image out, with one WARNING line for the stream however
// often it is read; declared sizes beyond the layer's memory limit are refused before they are
// drawn, quickly.
TEST(JBIG2Data, DamagedAndHostileDataGiveNoImage)
{
    const std::string generic = kv_test::JBIG2GenericPage(kv_test::JBIG2SampleScan(67, 41));
    std::string huge = JBIG2Segment(0, 48, {}, 1, kv_test::JBIG2PageInformation(60000, 60000));
    std::string noise;
    uint32_t seed = 7;
    for (int i = 0; i < 4096; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise.push_back(char(seed >> 24));
    }
    struct Case {
        const char* what;
        std::string pdf;
    };
    const Case cases[] = {
        {"no data", one_image("", {"JBIG2Decode"})},
        {"noise", one_image(noise, {"JBIG2Decode"})},
        {"a page larger than the memory limit", one_image(huge, {"JBIG2Decode"})},
        {"a region larger than the memory limit",
         one_image(huge + JBIG2Segment(1, 38, {}, 1,
                                       kv_test::JBIG2GenericRegion(JBIG2Bitmap(8, 8), 0, 0)
                                           .replace(0, 8, std::string("\0\0\xea\x60\0\0\xea\x60", 8))),
                   {"JBIG2Decode"})},
        {"a page information segment cut short", one_image(generic.substr(0, 20), {"JBIG2Decode"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDocument doc(c.pdf);
        CGPDFStreamRef s = nullptr;
        ASSERT_TRUE(CGPDFDictionaryGetStream(doc.Catalog(), "S", &s));
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStderr();
        const std::string first = copy_data(s), again = copy_data(s);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(first, "<null>");
        EXPECT_EQ(again, "<null>");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(said.find("WARNING: a JBIG2 image (object "), 0u) << said;
        EXPECT_NE(said.find(") is left out: "), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    }
    // Damage the decoder reads past (symbols that are not there) draws what it could and
    // warns: a white page.
    {
        TestDocument doc(one_image(text_page(1, {0}), {"JBIG2Decode"}));
        CGPDFStreamRef s = nullptr;
        ASSERT_TRUE(CGPDFDictionaryGetStream(doc.Catalog(), "S", &s));
        testing::internal::CaptureStderr();
        const std::string first = copy_data(s), again = copy_data(s);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(first, JBIG2Bitmap(48, 26).PDFRows());
        EXPECT_EQ(again, first);
        EXPECT_EQ(said.find("WARNING: a JBIG2 image (object "), 0u) << said;
        EXPECT_NE(said.find(") is damaged: "), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    }
    // Data cut inside the region: a page as far as the data go, or none; never more.
    const std::string cut = decode(one_image(generic.substr(0, generic.size() / 2), {"JBIG2Decode"}));
    EXPECT_TRUE(cut == "<null>" || cut.size() == size_t(9 * 41)) << cut.size();
}

// A raised cancel flag ends the decode without data and without a warning, also inside a
// region that takes seconds to decode.
TEST(JBIG2Data, ACancelledDecodeGivesNothing)
{
    const std::string pdf = one_image(kv_test::JBIG2GenericPage(kv_test::JBIG2SampleScan(67, 41)), {"JBIG2Decode"});
    ASSERT_NE(decode(pdf), "<null>");
    // The flag outlives the decoder's thread, which may run on after a cancel.
    static volatile uint8_t flag = 0;
    flag = 1;
    kv_cg::PDFStreamSetCancelFlag(&flag);
    testing::internal::CaptureStderr();
    const std::string got = decode(pdf);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, "<null>");
    EXPECT_EQ(said, "");

    // 16000 x 16000 pixels (a 32 MB page and region) from a few bytes: decoded whole, they
    // take seconds, so data back would mean the cancel waited for the decoder.
    std::string region = kv_test::JBIG2GenericRegion(JBIG2Bitmap(8, 8), 0, 0);
    region.replace(0, 8, std::string("\0\0\x3e\x80\0\0\x3e\x80", 8));
    const std::string big = one_image(
        JBIG2Segment(0, 48, {}, 1, kv_test::JBIG2PageInformation(16000, 16000)) +
            JBIG2Segment(1, 38, {}, 1, region),
        {"JBIG2Decode"});
    flag = 0;
    std::thread raise([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        flag = 1;
    });
    const auto start = std::chrono::steady_clock::now();
    const std::string cancelled = decode(big);
    const auto took = std::chrono::steady_clock::now() - start;
    raise.join();
    kv_cg::PDFStreamSetCancelFlag(nullptr);
    EXPECT_TRUE(cancelled == "<null>") << cancelled.size() << " bytes back";
    EXPECT_LT(took, std::chrono::seconds(5));
}
