// Calendars.
#include "CCFCalendar.h"

#include <cmath>

#include "CCalendarDate.h"

// Creates a calendar by identifier and splits absolute times into the fields of a date record. A
// calendar must be created before either decompose call. The current-time variant only supplies
// the clock value and shares the other's checks and conversion.
OSStatus CCFCalendar::CreateWithIdentifier(CFStringRef identifier)
{
    Release();
    if (identifier != nullptr) {
        SetTypeRef(CFCalendarCreateWithIdentifier(kCFAllocatorDefault, identifier));
    }
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFCalendar::DecomposeAbsoluteTime(CFAbsoluteTime time, CCalendarDate* date) const
{
    if (date == nullptr) {
        return kStatusNoMemory;
    }
    if (!IsValid()) {
        return kStatusBadParameter;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Each letter of the format fills the next int pointer, so the letters and the arguments must
    // stay in the same order.
    if (!CFCalendarDecomposeAbsoluteTime(*this, time, "yMdHms", &year, &month, &day, &hour,
                                         &minute, &second)) {
        return kStatusBadParameter;
    }
    // floor rounds down also for times before the reference date, which are negative: -0.25 gives
    // -0.25 - (-1) = 0.75, hence 750 milliseconds.
    const double fraction = time - std::floor(time);
    const uint16_t milliseconds = uint16_t(fraction * 1000.0);
    return date->Set(uint16_t(year), uint8_t(month), uint8_t(day), uint8_t(hour), uint8_t(minute),
                     uint8_t(second), milliseconds);
}

OSStatus CCFCalendar::DecomposeCurrentAbsoluteTime(CCalendarDate* date) const
{
    return DecomposeAbsoluteTime(CFAbsoluteTimeGetCurrent(), date);
}
