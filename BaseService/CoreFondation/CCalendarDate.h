// A plain date record: year, month, day, hour, minute, second and milliseconds.
#ifndef KV_CCALENDARDATE_H
#define KV_CCALENDARDATE_H

#include <cstdint>

#include "BaseStatus.h"

// Holds one date and time as separate numbers, without a time zone or any calendar arithmetic. Set
// fills the whole record, and Get or the single getters read it back unchanged. Checking that the
// values form a real date is left to the caller.
class CCalendarDate {
public:
    CCalendarDate() noexcept = default;
    virtual ~CCalendarDate() = default;

    [[nodiscard]] OSStatus Set(uint16_t year, uint8_t month, uint8_t day, uint8_t hour,
                               uint8_t minute, uint8_t second, uint16_t milliseconds) noexcept;
    // Writes each field to its pointer, skipping NULL pointers; 0.
    [[nodiscard]] OSStatus Get(uint16_t* year, uint8_t* month, uint8_t* day, uint8_t* hour,
                               uint8_t* minute, uint8_t* second,
                               uint16_t* milliseconds) const noexcept;

    uint16_t GetYear() const noexcept { return mYear; }
    uint8_t GetMonth() const noexcept { return mMonth; }
    uint8_t GetDay() const noexcept { return mDay; }
    uint8_t GetHour() const noexcept { return mHour; }
    uint8_t GetMinute() const noexcept { return mMinute; }
    uint8_t GetSecond() const noexcept { return mSecond; }
    uint16_t GetMilliseconds() const noexcept { return mMilliseconds; }

private:
    uint16_t mYear = 0;
    // Month and day start at 0, which no calendar date has, so a record that was not set differs
    // from a real date.
    uint8_t mMonth = 0;
    uint8_t mDay = 0;
    uint8_t mHour = 0;
    uint8_t mMinute = 0;
    uint8_t mSecond = 0;
    // Needs 16 bits, since values up to 999 do not fit the 255 of the smaller fields.
    uint16_t mMilliseconds = 0;
};

#endif
