// Time zones.
#include "CCFTimeZone.h"

// Releases the held zone first, so a failed copy leaves none.
OSStatus CCFTimeZone::CopySystem()
{
    Release();
    SetTypeRef(CFTimeZoneCopySystem());
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}
