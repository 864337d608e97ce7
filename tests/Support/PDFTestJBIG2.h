// A small JBIG2 encoder for fixtures, in the embedded form PDF uses: page information, generic
// regions (arithmetic coding, template 0, nominal adaptive pixels), symbol dictionaries
// (arithmetic coding, no refinement) and text regions that place their symbols. Enough to make
// both the stand-alone stream of a scan and the shared-symbol form with global segments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv_test {

// A bilevel bitmap, 1 for black; pixels outside it read as 0.
struct JBIG2Bitmap {
    int width = 0, height = 0;
    std::vector<uint8_t> px;  // row by row

    JBIG2Bitmap() = default;
    JBIG2Bitmap(int w, int h) : width(w), height(h), px(size_t(w) * size_t(h), 0) {}
    int At(int x, int y) const
    {
        return x < 0 || y < 0 || x >= width || y >= height ? 0 : px[size_t(y) * width + x];
    }
    void Set(int x, int y, int v) { px[size_t(y) * width + x] = uint8_t(v); }
    // Draws another bitmap with its top-left corner at (x, y), black over what is there.
    void Draw(const JBIG2Bitmap& b, int x, int y);
    // The rows as a PDF image reads them: packed, most significant bit first, 0 for black.
    std::string PDFRows() const;
};

// One symbol placed by a text region: the symbol's index among those the region refers to,
// and its top-left corner.
struct JBIG2Placement {
    int symbol, x, y;
};

// Segment data of each kind.
std::string JBIG2PageInformation(int width, int height);
std::string JBIG2GenericRegion(const JBIG2Bitmap& bitmap, int x, int y);
// Symbols of non-decreasing heights, all exported in the order given.
std::string JBIG2SymbolDictionary(const std::vector<JBIG2Bitmap>& symbols);
// symbols: those the region refers to, in their order.
std::string JBIG2TextRegion(int width, int height, const std::vector<JBIG2Bitmap>& symbols,
                            const std::vector<JBIG2Placement>& placements);

// A segment header and its data: type 48 page information, 49 end of page, 0 symbol
// dictionary, 6 text region, 38 generic region; page 0 for global segments.
std::string JBIG2Segment(uint32_t number, int type, const std::vector<uint32_t>& referred,
                         uint32_t page, const std::string& data);

// The stream of a one-page scan: page information and one generic region covering it.
std::string JBIG2GenericPage(const JBIG2Bitmap& page);

// Sample content for fixtures. A scan-like page: noise, solid and empty rows, moving stripes, a
// widening bar.
JBIG2Bitmap JBIG2SampleScan(int width, int height);
// Three glyph-like symbols (two of one height, then a taller one), their placements on a
// 48 x 26 page, and the page they make.
std::vector<JBIG2Bitmap> JBIG2SampleSymbols();
std::vector<JBIG2Placement> JBIG2SamplePlacements();
JBIG2Bitmap JBIG2SamplePage();

}  // namespace kv_test
