// The document's pages in page-tree order. The catalog keeps its own count of the document,
// owns its PDFPage list and borrows the data hub. The walk visits every node of the page tree
// once: a Kids entry that leads back to a node already met (a cycle, or a subtree listed twice)
// is skipped, and nodes deeper than kMaxTreeDepth are not entered. A platform document narrowed
// to the pages a job selected keeps the catalog to those pages, in its order.
#pragma once

#include "BaseStatus.h"
#include "CCGPDFDocument.h"

#include <CoreGraphics/CoreGraphics.h>

class CCGPDFPage;
class CPTKPDataManager;
class GList;
class PDFPage;

class PDFCatalog {
public:
    static constexpr int kMaxTreeDepth = 64;

    PDFCatalog(CGPDFDocument* document, CPTKPDataManager* dataManager);
    virtual ~PDFCatalog();

    PDFCatalog(const PDFCatalog&) = delete;
    PDFCatalog& operator=(const PDFCatalog&) = delete;

    // The page of a 1-based number in walk order; null outside the list.
    virtual PDFPage* GetPage(int number);
    // The root Pages node's Count (0 when missing or not an integer).
    virtual int GetNumPages();
    virtual CGPDFDictionary* GetCatalogRef();

    // -108 for a null wrapper, -50 unless 1 <= number <= the platform's page count.
    [[nodiscard]] OSStatus GetPageAt(int number, CCGPDFPage* page);
    // Pages found by the walk.
    int GetNumWalkedPages() const;

private:
    void WalkPages(CGPDFDictionary* root);
    void KeepSelectedPages(CGPDFDocument* document);

    CCGPDFDocument mDocument;
    CPTKPDataManager* mDataManager;
    CGPDFDictionary* mCatalog;
    int mNumPages;
    GList* mPages;  // of PDFPage, owned
};
