// The pre-scan device over interpreted pages: image numbering, sampling, the RGB copy and the
// grouping of photograph pieces, the rectangle helpers and the regrouping and grid passes.
#include "DeviceRig.h"
#include "DeviceTestSupport.h"
#include "InterpTestSupport.h"
#include "PDFOutPassOne.h"
#include "RedEyeAccess.h"
#include "TwoPass.h"

#include "CPassManager.h"
#include "Gfx.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using device_test::TestJob;

// Interprets content on a 612 x 792 page with a pre-scan device; the device is deleted (and its
// passes run) unless kept.
struct PreScan {
    PDFRectangle box = {0, 0, 612, 792};
    std::unique_ptr<PDFOutPassOne> device;

    PreScan(CPTKPDataManager* data, TwoPass* record, const std::string& content, bool keep = false)
        : device(new PDFOutPassOne(data, record))
    {
        {
            Gfx gfx(device.get(), 1, nullptr, 72, &box, 0, nullptr, 0, data, record);
            Object holder;
            holder.initStream(new interptest::MemStream(content));
            gfx.display(holder.getStream());
            holder.free();
        }
        if (!keep) {
            device.reset();
        }
    }
};

// An inline image placed at (x, y) with size (w, h) in points.
std::string image(double x, double y, double w, double h, const std::string& dict,
                  const std::string& data)
{
    return "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " " + std::to_string(x) + " " +
           std::to_string(y) + " cm BI " + dict + " ID " + data + " EI Q\n";
}

std::string rgb_pixels(int count, unsigned char r, unsigned char g, unsigned char b)
{
    std::string s;
    for (int i = 0; i < count; ++i) {
        s += char(r);
        s += char(g);
        s += char(b);
    }
    return s;
}

TEST(PreScanGeometry, RectangleHelpers)
{
    FRect out;
    EXPECT_TRUE(SectFRect({0, 0, 10, 10}, {10, 0, 20, 10}, &out)) << "touching rectangles meet";
    EXPECT_EQ(out.left, 10);
    EXPECT_EQ(out.right, 10);
    EXPECT_EQ(out.bottom, 10);
    EXPECT_FALSE(SectFRect({0, 0, 10, 10}, {10.5, 0, 20, 10}, &out));
    EXPECT_EQ(out.right, 0) << "no meeting: all 0";

    FRect grown = {5, 5, 6, 6};
    InsetFRect(&grown, -1, -1);
    EXPECT_EQ(grown.left, 4);
    EXPECT_EQ(grown.bottom, 7);
    FRect shrunk = {0, 0, 2, 10};
    InsetFRect(&shrunk, 1, 1);
    EXPECT_EQ(GetFRectHeight(shrunk), 0) << "a rectangle that loses its width is all 0";

    UnionFRect({0, 5, 10, 10}, {-2, 7, 4, 20}, &out);
    EXPECT_EQ(out.left, -2);
    EXPECT_EQ(out.top, 5);
    EXPECT_EQ(out.right, 10);
    EXPECT_EQ(out.bottom, 20);

    EXPECT_TRUE(CompareAngle({90, 90}, {90.05, 89.95}));
    EXPECT_FALSE(CompareAngle({0, 0}, {0, 0.1}));

    const FRect src = {0, 0, 100, 100};
    EXPECT_TRUE(CompareMag(src, {0, 0, 200, 200}, {0, 0, 50, 50}, {0, 0, 101, 101}));
    EXPECT_FALSE(CompareMag(src, {0, 0, 200, 200}, {0, 0, 50, 50}, {0, 0, 200, 200}));
    // Half a device pixel of rounding either way passes, one pixel does not.
    EXPECT_TRUE(CompareMagfromErr({0, 0, 10, 10}, {0, 0, 20, 20}, {0, 0, 100, 100},
                                  {0, 0, 204, 204}));
    EXPECT_FALSE(CompareMagfromErr({0, 0, 10, 10}, {0, 0, 20, 20}, {0, 0, 100, 100},
                                   {0, 0, 210, 200}));
}

TEST(PreScanGeometry, PlacementOfUprightAndTurnedImages)
{
    const double upright[6] = {100, 0, 0, 50, 10, 20};
    const auto a = PDFOutPassOne::PlaceImage(upright, 792, 144, 144, 10, 5);
    EXPECT_EQ(a.angle.x, 0);
    EXPECT_EQ(a.angle.y, 0);
    EXPECT_DOUBLE_EQ(a.bound.left, 20);
    EXPECT_DOUBLE_EQ(a.bound.right, 220);
    EXPECT_DOUBLE_EQ(a.bound.top, (792 - 70) * 2.0);
    EXPECT_DOUBLE_EQ(a.bound.bottom, (792 - 20) * 2.0);
    EXPECT_DOUBLE_EQ(a.dest.left, a.bound.left);
    EXPECT_DOUBLE_EQ(a.dest.bottom, a.bound.bottom);
    EXPECT_DOUBLE_EQ(GetFRectWidth(a.source), 10);
    EXPECT_DOUBLE_EQ(a.source.left, 10 * 20 / 200.0);

    // Turned by 90 degrees: the placement is 50 wide and 100 high on the page, the
    // destination keeps the image's own 100 x 50.
    const double turned[6] = {0, 100, -50, 0, 300, 300};
    const auto b = PDFOutPassOne::PlaceImage(turned, 792, 72, 72, 10, 5);
    EXPECT_NEAR(b.angle.x, 90, 1e-9);
    EXPECT_NEAR(b.angle.y, 90, 1e-9);
    EXPECT_NEAR(GetFRectWidth(b.bound), 50, 1e-3);
    EXPECT_NEAR(GetFRectHeight(b.bound), 100, 1e-3);
    EXPECT_NEAR(GetFRectWidth(b.dest), 100, 1e-3);
    EXPECT_NEAR(GetFRectHeight(b.dest), 50, 1e-3);
}

TEST(PreScanDevice, ImagesAreNumberedCopiedAndGrouped)
{
    TestJob job({{"FixRedEye", 1}});
    ASSERT_EQ(job.status, 0);
    TwoPass record(&job.data);
    const std::string rgb = "/W 2 /H 2 /CS /RGB /BPC 8";
    // Two strips edge to edge at one scale, a piece at twice the scale beside them, an image
    // with a colour key, and a stencil mask (neither counted nor sampled).
    const std::string top = rgb_pixels(2, 255, 0, 0) + rgb_pixels(2, 0, 0, 255);
    const std::string content =
        image(100, 200, 100, 100, rgb, top) +
        image(100, 100, 100, 100, rgb, rgb_pixels(4, 0, 255, 0)) +
        image(200, 100, 200, 200, rgb, rgb_pixels(4, 9, 9, 9)) +
        image(400, 400, 50, 50, rgb + " /Mask [0 10 0 10 0 10]", rgb_pixels(4, 9, 9, 9)) +
        image(400, 500, 50, 50, "/W 8 /H 1 /IM true", std::string(1, char(0xAA))) +
        image(100, 500, 50, 50, "/W 1 /H 1 /CS /RGB /BPC 16",
              std::string("\xff\xff\x80\x00\x00\x00", 6)) +
        image(100, 600, 50, 50, "/W 1 /H 1 /CS /CMYK /BPC 8", std::string("\x00\xff\x00\x00", 4));
    PreScan scan(&job.data, &record, content, true);
    EXPECT_EQ(record.GetImageNumber(), 6u) << "every image but the stencil mask counts";

    const auto& groups = record.Groups();
    ASSERT_EQ(groups.size(), 4u);
    ASSERT_EQ(groups[0]->imageCount, 2u) << "strips edge to edge are one photograph";
    EXPECT_EQ(groups[0]->images[0]->imageNumber, 1u);
    EXPECT_EQ(groups[0]->images[1]->imageNumber, 2u);
    EXPECT_EQ(groups[1]->imageCount, 1u) << "twice the scale opens a group of its own";
    EXPECT_EQ(groups[1]->images[0]->imageNumber, 3u);
    EXPECT_EQ(groups[2]->images[0]->imageNumber, 5u) << "the colour-keyed image is skipped";
    EXPECT_EQ(groups[0]->stretch, 1);

    // The copy is upside down: the image's first (red) row is the buffer's last.
    const auto& first = groups[0]->images[0]->source;
    ASSERT_EQ(first.size(), 12u);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[2], 255) << "blue bottom row first";
    EXPECT_EQ(first[6], 255) << "red top row last";
    EXPECT_EQ(first[8], 0);
    // 16-bit and four-component samples go through the colour map, not as raw bytes.
    const auto& deep = groups[2]->images[0]->source;
    ASSERT_EQ(deep.size(), 3u);
    EXPECT_EQ(deep[0], 255);
    EXPECT_NEAR(deep[1], 128, 1);
    EXPECT_EQ(deep[2], 0);
    const auto& cmyk = groups[3]->images[0]->source;
    ASSERT_EQ(cmyk.size(), 3u);
    EXPECT_GT(cmyk[0], 200) << "magenta, not the raw bytes 0, 255, 0";
    EXPECT_LT(cmyk[1], 20);
    EXPECT_GT(cmyk[2], 100);

    scan.device.reset();
    for (const auto& group : record.Groups()) {
        for (const auto& node : group->images) {
            EXPECT_TRUE(node->source.empty()) << "copies are dropped once the passes ran";
        }
    }
}

TEST(PreScanDevice, OneBitImageStopsSamplingForTheJob)
{
    TestJob job({{"FixRedEye", 1}});
    ASSERT_EQ(job.status, 0);
    TwoPass record(&job.data);
    const std::string rgb = "/W 2 /H 2 /CS /RGB /BPC 8";
    PreScan page1(&job.data, &record,
                  image(0, 0, 50, 50, "/W 8 /H 1 /CS /G /BPC 1", std::string(1, char(0xAA))) +
                      image(100, 100, 50, 50, rgb, rgb_pixels(4, 1, 2, 3)));
    PreScan page2(&job.data, &record, image(100, 100, 50, 50, rgb, rgb_pixels(4, 1, 2, 3)));
    EXPECT_EQ(record.GetImageNumber(), 3u) << "the numbers run over the job";
    EXPECT_TRUE(record.IsStopped());
    EXPECT_TRUE(record.Groups().empty());
}

TEST(PreScanDevice, NothingIsCopiedWithoutAPhotoFeature)
{
    TestJob job({{"FixRedEye", 0}, {"ColorManagement", 1}});
    ASSERT_EQ(job.status, 0);
    TwoPass record(&job.data);
    EXPECT_EQ(job.data.GetPassManager()->GetNPassMode(2) & kPassPhotoCorrection, 0u)
        << "no photo job without the framework: photo correction is off";
    EXPECT_EQ(job.data.GetPassManager()->GetNPassMode(3) & kPassPhotoCorrection, 0u);
    PreScan scan(&job.data, &record,
                 image(100, 100, 50, 50, "/W 2 /H 2 /CS /RGB /BPC 8", rgb_pixels(4, 1, 2, 3)));
    EXPECT_EQ(record.GetImageNumber(), 1u);
    EXPECT_TRUE(record.Groups().empty());
}

TEST(PreScanDevice, RedEyeRemovalIsOffAfterAPageWithoutTheFramework)
{
    TestJob job({{"FixRedEye", 1}});
    ASSERT_EQ(job.status, 0);
    TwoPass record(&job.data);
    const std::string picture =
        image(100, 100, 50, 50, "/W 2 /H 2 /CS /RGB /BPC 8", rgb_pixels(4, 1, 2, 3));
    PreScan page1(&job.data, &record, picture);
    ASSERT_EQ(record.Groups().size(), 1u) << "page 1 is sampled for the red-eye pass";
    EXPECT_EQ(job.data.GetPassManager()->GetNPassMode(2) & kPassRedEye, 0u);
    EXPECT_EQ(job.data.GetPassManager()->GetNPassMode(3) & kPassRedEye, 0u);
    PreScan page2(&job.data, &record, picture);
    EXPECT_EQ(record.Groups().size(), 1u) << "nothing is copied once red-eye removal is off";
    EXPECT_EQ(record.GetImageNumber(), 2u);
    EXPECT_EQ(record.FindCorrectedImage(1), nullptr) << "an image without output keeps its own";
}

TEST(PhotoFramework, OnlyAPlainFrameworkNameOfTheFolderIsLoaded)
{
    const struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"KVPhotoEnhance.framework", true},
        {"../../../tmp/evil.framework", false},
        {"/tmp/evil.framework", false},
        {"sub/KVPhotoEnhance.framework", false},
        {"..", false},
        {"", false},
        {".framework", false},
        {"KVPhotoEnhance.dylib", false},
        {"a\nb.framework", false},
        {"bad\x01.framework", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RedEyeAccess::IsPlainFrameworkName(c.name), c.ok) << c.name;
    }
}

TEST(PreScanDevice, DrawingCountsImagesAsThePreScanDoes)
{
    // The pre-scan runs no glyph procedures, so an image inside one must not move the drawing
    // device's count either: every later image would take another's corrected pixels.
    device_test::DeviceRig rig({});
    auto state = device_test::MakeState(600);
    const uint64_t before = rig.device.GetImageCounter();
    unsigned u[8] = {};
    EXPECT_FALSE(rig.device.beginType3Char(state.get(), 65, u, 0)) << "the procedure runs";
    rig.device.drawImage(state.get(), nullptr, nullptr, 1, 1, nullptr, nullptr, 0, 0);
    rig.device.endType3Char(state.get());
    EXPECT_EQ(rig.device.GetImageCounter(), before);
    rig.device.drawImage(state.get(), nullptr, nullptr, 1, 1, nullptr, nullptr, 0, 0);
    EXPECT_EQ(rig.device.GetImageCounter(), before + 1) << "outside glyphs every call counts";
}

// A group made by hand from destination rectangles (device pixels) of images w x h each.
std::unique_ptr<pm_image_param> group_of(std::initializer_list<FRect> dests, int w, int h)
{
    auto g = std::make_unique<pm_image_param>();
    bool first = true;
    for (const FRect& d : dests) {
        auto n = std::make_unique<SSamplingImageInfo>();
        n->width = uint64_t(w);
        n->height = uint64_t(h);
        n->destRect = d;
        n->sourceRect = {d.left, d.top, d.left + w, d.top + h};
        if (first) {
            g->destRect = g->boundRect = d;
            g->sourceRect = n->sourceRect;
        }
        UnionFRect(g->destRect, d, &g->destRect);
        UnionFRect(g->sourceRect, n->sourceRect, &g->sourceRect);
        first = false;
        g->images.push_back(std::move(n));
    }
    g->imageCount = g->images.size();
    return g;
}

TEST(PhotoPasses, GridCheckOfPieces)
{
    // Three strips one above the other, given out of order: one column, three rows, the
    // source rectangles stacked by their tops.
    auto strips = group_of({{0, 200, 300, 300}, {0, 0, 300, 100}, {0, 100, 300, 200}}, 300, 100);
    EXPECT_FALSE(TwoPass::GetSrcRectfromRelativePosition(strips.get()));
    EXPECT_EQ(strips->images[0]->row, 2u);
    EXPECT_EQ(strips->images[0]->sourceRect.top, 200);
    EXPECT_EQ(strips->images[1]->sourceRect.top, 0);
    EXPECT_EQ(strips->images[2]->sourceRect.bottom, 200);
    EXPECT_EQ(GetFRectHeight(strips->sourceRect), 300);

    // Three quarters of a 2 x 2 grid: 3 is not 2 x 2.
    auto quarters = group_of({{0, 0, 100, 100}, {100, 0, 200, 100}, {0, 100, 100, 200}}, 100, 100);
    EXPECT_TRUE(TwoPass::GetSrcRectfromRelativePosition(quarters.get()));
    // Side by side with unequal heights fails.
    auto uneven = group_of({{0, 0, 100, 100}, {100, 0, 200, 50}}, 100, 100);
    EXPECT_TRUE(TwoPass::GetSrcRectfromRelativePosition(uneven.get()));
}

TEST(PhotoPasses, RegroupingAndSourceRectangles)
{
    TwoPass record(nullptr);
    // Two pieces that met only after both groups were opened (the first grouping sees the
    // second piece apart from the first), and a small photograph elsewhere.
    auto a = group_of({{0, 0, 300, 300}}, 300, 300);
    auto b = group_of({{0, 300, 300, 600}}, 300, 300);
    auto small = group_of({{1000, 1000, 1239, 1239}}, 239, 239);
    for (auto* g : {a.get(), b.get(), small.get()}) {
        g->firstSourceRect = g->sourceRect;
        g->firstDestRect = g->destRect;
    }
    record.Groups().push_back(std::move(a));
    record.Groups().push_back(std::move(small));
    record.Groups().push_back(std::move(b));
    record.PMRestructImageGroup();
    ASSERT_EQ(record.Groups().size(), 2u);
    EXPECT_EQ(record.Groups()[0]->imageCount, 2u);
    EXPECT_EQ(GetFRectHeight(record.Groups()[0]->boundRect), 600);

    record.RecalcSrcRect();
    const auto& merged = *record.Groups()[0];
    EXPECT_EQ(merged.recalculated, 1);
    EXPECT_EQ(merged.sampling, 1) << "edge-to-edge pieces at one scale stay one photograph";
    EXPECT_EQ(merged.images[1]->sourceRect.top, 300);
    EXPECT_EQ(record.Groups()[1]->sampling, 0) << "239 pixels is too small to sample";
}

}  // namespace
