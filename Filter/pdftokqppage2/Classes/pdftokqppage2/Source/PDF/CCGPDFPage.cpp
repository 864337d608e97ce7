// Page wrapper.
#include "CCGPDFPage.h"

// Manages one page count and reads the media box.
CCGPDFPage::~CCGPDFPage()
{
    Release();
}

void CCGPDFPage::Retain()
{
    CGPDFPageRetain(GetPage());
}

void CCGPDFPage::Release()
{
    if (mTypeRef != nullptr) {
        CGPDFPageRelease(GetPage());
    }
    // Clearing the handle makes a repeated Release, such as the destructor's after an explicit
    // one, do nothing.
    mTypeRef = nullptr;
}

OSStatus CCGPDFPage::GetMediaBoxRect(CGRect* rect) const
{
    if (mTypeRef != nullptr && rect != nullptr) {
        *rect = CGPDFPageGetBoxRect(GetPage(), kCGPDFMediaBox);
    }
    return 0;
}
