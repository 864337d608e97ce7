// Stamp marks printed through the whole filter on blank pages and found in the decoded planes:
// the stamp colour's planes carry ink where the stamp is, and only on the pages that get one.
#include "JobPdfFixture.h"
#include "KQPPStream.h"
#include "PDFTestWriter.h"
#include "PrintedJob.h"
#include "TestBase64.h"
#include "TintBlockEngine.h"

#include "KVTilingMark/KVTilingMark.h"
#include "KVTilingMark/TilingSecurityInfo.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

#include <string>
#include <vector>

namespace {

// Inked bytes of a plane and the mean page row they lie on.
struct PlaneInk {
    long bytes = 0;
    double meanRow = 0;
};

PlaneInk ink_of(const kqpp::Page& page, int plane)
{
    PlaneInk ink;
    double rows = 0;
    for (const kqpp::RasterRecord& r : page.rasters) {
        if (r.plane != plane || r.bytes.empty()) {
            continue;
        }
        for (uint32_t line = 0; line < r.lines; ++line) {
            for (uint32_t i = 0; i < r.rowBytes; ++i) {
                if (r.bytes[size_t(line) * r.rowBytes + i] != 0) {
                    ++ink.bytes;
                    rows += r.firstLine + line;
                }
            }
        }
    }
    ink.meanRow = ink.bytes > 0 ? rows / double(ink.bytes) : 0;
    return ink;
}

// Where a plane's ink lies within a window of the page (dots): inked pixels and their centre.
struct InkSpot {
    long pixels = 0;
    double row = 0, column = 0;
};

InkSpot spot_of(const kqpp::Page& page, int plane, double top = 0, double left = 0,
                double bottom = 1e9, double right = 1e9)
{
    InkSpot s;
    for (const kqpp::RasterRecord& r : page.rasters) {
        if (r.plane != plane || r.bytes.empty() || r.rowBytes == 0) {
            continue;
        }
        const uint32_t perPixel = std::max<uint32_t>(1, r.rowBytes / std::max<uint32_t>(1, r.width));
        for (uint32_t line = 0; line < r.lines; ++line) {
            const double y = r.firstLine + line;
            if (y < top || y >= bottom) {
                continue;
            }
            for (uint32_t x = 0; x < r.width; ++x) {
                if (x < left || x >= right ||
                    r.bytes[size_t(line) * r.rowBytes + size_t(x) * perPixel] == 0) {
                    continue;
                }
                ++s.pixels;
                s.row += y;
                s.column += x;
            }
        }
    }
    if (s.pixels > 0) {
        s.row /= double(s.pixels);
        s.column /= double(s.pixels);
    }
    return s;
}

// The decoded job of a document printed with the options.
kqpp::Job print_document(const std::string& pdf, const std::string& options)
{
    kqpp::Job job;
    EXPECT_TRUE(printed_job::ReadPrinted(
        printed_job::PrintDocument("marks-doc", pdf,
                                   {"62", "user", "title", "1", "Resolution=300dpi " + options}),
        &job));
    return job;
}

// The tint block the staged tiling-mark library makes for a one-line trust mark in a square tile
// of 2048 dots, laid out and screened by the library itself, as 1-bit rows; empty on failure.
struct TintBlock {
    uint32_t width = 0, height = 0, rowBytes = 0;
    std::vector<uint8_t> bits;
    bool Set(uint32_t x, uint32_t y) const
    {
        return (bits[size_t(y % height) * rowBytes + (x % width) / 8] >> (7 - (x % width) % 8)) & 1;
    }
};

TintBlock library_tint_block(const char* text, float angle, float lineSpace, uint8_t ink)
{
    void* handle = tint_block_engine::Library();
    if (handle == nullptr) {
        return {};
    }
    auto draw = reinterpret_cast<int32_t (*)(CGContextRef, _TilingSecurityInfo*)>(
        dlsym(handle, "drawTilingTrustMark"));
    if (!draw) {
        ADD_FAILURE() << "entry points missing";
        return {};
    }
    // The mask picture: the trust text in the library's tile layout, black on white.
    constexpr uint32_t kSide = 2048;
    std::vector<uint8_t> rgba(size_t(kSide) * kSide * 4, 255);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef ctx = CGBitmapContextCreate(rgba.data(), kSide, kSide, 8, kSide * 4, space,
                                             kCGImageAlphaPremultipliedLast);
    CGColorSpaceRelease(space);
    MarkStringNode node{};
    std::strncpy(node.text, text, sizeof node.text - 1);
    _TilingSecurityInfo record{};
    record.arrangement = 2;
    record.markKind = 7;
    record.drawRect = record.tileRect = {0, 0, double(kSide), double(kSide)};
    record.angle = angle;
    record.alpha = 1;
    record.lineSpace = lineSpace;
    std::strcpy(record.fontName, ".HelveticaNeueDeskInterface-Regular");
    record.fontSize = 1000;   // any size of 200 or more is a tile font of half the tile
    record.stringEncoding = kCFStringEncodingUTF8;
    record.stringCount = 1;
    record.strings = &node;
    const int32_t drawn = draw(ctx, &record);
    CGContextRelease(ctx);
    EXPECT_EQ(drawn, 0);
    std::vector<uint8_t> mask;
    for (size_t k = 0; k < size_t(kSide) * kSide; ++k) {
        mask.push_back(rgba[k * 4]);
    }
    tint_block_engine::Output run = tint_block_engine::Run(handle, std::move(mask), kSide, ink);
    TintBlock block;
    EXPECT_EQ(run.status, 0);
    if (run.status == 0 && run.info.width > 0 &&
        run.rows.size() >= size_t(run.info.rowBytes) * run.info.height) {
        block.width = run.info.width;
        block.height = run.info.height;
        block.rowBytes = run.info.rowBytes;
        block.bits = std::move(run.rows);
    }
    return block;
}

// How well a plane's ink over the window follows the tint block tiled over the page: the share
// of dots that agree, and the inked share. The rendering library starts its tiles a sixth of an
// inch (50 dots at 300 dpi) before the page's origin.
struct Agreement {
    double agree = 0, inked = 0;
};

Agreement agreement(const kqpp::Page& page, int plane, const TintBlock& block, uint32_t rows,
                    uint32_t columns)
{
    long same = 0, total = 0, ink = 0;
    for (const kqpp::RasterRecord& r : page.rasters) {
        if (r.plane != plane || r.firstLine >= rows) {
            continue;
        }
        const uint32_t perPixel = r.rowBytes / std::max<uint32_t>(1, r.width);
        for (uint32_t line = 0; line < r.lines && r.firstLine + line < rows; ++line) {
            for (uint32_t x = 0; x < std::min(columns, r.width); ++x) {
                // A plane byte inks when it is not 0; an RGBX pixel (grey jobs) when it is dark.
                const uint8_t* p = r.bytes.empty()
                                       ? nullptr
                                       : &r.bytes[size_t(line) * r.rowBytes + size_t(x) * perPixel];
                const bool inked = p != nullptr && (perPixel >= 3 ? p[0] < 128 : p[0] != 0);
                same += inked == block.Set(x + 50, r.firstLine + line + 50);
                ink += inked;
                ++total;
            }
        }
    }
    Agreement a;
    if (total > 0) {
        a.agree = double(same) / double(total);
        a.inked = double(ink) / double(total);
    }
    return a;
}

kqpp::Job print_blank(const std::string& options, const std::string& user = "user")
{
    kqpp::Job job;
    EXPECT_TRUE(printed_job::ReadPrinted(
        printed_job::PrintDocument("marks", job_test::MakePDF({"", ""}),
                                   {"61", user, "title", "1", "Resolution=300dpi " + options}),
        &job));
    return job;
}

}  // namespace

TEST(PrintedMarks, StampsOnThePagesThatAskForThem)
{
    const std::string text = "KVIJ_StTx=" + kv_test::Base64("COPY");
    struct Case {
        std::string options;
        int plane;          // the plane that must carry the stamp, -1 for none
        bool secondPage;    // page 2 is stamped too
        const char* why;
    };
    const Case cases[] = {
        {"", -1, false, "a job without marks prints blank pages"},
        {text, -1, false, "a stamp text without the stamp switch prints nothing"},
        {"KVIJ_StMk=1 " + text, 1, true, "the red default stamp is magenta and yellow ink"},
        {"KVIJ_StMk=1 KVIJ_StCl=1 " + text, 3, true, "a black stamp is K ink"},
        {"KVIJ_StMk=1 KVIJ_StFO=1 " + text, 1, false, "first page only"},
        {"KVIJ_StMk=1", -1, false, "an empty stamp text draws nothing and ends well"},
        {"KVIJ_StMk=1 KVIJ_StEn=3 " + text, 1, true, "frame and circle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const kqpp::Job job = print_blank(c.options);
        ASSERT_EQ(job.pages.size(), 2u);
        for (int page = 0; page < 2; ++page) {
            SCOPED_TRACE(page + 1);
            const bool stamped = c.plane >= 0 && (page == 0 || c.secondPage);
            for (int plane = 0; plane < 4; ++plane) {
                const bool want = stamped && (plane == c.plane || (c.plane == 1 && plane == 2));
                EXPECT_EQ(ink_of(job.pages[page], plane).bytes > 0, want) << "plane " << plane;
            }
        }
    }
}

// A mark that cannot be made stops that mark only: every page prints as it does without the
// mark, the job ends well, and one WARNING line says why (no ERROR line).
TEST(PrintedMarks, AMarkThatCannotBeMadeIsLeftOutOfPagesThatPrint)
{
    const std::string pdf =
        job_test::MakePDF({"0 0 1 rg 100 600 200 100 re f", "0 g 100 100 300 50 re f"});
    auto run = [&](const std::string& options) {
        return printed_job::PrintDocument("marks-bad-mark", pdf,
                                          {"63", "user", "title", "1", "Resolution=300dpi " + options});
    };
    kqpp::Job plain;
    ASSERT_TRUE(printed_job::ReadPrinted(run(""), &plain));
    ASSERT_EQ(plain.pages.size(), 2u);
    const std::string stamp = "WARNING: pdftokqppage2: the stamp mark is left out: ";
    const std::string trust = "WARNING: pdftokqppage2: the trust mark is left out: ";
    const std::string text = kv_test::Base64("COPY");
    struct Case {
        std::string options;
        std::string warning;
        const char* why;
    };
    const Case cases[] = {
        {"KVIJ_StMk=1 KVIJ_StTx=A", stamp + "its text cannot be decoded",
         "one Base64 character decodes to nothing"},
        {"KVIJ_StMk=1 KVIJ_StTx=" + std::string(255, 'Q'), stamp + "its text cannot be decoded",
         "longer than 254 Base64 characters"},
        {"KVIJ_StMk=1 KVIJ_StTx=" + kv_test::Base64(std::string(192, 'x')),
         stamp + "its text cannot be decoded", "256 characters of good Base64"},
        {"KVIJ_TrMk=1 KVIJ_TrT1=A", trust + "its text cannot be decoded", "a trust text"},
        {"KVIJ_TrMk=1 KVIJ_TrT1=" + text + " KVIJ_TrAr=2",
         trust + "its alignment (KVIJ_TrAr) is neither 0 nor 1", "a trust-mark alignment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const filter_run::FilterResult result = run(c.options);
        kqpp::Job job;
        ASSERT_TRUE(printed_job::ReadPrinted(result, &job));
        EXPECT_EQ(result.err.find("ERROR:"), std::string::npos) << result.err;
        const size_t at = result.err.find(c.warning);
        EXPECT_NE(at, std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("WARNING:", at + 1), std::string::npos) << "said once";
        ASSERT_EQ(job.pages.size(), 2u);
        for (size_t page = 0; page < 2; ++page) {
            SCOPED_TRACE(page + 1);
            const auto& got = job.pages[page].rasters;
            const auto& want = plain.pages[page].rasters;
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].plane, want[i].plane);
                EXPECT_EQ(got[i].firstLine, want[i].firstLine);
                EXPECT_TRUE(got[i].bytes == want[i].bytes) << "record " << i;
            }
        }
    }
}

TEST(PrintedMarks, PlacedStampFollowsItsVerticalPosition)
{
    const std::string text = "KVIJ_StMk=1 KVIJ_StTS=30 KVIJ_StTx=" + kv_test::Base64("COPY");
    const kqpp::Job low = print_blank(text + " KVIJ_StPX=50 KVIJ_StPY=0");
    const kqpp::Job high = print_blank(text + " KVIJ_StPX=50 KVIJ_StPY=100");
    ASSERT_FALSE(low.pages.empty());
    ASSERT_FALSE(high.pages.empty());
    const PlaneInk a = ink_of(low.pages[0], 1), b = ink_of(high.pages[0], 1);
    ASSERT_GT(a.bytes, 0);
    ASSERT_GT(b.bytes, 0);
    // Rows run down the page: "KVIJ_StPY" 100 is the top, 0 the bottom.
    EXPECT_GT(a.meanRow, b.meanRow + 1000);
}

TEST(PrintedMarks, HeaderAndFooterTextsAtTheTopAndBottom)
{
    const kqpp::Job none = print_blank("");
    const kqpp::Job header = print_blank("UseLeftHeader=1 UseCenterHeader=3");
    const kqpp::Job footer = print_blank("UseRightFooter=5");
    ASSERT_EQ(header.pages.size(), 2u);
    ASSERT_EQ(footer.pages.size(), 2u);
    EXPECT_EQ(ink_of(none.pages[0], 3).bytes, 0);
    for (int page = 0; page < 2; ++page) {
        const PlaneInk top = ink_of(header.pages[page], 3), bottom = ink_of(footer.pages[page], 3);
        ASSERT_GT(top.bytes, 0);
        ASSERT_GT(bottom.bytes, 0);
        // Black text only: no colour plane carries it.
        EXPECT_EQ(ink_of(header.pages[page], 1).bytes, 0);
        EXPECT_LT(top.meanRow, 100);          // within a third of an inch of the top at 300 dpi
        EXPECT_GT(bottom.meanRow, 3000);      // near the bottom of an A4 page
    }
}

TEST(PrintedMarks, UserHeaderNamesTheJobsOwner)
{
    // The owner comes from the job, so a longer name inks more of the header.
    const PlaneInk short_name = ink_of(print_blank("UseLeftHeader=1", "i").pages.at(0), 3);
    const PlaneInk long_name = ink_of(print_blank("UseLeftHeader=1", "WWWWWWWWWW").pages.at(0), 3);
    EXPECT_GT(short_name.bytes, 0);
    EXPECT_GT(long_name.bytes, 5 * short_name.bytes);
}

TEST(PrintedMarks, TiledStampRepeatsAcrossThePage)
{
    const std::string text = "KVIJ_StMk=1 KVIJ_StTS=20 KVIJ_StTx=" + kv_test::Base64("COPY");
    const kqpp::Job placed = print_blank(text);
    const kqpp::Job tiled = print_blank(text + " KVIJ_StTl=1");
    ASSERT_EQ(tiled.pages.size(), 2u);
    const InkSpot whole = spot_of(tiled.pages[0], 1);
    ASSERT_GT(whole.pixels, 0);
    // Rows of stamps over the whole printing area: ink in every ninth of the inked area, where a
    // placed stamp inks one place only.
    const double height = 3400, width = 2400;   // about the printing area of A4 at 300 dpi
    int tiledCells = 0, placedCells = 0;
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            const double top = j * height / 3, left = i * width / 3;
            const double bottom = top + height / 3, right = left + width / 3;
            tiledCells += spot_of(tiled.pages[0], 1, top, left, bottom, right).pixels > 0;
            placedCells += spot_of(placed.pages[0], 1, top, left, bottom, right).pixels > 0;
        }
    }
    EXPECT_EQ(tiledCells, 9);
    EXPECT_LE(placedCells, 4);
    // Both pages carry it, in the stamp colour only.
    EXPECT_GT(spot_of(tiled.pages[1], 1).pixels, 0);
    EXPECT_EQ(spot_of(tiled.pages[0], 0).pixels, 0);
    EXPECT_EQ(spot_of(tiled.pages[0], 3).pixels, 0);
}

TEST(PrintedMarks, NupStampsOfTurnedPagesStayInTheirCells)
{
    // Four pages in four cells, once as upright wide pages and once as tall pages that /Rotate
    // turns into the same wide view: each cell's stamp lies in the same place.
    const std::string options = "number-up=4 KVIJ_StMk=1 KVIJ_StTS=20 KVIJ_StPX=50 KVIJ_StPY=50 "
                                "KVIJ_StTx=" + kv_test::Base64("COPY");
    const std::vector<std::string> blank(4, "");
    const kqpp::Job wide = print_document(
        kv_test::PDFTestWriter::SimpleDocument(
            std::vector<std::string>(4, "/MediaBox [0 0 842 595] /Resources << >>"), blank),
        options);
    const kqpp::Job turned = print_document(
        kv_test::PDFTestWriter::SimpleDocument(
            std::vector<std::string>(4, "/MediaBox [0 0 595 842] /Rotate 90 /Resources << >>"),
            blank),
        options);
    ASSERT_EQ(wide.pages.size(), 1u);
    ASSERT_EQ(turned.pages.size(), 1u);
    const InkSpot a = spot_of(wide.pages[0], 1), b = spot_of(turned.pages[0], 1);
    ASSERT_GT(a.pixels, 0);
    EXPECT_NEAR(double(b.pixels), double(a.pixels), 0.05 * double(a.pixels));
    EXPECT_NEAR(b.row, a.row, 8);
    EXPECT_NEAR(b.column, a.column, 8);
    // Each quarter of the sheet holds one stamp, at the same place in both.
    for (int quarter = 0; quarter < 4; ++quarter) {
        SCOPED_TRACE(quarter);
        const double top = quarter / 2 * 1754.0, left = quarter % 2 * 1240.0;
        const InkSpot p = spot_of(wide.pages[0], 1, top, left, top + 1754, left + 1240);
        const InkSpot q = spot_of(turned.pages[0], 1, top, left, top + 1754, left + 1240);
        EXPECT_GT(p.pixels, 0);
        EXPECT_NEAR(q.row, p.row, 8);
        EXPECT_NEAR(q.column, p.column, 8);
    }
}

TEST(PrintedMarks, TrustMarkPrintsTheLibrarysTintBlock)
{
    const TintBlock cyan = library_tint_block("SECRET", -40, 37.5f, 1);
    const TintBlock black = library_tint_block("SECRET", -40, 37.5f, 3);
    ASSERT_EQ(cyan.width, 2048u);
    ASSERT_EQ(black.width, 2048u);
    const std::string trust = "KVIJ_TrMk=1 KVIJ_TrTS=1000 KVIJ_TrBL=0 KVIJ_TrT1=" + kv_test::Base64("SECRET");
    // A page under a yellow fill, and a blank one.
    const std::string yellow = "1 1 0 rg 0 0 595 842 re f";
    const std::string pdf = job_test::MakePDF({yellow, ""});
    struct Case {
        std::string options;
        int plane;        // the plane the tint block prints on
        bool overYellow;  // it shows over the yellow page too
        const char* why;
    };
    const Case cases[] = {
        {trust + " KVIJ_TrCl=2", 0, false, "cyan, under the page: the yellow fill hides it"},
        {trust + " KVIJ_TrCl=2 KVIJ_TrAr=1", 0, true, "cyan in front of the page content"},
        {trust + " KVIJ_TrCl=2 ColorModel=Gray", 3, false, "a monochrome job prints it black"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const kqpp::Job job = print_document(pdf, c.options);
        ASSERT_EQ(job.pages.size(), 2u);
        const TintBlock& block = c.plane == 0 ? cyan : black;
        // The blank page: the tint block, tiled from the page's origin, dot for dot.
        const Agreement blank = agreement(job.pages[1], c.plane, block, 3000, 2300);
        EXPECT_GT(blank.agree, 0.995);
        EXPECT_GT(blank.inked, 0.01);
        const Agreement over = agreement(job.pages[0], c.plane, block, 3000, 2300);
        if (c.overYellow) {
            EXPECT_GT(over.agree, 0.995);
        } else if (c.plane == 0) {
            EXPECT_LT(over.inked, 0.001);
        }
    }
}
