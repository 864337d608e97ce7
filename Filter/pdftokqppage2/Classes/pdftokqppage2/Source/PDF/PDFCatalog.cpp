// Page-tree walk, without recursion.
#include "PDFCatalog.h"

#include "CCGPDFPage.h"
#include "GList.h"
#include "PDFPage.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

PDFCatalog::PDFCatalog(CGPDFDocument* document, CPTKPDataManager* dataManager)
    : mDocument(document), mDataManager(dataManager), mCatalog(nullptr), mNumPages(0),
      mPages(new GList())
{
    mCatalog = CGPDFDocumentGetCatalog(document);
    CGPDFDictionaryRef root = nullptr;
    if (!CGPDFDictionaryGetDictionary(mCatalog, "Pages", &root)) {
        return;
    }
    CGPDFInteger count = 0;
    if (CGPDFDictionaryGetInteger(root, "Count", &count)) {
        mNumPages = int(count);
    }
    WalkPages(root);
    KeepSelectedPages(document);
}

void PDFCatalog::KeepSelectedPages(CGPDFDocument* document)
{
    // The printing system hands over a document narrowed to the job's selected pages: the
    // platform's document then has fewer pages than its tree, and those are the pages to print.
    const size_t count = CGPDFDocumentGetNumberOfPages(document);
    if (count >= size_t(mPages->getLength())) {
        return;
    }
    std::unordered_map<CGPDFDictionaryRef, PDFPage*> walked;
    for (int i = 0; i < mPages->getLength(); ++i) {
        auto* page = static_cast<PDFPage*>(mPages->get(i));
        walked.emplace(page->GetPageDictionary(), page);
    }
    auto* kept = new GList();
    for (size_t n = 1; n <= count; ++n) {
        auto found = walked.find(CGPDFPageGetDictionary(CGPDFDocumentGetPage(document, n)));
        if (found != walked.end()) {
            kept->append(found->second);
            walked.erase(found);
        }
    }
    for (auto& [dict, page] : walked) {
        delete page;
    }
    delete mPages;
    mPages = kept;
}

void PDFCatalog::WalkPages(CGPDFDictionary* root)
{
    std::unordered_set<CGPDFDictionaryRef> seen{root};
    // Each level keeps its Kids array and the index of the next element.
    std::vector<std::pair<CGPDFArrayRef, size_t>> levels;
    CGPDFArrayRef kids = nullptr;
    if (CGPDFDictionaryGetArray(root, "Kids", &kids)) {
        levels.emplace_back(kids, 0);
    }
    while (!levels.empty()) {
        auto& [array, next] = levels.back();
        if (next >= CGPDFArrayGetCount(array)) {
            levels.pop_back();
            continue;
        }
        CGPDFDictionaryRef kid = nullptr;
        const bool isDict = CGPDFArrayGetDictionary(array, next++, &kid);
        if (!isDict || !seen.insert(kid).second) {
            continue;  // no dictionary, or met before
        }
        // A node is walked when it says "Pages", or has Kids without saying "Page"; every
        // other dictionary (one without a readable Type included) is a page. The platform's
        // document counts pages the same way: both must agree on which dictionary is page N.
        const char* type = nullptr;
        const bool typed = CGPDFDictionaryGetName(kid, "Type", &type);
        CGPDFArrayRef grandKids = nullptr;
        const bool hasKids = CGPDFDictionaryGetArray(kid, "Kids", &grandKids);
        const bool isPages = typed && std::strcmp(type, "Pages") == 0;
        const bool isPage = typed && std::strcmp(type, "Page") == 0;
        if (!isPages && (isPage || !hasKids)) {
            mPages->append(new PDFPage(kid, mDataManager));
            continue;
        }
        if (hasKids && int(levels.size()) < kMaxTreeDepth) {
            levels.emplace_back(grandKids, 0);
        }
    }
}

PDFCatalog::~PDFCatalog()
{
    for (int i = 0; i < mPages->getLength(); ++i) {
        delete static_cast<PDFPage*>(mPages->get(i));
    }
    delete mPages;
}

PDFPage* PDFCatalog::GetPage(int number)
{
    if (number < 1 || number > mPages->getLength()) {
        return nullptr;
    }
    return static_cast<PDFPage*>(mPages->get(number - 1));
}

int PDFCatalog::GetNumPages()
{
    return mNumPages;
}

CGPDFDictionary* PDFCatalog::GetCatalogRef()
{
    return mCatalog;
}

OSStatus PDFCatalog::GetPageAt(int number, CCGPDFPage* page)
{
    if (page == nullptr) {
        return -108;
    }
    if (number < 1 || size_t(number) > mDocument.GetNumberOfPages()) {
        return -50;
    }
    return mDocument.GetPDFPage(size_t(number), page);
}

int PDFCatalog::GetNumWalkedPages() const
{
    return mPages->getLength();
}
