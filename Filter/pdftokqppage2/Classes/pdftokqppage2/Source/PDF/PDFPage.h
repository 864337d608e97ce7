// What the interpreter needs of one page: its contents, its resources and its boxes. Resources,
// MediaBox, CropBox and Rotate are taken from the page or, where it has none, from the nearest
// ancestor in the page tree, as the file format says; Contents belongs to the page alone.
// The page owns its contents stream, its resource Dict and their GfxResources; it borrows the
// platform page dictionary and the data hub, and must not outlive the document. The resources
// are read when first asked for, so a long document's pages cost little until they print.
#pragma once

#include <CoreGraphics/CoreGraphics.h>

class CPTKPDataManager;
class Dict;
class GfxResources;
class PDFStream;

struct PDFRectangle {
    double x1, y1, x2, y2;
};

class PDFPage {
public:
    PDFPage(CGPDFDictionary* pageDict, CPTKPDataManager* dataManager);
    virtual ~PDFPage();

    PDFPage(const PDFPage&) = delete;
    PDFPage& operator=(const PDFPage&) = delete;

    virtual PDFRectangle* GetMediaBox();
    // The media box when the page has no readable CropBox.
    virtual PDFRectangle* GetCropBox();
    // The crop box when it trims more than a quarter of its own width or height, else the media
    // box.
    virtual PDFRectangle* GetBox();
    virtual bool IsCropBox();
    virtual PDFStream* GetContents();
    virtual GfxResources* GetResources();

    Dict* GetResourceDict();
    // A multiple of 90 in 0 ... 270.
    int GetRotate() const { return mRotate; }
    CGPDFDictionary* GetPageDictionary() const { return mPageDict; }

    // Levels of the page tree searched for an inherited attribute.
    static constexpr int kMaxInheritDepth = 64;

private:
    void ReadResources();

    CGPDFDictionary* mPageDict;
    CPTKPDataManager* mDataManager;
    Dict* mResDict;
    GfxResources* mResources;
    PDFStream* mContents;
    PDFRectangle mMediaBox;
    PDFRectangle mCropBox;
    bool mHaveCropBox;
    bool mUseCropBox;
    int mRotate;
    bool mResourcesRead;
};
