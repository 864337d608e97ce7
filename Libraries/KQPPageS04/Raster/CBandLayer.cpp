// Band-layer placement and the per-pixel laying kernels (RGBX words and grey bytes).
#include "Raster/CBandLayer.h"

#include "FrontEnd/ImageRotate.h"

#include <algorithm>

namespace {

// Byte order matches the pixel words: red lowest, then green, blue, and alpha on top, where the
// code below keeps the tag. Each channel is widened first so that the shift by 24 cannot overflow
// a signed int.
uint32_t colour_word(const IMMDColor& c)
{
    return uint32_t(c.red) | uint32_t(c.green) << 8 | uint32_t(c.blue) << 16 |
           uint32_t(c.alpha) << 24;
}

// Darkness of an RGBX word: (255 - r) + (255 - g) + (255 - b), 0 for white.
inline uint32_t darkness(uint32_t p)
{
    return 765u - (p & 0xFFu) - (p >> 8 & 0xFFu) - (p >> 16 & 0xFFu);
}

// Mode 0 spares image pixels, 1 lays everywhere and darkens dark pixels, anything else lays by
// darkness alone. The mode is a template argument so that the pixel loop holds no branch on it.
template <int Mode>
struct LayWord {
    uint32_t c0, c1, limit, imageTag;
    uint32_t operator()(uint32_t p, bool set) const
    {
        const bool dark = darkness(p) > limit;
        // Under mode 1 a dark pixel is ANDed with colour 1 channel by channel, so no channel gets
        // lighter, and it takes colour 1's top byte. A clear tile bit leaves it as it was.
        if constexpr (Mode == 1) {
            if (dark) {
                return set ? ((p & c1 & 0x00FFFFFFu) | (c1 & 0xFF000000u)) : p;
            }
        } else {
            if (dark || (Mode == 0 && (p >> 24) == imageTag)) {
                return p;
            }
        }
        return set ? c1 : c0;
    }
};

template <int Mode>
struct LayGrey {
    uint8_t g0, g1, limit;
    // Grey bytes carry no tag, so modes 0 and 2 come to the same thing here and only mode 1
    // differs.
    uint8_t operator()(uint8_t p, bool set) const
    {
        if (255u - p > limit) {
            return Mode == 1 && set ? uint8_t(p & g1) : p;
        }
        return set ? g1 : g0;
    }
};

struct Span {
    int32_t left, width, first, end, areaRowOfFirst, colPhase, rowPhase;
};

template <class Pixel, class Lay>
void lay_rows(const IMMDImage& tile, const Span& s, Pixel* base, int32_t pitch, Lay lay)
{
    const auto* bits = static_cast<const uint8_t*>(tile.data);
    // Starting from the row's place within the area, not within the band, lets the pattern run on
    // unbroken from one band to the next. The sum is widened before the modulo.
    int32_t tileRow = int32_t((int64_t(s.rowPhase) + s.areaRowOfFirst) % tile.height);
    for (int32_t row = s.first; row < s.end; ++row) {
        const uint8_t* src = bits + int64_t(tileRow) * tile.rowBytes;
        Pixel* p = base + int64_t(row) * pitch + s.left;
        int32_t col = s.colPhase;
        // Tile bits are read from the top bit down: column 0 is bit 7 of the first byte, column 9
        // is bit 6 of the second.
        for (Pixel* end = p + s.width; p != end; ++p) {
            *p = lay(*p, ((src[col >> 3] >> (7 - (col & 7))) & 1) != 0);
            if (++col == tile.width) {
                col = 0;
            }
        }
        if (++tileRow == tile.height) {
            tileRow = 0;
        }
    }
}

}  // namespace

bool CBandLayer::IsUsable(const IMMDImage* image)
{
    // The row must hold its width rounded up to whole bytes, so 9 pixels need 2. lay_rows relies
    // on this and on the non-zero sizes, which it divides and wraps by.
    return image != nullptr && image->data != nullptr && image->kind == 1 && image->width > 0 &&
           image->height > 0 && image->rowBytes >= (int64_t(image->width) + 7) / 8;
}

CBandLayer::CBandLayer(const IMMDImage* image, const IMMDColor* colours, unsigned char modeByte,
                       unsigned char thresholdByte)
{
    TakeImage(image, colours, thresholdByte);
    // Any non-zero byte becomes 2, so this constructor never selects the darkening mode 1.
    mode = modeByte != 0 ? 2 : 0;
}

void CBandLayer::TakeImage(const IMMDImage* image, const IMMDColor* colours,
                           unsigned char thresholdByte)
{
    // Only the record is copied, not the bits. The layer owns them from here on and the destructor
    // frees them.
    source = *image;
    colour0 = colour_word(colours[0]);
    colour1 = colour_word(colours[1]);
    grey0 = colours[0].red;
    grey1 = colours[1].red;
    threshold = thresholdByte;
    // Grey darkness spans one channel where the word form sums three, hence a third of the
    // threshold: 30 becomes 10.
    greyThreshold = uint8_t(thresholdByte / 3);
}

CBandLayer::~CBandLayer()
{
    DropTile();
    IMMDMem_Free(source.data);
}

void CBandLayer::DropTile()
{
    // The tile may share the source's bits. Freeing it only when the pointers differ keeps the
    // source usable and leaves its bits to be freed once, by the destructor.
    if (tile.data != source.data) {
        IMMDMem_Free(tile.data);
    }
    tile = IMMDImage{};
}

// Gives the same answer as the laying kernels of modes 0 and 2: a pixel exactly at the threshold
// is still laid on.
bool CBandLayer::isInsert(uint32_t pixel) const
{
    if (mode == 0 && (pixel >> 24) == imageTag) {
        return false;
    }
    return darkness(pixel) <= threshold;
}

bool CBandLayer::isInsertGray(uint8_t grey) const { return 255u - grey <= greyThreshold; }

void CBandLayer::SetAttribute(uint8_t image, uint8_t graphics, uint8_t text)
{
    imageTag = image;
    graphicsTag = graphics;
    textTag = text;
    if ((colour1 >> 24) != graphics) {
        colour1 = (colour1 & 0x00FFFFFFu) | uint32_t(graphics) << 24;
        colour0 = (colour0 & 0x00FFFFFFu) | uint32_t(graphics) << 24;
    }
}

void CBandLayer::SetParam(int32_t count, uint8_t reverse, int32_t height, GMatrix* matrix,
                          int32_t lines)
{
    bandCount = count;
    reverseSide = reverse;
    pageHeight = height;
    bandHeight = lines;
    matrixType = matrix != nullptr ? matrix->matrixType : 3;
    // The previous tile has to go before the field is overwritten, or the bits of an earlier
    // rotation would leak.
    DropTile();
    IMMDImage view = source;
    IMMDImage* turned = matrix != nullptr ? Rotate1bitImage(&view, matrix, 0) : nullptr;
    if (turned != nullptr && IsUsable(turned)) {
        // The tile takes over the rotated bits, so only the record around them is freed. An
        // unusable result is freed whole and the unrotated source serves instead.
        tile = *turned;
        IMMDMem_Free(turned);
    } else {
        if (turned != nullptr) {
            IMMDMem_Free(turned->data);
            IMMDMem_Free(turned);
        }
        tile = source;
    }
}

bool CBandLayer::Place(int32_t width, int32_t lines, int32_t pitch, int32_t bandNumber,
                       Rows* r) const
{
    // Without page parameters (a band-window output before any close) there is nothing to place.
    if (tile.data == nullptr || bandHeight < 1 || pageHeight < 1 || bandCount < 1 || width < 1 ||
        lines < 1 || pitch < 1) {
        return false;
    }
    const int64_t aw = areaWidth < 1 ? width : areaWidth;
    const int64_t ah = areaHeight < 1 ? pageHeight : areaHeight;
    // Centres the area; one as wide as the band or wider starts at column 0. For width 100 and
    // area 40, left is (100 - 1 - 40) / 2 = 29.
    const int64_t left = std::max<int64_t>(0, (width - 1 - aw) / 2);
    const int64_t top = std::max<int64_t>(0, (pageHeight - 1 - ah) / 2);
    // On the reverse side bands count from the other end of the page: of 8 bands, number 0 is
    // placed as band 7.
    const int64_t b = reverseSide != 0 ? int64_t(bandCount) - 1 - bandNumber : bandNumber;
    if (b < 0 || b >= bandCount) {
        return false;
    }
    const int64_t bandTop = b * bandHeight, bandEnd = bandTop + bandHeight;
    int64_t first = 0, end = lines;
    if (top > 0) {
        if (top >= bandEnd || top + ah <= bandTop) {
            return false;
        }
        // Cuts the area to this band. With 128-row bands, a 1000-row page and a 200-row area, top
        // is 399: band 3 (rows 384 to 511) starts at its row 15, and band 4 (from 512) ends before
        // its row 87.
        first = top > bandTop ? top - bandTop : 0;
        if (top + ah < bandEnd) {
            end = top + ah - bandTop;
        }
    } else if (b == bandCount - 1 && pageHeight % bandHeight != 0) {
        // The last band holds only the page's remaining rows: 1000 rows in bands of 128 leave 104.
        end = pageHeight % bandHeight;
    }
    // An area wider than the band, or a band shorter than its rows, is cut to the band's memory.
    end = std::min<int64_t>(end, lines);
    const int64_t laid = std::min<int64_t>(aw, std::min(width, pitch) - left);
    if (first >= end || laid < 1) {
        return false;
    }
    const int64_t tw = tile.width, th = tile.height;
    // These phases make the tile end flush with the area's right or bottom edge instead of
    // starting at its left or top. With area 100 and tile 32, starting at column 28 gives 28 + 100
    // = 128, four whole tiles. The outer modulo turns an exact fit into 0.
    const int32_t cols = int32_t((tw - aw % tw) % tw), rows = int32_t((th - ah % th) % th);
    r->colPhase = matrixType == 2 || matrixType == -3 ? cols : 0;
    r->rowPhase = matrixType == 2 || matrixType == -2 ? rows : 0;
    r->left = int32_t(left);
    r->width = int32_t(laid);
    r->first = int32_t(first);
    r->end = int32_t(end);
    r->bandTop = int32_t(bandTop);
    r->top = int32_t(top);
    return true;
}

int CBandLayer::Insert(int32_t width, int32_t lines, int32_t rowWords, uint32_t* pixels,
                       int32_t bandNumber, CBoundingBox* box)
{
    Rows r{};
    if (pixels == nullptr || !Place(width, lines, rowWords, bandNumber, &r)) {
        return 0;
    }
    // The fifth value is the first laid row counted from the area's top, which lay_rows needs for
    // its tile row.
    const Span s{r.left, r.width, r.first, r.end, r.bandTop + r.first - r.top, r.colPhase,
                 r.rowPhase};
    const uint32_t limit = threshold;
    if (mode == 1) {
        lay_rows(tile, s, pixels, rowWords, LayWord<1>{colour0, colour1, limit, imageTag});
    } else if (mode == 0) {
        lay_rows(tile, s, pixels, rowWords, LayWord<0>{colour0, colour1, limit, imageTag});
    } else {
        lay_rows(tile, s, pixels, rowWords, LayWord<2>{colour0, colour1, limit, imageTag});
    }
    if (box != nullptr) {
        // The box is inclusive and in band rows, hence the - 1. It is left untouched when nothing
        // was laid.
        box->SetBBox(r.left, r.left + r.width - 1, r.first, r.end - 1);
    }
    return 1;
}

int CBandLayer::InsertGray(int32_t width, int32_t lines, int32_t rowBytes, uint8_t* pixels,
                           int32_t bandNumber, CBoundingBox* box)
{
    Rows r{};
    if (pixels == nullptr || !Place(width, lines, rowBytes, bandNumber, &r)) {
        return 0;
    }
    const Span s{r.left, r.width, r.first, r.end, r.bandTop + r.first - r.top, r.colPhase,
                 r.rowPhase};
    if (mode == 1) {
        lay_rows(tile, s, pixels, rowBytes, LayGrey<1>{grey0, grey1, greyThreshold});
    } else {
        // Every mode but 1 shares this kernel, since the tag test that separates 0 from 2 has no
        // grey counterpart.
        lay_rows(tile, s, pixels, rowBytes, LayGrey<0>{grey0, grey1, greyThreshold});
    }
    if (box != nullptr) {
        box->SetBBox(r.left, r.left + r.width - 1, r.first, r.end - 1);
    }
    return 1;
}

CBandLayerEx::CBandLayerEx(const IMMDImage* image, const IMMDColor* colours,
                           unsigned short modeWord, int32_t width, int32_t height,
                           unsigned char thresholdByte)
{
    TakeImage(image, colours, thresholdByte);
    // The mode is stored as given, so 1 can be chosen here. A width or height below 1 makes Place
    // use the full band width or page height.
    mode = modeWord;
    areaWidth = width;
    areaHeight = height;
}

bool CBandLayerEx::isInsert(uint32_t pixel) const
{
    // Mode 1 accepts every pixel whatever its tag or darkness, so the base test is skipped.
    return mode == 1 || CBandLayer::isInsert(pixel);
}

bool CBandLayerEx::isInsertGray(uint8_t grey) const
{
    return mode == 1 || CBandLayer::isInsertGray(grey);
}
