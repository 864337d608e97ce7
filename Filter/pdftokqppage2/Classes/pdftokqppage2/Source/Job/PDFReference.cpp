// Per-copy document handle.
#include "PDFReference.h"

#include "CPTKPDataManager.h"
#include "CPTKPPageInfoManager.h"
#include "OutputDev/TwoPass.h"

#include <CoreGraphics/CGPDFDocument.h>

PDFReference::PDFReference(CPTKPDataManager* dataManager)
    : mDataManager(dataManager),
      mDocument(dataManager != nullptr ? dataManager->GetPDFDocument() : nullptr)
{
    if (mDocument != nullptr) {
        mPageCount = static_cast<int>(CGPDFDocumentGetNumberOfPages(
            static_cast<CGPDFDocumentRef>(const_cast<void*>(mDocument))));
    }
}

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
    (void)device;
    if (record != nullptr) {
        record->TwoPassParamInit(page);
    }
    if (dataManager != nullptr && dataManager->GetPageInfoManager() != nullptr && record != nullptr) {
        dataManager->GetPageInfoManager()->SetBlankPDFPage(record->IsBlankPage() ? 1 : 0);
    }
    return 0;
}
