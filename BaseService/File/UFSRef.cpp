// Legacy file references.
#include "UFSRef.h"

#include <cstring>

#include "CCFString.h"
#include "CCFURL.h"

void UFSRef::SetEmpty(FSRef* ref) noexcept
{
    if (ref != nullptr) {
        std::memset(ref, 0, sizeof *ref);
    }
}

OSStatus UFSRef::GetFileName(const FSRef& ref, CCFString* name)
{
    // A missing output is reported as kStatusNoMemory, not as a bad parameter, before the
    // reference is turned into a URL.
    if (name == nullptr) {
        return kStatusNoMemory;
    }
    CCFURL url;
    OSStatus status = url.Create(ref);
    return status != 0 ? status : url.CopyLastPathComponent(name);
}
