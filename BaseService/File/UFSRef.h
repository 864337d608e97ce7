// Helpers for the legacy file references of older systems.
#ifndef KV_UFSREF_H
#define KV_UFSREF_H

#include <CoreServices/CoreServices.h>

#include "BaseStatus.h"

class CCFString;

class UFSRef {
public:
    static void SetEmpty(FSRef* ref) noexcept;
    // The last path component of the reference's URL.
    [[nodiscard]] static OSStatus GetFileName(const FSRef& ref, CCFString* name);
};

#endif
