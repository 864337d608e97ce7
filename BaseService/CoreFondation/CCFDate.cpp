// The current time.
#include "CCFDate.h"

#include "CCFTimeZone.h"
#include "CCalendarDate.h"

// Reads the system clock afresh on each call, as raw seconds or as calendar fields. The date
// record variant builds on the platform-structure variant, which looks up the system time zone
// first. A failed lookup is returned before the output is written.
OSStatus CCFDate::GetAbsoluteTime(double* time) const
{
    if (time == nullptr) {
        return kStatusNoMemory;
    }
    *time = CFAbsoluteTimeGetCurrent();
    return kStatusNoError;
}

OSStatus CCFDate::GetGregorianDate(CFGregorianDate* date) const
{
    if (date == nullptr) {
        return kStatusNoMemory;
    }
    CCFTimeZone zone;
    OSStatus status = zone.CopySystem();
    if (status != 0) {
        return status;
    }
    *date = CFAbsoluteTimeGetGregorianDate(CFAbsoluteTimeGetCurrent(), zone);
    return kStatusNoError;
}

OSStatus CCFDate::GetGregorianDate(CCalendarDate* date) const
{
    if (date == nullptr) {
        return kStatusNoMemory;
    }
    CFGregorianDate g;
    OSStatus status = GetGregorianDate(&g);
    if (status != 0) {
        return status;
    }
    // The platform structure keeps seconds as a double, so 59.9 is stored as 59 and never rounds
    // up to 60.
    return date->Set(uint16_t(g.year), uint8_t(g.month), uint8_t(g.day), uint8_t(g.hour),
                     uint8_t(g.minute), uint8_t(g.second), 0);
}
