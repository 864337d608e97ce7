// The job's handle on the document for one copy: its catalog, page count and media boxes, and
// the run of one logical page through an output device. Made per copy by the job loop and
// destroyed at its end. The page is interpreted at the input resolution over its own box;
// placing it in an N-up cell belongs to the N-up layout.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CGGeometry.h>

#include <memory>

class CPTKPDataManager;
class COutputDev;
class PDFCatalog;
class TwoPass;

class PDFReference {
public:
    explicit PDFReference(CPTKPDataManager* dataManager);
    virtual ~PDFReference();

    virtual int GetNumPages() const { return mPageCount; }
    virtual PDFCatalog* GetCatalog() const { return mCatalog.get(); }
    // The platform media box of the page; (0, 0, 612, 792) when the page cannot be read.
    OSStatus GetMediaBox(int page, CGRect* out) const;
    // Interprets one logical page and stores the slot's blank flag. A page the catalog does not
    // hold is not interpreted and leaves the slot as it was. Always 0.
    OSStatus ProcessingPage(COutputDev* device, CPTKPDataManager* dataManager, TwoPass* record,
                            int page);

private:
    CPTKPDataManager* mDataManager;
    const void* mDocument;
    std::unique_ptr<PDFCatalog> mCatalog;
    int mPageCount = 0;
};
