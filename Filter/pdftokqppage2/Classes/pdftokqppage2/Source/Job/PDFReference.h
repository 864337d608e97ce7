// The job's handle on the document for one copy: page count, media boxes and the run of one
// logical page through an output device. Made per copy by the job loop and destroyed at its end.
// Placing the page in its N-up cell and running the interpreter over it come with the N-up
// layout; this part records the page's pre-scan result for the slot.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CGGeometry.h>

class CPTKPDataManager;
class COutputDev;
class TwoPass;

class PDFReference {
public:
    explicit PDFReference(CPTKPDataManager* dataManager);
    virtual ~PDFReference() = default;

    virtual int GetNumPages() const { return mPageCount; }
    // The platform media box of the page; (0, 0, 612, 792) when the page cannot be read.
    OSStatus GetMediaBox(int page, CGRect* out) const;
    // Lays out and interprets one logical page; stores the slot's blank flag. Always 0.
    OSStatus ProcessingPage(COutputDev* device, CPTKPDataManager* dataManager, TwoPass* record,
                            int page);

private:
    CPTKPDataManager* mDataManager;
    const void* mDocument;
    int mPageCount = 0;
};
