// Images end to end: IMMDPutImage and IMMDPutImageMask on a page, the bands captured from the
// output callback. The reference is a plain per-pixel resampler that shares nothing with the
// library: each device pixel's centre is taken back through the inverse of the page matrix into
// the destination rectangle and reads the image cell it falls in (after the point-sampled
// reduction that an image larger than its destination gets first).
#include "FillPageHarness.h"

#include "IMMDDevice.h"
#include "KQPPageS04/IMMDMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using fillpage::Session;

struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;   // RGB in the low 24 bits
    uint32_t At(int r, int c) const { return px[size_t(r) * w + c]; }
};

Picture random_picture(int w, int h, unsigned seed)
{
    Picture p{w, h, {}};
    p.px.resize(size_t(w) * h);
    for (uint32_t& v : p.px) {
        seed = seed * 1103515245u + 12345u;
        v = (seed >> 8) & 0xFFFFFFu;
    }
    return p;
}

// The host's image record: the library takes the pixels (allocated through its own allocator).
IMMDImage host_rgb(const Picture& p)
{
    auto* data = static_cast<uint32_t*>(IMMDMem_Alloc(unsigned(p.px.size() * 4), 0));
    std::memcpy(data, p.px.data(), p.px.size() * 4);
    return IMMDImage{data, p.w, p.h, p.w * 4, 24, {}};
}

struct Placement {
    const char* name;
    int a, b, c, d, tx, ty;   // page matrix
    float scale;              // IMMDSetScale after the matrix (1: none)
    int x, y, width, height;  // destination in the current coordinates
    int imageW, imageH;
};

// Expected page: white where the image does not reach. The page's first matrix fixes which side
// of a pixel boundary belongs to the pixel: turned orientations take the point a pixel right of
// (1: quarter turn, 2: half turn) or below (2, 3: three-quarter turn) the usual one, so their
// pixel (c, r) samples at c - 0.5 or r - 0.5.
std::vector<uint32_t> reference(const Placement& pl, const Picture& src, int W, int H,
                                int orientation = 0)
{
    Picture img = src;
    if ((src.w > pl.width || src.h > pl.height) &&
        int64_t(src.w) * src.h > int64_t(pl.width) * pl.height) {
        Picture r{pl.width, pl.height, {}};
        r.px.resize(size_t(pl.width) * pl.height);
        for (int i = 0; i < pl.height; ++i) {
            for (int j = 0; j < pl.width; ++j) {
                r.px[size_t(i) * pl.width + j] =
                    src.At(int(int64_t(i) * src.h / pl.height), int(int64_t(j) * src.w / pl.width));
            }
        }
        img = r;
    }
    const double a = pl.a * pl.scale, b = pl.b * pl.scale, c = pl.c * pl.scale,
                 d = pl.d * pl.scale;
    const double det = a * d - b * c;
    std::vector<uint32_t> out(size_t(W) * H, 0xFFFFFF);
    for (int r = 0; r < H; ++r) {
        for (int col = 0; col < W; ++col) {
            const double X = col + (orientation == 1 || orientation == 2 ? -0.5 : 0.5) - pl.tx;
            const double Y = r + (orientation >= 2 ? -0.5 : 0.5) - pl.ty;
            const double ux = (d * X - c * Y) / det, uy = (-b * X + a * Y) / det;
            const double u = (ux - pl.x) / pl.width * img.w, v = (uy - pl.y) / pl.height * img.h;
            if (u >= 0 && v >= 0 && u < img.w && v < img.h) {
                out[size_t(r) * W + col] = img.At(int(v), int(u));
            }
        }
    }
    return out;
}

std::vector<uint32_t> draw(const Placement& pl, const Picture& src, int W, int H, int bandHeight,
                           uint32_t flags = 0, bool identityFirst = true)
{
    Session s(W, H, bandHeight, 9, flags);
    EXPECT_NE(s.context, 0u);
    if (identityFirst) {
        EXPECT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);   // the first matrix fixes the orientation
    }
    EXPECT_EQ(s.SetMatrix(pl.a, pl.b, pl.c, pl.d, pl.tx, pl.ty), 0);
    if (pl.scale != 1.0f) {
        EXPECT_EQ(IMMDSetScale(pl.scale, s.context), 0);
    }
    IMMDImage im = host_rgb(src);
    EXPECT_EQ(IMMDPutImage(&im, pl.x, pl.y, pl.width, pl.height, s.context), 0);
    EXPECT_EQ(s.Close(), 0);
    std::vector<uint32_t> out = s.page.pixels;
    for (uint32_t& v : out) {
        v &= 0xFFFFFF;
    }
    return out;
}

std::string first_difference(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want,
                             int W)
{
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "first difference at (%d, %d): %06X, expected %06X",
                          int(i % W), int(i / W), got[i], want[i]);
            return text;
        }
    }
    return "";
}

constexpr int kW = 64, kH = 60;

// Integer placements whose cells meet the pixel grid, so that the reference is exact.
const Placement kPlacements[] = {
    {"unscaled", 1, 0, 0, 1, 0, 0, 1, 5, 7, 17, 13, 17, 13},
    {"enlarged 2 x 3", 1, 0, 0, 1, 0, 0, 1, 3, 2, 34, 39, 17, 13},
    {"reduced by 2", 1, 0, 0, 1, 0, 0, 1, 4, 6, 20, 15, 40, 30},
    {"reduced across, enlarged down", 1, 0, 0, 1, 0, 0, 1, 1, 9, 12, 20, 36, 10},
    {"quarter turn", 0, 1, -1, 0, 50, 3, 1, 2, 4, 19, 11, 19, 11},
    {"quarter turn enlarged", 0, 1, -1, 0, 50, 3, 1, 2, 4, 38, 22, 19, 11},
    {"half turn", -1, 0, 0, -1, 60, 55, 1, 3, 5, 21, 16, 21, 16},
    {"three-quarter turn", 0, -1, 1, 0, 6, 58, 1, 4, 3, 23, 9, 23, 9},
    {"vertical mirror", 1, 0, 0, -1, 2, 50, 1, 3, 4, 25, 14, 25, 14},
    {"horizontal mirror", -1, 0, 0, 1, 60, 2, 1, 4, 5, 22, 18, 11, 9},
    {"transposition", 0, 1, 1, 0, 3, 2, 1, 5, 4, 26, 12, 13, 12},
    {"anti-transposition", 0, -1, -1, 0, 58, 57, 1, 3, 6, 20, 15, 20, 15},
    {"scaled quarter turn", 0, 1, -1, 0, 60, 1, 2, 2, 3, 13, 9, 13, 9},
    {"scaled identity", 1, 0, 0, 1, 1, 1, 2, 2, 3, 12, 9, 12, 9},
};

TEST(ImagePage, PlacementsMatchThePlainResamplerAtEveryBandHeight)
{
    for (const Placement& pl : kPlacements) {
        SCOPED_TRACE(pl.name);
        const Picture src = random_picture(pl.imageW, pl.imageH, 7u + unsigned(pl.imageW));
        const std::vector<uint32_t> want = reference(pl, src, kW, kH);
        int painted = 0;
        for (uint32_t v : want) painted += v != 0xFFFFFF;
        ASSERT_GT(painted, 50);
        for (int bandHeight : {1, 3, 7, 16, 60}) {
            SCOPED_TRACE("band height " + std::to_string(bandHeight));
            const std::vector<uint32_t> got = draw(pl, src, kW, kH, bandHeight);
            EXPECT_EQ(first_difference(got, want, kW), "");
        }
    }
}

// A page whose first matrix is turned takes its pixel rule from that turn: the image still
// lands on the same pixels.
TEST(ImagePage, TurnedFirstMatricesKeepThePlacement)
{
    for (const Placement& pl : kPlacements) {
        const bool unit = pl.scale == 1.0f && std::abs(pl.a * pl.d - pl.b * pl.c) == 1 &&
                          ((pl.a == pl.d && pl.b == -pl.c) || (pl.a == -pl.d && pl.b == pl.c));
        if (!unit || (pl.a * pl.d - pl.b * pl.c) != 1) {
            continue;   // the four turns only: mirrors cannot be a first matrix's orientation
        }
        SCOPED_TRACE(pl.name);
        const int orientation = pl.a == 1 ? 0 : pl.b == 1 ? 1 : pl.a == -1 ? 2 : 3;
        const Picture src = random_picture(pl.imageW, pl.imageH, 7u + unsigned(pl.imageW));
        const std::vector<uint32_t> want = reference(pl, src, kW, kH, orientation);
        for (int bandHeight : {3, 60}) {
            EXPECT_EQ(first_difference(draw(pl, src, kW, kH, bandHeight, 0, false), want, kW), "");
        }
    }
}

// Steps that are not whole numbers cut source pixels by the walk's thresholds; whatever the cut,
// the band height must not move it.
TEST(ImagePage, FractionalScalesGiveTheSamePageAtEveryBandHeight)
{
    const Placement cases[] = {
        {"1.5 x 1.3", 1, 0, 0, 1, 0, 0, 1, 3, 2, 30, 26, 20, 20},
        {"2.7 quarter turn", 0, 1, -1, 0, 63, 0, 1, 1, 2, 54, 30, 20, 11},
        {"0.75 after reduction", 1, 0, 0, 1, 0, 0, 1, 0, 1, 33, 41, 44, 55},
    };
    for (const Placement& pl : cases) {
        SCOPED_TRACE(pl.name);
        const Picture src = random_picture(pl.imageW, pl.imageH, 99);
        const std::vector<uint32_t> once = draw(pl, src, kW, kH, 60);
        for (int bandHeight : {1, 2, 5, 13}) {
            SCOPED_TRACE("band height " + std::to_string(bandHeight));
            EXPECT_EQ(first_difference(draw(pl, src, kW, kH, bandHeight), once, kW), "");
        }
    }
}

// The printer's road for enlarged images smooths them (capability 0x100). Each pixel comes from
// its place in the whole image, so the band height never changes the page, and the blends sit
// centred between the sample centres: a mirrored image prints the mirror of the page.
TEST(ImagePage, SmoothedImagesAreTheSameAtEveryBandHeightAndCentredOnTheirSamples)
{
    const Placement cases[] = {
        {"enlarged 2 x 3", 1, 0, 0, 1, 0, 0, 1, 3, 2, 34, 39, 17, 13},
        {"1.5 x 1.3", 1, 0, 0, 1, 0, 0, 1, 3, 2, 30, 26, 20, 20},
        {"enlarged 4", 1, 0, 0, 1, 0, 0, 1, 2, 1, 60, 56, 15, 14},
        {"quarter turn enlarged", 0, 1, -1, 0, 50, 3, 1, 2, 4, 38, 22, 19, 11},
        {"past the page's top and left", 1, 0, 0, 1, 0, 0, 1, -7, -5, 80, 72, 10, 9},
    };
    for (const Placement& pl : cases) {
        SCOPED_TRACE(pl.name);
        const Picture src = random_picture(pl.imageW, pl.imageH, 11u);
        const std::vector<uint32_t> once = draw(pl, src, kW, kH, 60, kCapInterpolate);
        ASSERT_NE(once, draw(pl, src, kW, kH, 60)) << "the smoothing road was not taken";
        for (int bandHeight : {1, 3, 7, 16, 29}) {
            SCOPED_TRACE("band height " + std::to_string(bandHeight));
            EXPECT_EQ(first_difference(draw(pl, src, kW, kH, bandHeight, kCapInterpolate), once,
                                       kW),
                      "");
        }
    }

    // Whole factors on an upright image: mirrored samples print mirrored pixels.
    const Placement pl{"enlarged 2 x 3", 1, 0, 0, 1, 0, 0, 1, 3, 2, 34, 39, 17, 13};
    const Picture src = random_picture(pl.imageW, pl.imageH, 5u);
    Picture across = src, down = src;
    for (int r = 0; r < src.h; ++r) {
        for (int c = 0; c < src.w; ++c) {
            across.px[size_t(r) * src.w + c] = src.At(r, src.w - 1 - c);
            down.px[size_t(r) * src.w + c] = src.At(src.h - 1 - r, c);
        }
    }
    const std::vector<uint32_t> page = draw(pl, src, kW, kH, 7, kCapInterpolate);
    const std::vector<uint32_t> mirroredAcross = draw(pl, across, kW, kH, 7, kCapInterpolate);
    const std::vector<uint32_t> mirroredDown = draw(pl, down, kW, kH, 7, kCapInterpolate);
    int wrongAcross = 0, wrongDown = 0;
    for (int r = 0; r < pl.height; ++r) {
        for (int c = 0; c < pl.width; ++c) {
            const uint32_t v = page[size_t(pl.y + r) * kW + pl.x + c];
            wrongAcross += v != mirroredAcross[size_t(pl.y + r) * kW + pl.x + pl.width - 1 - c];
            wrongDown += v != mirroredDown[size_t(pl.y + pl.height - 1 - r) * kW + pl.x + c];
        }
    }
    EXPECT_EQ(wrongAcross, 0);
    EXPECT_EQ(wrongDown, 0);

    // Neighbours within 25 levels of each other are not blended: the page is the plain one.
    Picture smooth = src;
    for (int r = 0; r < src.h; ++r) {
        for (int c = 0; c < src.w; ++c) {
            const uint32_t g = uint32_t(100 + 10 * ((r + c) % 3));
            smooth.px[size_t(r) * src.w + c] = g | g << 8 | g << 16;
        }
    }
    EXPECT_EQ(first_difference(draw(pl, smooth, kW, kH, 7, kCapInterpolate),
                               reference(pl, smooth, kW, kH), kW),
              "");
}

// Indexed images take the same road: 4-bit indices widened, turned and looked up in the palette,
// against the same reference over the palette's colours.
TEST(ImagePage, IndexedImageMatchesTheReference)
{
    const Placement pl{"quarter turn enlarged", 0, 1, -1, 0, 50, 3, 1, 2, 4, 30, 22, 15, 11};
    IMMDColor palette[16];
    for (int i = 0; i < 16; ++i) {
        palette[i] = IMMDColor{uint8_t(i * 16), uint8_t(255 - i * 9), uint8_t(i * 5), uint8_t(i)};
    }
    Picture indices = random_picture(pl.imageW, pl.imageH, 5);
    Picture colours = indices;
    for (size_t i = 0; i < colours.px.size(); ++i) {
        const IMMDColor& c = palette[indices.px[i] & 15];
        colours.px[i] = c.red | c.green << 8 | uint32_t(c.blue) << 16;
    }
    const std::vector<uint32_t> want = reference(pl, colours, kW, kH);
    for (int bandHeight : {4, 60}) {
        Session s(kW, kH, bandHeight);
        ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
        ASSERT_EQ(s.SetMatrix(pl.a, pl.b, pl.c, pl.d, pl.tx, pl.ty), 0);
        ASSERT_EQ(IMMDSetImageTable(16, palette, nullptr, s.context), 0);
        // 4-bit indices, two a byte, rows padded to a whole byte.
        const int rowBytes = (pl.imageW + 1) / 2;
        auto* data = static_cast<uint8_t*>(IMMDMem_Alloc(unsigned(rowBytes * pl.imageH), 1));
        for (int r = 0; r < pl.imageH; ++r) {
            for (int c = 0; c < pl.imageW; ++c) {
                const uint8_t v = uint8_t(indices.At(r, c) & 15);
                data[r * rowBytes + c / 2] |= (c & 1) != 0 ? v : uint8_t(v << 4);
            }
        }
        IMMDImage im{data, pl.imageW, pl.imageH, rowBytes, 4, {}};
        ASSERT_EQ(IMMDPutImage(&im, pl.x, pl.y, pl.width, pl.height, s.context), 0);
        ASSERT_EQ(s.Close(), 0);
        std::vector<uint32_t> got = s.page.pixels;
        for (uint32_t& v : got) v &= 0xFFFFFF;
        EXPECT_EQ(first_difference(got, want, kW), "") << "band height " << bandHeight;
    }
}

// 1-bit images paint each sample in its entry of the two-entry table (a clear bit the first, a
// set bit the second), through the 1-bit entries and their bit positions.
TEST(ImagePage, OneBitImageMatchesTheReference)
{
    const Placement cases[] = {
        {"unscaled, odd start column", 1, 0, 0, 1, 0, 0, 1, 5, 3, 21, 13, 21, 13},
        {"three-quarter turn enlarged", 0, -1, 1, 0, 6, 58, 1, 4, 3, 42, 26, 21, 13},
    };
    const IMMDColor two[2] = {{10, 200, 30, 0}, {250, 240, 5, 0}};
    for (const Placement& pl : cases) {
        SCOPED_TRACE(pl.name);
        Picture bits = random_picture(pl.imageW, pl.imageH, 3);
        Picture colours = bits;
        for (uint32_t& v : colours.px) v = (v & 1) != 0 ? 0x05F0FAu : 0x1EC80Au;
        const std::vector<uint32_t> want = reference(pl, colours, kW, kH);
        for (int bandHeight : {2, 9, 60}) {
            Session s(kW, kH, bandHeight);
            ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
            ASSERT_EQ(s.SetMatrix(pl.a, pl.b, pl.c, pl.d, pl.tx, pl.ty), 0);
            ASSERT_EQ(IMMDSetImageTable(2, const_cast<IMMDColor*>(two), nullptr, s.context), 0);
            const int rowBytes = (pl.imageW + 7) / 8;
            auto* data = static_cast<uint8_t*>(IMMDMem_Alloc(unsigned(rowBytes * pl.imageH), 1));
            for (int r = 0; r < pl.imageH; ++r) {
                for (int c = 0; c < pl.imageW; ++c) {
                    if ((bits.At(r, c) & 1) != 0) data[r * rowBytes + c / 8] |= uint8_t(0x80 >> (c & 7));
                }
            }
            IMMDImage im{data, pl.imageW, pl.imageH, rowBytes, 1, {}};
            ASSERT_EQ(IMMDPutImage(&im, pl.x, pl.y, pl.width, pl.height, s.context), 0);
            ASSERT_EQ(s.Close(), 0);
            std::vector<uint32_t> got = s.page.pixels;
            for (uint32_t& v : got) v &= 0xFFFFFF;
            EXPECT_EQ(first_difference(got, want, kW), "") << "band height " << bandHeight;
        }
    }
}

// A grey page: grey images (kind 255) through the grey walks, captured from the grey bands.
struct GreyPage {
    int width = 0, height = 0, bandHeight = 0;
    std::vector<uint8_t> px;
    static unsigned int Capture(unsigned short, unsigned short band, unsigned char* data,
                                unsigned int size, unsigned long context, Rect* box)
    {
        auto* page = reinterpret_cast<GreyPage*>(context);
        const int lines = box->bottom - box->top + 1;
        const unsigned pitch = size / unsigned(lines);
        for (int r = 0; r < lines; ++r) {
            const int y = band * page->bandHeight + r;
            for (int x = 0; y < page->height && x < page->width; ++x) {
                page->px[size_t(y) * page->width + x] = data[size_t(r) * pitch + x];
            }
        }
        return 0;
    }
};

TEST(ImagePage, GreyImageOnAGreyPageMatchesTheReference)
{
    const Placement pl{"half turn enlarged", -1, 0, 0, -1, 60, 55, 1, 3, 5, 42, 32, 21, 16};
    Picture src = random_picture(pl.imageW, pl.imageH, 21);
    for (uint32_t& v : src.px) v &= 0xFF;
    const std::vector<uint32_t> want = reference(pl, src, kW, kH);
    for (int bandHeight : {1, 7, 60}) {
        GreyPage page{kW, kH, bandHeight, std::vector<uint8_t>(size_t(kW) * kH, 0xFF)};
        JobInfo job{};
        job.outputProc = GreyPage::Capture;
        job.outputContext = reinterpret_cast<uint64_t>(&page);
        job.capabilityFlags = 0x2;   // page spaces may be chosen
        job.resolution = 600;
        PageInfo info{kW - 1, kH - 1, bandHeight};
        const unsigned long ctx = IMMDInit(&job, &info);
        ASSERT_NE(ctx, 0u);
        ASSERT_EQ(IMMDNewPage(9, ctx), 0);
        ASSERT_EQ(IMMDSelectSpace(1, ctx), 0);
        IMMDMatrix identity{1, 0, 0, 1, 0, 0}, m{pl.a, pl.b, pl.c, pl.d, pl.tx, pl.ty};
        ASSERT_EQ(IMMDSetMatrix(&identity, ctx), 0);
        ASSERT_EQ(IMMDSetMatrix(&m, ctx), 0);
        auto* data = static_cast<uint8_t*>(IMMDMem_Alloc(unsigned(pl.imageW * pl.imageH), 0));
        for (size_t i = 0; i < src.px.size(); ++i) data[i] = uint8_t(src.px[i]);
        IMMDImage im{data, pl.imageW, pl.imageH, pl.imageW, 255, {}};
        ASSERT_EQ(IMMDPutImage(&im, pl.x, pl.y, pl.width, pl.height, ctx), 0);
        ASSERT_EQ(IMMDClosePage(ctx), 0);
        IMMDEnd(ctx);
        std::vector<uint32_t> got(page.px.begin(), page.px.end());
        std::vector<uint32_t> expect = want;
        for (uint32_t& v : expect) v = v == 0xFFFFFF ? 0xFF : v;
        EXPECT_EQ(first_difference(got, expect, kW), "") << "band height " << bandHeight;
    }
}

}  // namespace
