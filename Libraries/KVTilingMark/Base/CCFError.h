// A platform error object, held and released like every wrapper; the library's property-list
// reading turns a parse error into its description text with it.
#ifndef KV_CCFERROR_H
#define KV_CCFERROR_H

#include "CCFObject.h"
#include "CCFString.h"

class CCFError : public CCFObject {
public:
    CCFError() noexcept = default;
    ~CCFError() override = default;

    operator CFErrorRef() const noexcept { return (CFErrorRef)GetTypeRef(); }
    // out adopts the platform's description text (no extra retain): 0, or -50 with no error
    // held, -108 for a null out or no text.
    [[nodiscard]] OSStatus GetDescription(CCFString* out);
};

#endif
