// Wrapper of a platform calendar, for breaking absolute times down into date records.
#ifndef KV_CCFCALENDAR_H
#define KV_CCFCALENDAR_H

#include "BaseStatus.h"
#include "CCFObject.h"

class CCalendarDate;

class CCFCalendar : public CCFObject {
public:
    CCFCalendar() noexcept = default;

    // 0 or -50 (emptied).
    [[nodiscard]] OSStatus CreateWithIdentifier(CFStringRef identifier);
    // Year to second from the calendar; milliseconds = fraction of the time * 1000, truncated.
    [[nodiscard]] OSStatus DecomposeAbsoluteTime(CFAbsoluteTime time, CCalendarDate* date) const;
    [[nodiscard]] OSStatus DecomposeCurrentAbsoluteTime(CCalendarDate* date) const;

    operator CFCalendarRef() const noexcept
    {
        return static_cast<CFCalendarRef>(const_cast<void*>(mTypeRef));
    }
};

#endif
