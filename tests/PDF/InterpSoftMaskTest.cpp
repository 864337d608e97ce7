// The interpreter paints what a soft mask covers, and transparency groups under an alpha,
// through offscreen windows of the device: a device with windows of its own (a small raster of
// rectangles) shows what reaches the page and with which alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "COutputDev.h"
#include "FontDataManager.h"
#include "Gfx.h"
#include "GfxColorSpace.h"
#include "GfxPath.h"
#include "GfxState.h"
#include "InterpRecordingDev.h"
#include "PDFPage.h"
#include "PDFTestDocument.h"
#include "PDFTestWriter.h"

using interptest::RecordingDev;

namespace {

constexpr int kSize = 100;  // the page: 100 x 100 points at 72 dpi

// Fills paint the device box of their path, opacity blended; windows are rasters of their own.
class WindowDev : public RecordingDev {
public:
    struct Composite {
        int window[4];
        int width, height;
        std::vector<uint8_t> rgba;
        // The block's pixel at a page point (y up), or none.
        bool At(double x, double y, uint8_t* out) const
        {
            const int col = int(std::floor(x)) - window[0];
            const int row = int(std::floor(kSize - y)) - window[1];
            if (col < 0 || row < 0 || col >= window[2] || row >= window[3]) {
                return false;
            }
            const int bx = col * width / window[2], by = row * height / window[3];
            std::copy_n(&rgba[(size_t(by) * size_t(width) + size_t(bx)) * 4], 4, out);
            return true;
        }
    };
    std::vector<Composite> composites;
    std::vector<double> stringsAt;  // curX of every drawString on the page
    int windows = 0;
    int pageFills = 0;  // fills that reached the page itself
    bool refuse = false;  // gives no windows

    bool supportsOffscreen() override { return true; }
    bool offscreenWindow(double xMin, double yMin, double xMax, double yMax, int* w) override
    {
        const int left = std::max(0, int(std::floor(xMin)));
        const int right = std::min(kSize, int(std::ceil(xMax)));
        const int top = std::max(0, int(std::floor(kSize - yMax)));
        const int bottom = std::min(kSize, int(std::ceil(kSize - yMin)));
        if (left >= right || top >= bottom) {
            return false;
        }
        w[0] = left;
        w[1] = top;
        w[2] = right - left;
        w[3] = bottom - top;
        return true;
    }
    bool beginOffscreen(const int* w, const uint8_t* background) override
    {
        if (refuse) {
            return false;
        }
        EXPECT_FALSE(open) << "windows do not nest";
        open = true;
        ++windows;
        std::copy_n(w, 4, window);
        pixels.assign(size_t(w[2]) * size_t(w[3]) * 3, 0);
        for (size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = background[i % 3];
        }
        return true;
    }
    void endOffscreen(uint8_t* rgb, bool) override
    {
        std::copy(pixels.begin(), pixels.end(), rgb);
        open = false;
    }
    void drawOffscreenImage(GfxState*, const int* w, const uint8_t* rgba, int width,
                            int height) override
    {
        Composite c{{w[0], w[1], w[2], w[3]}, width, height,
                    std::vector<uint8_t>(rgba, rgba + size_t(width) * size_t(height) * 4)};
        composites.push_back(c);
        log.push_back("composite");
    }
    void fill(GfxState* state) override
    {
        RecordingDev::fill(state);
        if (!open) {
            ++pageFills;
            return;
        }
        double box[4] = {1e9, 1e9, -1e9, -1e9};
        GfxPath* path = state->path;
        for (int i = 0; i < path->getNumSubpaths(); ++i) {
            for (int j = 0; j < path->getSubpath(i)->getNumPoints(); ++j) {
                double x, y;
                state->transform(path->getSubpath(i)->getX(j), path->getSubpath(i)->getY(j), &x,
                                 &y);
                box[0] = std::min(box[0], x);
                box[1] = std::min(box[1], y);
                box[2] = std::max(box[2], x);
                box[3] = std::max(box[3], y);
            }
        }
        GfxRGB rgb;
        state->fillColorSpace->getRGB(&state->fillColor, &rgb);
        const int colour[3] = {colToByte(rgb.r), colToByte(rgb.g), colToByte(rgb.b)};
        const double a = state->fillOpacity;
        for (int row = 0; row < window[3]; ++row) {
            for (int col = 0; col < window[2]; ++col) {
                const double x = window[0] + col + 0.5, y = kSize - (window[1] + row + 0.5);
                if (x < box[0] || x > box[2] || y < box[1] || y > box[3]) {
                    continue;
                }
                uint8_t* p = &pixels[(size_t(row) * size_t(window[2]) + size_t(col)) * 3];
                for (int c = 0; c < 3; ++c) {
                    p[c] = uint8_t(std::lround(colour[c] * a + p[c] * (1 - a)));
                }
            }
        }
    }
    void drawString(GfxState* state, GString*) override
    {
        if (!open) {
            stringsAt.push_back(state->curX);
        }
    }

private:
    bool open = false;
    int window[4] = {0, 0, 0, 0};
    std::vector<uint8_t> pixels;
};

// One page of the given resources and content through the window device.
void run_page(WindowDev* dev, const std::string& resources, const std::string& content,
              const std::vector<std::string>& extra = {})
{
    kv_test::PDFTestWriter w;
    std::string res = resources;
    for (size_t i = 0; i < extra.size(); ++i) {
        // "@i" in the resources stands for the i-th extra form's reference.
        const int obj = w.AddStream(extra[i].substr(extra[i].find('|') + 1), {},
                                    extra[i].substr(0, extra[i].find('|')));
        const std::string tag = "@" + std::to_string(i);
        for (size_t at = res.find(tag); at != std::string::npos; at = res.find(tag)) {
            res.replace(at, tag.size(), std::to_string(obj) + " 0 R");
        }
    }
    const int contents = w.AddStream(content);
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 100 100] /Resources " + res + " /Contents " +
                           std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    kv_test::TestDocument doc(
        w.Finish(w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>")));
    ASSERT_TRUE(doc);
    PDFPage pdfPage(doc.PageDict(1), kv_test::FontDataManager());
    Gfx gfx(dev, 1, &pdfPage, 72, pdfPage.GetMediaBox(), 0, nullptr, 0,
            kv_test::FontDataManager(), nullptr);
    gfx.saveState();
    gfx.display(pdfPage.GetContents());
    gfx.restoreState();
}

// A group form over the page for run_page: its group's entries beside /S, its dictionary's
// further entries and its content.
std::string group_form(const std::string& group, const std::string& dict,
                       const std::string& content)
{
    return "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency " +
           group + " >> " + dict + "|" + content;
}

TEST(InterpSoftMask, LuminosityMaskWithBackdropAndTransfer)
{
    // The group paints the left half white; the right half keeps the backdrop, grey 0.6. The
    // transfer function inverts.
    WindowDev dev;
    run_page(&dev,
             "<< /ExtGState << /M << /SMask << /S /Luminosity /G @0 /BC [0.6] /TR << "
             "/FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >> >> >> >> >>",
             "/M gs 1 0 0 rg 10 10 80 80 re f",
             {group_form("/CS /DeviceGray", "", "1 g 0 0 50 100 re f")});
    ASSERT_EQ(dev.composites.size(), 1u);
    uint8_t p[4];
    // Left: luminosity 1, transferred to 0: nothing of the red shows, and the block is cut
    // to the right half.
    EXPECT_FALSE(dev.composites[0].At(30, 50, p) && p[3] != 0);
    ASSERT_TRUE(dev.composites[0].At(70, 50, p));
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
    EXPECT_NEAR(p[3], 102, 2) << "1 - 0.6 of the red";
    EXPECT_FALSE(dev.composites[0].At(95, 50, p)) << "outside the fill nothing is composited";
    EXPECT_EQ(dev.pageFills, 0) << "the page itself gets no direct fill";
}

TEST(InterpSoftMask, AlphaMaskTakesTheGroupsCoverage)
{
    WindowDev dev;
    run_page(&dev,
             "<< /ExtGState << /M << /SMask << /S /Alpha /G @0 >> >> /N << /SMask /None >> >> >>",
             "/M gs 0 0 1 rg 0 0 100 100 re f /N gs 0 1 0 rg 0 0 10 10 re f",
             {group_form("", "/Resources << /ExtGState << /H << /ca 0.5 >> >> >>",
                         "/H gs 0 g 20 20 40 40 re f")});
    ASSERT_EQ(dev.composites.size(), 1u);
    uint8_t p[4];
    ASSERT_TRUE(dev.composites[0].At(40, 40, p));
    EXPECT_EQ(p[2], 255);
    EXPECT_NEAR(p[3], 128, 2);
    // Only where the group painted: the block is cut to it.
    const int* w = dev.composites[0].window;
    EXPECT_NEAR(w[0], 20, 1);
    EXPECT_NEAR(w[2], 40, 2);
    // After /None the fill goes straight to the page.
    EXPECT_EQ(dev.pageFills, 1);
    EXPECT_EQ(std::count_if(dev.log.begin(), dev.log.end(),
                            [](const std::string& l) { return l == "composite"; }),
              1);
}

TEST(InterpSoftMask, WithoutWindowsMaskedDrawingStillPrints)
{
    WindowDev dev;
    dev.refuse = true;
    run_page(&dev, "<< /ExtGState << /M << /SMask << /S /Luminosity /G @0 >> >> >> >>",
             "/M gs 1 0 0 rg 10 10 80 80 re f",
             {group_form("/CS /DeviceGray", "", "1 g 0 0 50 100 re f")});
    EXPECT_TRUE(dev.composites.empty());
    EXPECT_EQ(dev.pageFills, 1) << "painted directly, as without the mask";
}

TEST(InterpSoftMask, GroupWithAlphaIsOneComposite)
{
    // Inside the group the two fills are opaque; the group shows at one quarter.
    WindowDev dev;
    run_page(&dev, "<< /ExtGState << /Q << /ca 0.25 >> >> /XObject << /G @0 >> >>",
             "/Q gs /G Do",
             {group_form("", "", "1 0 0 rg 0 0 60 60 re f 0 0 1 rg 30 30 60 60 re f")});
    ASSERT_EQ(dev.composites.size(), 1u);
    uint8_t p[4];
    ASSERT_TRUE(dev.composites[0].At(45, 45, p));
    EXPECT_EQ(p[0], 0) << "the blue covers the red inside the group";
    EXPECT_EQ(p[2], 255);
    EXPECT_NEAR(p[3], 64, 2);
    ASSERT_TRUE(dev.composites[0].At(10, 10, p));
    EXPECT_EQ(p[0], 255);
    EXPECT_NEAR(p[3], 64, 2);
    // A form without a group keeps painting each object at the alpha by itself.
    WindowDev plain;
    run_page(&plain, "<< /ExtGState << /Q << /ca 0.25 >> >> /XObject << /G @0 >> >>",
             "/Q gs /G Do",
             {"/Type /XObject /Subtype /Form /BBox [0 0 100 100]|1 0 0 rg 0 0 60 60 re f"});
    EXPECT_TRUE(plain.composites.empty());
    EXPECT_EQ(plain.windows, 0);
}

TEST(InterpSoftMask, MaskedTextMovesTheTextPositionOnce)
{
    const std::string resources =
        "<< /Font << /F << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> "
        "/ExtGState << /M << /SMask << /S /Luminosity /G @0 /BC [1] >> >> >> >>";
    const std::string form = group_form("/CS /DeviceGray", "", "");
    WindowDev masked;
    run_page(&masked, resources, "BT /F 12 Tf 10 50 Td q /M gs (Hello) Tj Q (World) Tj ET",
             {form});
    WindowDev plain;
    run_page(&plain, resources, "BT /F 12 Tf 10 50 Td (Hello) Tj (World) Tj ET", {form});
    ASSERT_EQ(plain.stringsAt.size(), 2u);
    ASSERT_EQ(masked.stringsAt.size(), 1u) << "the masked string goes through windows";
    EXPECT_DOUBLE_EQ(masked.stringsAt[0], plain.stringsAt[1]);
    EXPECT_GE(masked.windows, 3) << "the mask and the string over white and over black";
}

}  // namespace
