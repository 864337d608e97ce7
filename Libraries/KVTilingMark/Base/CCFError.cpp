// Platform error objects.
#include "CCFError.h"

#include "CException.h"

// Hands the platform's copied description to out, which takes over its release, and turns a
// CException thrown on the way into the returned status.
OSStatus CCFError::GetDescription(CCFString* out)
{
    try {
        if (out == nullptr) CException::Throw(-108);
        if (!IsValid()) CException::Throw(-50);
        CFStringRef text = CFErrorCopyDescription(static_cast<CFErrorRef>(*this));
        if (text == nullptr) CException::Throw(-108);
        out->Attach(text, false);
        return 0;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}
