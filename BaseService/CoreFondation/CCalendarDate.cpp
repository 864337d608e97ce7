// Date records.
#include "CCalendarDate.h"

// Stores and hands out the fields of a date with no range check: month 13 or day 0 is kept as
// given, and Set replaces the whole record at once.
OSStatus CCalendarDate::Set(uint16_t year, uint8_t month, uint8_t day, uint8_t hour,
                            uint8_t minute, uint8_t second, uint16_t milliseconds) noexcept
{
    mYear = year;
    mMonth = month;
    mDay = day;
    mHour = hour;
    mMinute = minute;
    mSecond = second;
    mMilliseconds = milliseconds;
    return kStatusNoError;
}

// A caller that needs only some fields passes NULL for the rest. Fields not yet set read as 0, and
// the status is 0 even when no pointer is given.
OSStatus CCalendarDate::Get(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* hour,
                            uint8_t* minute, uint8_t* second,
                            uint16_t* milliseconds) const noexcept
{
    if (year != nullptr) {
        *year = mYear;
    }
    if (month != nullptr) {
        *month = mMonth;
    }
    if (day != nullptr) {
        *day = mDay;
    }
    if (hour != nullptr) {
        *hour = mHour;
    }
    if (minute != nullptr) {
        *minute = mMinute;
    }
    if (second != nullptr) {
        *second = mSecond;
    }
    if (milliseconds != nullptr) {
        *milliseconds = mMilliseconds;
    }
    return kStatusNoError;
}
