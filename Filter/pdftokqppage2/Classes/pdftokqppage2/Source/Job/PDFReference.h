// The job's handle on the document for one copy: its catalog, page count and media boxes, the
// N-up layout of a logical page (scale, offsets and draw area of its cell) and the run of the
// interpreter over that page into an output device. Made per copy by the job loop and
// destroyed at its end; owns the catalog, borrows the data manager and the platform document.
#pragma once

#include "SJobRect.h"

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CGGeometry.h>

#include <cstdint>
#include <memory>

class CPTKPDataManager;
class COutputDev;
class PDFCatalog;
class TwoPass;

// Where one logical page lands on its side.
struct SLayoutParam {
    int32_t sliceX = 0;        // dots
    int32_t sliceY = 0;
    int32_t cellWidth = 0;     // dots
    int32_t cellHeight = 0;
    double drawResolution = 0; // dots per inch of the page content
    SJobRect drawArea;         // dots: top, left, bottom, right
};

class PDFReference {
public:
    explicit PDFReference(CPTKPDataManager* dataManager);
    virtual ~PDFReference();

    virtual int GetNumPages() const { return mPageCount; }
    virtual PDFCatalog* GetCatalog() const { return mCatalog.get(); }
    // The platform media box of the page; (0, 0, 612, 792) when the page cannot be read.
    OSStatus GetMediaBox(int page, CGRect* out) const;

    // Top and left margins less the border d, then d twice.
    static void getMargin(CPTKPDataManager* dataManager, int16_t* top, int16_t* left,
                          int16_t* addTop, int16_t* addLeft);
    // The grid position (row-major) of a cell index; -1 for an unknown cell count.
    static int getPageNumber(int cell, int cells, int direction, int portrait);
    // The layout of one logical page; stores its draw area in the data manager.
    static void calcLayoutParam(CPTKPDataManager* dataManager, int pdfPage, int resolution,
                                SLayoutParam* out);

    // Lays out and interprets one logical page and stores the slot's blank flag. A page the
    // catalog does not hold is not interpreted and leaves the slot as it was. Always 0.
    OSStatus ProcessingPage(COutputDev* device, CPTKPDataManager* dataManager, TwoPass* record,
                            int page);

private:
    CPTKPDataManager* mDataManager;
    const void* mDocument;
    std::unique_ptr<PDFCatalog> mCatalog;
    int mPageCount = 0;
};
