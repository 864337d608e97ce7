// Stroke-pattern cells as the device receives them: the cell's size from the pattern box, its
// content drawn in pattern space by the platform's drawing, stencil masks as a coloured image or
// a one-byte mask, and the stroke that follows whether or not a cell was made. Forms and tiles
// are clipped to their box.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Gfx.h"
#include "InterpRecordingDev.h"
#include "PDFPage.h"
#include "PDFTestDocument.h"
#include "PDFTestWriter.h"

using interptest::RecordingDev;

namespace {

struct CellDev : RecordingDev {
    struct Cell {
        std::vector<uint8_t> pixels;
        long width = 0, height = 0;
        short mask = 0;
        int patternMode = -1;
    };
    std::vector<Cell> cells;
    int postRegistrations = 0;

    void registrationPattern(GfxState* state, unsigned char* pixels, long width, long height,
                             short mask) override
    {
        Cell c;
        c.pixels.assign(pixels, pixels + width * height * 4);
        c.width = width;
        c.height = height;
        c.mask = mask;
        c.patternMode = state->patternMode;
        cells.push_back(c);
    }
    void postRegistrationPattern(GfxState*, short flag) override
    {
        EXPECT_EQ(flag, 1);
        ++postRegistrations;
    }
};

// One page whose content strokes a square with the pattern /T (stream dictionary dict, cell
// content cell, extra objects of the cell's resources in xobjects).
struct StrokeRun {
    CellDev dev;

    StrokeRun(const std::string& dict, const std::string& cell, const std::string& image = "",
              const std::string& imageDict = "", const std::string& page = "")
    {
        kv_test::PDFTestWriter w;
        std::string resources = "/Resources << >>";
        if (!image.empty()) {
            const int im = w.AddStream(image, {}, imageDict);
            resources = "/Resources << /XObject << /M " + std::to_string(im) + " 0 R >> >>";
        }
        const int pattern = w.AddStream(cell, {}, dict + " " + resources);
        const int contents = w.AddStream(
            page.empty() ? "/Pattern CS /T SCN 4 w 20 20 100 100 re S" : page);
        const int pages = w.Reserve();
        const int p = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                            " 0 R /MediaBox [0 0 200 200] /Resources << /Pattern << /T " +
                            std::to_string(pattern) +
                            " 0 R >> /ColorSpace << /U [/Pattern /DeviceRGB] >> >> /Contents " +
                            std::to_string(contents) + " 0 R >>");
        w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(p) + " 0 R] /Count 1 >>");
        const int root = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
        kv_test::TestDocument doc(w.Finish(root));
        EXPECT_TRUE(doc);
        PDFPage pg(doc.PageDict(1), nullptr);
        Gfx gfx(&dev, 1, &pg, 72, pg.GetMediaBox(), 0, nullptr, 0, nullptr, nullptr);
        gfx.display(pg.GetContents());
    }
    int Count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& l : dev.log) {
            n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }
};

std::string Coloured(const std::string& bbox, const std::string& step = "50")
{
    return "/PatternType 1 /PaintType 1 /TilingType 1 /BBox " + bbox + " /XStep " + step +
           " /YStep " + step;
}

std::string Uncoloured(const std::string& bbox)
{
    return "/PatternType 1 /PaintType 2 /TilingType 1 /BBox " + bbox + " /XStep 50 /YStep 50";
}

// RGBA of a cell pixel, x from the left and y from the top.
std::vector<int> At(const CellDev::Cell& c, int x, int y)
{
    const uint8_t* p = c.pixels.data() + (size_t(y) * size_t(c.width) + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(PatternCell, SizeFollowsThePatternBox)
{
    struct Case {
        const char* bbox;
        long size;  // 0: no cell
        const char* why;
    };
    const Case cases[] = {
        {"[0 0 4 4]", 64, "16 pixels a unit"},
        {"[0 0 8 8]", 128, "the largest cell at 16 pixels a unit"},
        {"[0 0 20 20]", 128, "a large box is scaled into 128 pixels"},
        {"[3 3 5 5]", 32, "only the size counts"},
        {"[0 0 10 5]", 0, "not square"},
        {"[0 0 0 0]", 0, "no area"},
        {"[4 4 0 0]", 0, "a box of negative size"},
        {"[0 0 0.01 0.01]", 0, "smaller than a pixel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        StrokeRun run(Coloured(c.bbox), "0 0 1 1 re f");
        if (c.size == 0) {
            EXPECT_TRUE(run.dev.cells.empty());
        } else {
            ASSERT_EQ(run.dev.cells.size(), 1u);
            EXPECT_EQ(run.dev.cells[0].width, c.size);
            EXPECT_EQ(run.dev.cells[0].height, c.size);
            EXPECT_EQ(run.dev.cells[0].patternMode, 1);
        }
        // Whether or not a cell was made, the device strokes nothing in the cell's colour:
        // the pattern's tiles fill the stroke's outline.
        EXPECT_EQ(run.Count("stroke "), 0);
        EXPECT_GT(run.Count("fill "), 0);
        EXPECT_EQ(run.dev.postRegistrations, 1);
    }
}

TEST(PatternCell, ContentIsDrawnInPatternSpaceFromTheBottomLeft)
{
    // A box of 4 units: 64 pixels; the red square of 2 units covers the bottom-left quarter,
    // the blue stroke runs along y = 3 (row 16 from the top), 1 unit (16 pixels) wide.
    StrokeRun run(Coloured("[0 0 4 4]"),
                  "1 0 0 rg 0 0 2 2 re f 0 0 1 RG 1 w 0 3 m 4 3 l S");
    ASSERT_EQ(run.dev.cells.size(), 1u);
    const CellDev::Cell& c = run.dev.cells[0];
    EXPECT_EQ(c.mask, 0);
    EXPECT_EQ(At(c, 4, 60), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(At(c, 30, 34), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(At(c, 34, 60), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(At(c, 4, 30), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(At(c, 40, 16), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(At(c, 40, 4), (std::vector<int>{255, 255, 255, 255}));
    // A dash set in the cell reaches its drawing: one unit on, one off, along y = 2.
    StrokeRun dashed(Coloured("[0 0 4 4]"), "0 0 1 RG 1 w [1 1] 0 d 0 2 m 4 2 l S");
    ASSERT_EQ(dashed.dev.cells.size(), 1u);
    EXPECT_EQ(At(dashed.dev.cells[0], 8, 28), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(At(dashed.dev.cells[0], 24, 28), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(At(dashed.dev.cells[0], 40, 28), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(At(dashed.dev.cells[0], 56, 28), (std::vector<int>{255, 255, 255, 255}));
    // The device sees the cell's dash only in the tiles painted through the stroke's outline.
    EXPECT_GT(dashed.Count("updateLineDash"), run.Count("updateLineDash"));

    // Even-odd leaves the middle of a five-pointed star white, the non-zero rule fills it;
    // each subpath is painted alone, so a second square does not cut a hole.
    const std::string star = "2 3.9 m 0.9 0.6 l 3.7 2.6 l 0.3 2.6 l 3.1 0.6 l h ";
    StrokeRun eo(Coloured("[0 0 4 4]"), "0 g " + star + "f*");
    StrokeRun nz(Coloured("[0 0 4 4]"), "0 g " + star + "f");
    StrokeRun twice(Coloured("[0 0 4 4]"), "0 g 0 0 4 4 re 1 1 2 2 re f*");
    ASSERT_EQ(eo.dev.cells.size(), 1u);
    ASSERT_EQ(nz.dev.cells.size(), 1u);
    ASSERT_EQ(twice.dev.cells.size(), 1u);
    EXPECT_EQ(At(eo.dev.cells[0], 32, 8), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(At(eo.dev.cells[0], 32, 32), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(At(nz.dev.cells[0], 32, 32), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(At(twice.dev.cells[0], 32, 32), (std::vector<int>{0, 0, 0, 255}));
}

TEST(PatternCell, ImagesFillTheirSamplesAtTheCellScale)
{
    // Two samples, red and green: drawn scaled by (2 / 64, 1 / 64) into the 64-pixel
    // rectangle, under 16 pixels a unit: 32 by 16 pixels at the bottom left.
    StrokeRun run(Coloured("[0 0 4 4]"), "/M Do", std::string("\xff\x00\x00\x00\xff\x00", 6),
                  "/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB"
                  " /BitsPerComponent 8");
    ASSERT_EQ(run.dev.cells.size(), 1u);
    const CellDev::Cell& c = run.dev.cells[0];
    EXPECT_EQ(At(c, 4, 60), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(At(c, 20, 60), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(At(c, 40, 60), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(At(c, 4, 40), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(c.mask, 0);
}

TEST(PatternCell, StencilMasksBecomeBlocksOfTheCell)
{
    // 2 x 2 samples 0x40, 0x80: painted where a sample is 0 (top left and bottom right), each
    // sample a 32-pixel block of the 64-pixel cell.
    const std::string samples("\x40\x80", 2);
    const std::string stencil =
        "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ImageMask true";
    StrokeRun uncoloured(Uncoloured("[0 0 4 4]"), "/M Do", samples, stencil,
                         "/U CS 1 0 0 /T SCN 20 20 100 100 re S");
    ASSERT_EQ(uncoloured.dev.cells.size(), 1u);
    const CellDev::Cell& u = uncoloured.dev.cells[0];
    EXPECT_EQ(u.mask, 1);
    // A one-byte mask over the start of the cell: 64 bytes a row.
    EXPECT_EQ(u.pixels[size_t(5) * 64 + 5], 255);
    EXPECT_EQ(u.pixels[size_t(5) * 64 + 40], 0);
    EXPECT_EQ(u.pixels[size_t(40) * 64 + 5], 0);
    EXPECT_EQ(u.pixels[size_t(40) * 64 + 40], 255);

    // The invert flag paints the other two blocks.
    StrokeRun inverted(Uncoloured("[0 0 4 4]"), "/M Do", samples, stencil + " /Decode [1 0]",
                       "/U CS 1 0 0 /T SCN 20 20 100 100 re S");
    ASSERT_EQ(inverted.dev.cells.size(), 1u);
    EXPECT_EQ(inverted.dev.cells[0].pixels[size_t(5) * 64 + 5], 0);
    EXPECT_EQ(inverted.dev.cells[0].pixels[size_t(5) * 64 + 40], 255);

    // A path after the mask clears the flag.
    StrokeRun after(Uncoloured("[0 0 4 4]"), "/M Do 0 0 1 1 re f", samples, stencil,
                    "/U CS 1 0 0 /T SCN 20 20 100 100 re S");
    ASSERT_EQ(after.dev.cells.size(), 1u);
    EXPECT_EQ(after.dev.cells[0].mask, 0);

    // In a coloured cell the mask paints the colour set by sc, opaque, the rest transparent:
    // a cell-sized picture drawn like an image of the mask's 2 x 2 samples, so into the
    // 32-pixel square at the bottom left, its blocks 16 pixels wide.
    StrokeRun coloured(Coloured("[0 0 4 4]"), "/DeviceRGB cs 0 0 1 sc /M Do", samples, stencil);
    ASSERT_EQ(coloured.dev.cells.size(), 1u);
    const CellDev::Cell& c = coloured.dev.cells[0];
    EXPECT_EQ(c.mask, 0);
    EXPECT_EQ(At(c, 5, 40), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(At(c, 20, 56), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(At(c, 20, 40), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(At(c, 5, 56), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(At(c, 5, 5), (std::vector<int>{255, 255, 255, 255}));

    // A mask wider than the cell paints nothing; hostile sizes are not read.
    StrokeRun wide(Uncoloured("[0 0 1 1]"), "/M Do", std::string(8, '\0'),
                   "/Type /XObject /Subtype /Image /Width 64 /Height 1 /ImageMask true",
                   "/U CS 1 0 0 /T SCN 20 20 100 100 re S");
    ASSERT_EQ(wide.dev.cells.size(), 1u);
    EXPECT_EQ(wide.dev.cells[0].mask, 1);
    EXPECT_EQ(std::count(wide.dev.cells[0].pixels.begin(), wide.dev.cells[0].pixels.begin() + 256,
                         uint8_t(255)),
              0);
    StrokeRun huge(Uncoloured("[0 0 4 4]"), "/M Do", samples,
                   "/Type /XObject /Subtype /Image /Width 2000000 /Height 2000000"
                   " /ImageMask true",
                   "/U CS 1 0 0 /T SCN 20 20 100 100 re S");
    ASSERT_EQ(huge.dev.cells.size(), 1u);
    EXPECT_EQ(huge.dev.cells[0].mask, 0);
}

TEST(FormBox, FormsAndTilesAreClippedToTheirBox)
{
    kv_test::PDFTestWriter w;
    const int form = w.AddStream("0 0 100 100 re f", {},
                                 "/Type /XObject /Subtype /Form /BBox [10 20 30 40]"
                                 " /Matrix [1 0 0 1 50 50]");
    const int contents = w.AddStream("/F Do");
    const int pages = w.Reserve();
    const int p = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                        " 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /F " +
                        std::to_string(form) + " 0 R >> >> /Contents " +
                        std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(p) + " 0 R] /Count 1 >>");
    const int root = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    RecordingDev dev;
    kv_test::TestDocument doc(w.Finish(root));
    PDFPage pg(doc.PageDict(1), nullptr);
    {
        Gfx gfx(&dev, 1, &pg, 72, pg.GetMediaBox(), 0, nullptr, 0, nullptr, nullptr);
        gfx.display(pg.GetContents());
    }
    // The box goes through the form matrix; the clip (device space) is set before the form's
    // fill.
    std::vector<std::string> clips;
    bool filled = false;
    for (const std::string& l : dev.log) {
        if (l.rfind("clip ", 0) == 0 && !filled) {
            clips.push_back(l);
        }
        filled = filled || l.rfind("fill ", 0) == 0;
    }
    ASSERT_TRUE(filled);
    ASSERT_FALSE(clips.empty());
    EXPECT_EQ(clips.back(), "clip 60 70 80 90");

    // Each tile of a tiling pattern is clipped to the cell's box as well.
    StrokeRun tiles(Coloured("[0 0 10 10]", "20"), "0 0 15 15 re f", "", "",
                    "/Pattern cs /T scn 0 0 40 40 re f");
    EXPECT_GT(tiles.Count("fill "), 0);
    EXPECT_GE(tiles.Count("clip "), tiles.Count("fill ") + 1);
}
