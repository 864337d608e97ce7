// Per-copy document handle.
#include "PDFReference.h"

#include "CPTKPCUPSOptions.h"
#include "CPTKPDataManager.h"
#include "CPTKPPageInfoManager.h"
#include "CPTKPPageSize.h"
#include "CPTKPResolution.h"
#include "CSettingManager.h"
#include "OutputDev/CKQPColorSpace.h"
#include "OutputDev/TwoPass.h"
#include "PDF/COutputDev.h"
#include "PDF/Gfx.h"
#include "PDF/GfxState.h"
#include "PDF/PDFCatalog.h"
#include "PDF/PDFPage.h"
#include "PDF/PDFStream.h"

#include <CoreGraphics/CGPDFDocument.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <string>

// Draws single pages of a PDF document onto an output device, placed for N-up, borders and
// landscape. Construction takes the document from the data manager and builds the catalog that
// supplies pages; without a document the handle stays empty and drawing does nothing. For each
// page the layout step turns settings and paper sizes into a scale, a slice and a draw area, which
// are also stored in the data manager. The slice is then taken back into page space and given to
// an interpreter that runs the contents and annotations. An optional recorder learns whether the
// page was blank.
PDFReference::PDFReference(CPTKPDataManager* dataManager)
    : mDataManager(dataManager),
      mDocument(dataManager != nullptr ? dataManager->GetPDFDocument() : nullptr)
{
    if (mDocument != nullptr) {
        CGPDFDocumentRef document = static_cast<CGPDFDocumentRef>(const_cast<void*>(mDocument));
        mCatalog = std::make_unique<PDFCatalog>(document, dataManager);
        mPageCount = static_cast<int>(CGPDFDocumentGetNumberOfPages(document));
    }
}

// Defined here, where PDFCatalog is a complete type, because destroying the owned catalog needs
// its full definition.
PDFReference::~PDFReference() = default;

OSStatus PDFReference::GetMediaBox(int page, CGRect* out) const
{
    if (out == nullptr) {
        return -108;
    }
    *out = CGRectMake(0, 0, 612, 792);
    // Without a document, or for a page below 1, the answer is a Letter box of 612 by 792 points
    // and status 0. Testing page first also keeps a negative number from becoming a huge size_t. A
    // page past the end gives a null page and keeps the same default.
    if (mDocument == nullptr || page < 1) {
        return 0;
    }
    CGPDFPageRef pdfPage = CGPDFDocumentGetPage(
        static_cast<CGPDFDocumentRef>(const_cast<void*>(mDocument)), static_cast<size_t>(page));
    if (pdfPage != nullptr) {
        *out = CGPDFPageGetBoxRect(pdfPage, kCGPDFMediaBox);
    }
    return 0;
}

namespace {

// Lets the layout code read settings without handling errors: a missing manager, an absent key, a
// value of another kind and one out of range all give the fallback.
int32_t read_setting(CPTKPDataManager* dataManager, const char* key, int32_t fallback)
{
    int32_t value = fallback;
    CSettingManager* settings = dataManager != nullptr ? dataManager->GetSettingManager() : nullptr;
    if (settings == nullptr || settings->GetData(key, &value) != 0) {
        return fallback;
    }
    return value;
}

// The quarter turns a page is drawn with. Without an orientation option each page turns to its
// frame (the sheet, or its N-up cell, which has the sheet's shape) by itself: a page wider than
// tall as it is shown (its box turned by its /Rotate) in a taller frame, or the other way round,
// goes on a quarter turn counter-clockwise, as a landscape page is printed; a tall page shown
// turned clockwise (/Rotate 90) so prints as it was laid out. A page that fits prints as it is
// shown; an orientation option keeps every page as it is shown.
int print_rotation(CPTKPDataManager* dataManager, PDFPage* page)
{
    const int rotate = page->GetRotate();
    CPTKPCUPSOptions* options = dataManager->GetCUPSOptions();
    std::string asked;
    for (const char* key : {"landscape", "orientation-requested", "Landscape"}) {
        // A status of 0 means that the option was found; the first one present ends the search,
        // whatever its value.
        if (options == nullptr || options->GetStringValue(key, &asked) == 0) {
            return rotate;
        }
    }
    const PDFRectangle* box = page->GetBox();
    // The corners of a PDF box may come in either order, so the sizes are taken as absolute
    // differences.
    double width = std::fabs(box->x2 - box->x1);
    double height = std::fabs(box->y2 - box->y1);
    if (rotate % 180 != 0) {
        std::swap(width, height);
    }
    CPTKPPageSize* size = dataManager->GetPageSize();
    if (size == nullptr) {
        return rotate;
    }
    double areaWidth = size->GetPrintingAreaWidth(1);
    double areaHeight = size->GetPrintingAreaHeight(1);
    if (read_setting(dataManager, "Landscape", 0) == 1) {
        std::swap(areaWidth, areaHeight);
    }
    // A square page or a square area has no orientation to match, so it never causes a turn. A
    // page of 792 by 612 in an area taller than wide differs in orientation and goes on to be
    // turned.
    if (width == height || areaWidth == areaHeight || (width > height) == (areaWidth > areaHeight)) {
        return rotate;
    }
    // 270 clockwise is a quarter turn counter-clockwise: /Rotate 0 becomes 270, and 90 becomes 360
    // % 360 = 0.
    return (rotate + 270) % 360;
}

// Positions of cell indexes 0, 1, ... by direction 0..3.
constexpr int kOrder4[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {0, 2, 1, 3}, {1, 3, 0, 2}};
// Entries are positions counted along the rows, so position / columns is the row. Direction 0 runs
// along rows from the left, 1 along rows from the right, 2 down columns from the left, 3 down
// columns from the right. In this grid of three columns, direction 2 puts cell 1 at position 3,
// the start of the second row.
constexpr int kOrder6Portrait[4][6] = {
    {0, 1, 2, 3, 4, 5}, {2, 1, 0, 5, 4, 3}, {0, 3, 1, 4, 2, 5}, {2, 5, 1, 4, 0, 3}};
// The same four directions on two columns and three rows. Six cells need a second table because
// their grid is not square; here direction 2 puts cell 1 at position 2.
constexpr int kOrder6Landscape[4][6] = {
    {0, 1, 2, 3, 4, 5}, {1, 0, 3, 2, 5, 4}, {0, 2, 4, 1, 3, 5}, {1, 3, 5, 0, 2, 4}};
constexpr int kOrder9[4][9] = {{0, 1, 2, 3, 4, 5, 6, 7, 8},
                               {2, 1, 0, 5, 4, 3, 8, 7, 6},
                               {0, 3, 6, 1, 4, 7, 2, 5, 8},
                               {2, 5, 8, 1, 4, 7, 0, 3, 6}};
constexpr int kOrder16[4][16] = {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                                 {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12},
                                 {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15},
                                 {3, 7, 11, 15, 2, 6, 10, 14, 1, 5, 9, 13, 0, 4, 8, 12}};

}  // namespace

void PDFReference::getMargin(CPTKPDataManager* dataManager, int16_t* top, int16_t* left,
                             int16_t* addTop, int16_t* addLeft)
{
    int32_t h = 0;
    (void)dataManager->GetResolution()->GetInputResolution(&h, nullptr);
    // Ten units at 300 dpi, scaled to the input resolution: 600 dpi gives 20. A margin of 100 is
    // then split into 80 and an added 20, so each pair still sums to the full margin.
    const int16_t d = static_cast<int16_t>(static_cast<int>(static_cast<float>(h) / 300.0f * 10.0f));
    *top = static_cast<int16_t>(dataManager->GetPageSize()->GetTopMargin(0) - d);
    *left = static_cast<int16_t>(dataManager->GetPageSize()->GetLeftMargin(0) - d);
    *addTop = d;
    *addLeft = d;
}

// Maps a cell's index in page order to its place in the grid. It answers -1 for a cell out of
// range or a count with no table, such as 3, and calcLayoutParam then leaves the offsets at 0.
int PDFReference::getPageNumber(int cell, int cells, int direction, int portrait)
{
    if (cells == 1) {
        return cell;
    }
    if (cell < 0 || cell >= cells) {
        return -1;
    }
    // Directions outside 0..3 keep the reading order.
    const int dir = (direction >= 0 && direction <= 3) ? direction : 0;
    switch (cells) {
    case 2:
        // Two cells stand side by side when portrait is nonzero, so an odd direction exchanges
        // them: cell 0 goes to position 1. Stacked cells keep their order.
        if (portrait != 0 && (direction % 2 != 0)) {
            return 1 - cell;
        }
        return cell;
    case 4:
        return kOrder4[dir][cell];
    case 6:
        return portrait != 0 ? kOrder6Portrait[dir][cell] : kOrder6Landscape[dir][cell];
    case 9:
        return kOrder9[dir][cell];
    case 16:
        return kOrder16[dir][cell];
    default:
        return -1;
    }
}

// Computes where and how large a page is drawn. It chooses the grid and the page's cell, fits the
// printing area into that cell with one scale for both axes, and derives slice, cell size, draw
// resolution and border rectangle from the result. Lengths are in device units at the given
// resolution.
void PDFReference::calcLayoutParam(CPTKPDataManager* dataManager, int pdfPage, int resolution,
                                   SLayoutParam* out)
{
    const int32_t nup = read_setting(dataManager, "Nup", 0);
    const int32_t landscape = read_setting(dataManager, "Landscape", 0);
    const int32_t border = read_setting(dataManager, "PageBorder", 0);
    int32_t rows = 1, columns = 1;
    if (nup == 1) {
        rows = read_setting(dataManager, "LayoutRows", 1);
        columns = read_setting(dataManager, "LayoutColumns", 1);
    }
    const int32_t direction = read_setting(dataManager, "NupDirection", 0);
    const int32_t duplex = read_setting(dataManager, "DuplexPrint", 0);
    const int32_t binding = read_setting(dataManager, "BookletBindingPosition", 0);

    const double res = resolution;
    // The spacings are defined at 300 dpi and scaled. At 600 dpi with N-up, d and V are 20, g is
    // 12 and F, the gap between cells, is 240; the margin m around a cell is then 20 + 2 * 12 =
    // 44.
    const int16_t d = static_cast<int16_t>(static_cast<int>(static_cast<float>(resolution) / 300.0f * 10.0f));
    const int16_t V = nup != 0 ? d : (border != 0 ? d : 0);
    const int16_t g = nup != 0 ? static_cast<int16_t>(static_cast<int>(res / 300.0 * 6.0)) : 0;
    const int16_t F = static_cast<int16_t>(static_cast<int>(res / 300.0 * 120.0));
    const double m = V + 2 * g;
    CPTKPPageSize* size = dataManager->GetPageSize();
    const int16_t T = static_cast<int16_t>(size->GetTopMargin(0));
    const int16_t L = static_cast<int16_t>(size->GetLeftMargin(0));
    double W = size->GetPrintingAreaWidth(0);
    double H = size->GetPrintingAreaHeight(0);
    double PA = size->GetPaperWidth(0);
    double PB = size->GetPaperLength(0);
    if (landscape != 0) {
        std::swap(W, H);
        std::swap(PA, PB);
    }
    const int e = nup == 1 ? rows * columns : 1;

    int cell = 0;
    // A row or column setting of 0 makes e zero, and the test keeps the remainder from dividing by
    // it.
    if (e > 0) {
        // With duplex 2 and binding 1 or 2 the numbering shifts by one: of four cells, page 1
        // takes cell 1 and page 4 takes cell 0. Otherwise page 1 takes cell 0.
        cell = (duplex == 2 && (binding == 1 || binding == 2)) ? pdfPage % e : (pdfPage - 1) % e;
    }
    const int position = getPageNumber(cell, e, direction, landscape == 0 ? 1 : 0);

    int nx = 1, ny = 1;
    double ax = W, ay = H;
    bool fitYFirst = true;
    bool laidOut = true;
    switch (e) {
    case 2:
        nx = landscape == 0 ? 2 : 1;
        ny = landscape == 0 ? 1 : 2;
        // Two and six cells are laid out on the printing area turned by a quarter, so its sides
        // are exchanged for the grid while W and H still describe the page being fitted.
        ax = H;
        ay = W;
        fitYFirst = landscape == 0;
        break;
    case 4:
        nx = ny = 2;
        break;
    case 6:
        nx = landscape == 0 ? 3 : 2;
        ny = landscape == 0 ? 2 : 3;
        ax = H;
        ay = W;
        fitYFirst = landscape == 0;
        break;
    case 9:
        nx = ny = 3;
        break;
    case 16:
        nx = ny = 4;
        break;
    default:
        // A single page, or a count without a grid, is scaled only to make room for a border;
        // otherwise it keeps scale 1 and offset 0.
        laidOut = border != 0;
        break;
    }

    double s = 1.0, cw = W, ch = H, px = 0.0, py = 0.0;
    if (laidOut) {
        // What one column gets after the gaps and both margins of each cell. With four cells at
        // 600 dpi and a width of 4800 this is (4800 - 240 - 176) / 2 = 2192; a height of 6600
        // gives 3092 per row.
        double aw = (ax - (nx - 1) * F - 2.0 * nx * m) / nx;
        const double ah = (ay - (ny - 1) * F - 2.0 * ny * m) / ny;
        const bool six = e == 6;
        const bool twoOrSixLandscape = (e == 2 || six) && landscape != 0;
        auto fit_y = [&]() {
            s = ah / H;
            ch = ah;
            cw = W * s;
            py = m;
            // The width left over is shared equally by both sides of each column, and never
            // becomes negative.
            px = std::max(0.0, (ax - nx * cw - (nx - 1) * F) / (2.0 * nx));
            if (twoOrSixLandscape) {
                cw = (PA - 2.0 * T) * s;
                px = e == 2 ? (H - cw) / 2.0 : ((H - F - 4.0 * m) / 2.0 - cw) / 2.0;
            }
        };
        auto fit_x = [&](bool first) {
            if (six && landscape != 0 && first) {
                // For two columns this is the value aw already has, cut to a whole unit.
                aw = static_cast<int>((H - F - 4.0 * m) / 2.0);
            }
            s = aw / W;
            cw = aw;
            ch = H * s;
            px = m;
            py = (ay - ny * ch - (ny - 1) * F) / (2.0 * ny);
            if (six && landscape == 0) {
                ch = (PB - 2.0 * T) * s;
                py = (ah - ch) / 4.0;
            }
        };
        if (fitYFirst) {
            fit_y();
            // Fitting one side may overflow the other. In the example above, height gives s = 3092
            // / 6600 and a width of about 2249, more than 2192, so the fit is redone by width with
            // s = 2192 / 4800.
            if (cw > aw) {
                fit_x(false);
            }
        } else {
            fit_x(true);
            if (ch > ah) {
                fit_y();
            }
        }
    }
    int xOffset = 0, yOffset = 0;
    if (position >= 0 && position < nx * ny) {
        const int column = position % nx;
        const int row = position / nx;
        // Each column advances by the cell, its two margins and the gap: 2192 + 88 + 240 = 2520,
        // so column 1 starts at 44 + 2520 = 2564.
        xOffset = static_cast<int>(px + column * (cw + 2 * px + F));
        yOffset = static_cast<int>(py + row * (ch + 2 * py + F));
    }
    // An offset moves the start of the slice before the page's edge, which pushes the page into
    // its cell. With T = 100 and the scale above, 45.67 - 2564 is cut to -2518.
    out->sliceX = static_cast<int32_t>(T * s - xOffset);
    out->sliceY = static_cast<int32_t>(yOffset - L * s);
    out->cellWidth = static_cast<int32_t>(PA * s);
    out->cellHeight = static_cast<int32_t>(PB * s);
    // Shrinking is done by interpreting the page at a lower resolution: 600 * 2192 / 4800 is 274.
    out->drawResolution = s * res;
    SJobRect area;
    // The rectangle surrounds the cell at a distance of g + V. In the example that is 32, so left
    // is 2532 and right is 2532 + 2256 = 4788, leaving g = 12 before the edge at 4800.
    area.top = yOffset - g - V;
    area.left = xOffset - g - V;
    area.bottom = area.top + static_cast<int>(ch + 2.0 * (g + V));
    area.right = area.left + static_cast<int>(cw + 2.0 * (g + V));
    out->drawArea = area;
    (void)dataManager->SetDrawArea(area);
}

// Lays out and interprets one page. A missing page, device or data manager, or an unusable
// resolution, skips the drawing and still returns 0, so the status does not tell whether anything
// was drawn.
OSStatus PDFReference::ProcessingPage(COutputDev* device, CPTKPDataManager* dataManager,
                                      TwoPass* record, int page)
{
    PDFPage* pdfPage = mCatalog ? mCatalog->GetPage(page) : nullptr;
    if (pdfPage == nullptr || device == nullptr || dataManager == nullptr) {
        return 0;
    }
    int32_t resolution = 0;
    if (dataManager->GetResolution()->GetInputResolution(&resolution, nullptr) != 0 ||
        resolution <= 0) {
        return 0;
    }
    SLayoutParam layout;
    calcLayoutParam(dataManager, page, resolution, &layout);
    // A degenerate printing area gives no usable scale: the page is not interpreted.
    if (!std::isfinite(layout.drawResolution) || layout.drawResolution <= 0.0) {
        return 0;
    }
    (void)dataManager->SetSlice(layout.sliceX, layout.sliceY);
    dataManager->GetResolution()->SetDrawContentResolution(layout.drawResolution);

    // The cell is sliced out of the page as it is shown, turned by its /Rotate; the
    // interpreter's box is that slice taken back into the page's own space.
    const int rotate = print_rotation(dataManager, pdfPage);
    // A copy, so replacing it with the slice below leaves the page's own box unchanged.
    PDFRectangle box = *pdfPage->GetBox();
    if (layout.cellWidth >= 0 && layout.cellHeight >= 0) {
        // Built at 72 dpi so that its matrix maps page space to the shown page in points, with the
        // rotation included.
        const GfxState shown(72, 72, &box, rotate, device->upsideDown() ? 1 : 0);
        const double* m = shown.ctm;
        // Converts units at the draw resolution to points: at 274, a cell width of 2329 becomes
        // 2329 * 72 / 274 = 612.
        const double f = 72.0 / layout.drawResolution;
        const double sx[2] = {layout.sliceX * f, (layout.sliceX + layout.cellWidth) * f};
        const double sy[2] = {layout.sliceY * f, (layout.sliceY + layout.cellHeight) * f};
        // The shown frame is the page's box turned by quarter turns: the inverse is exact.
        const double det = m[0] * m[3] - m[1] * m[2];
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        // Visits the four corners, bit 0 of i choosing the x edge and bit 1 the y edge. Each goes
        // through the inverse matrix, and the smallest and largest results form the box, because a
        // quarter turn changes which corner is the lower left.
        for (int i = 0; i < 4; ++i) {
            const double dx = sx[i & 1] - m[4];
            const double dy = sy[i >> 1] - m[5];
            const double ux = (m[3] * dx - m[2] * dy) / det;
            const double uy = (m[0] * dy - m[1] * dx) / det;
            x1 = i == 0 ? ux : std::min(x1, ux);
            x2 = i == 0 ? ux : std::max(x2, ux);
            y1 = i == 0 ? uy : std::min(y1, uy);
            y2 = i == 0 ? uy : std::max(y2, uy);
        }
        box = PDFRectangle{x1, y1, x2, y2};
    }
    PDFRectangle* cropBox = pdfPage->GetCropBox();
    if (record != nullptr) {
        // The recorder is set up for this page before the interpreter that receives it is created.
        record->TwoPassParamInit(page);
    }
    {
        // The enclosing block ends the interpreter's life before the recorder is asked below
        // whether the page was blank.
        Gfx gfx(device, page, pdfPage, layout.drawResolution, &box, pdfPage->IsCropBox() ? 1 : 0,
                cropBox, rotate, dataManager, record);
        // ICC-tagged colours are converted through the device's colour-space class.
        static CKQPColorSpaceService colorSpaceService;
        gfx.setICCService(&colorSpaceService);
        // The count runs on across pages, so only a change during this page calls for the warning.
        const unsigned long truncatedBefore = PDFStream::TruncatedCount();
        gfx.saveState();
        // Contents run first so that annotations are painted over them; both lie within one saved
        // state, restored before the page is ended.
        gfx.display(pdfPage->GetContents(), 1);
        gfx.drawAnnotations(pdfPage);
        gfx.restoreState();
        gfx.endPage();
        // Reaching the operator budget only produces a warning: what has been drawn stays, and the
        // status remains 0.
        if (gfx.budgetExhausted()) {
            std::fprintf(stderr,
                         "WARNING: page %d runs more than %llu operators: it ends as drawn so "
                         "far\n",
                         page, static_cast<unsigned long long>(kGfxPageOperatorBudget));
            std::fflush(stderr);
        }
        if (PDFStream::TruncatedCount() != truncatedBefore) {
            std::fprintf(stderr,
                         "WARNING: page %d holds data beyond %zu MB: it prints what was read "
                         "of them\n",
                         page, kCGPDFStreamMaxDecodedBytes >> 20);
            std::fflush(stderr);
        }
    }
    // Without a recorder nothing is known about blankness, so the page information is left as it
    // is.
    if (record != nullptr && dataManager->GetPageInfoManager() != nullptr) {
        dataManager->GetPageInfoManager()->SetBlankPDFPage(record->IsBlankPage() ? 1 : 0);
    }
    return 0;
}
