// Owning wrapper of a platform PDF document: holds one count of it and drops it when it ends.
#pragma once

#include "CCFObject.h"

#include <CoreGraphics/CoreGraphics.h>

class CCGPDFPage;

class CCGPDFDocument : public CCFObject {
public:
    CCGPDFDocument() noexcept = default;
    // Adds a count of document (may be null).
    explicit CCGPDFDocument(CGPDFDocumentRef document);
    ~CCGPDFDocument() override;

    void Retain() override;
    void Release() override;

    CGPDFDocumentRef GetDocument() const
    {
        return static_cast<CGPDFDocumentRef>(const_cast<void*>(mTypeRef));
    }
    size_t GetNumberOfPages() const;
    // -108 for a null wrapper; otherwise the wrapper holds the page of that 1-based number
    // (retained; none when there is no such page) and the answer is 0.
    [[nodiscard]] OSStatus GetPDFPage(size_t number, CCGPDFPage* page) const;
};
