// Document wrapper.
#include "CCGPDFDocument.h"

#include "CCGPDFPage.h"

CCGPDFDocument::CCGPDFDocument(CGPDFDocumentRef document)
{
    mTypeRef = CGPDFDocumentRetain(document);
}

CCGPDFDocument::~CCGPDFDocument()
{
    // The base destructor would release the handle as a platform value: let go of it here.
    Release();
}

void CCGPDFDocument::Retain()
{
    CGPDFDocumentRetain(GetDocument());
}

void CCGPDFDocument::Release()
{
    if (mTypeRef != nullptr) {
        CGPDFDocumentRelease(GetDocument());
    }
    mTypeRef = nullptr;
}

size_t CCGPDFDocument::GetNumberOfPages() const
{
    return CGPDFDocumentGetNumberOfPages(GetDocument());
}

OSStatus CCGPDFDocument::GetPDFPage(size_t number, CCGPDFPage* page) const
{
    if (page == nullptr) {
        return -108;
    }
    page->Release();
    CGPDFPageRef p = CGPDFDocumentGetPage(GetDocument(), number);
    page->SetTypeRef(CGPDFPageRetain(p));
    return 0;
}
