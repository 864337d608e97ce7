// Owning wrapper of a platform PDF page: holds one count of it (which keeps its document).
#pragma once

#include "CCFObject.h"

#include <CoreGraphics/CoreGraphics.h>

class CCGPDFPage : public CCFObject {
public:
    CCGPDFPage() noexcept = default;
    ~CCGPDFPage() override;

    void Retain() override;
    void Release() override;

    CGPDFPageRef GetPage() const { return static_cast<CGPDFPageRef>(const_cast<void*>(mTypeRef)); }
    // The platform's media box, inherited from the page tree where the page has none; an empty
    // wrapper leaves rect as it was. Answers 0.
    [[nodiscard]] OSStatus GetMediaBoxRect(CGRect* rect) const;
};
