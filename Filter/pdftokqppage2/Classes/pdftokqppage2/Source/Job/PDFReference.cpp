// Per-copy document handle.
#include "PDFReference.h"

#include "CPTKPDataManager.h"
#include "CPTKPPageInfoManager.h"
#include "CPTKPResolution.h"
#include "OutputDev/TwoPass.h"
#include "PDF/Gfx.h"
#include "PDF/PDFCatalog.h"
#include "PDF/PDFPage.h"

#include <CoreGraphics/CGPDFDocument.h>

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

PDFReference::~PDFReference() = default;

OSStatus PDFReference::GetMediaBox(int page, CGRect* out) const
{
    if (out == nullptr) {
        return -108;
    }
    *out = CGRectMake(0, 0, 612, 792);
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
    dataManager->GetResolution()->SetDrawContentResolution(resolution);
    if (record != nullptr) {
        record->TwoPassParamInit(page);
    }
    {
        Gfx gfx(device, page, pdfPage, resolution, pdfPage->GetBox(), pdfPage->IsCropBox() ? 1 : 0,
                pdfPage->GetCropBox(), 0, dataManager, record);
        gfx.saveState();
        gfx.display(pdfPage->GetContents(), 1);
        gfx.restoreState();
    }
    if (record != nullptr && dataManager->GetPageInfoManager() != nullptr) {
        dataManager->GetPageInfoManager()->SetBlankPDFPage(record->IsBlankPage() ? 1 : 0);
    }
    return 0;
}
