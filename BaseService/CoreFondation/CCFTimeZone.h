// Wrapper of a platform time zone.
#ifndef KV_CCFTIMEZONE_H
#define KV_CCFTIMEZONE_H

#include "BaseStatus.h"
#include "CCFObject.h"

class CCFTimeZone : public CCFObject {
public:
    CCFTimeZone() noexcept = default;

    // Holds the system time zone; 0 or -50.
    [[nodiscard]] OSStatus CopySystem();

    operator CFTimeZoneRef() const noexcept { return static_cast<CFTimeZoneRef>(mTypeRef); }
};

#endif
