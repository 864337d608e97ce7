// Pattern and shading painting in the interpreter, as the device and the pre-scan record see
// it: how many flat pieces a shading becomes, Extend and Background, tiles of a cell, and the
// cells and steps that must not run without end.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Gfx.h"
#include "InterpRecordingDev.h"
#include "InterpRecordingTwoPass.h"
#include "PDFPage.h"
#include "PDFTestDocument.h"
#include "PDFTestWriter.h"

using interptest::RecordingDev;
using interptest::RecordingTwoPass;

namespace {

struct DocRun {
    RecordingDev dev;
    RecordingTwoPass record;

    DocRun(const std::string& resources, const std::string& content)
    {
        const std::string bytes = kv_test::PDFTestWriter::SimpleDocument(
            {"/MediaBox [0 0 200 200] /Resources " + resources}, {content});
        kv_test::TestDocument doc(bytes);
        EXPECT_TRUE(doc);
        PDFPage page(doc.PageDict(1), nullptr);
        Gfx gfx(&dev, 1, &page, 72, page.GetMediaBox(), 0, nullptr, 0, nullptr, &record);
        gfx.display(page.GetContents());
    }
    std::vector<std::string> Lines(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& l : dev.log) {
            if (l.rfind(prefix, 0) == 0) {
                out.push_back(l);
            }
        }
        return out;
    }
    int Fills() const { return static_cast<int>(Lines("fill ").size()); }
    // Painting operations counted, apart from the colours reported.
    int Ops() const
    {
        return record.ops - static_cast<int>(record.fills.size() + record.strokes.size());
    }
};

std::string Axial(const std::string& c0, const std::string& c1, const std::string& extra = "")
{
    return "<< /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 200 0] " + extra +
           " /Function << /FunctionType 2 /Domain [0 1] /C0 [" + c0 + "] /C1 [" + c1 +
           "] /N 1 >> >>";
}

// The file of `w` finished with one 200 x 200 page that draws `content` over the resource
// `name` of `kind` (Pattern, Shading), the object `object`.
std::string OnePageFile(kv_test::PDFTestWriter& w, const std::string& kind,
                        const std::string& name, int object, const std::string& content)
{
    const int contents = w.AddStream(content);
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 200 200] /Resources << /" + kind + " << /" +
                           name + " " + std::to_string(object) + " 0 R >> >> /Contents " +
                           std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const int root = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    return w.Finish(root);
}

}  // namespace

TEST(InterpShading, AxialBandsFollowTheColourChange)
{
    DocRun ramp("<< /Shading << /S " + Axial("0", "1") + " >> >>", "/S sh");
    EXPECT_GT(ramp.Fills(), 200);
    EXPECT_LE(ramp.Fills(), 256);
    EXPECT_EQ(ramp.Ops(), 1);  // sh counts once
    EXPECT_EQ(ramp.record.fills.size(), size_t(ramp.Fills()));

    DocRun flat("<< /Shading << /S " + Axial("0.5", "0.5") + " >> >>", "/S sh");
    EXPECT_EQ(flat.Fills(), 2);  // the first split is made up front

    // Without Extend the bands stop at the axis ends; with it they reach the clip.
    DocRun shortAxis("<< /Shading << /S << /ShadingType 2 /ColorSpace /DeviceGray"
                     " /Coords [50 0 150 0] /Function << /FunctionType 2 /Domain [0 1]"
                     " /C0 [0.5] /C1 [0.5] /N 1 >> >> >> >>",
                     "/S sh");
    const std::vector<std::string> plain = shortAxis.Lines("fill ");
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain.front().rfind("fill 50,", 0), 0u) << plain.front();
    DocRun extended("<< /Shading << /S << /ShadingType 2 /ColorSpace /DeviceGray"
                    " /Coords [50 0 150 0] /Extend [true true] /Function << /FunctionType 2"
                    " /Domain [0 1] /C0 [0.5] /C1 [0.5] /N 1 >> >> >> >>",
                    "/S sh");
    const std::vector<std::string> wide = extended.Lines("fill ");
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide.front().rfind("fill 0,", 0), 0u) << wide.front();
}

TEST(InterpShading, FunctionShadingSplitsAtLeastOnce)
{
    const std::string calc = "<< /ShadingType 1 /ColorSpace /DeviceGray /Matrix [200 0 0 200 0 0]"
                             " /Function << /FunctionType 2 /Domain [0 1] /C0 [0.3] /C1 [0.3]"
                             " /N 1 >> >>";
    DocRun flat("<< /Shading << /S " + calc + " >> >>", "/S sh");
    EXPECT_EQ(flat.Fills(), 4);
    EXPECT_EQ(flat.record.fills, std::vector<int>(4, 4));
    // A colour change along x: pieces are split to the depth limit at most.
    DocRun ramp("<< /Shading << /S << /ShadingType 1 /ColorSpace /DeviceGray /Domain [0 1 0 1]"
                " /Matrix [200 0 0 200 0 0] /Function << /FunctionType 0 /Domain [0 1 0 1]"
                " /Range [0 1] /Size [2 2] /BitsPerSample 8 /Length 4 >> >> >> >>",
                "/S sh");
    EXPECT_LE(ramp.Fills(), 4096);
}

TEST(InterpShading, ConcentricRadialExtendsBothWays)
{
    DocRun run("<< /Shading << /S << /ShadingType 3 /ColorSpace /DeviceGray"
               " /Coords [100 100 20 100 100 60] /Extend [true true] /Function"
               " << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >> >>",
               "/S sh");
    const std::vector<std::string> fills = run.Lines("fill ");
    ASSERT_GE(fills.size(), 3u);
    // The inner disc, then the area from the clip bounds to the outer circle.
    EXPECT_EQ(fills[fills.size() - 2].find('|'), std::string::npos);
    EXPECT_EQ(fills.back().rfind("fill 0,0 0,200 200,200 200,0 0,0 h |", 0), 0u) << fills.back();
}

TEST(InterpShading, ShadingPatternFillsBackgroundThenShading)
{
    DocRun run("<< /Pattern << /P << /PatternType 2 /Shading " +
                   Axial("0", "1", "/Background [0.25] /BBox [0 0 100 100]") + " >> >> >>",
               "/Pattern cs /P scn 10 10 50 50 re f");
    const std::vector<std::string> colours = run.Lines("updateFillColor");
    ASSERT_FALSE(colours.empty());
    EXPECT_NE(std::find(colours.begin(), colours.end(),
                        "updateFillColor mode=0 [16384]"),
              colours.end());
    EXPECT_GT(run.Fills(), 10);
    EXPECT_EQ(run.Ops(), 1);  // the painting operator counts, not the pieces

    // A stroke with it paints the shading through the stroke's outline, in shaded pieces,
    // never by a device stroke in one colour.
    DocRun stroke("<< /Pattern << /P << /PatternType 2 /Shading " + Axial("0", "1") +
                      " >> >> >>",
                  "/Pattern CS /P SCN 10 10 50 50 re S");
    EXPECT_GT(stroke.Fills(), 100);
    EXPECT_EQ(stroke.Lines("stroke ").size(), 0u);
    EXPECT_EQ(stroke.Ops(), 1);
}

TEST(InterpTiling, TilesCoverTheClip)
{
    auto run = [](const std::string& dict, const std::string& content) {
        kv_test::PDFTestWriter w;
        const int pattern = w.AddStream(content, {}, dict);
        const std::string file =
            OnePageFile(w, "Pattern", "T", pattern, "/Pattern cs /T scn 0 0 100 50 re f");
        auto dev = std::make_unique<RecordingDev>();
        kv_test::TestDocument doc(file);
        PDFPage p(doc.PageDict(1), nullptr);
        Gfx gfx(dev.get(), 1, &p, 72, p.GetMediaBox(), 0, nullptr, 0, nullptr, nullptr);
        gfx.display(p.GetContents());
        int fills = 0;
        for (const std::string& l : dev->log) {
            fills += l.rfind("fill ", 0) == 0 ? 1 : 0;
        }
        return fills;
    };
    const std::string base = "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10]";
    // 100 x 50 in steps of 10: ten by five tiles, and one more row and column at each edge
    // that the tile range takes in.
    const int tiles = run(base + " /XStep 10 /YStep 10", "0 0 5 5 re f");
    EXPECT_GE(tiles, 50);
    EXPECT_LE(tiles, 12 * 7);
    EXPECT_EQ(run(base + " /XStep 0 /YStep 10", "0 0 5 5 re f"), 0);
    EXPECT_EQ(run(base + " /XStep 10 /YStep 0", "0 0 5 5 re f"), 0);
    // A step far finer than the area has more tiles than any page may run: the fill is still
    // painted, in as many tiles as the device can show (a tile for 16 pixels, at least 4096).
    const int fine = run(base + " /XStep 0.0001 /YStep 0.0001", "0 0 5 5 re f");
    EXPECT_GT(fine, 1000);
    EXPECT_LE(fine, 2 * 4096);
}

TEST(InterpTiling, ACellThatNamesItselfStops)
{
    kv_test::PDFTestWriter w;
    const int pattern = w.Reserve();
    w.SetStream(pattern, "0 0 5 5 re f /Pattern cs /T scn 0 0 10 10 re f", {},
                "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10"
                " /YStep 10 /Resources << /Pattern << /T " + std::to_string(pattern) +
                    " 0 R >> >>");
    const std::string file =
        OnePageFile(w, "Pattern", "T", pattern, "/Pattern cs /T scn 0 0 30 30 re f");
    RecordingDev dev;
    kv_test::TestDocument doc(file);
    PDFPage p(doc.PageDict(1), nullptr);
    {
        Gfx gfx(&dev, 1, &p, 72, p.GetMediaBox(), 0, nullptr, 0, nullptr, nullptr);
        gfx.display(p.GetContents());
    }
    int fills = 0;
    for (const std::string& l : dev.log) {
        fills += l.rfind("fill ", 0) == 0 ? 1 : 0;
    }
    EXPECT_GT(fills, 9);  // the outer tiles drew their squares
    EXPECT_LT(fills, 100000);
}

namespace {

// Fills a mesh shading of the given stream dictionary and data gives, and whether the device's
// state stack came back to where it was.
struct MeshRun {
    int fills = 0;
    int pieces = 0;  // subpaths of the fills
    int ops = 0;
    int saves = 0, restores = 0;

    MeshRun(const std::string& dict, const std::string& data)
    {
        kv_test::PDFTestWriter w;
        const int mesh = w.AddStream(data, {}, dict);
        const std::string file = OnePageFile(w, "Shading", "S", mesh, "/S sh");
        RecordingDev dev;
        RecordingTwoPass record;
        kv_test::TestDocument doc(file);
        PDFPage p(doc.PageDict(1), nullptr);
        {
            Gfx gfx(&dev, 1, &p, 72, p.GetMediaBox(), 0, nullptr, 0, nullptr, &record);
            gfx.display(p.GetContents());
            for (const std::string& l : dev.log) {
                if (l.rfind("fill ", 0) == 0) {
                    ++fills;
                    for (size_t at = 0; (at = l.find(" h", at)) != std::string::npos; ++at) {
                        ++pieces;
                    }
                }
                saves += l == "saveState" ? 1 : 0;
                restores += l == "restoreState" ? 1 : 0;
            }
        }
        ops = record.ops - static_cast<int>(record.fills.size() + record.strokes.size());
    }
};

std::string Bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

const char* kTriangles = "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8"
                         " /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 200 0 200 0 1]";
const char* kPatch = "/ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8"
                     " /BitsPerComponent 8 /BitsPerFlag 8 /Decode [0 200 0 200 0 1]";

// One Coons patch over the square 0..100 (8-bit coordinates over 0..200), corner greys given.
std::string Patch(int g0, int g1, int g2, int g3)
{
    return Bytes({0, 0, 0, 0, 42, 0, 85, 0, 127, 42, 127, 85, 127, 127, 127, 127, 85, 127, 42,
                  127, 0, 85, 0, 42, 0, g0, g1, g2, g3});
}

}  // namespace

TEST(InterpShading, MeshesPaintInBoundedFlatPieces)
{
    // One flat triangle is one piece; a black-to-white one splits, at most 4^6 pieces.
    MeshRun flat(kTriangles, Bytes({0, 0, 0, 128, 0, 255, 0, 128, 0, 128, 255, 128}));
    EXPECT_EQ(flat.fills, 1);
    EXPECT_EQ(flat.ops, 1);  // sh counts once, not its pieces
    EXPECT_EQ(flat.saves, flat.restores);
    MeshRun ramp(kTriangles, Bytes({0, 0, 0, 0, 0, 255, 0, 255, 0, 128, 255, 128}));
    EXPECT_GT(ramp.fills, 16);
    EXPECT_LE(ramp.fills, 4096);

    // Thousands of triangles are not split further than the budget allows: one piece each,
    // and pieces of one colour filled together, so that the page does not keep a fill per
    // triangle. So many vertices are not kept but read again as the mesh is painted.
    std::string many;
    for (int i = 0; i < 30000; ++i) {
        many += Bytes({0, i % 200, 0, 0, 0, i % 200 + 50, 0, 255, 0, i % 200, 200, 128});
    }
    MeshRun crowd(kTriangles, many);
    EXPECT_EQ(crowd.pieces, 30000);
    EXPECT_LT(crowd.fills, 100);
    // A lattice of 300 x 300 vertices, streamed as well: every triangle of it, one piece each.
    std::string lattice;
    for (int r = 0; r < 300; ++r) {
        for (int c = 0; c < 300; ++c) {
            lattice += Bytes({c * 255 / 299, r * 255 / 299, (r + c) % 256});
        }
    }
    MeshRun grid("/ShadingType 5 /ColorSpace /DeviceGray /BitsPerCoordinate 8"
                 " /BitsPerComponent 8 /VerticesPerRow 300 /Decode [0 200 0 200 0 1]",
                 lattice);
    EXPECT_EQ(grid.pieces, 2 * 299 * 299);
    EXPECT_LT(grid.fills, grid.pieces);

    // A patch of one grey still follows its edges; one with four greys is cut finer, but
    // never past the grid limit.
    MeshRun even(kPatch, Patch(128, 128, 128, 128));
    MeshRun varied(kPatch, Patch(0, 255, 0, 255));
    EXPECT_GE(even.fills, 1);
    EXPECT_GT(varied.fills, even.fills);
    EXPECT_LE(varied.fills, 64 * 64);
    EXPECT_EQ(varied.saves, varied.restores);
    // A truncated patch paints nothing and leaves the page alone.
    MeshRun cut(kPatch, Patch(0, 255, 0, 255).substr(0, 12));
    EXPECT_EQ(cut.fills, 0);
}
