// Wrapper of a platform folder enumerator.
#ifndef KV_CCFURLENUMERATOR_H
#define KV_CCFURLENUMERATOR_H

#include "BaseStatus.h"
#include "CCFObject.h"

class CCFURL;

class CCFURLEnumerator : public CCFObject {
public:
    CCFURLEnumerator() noexcept = default;

    [[nodiscard]] OSStatus CreateEnumerator(CFURLRef folder,
                                            CFURLEnumeratorOptions options =
                                                kCFURLEnumeratorDefaultBehavior,
                                            CFArrayRef propertyKeys = nullptr);
    // Attaches the next URL (retained); false at the end or on error.
    bool Next(CCFURL* url);
};

#endif
