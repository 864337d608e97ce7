// The current time, in seconds since the platform's reference date and broken down in the
// system time zone. Holds no platform object.
#ifndef KV_CCFDATE_H
#define KV_CCFDATE_H

#include "BaseStatus.h"
#include "CCFPropertyList.h"

class CCalendarDate;

class CCFDate : public CCFPropertyList {
public:
    CCFDate() noexcept = default;

    // Seconds since 1 January 2001 00:00:00 GMT; 0.
    [[nodiscard]] OSStatus GetAbsoluteTime(double* time) const;
    [[nodiscard]] OSStatus GetGregorianDate(CFGregorianDate* date) const;
    // Whole seconds (fraction dropped), milliseconds 0.
    [[nodiscard]] OSStatus GetGregorianDate(CCalendarDate* date) const;
};

#endif
