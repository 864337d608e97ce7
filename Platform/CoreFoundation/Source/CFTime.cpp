// Absolute time, Gregorian dates, time zones (the process's local zone, GMT and fixed offsets)
// and the Gregorian calendar.
#include "CFInternal.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Seconds from 1970-01-01 to 2001-01-01 GMT: 11323 days * 86400 = 978307200. Adding it turns a
// CFAbsoluteTime into Unix seconds, and subtracting it goes back.
constexpr double kSince1970 = 978307200.0;

struct Civil {
    int64_t year;
    int month;   // 1-12
    int day;     // 1-31
};

// Days since 1970-01-01 to a proleptic Gregorian date (era arithmetic, 400-year cycles).
Civil civil_from_days(int64_t z)
{
    // The shift moves day 0 to 0000-03-01. With years starting in March, the leap day comes last
    // and month lengths need no leap test. For z = 0 the steps below give era 4, doe 135080, yoe
    // 369, doy 306, mp 10, which is 1970-01-01.
    z += 719468;
    // Integer division truncates toward zero, so negative day counts are biased by 146096 to round
    // down. That keeps doe within 0-146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 gives the year within the
    // era.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March = 0. The 153 is the length of each five-month run of 31, 30, 31,
    // 30, 31 days.
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the March-based year that began before them, so the civil
    // year is one higher.
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Inverse of civil_from_days, using the same March-based years. For 2001-01-01: y becomes 2000,
// era 5, yoe 0, doy 306, so the result is 730485 + 306 - 719468 = 11323. The day is added
// linearly, so day 0 gives the last day of the previous month.
int64_t days_from_civil(int64_t y, int m, int d)
{
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Broken {
    int64_t year;
    int month, day, hour, minute;
    double second;
    int weekday;   // 1 = Sunday
};

// Takes Unix seconds with the zone offset already added. Rounding down rather than toward zero
// puts times before 1970 on the right day: -1 gives day -1 and rest 86399, so 1969-12-31 23:59:59.
Broken break_down(double localSeconds1970)
{
    const double dayFloor = std::floor(localSeconds1970 / 86400.0);
    const int64_t days = int64_t(dayFloor);
    double rest = localSeconds1970 - dayFloor * 86400.0;
    // For a time just below midnight the division can round up to the next whole day, which leaves
    // a tiny negative rest. It is clamped so the hour, minute and second stay non-negative.
    if (rest < 0) {
        rest = 0;
    }
    Civil c = civil_from_days(days);
    Broken b{};
    b.year = c.year;
    b.month = c.month;
    b.day = c.day;
    b.hour = int(rest / 3600.0);
    b.minute = int((rest - b.hour * 3600.0) / 60.0);
    b.second = rest - b.hour * 3600.0 - b.minute * 60.0;
    // 1970-01-01 was a Thursday (weekday 5 counting Sunday as 1).
    b.weekday = int(((days % 7) + 7 + 4) % 7) + 1;
    return b;
}

// The TZ variable wins over /etc/localtime, and "GMT" is the fallback when neither yields a name.
// A leading ':' in TZ is syntax and is dropped.
std::string system_zone_name()
{
    const char* tz = std::getenv("TZ");
    if (tz != nullptr && *tz != '\0') {
        return tz[0] == ':' ? tz + 1 : tz;
    }
    char link[512];
    // readlink writes no terminating NUL, so one byte is held back for it.
    ssize_t n = readlink("/etc/localtime", link, sizeof link - 1);
    if (n > 0) {
        link[n] = '\0';
        const char* marker = std::strstr(link, "zoneinfo/");
        if (marker != nullptr) {
            // Skips the 9 characters of "zoneinfo/": a target of /usr/share/zoneinfo/Europe/Paris
            // gives "Europe/Paris".
            return marker + 9;
        }
    }
    return "GMT";
}

}  // namespace

struct __CFTimeZone final : KVCFObject {
    ~__CFTimeZone() override
    {
        if (mName != nullptr) {
            CFRelease(mName);
        }
    }
    CFTypeID TypeID() const override { return kvcf::kTypeTimeZone; }
    // The name takes part, so a zone named "GMT" differs from one named "GMT+0000" although both
    // have offset 0.
    bool Equal(const KVCFObject& other) const override
    {
        const auto& o = static_cast<const __CFTimeZone&>(other);
        return mLocal == o.mLocal && mOffset == o.mOffset && CFEqual(mName, o.mName);
    }
    CFStringRef CopyDescription() const override
    {
        return static_cast<CFStringRef>(CFRetain(mName));
    }
    // Seconds to add to GMT to get local time at the instant `at`, which is itself in GMT. A local
    // zone asks the C library each time, so the answer follows daylight saving; a fixed zone
    // ignores `at`.
    double Offset(CFAbsoluteTime at) const
    {
        if (!mLocal) {
            return mOffset;
        }
        // Rounds down so that a fractional time before 1970 maps to the second that contains it.
        time_t t = time_t(std::floor(at + kSince1970));
        struct tm local;
        if (localtime_r(&t, &local) == nullptr) {
            return 0;
        }
        return double(local.tm_gmtoff);
    }

    CFStringRef mName = nullptr;
    bool mLocal = false;     // the process's zone (rules from the C library)
    double mOffset = 0;      // fixed offset in seconds otherwise
};

struct __CFCalendar final : KVCFObject {
    ~__CFCalendar() override
    {
        if (mZone != nullptr) {
            CFRelease(mZone);
        }
    }
    CFTypeID TypeID() const override { return kvcf::kTypeCalendar; }
    CFTimeZoneRef mZone = nullptr;
};

extern "C" {

const CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = kSince1970;
// 35430 days from 1904-01-01 to 2001-01-01, times 86400.
const CFTimeInterval kCFAbsoluteTimeIntervalSince1904 = 3061152000.0;

CFAbsoluteTime CFAbsoluteTimeGetCurrent(void)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    return double(now.tv_sec) - kSince1970 + double(now.tv_usec) * 1e-6;
}

CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime at, CFTimeZoneRef tz)
{
    // A null zone means GMT.
    const double offset = tz == nullptr ? 0 : kvcf::Obj<__CFTimeZone>(tz)->Offset(at);
    Broken b = break_down(at + kSince1970 + offset);
    CFGregorianDate date;
    date.year = SInt32(b.year);
    date.month = SInt8(b.month);
    date.day = SInt8(b.day);
    date.hour = SInt8(b.hour);
    date.minute = SInt8(b.minute);
    date.second = b.second;
    return date;
}

CFAbsoluteTime CFGregorianDateGetAbsoluteTime(CFGregorianDate gdate, CFTimeZoneRef tz)
{
    // The time fields are summed without a range check, so hour 25 becomes 01:00 on the next day.
    // CFGregorianDateIsValid is the separate check.
    const double local = double(days_from_civil(gdate.year, gdate.month, gdate.day)) * 86400.0 +
                         gdate.hour * 3600.0 + gdate.minute * 60.0 + gdate.second - kSince1970;
    if (tz == nullptr) {
        return local;
    }
    const __CFTimeZone* zone = kvcf::Obj<__CFTimeZone>(tz);
    // The offset depends on the instant being sought, so the first lookup treats local time as
    // GMT. Suppose a zone goes from -5h to -4h at 07:00 GMT and local time is 04:00: the first
    // lookup gives -5h and 09:00 GMT, the second gives -4h and the result 08:00 GMT.
    double at = local - zone->Offset(local);
    return local - zone->Offset(at);   // second pass settles a change of offset near the time
}

Boolean CFGregorianDateIsValid(CFGregorianDate gdate, CFOptionFlags)
{
    // February allows 29 here; the leap-year test below rejects it in common years. The month is
    // tested before it indexes this table.
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (gdate.month < 1 || gdate.month > 12 || gdate.day < 1 || gdate.day > kDays[gdate.month - 1]) {
        return false;
    }
    if (gdate.month == 2 && gdate.day == 29) {
        const int y = gdate.year;
        if (!((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) {
            return false;
        }
    }
    // Seconds must be below 60, so a leap second written as 60 is invalid.
    return gdate.hour >= 0 && gdate.hour < 24 && gdate.minute >= 0 && gdate.minute < 60 &&
           gdate.second >= 0 && gdate.second < 60;
}

SInt32 CFAbsoluteTimeGetDayOfWeek(CFAbsoluteTime at, CFTimeZoneRef tz)
{
    const double offset = tz == nullptr ? 0 : kvcf::Obj<__CFTimeZone>(tz)->Offset(at);
    const int sundayFirst = break_down(at + kSince1970 + offset).weekday;
    // Turns the Sunday-first number into a Monday-first one: Sunday 1 becomes 7, Monday 2 becomes
    // 1.
    return sundayFirst == 1 ? 7 : sundayFirst - 1;   // 1 = Monday ... 7 = Sunday
}

CFTypeID CFTimeZoneGetTypeID(void)
{
    return kvcf::kTypeTimeZone;
}

CFTimeZoneRef CFTimeZoneCopySystem(void)
{
    auto* zone = new __CFTimeZone();
    // The name is fixed at creation, while offsets come from the C library on each lookup. The
    // caller owns the returned zone.
    zone->mName = kvcf::NewStringFromUTF8(system_zone_name());
    zone->mLocal = true;
    return zone;
}

CFTimeZoneRef CFTimeZoneCopyDefault(void)
{
    return CFTimeZoneCopySystem();
}

void CFTimeZoneResetSystem(void)
{
    // Makes the C library read TZ again, which also affects local zones that already exist.
    tzset();
}

CFTimeZoneRef CFTimeZoneCreateWithName(CFAllocatorRef, CFStringRef name, Boolean)
{
    if (name == nullptr) {
        return nullptr;
    }
    const std::string text = kvcf::UTF8(name);
    // Tested before the system name, so a process running in GMT still gets a fixed zone with
    // offset 0. Names are compared with exact case.
    if (text == "GMT" || text == "UTC") {
        auto* zone = new __CFTimeZone();
        zone->mName = kvcf::NewStringFromUTF8(text);
        return zone;
    }
    if (text == system_zone_name()) {
        return CFTimeZoneCopySystem();
    }
    return nullptr;   // other zones' rules are not available here
}

CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef, CFTimeInterval ti)
{
    auto* zone = new __CFTimeZone();
    char text[32];
    // The name shows whole minutes, while mOffset keeps the exact interval. For -12600 seconds,
    // minutes is 210 and the name is "GMT-0330".
    const int minutes = int(std::fabs(ti) / 60.0);
    std::snprintf(text, sizeof text, "GMT%c%02d%02d", ti < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    zone->mName = kvcf::NewStringFromUTF8(text);
    zone->mOffset = ti;
    return zone;
}

CFStringRef CFTimeZoneGetName(CFTimeZoneRef tz)
{
    return tz == nullptr ? nullptr : kvcf::Obj<__CFTimeZone>(tz)->mName;
}

CFTimeInterval CFTimeZoneGetSecondsFromGMT(CFTimeZoneRef tz, CFAbsoluteTime at)
{
    return tz == nullptr ? 0 : kvcf::Obj<__CFTimeZone>(tz)->Offset(at);
}

const CFStringRef kCFGregorianCalendar = KVCFStringMakeConstant("gregorian");

CFTypeID CFCalendarGetTypeID(void)
{
    return kvcf::kTypeCalendar;
}

CFCalendarRef CFCalendarCreateWithIdentifier(CFAllocatorRef, CFStringRef identifier)
{
    if (identifier == nullptr || !CFEqual(identifier, kCFGregorianCalendar)) {
        return nullptr;
    }
    auto* calendar = new __CFCalendar();
    // A calendar has a zone from the start, and CFCalendarSetTimeZone never stores null, so the
    // other calendar functions use mZone without a test.
    calendar->mZone = CFTimeZoneCopySystem();
    return calendar;
}

CFCalendarRef CFCalendarCopyCurrent(void)
{
    return CFCalendarCreateWithIdentifier(nullptr, kCFGregorianCalendar);
}

CFStringRef CFCalendarGetIdentifier(CFCalendarRef calendar)
{
    return calendar == nullptr ? nullptr : kCFGregorianCalendar;
}

CFTimeZoneRef CFCalendarCopyTimeZone(CFCalendarRef calendar)
{
    if (calendar == nullptr) {
        return nullptr;
    }
    return static_cast<CFTimeZoneRef>(CFRetain(kvcf::Obj<__CFCalendar>(calendar)->mZone));
}

void CFCalendarSetTimeZone(CFCalendarRef calendar, CFTimeZoneRef tz)
{
    if (calendar == nullptr) {
        return;
    }
    __CFCalendar* object = kvcf::Obj<__CFCalendar>(calendar);
    // The new zone is retained before the old one is released, so setting the zone the calendar
    // already holds cannot destroy it. Null selects the system zone.
    CFTimeZoneRef next = tz != nullptr ? static_cast<CFTimeZoneRef>(CFRetain(tz))
                                       : CFTimeZoneCopySystem();
    CFRelease(object->mZone);
    object->mZone = next;
}

Boolean CFCalendarDecomposeAbsoluteTime(CFCalendarRef calendar, CFAbsoluteTime at,
                                        const char* componentDesc, ...)
{
    if (calendar == nullptr || componentDesc == nullptr) {
        return false;
    }
    const __CFCalendar* object = kvcf::Obj<__CFCalendar>(calendar);
    const double offset = kvcf::Obj<__CFTimeZone>(object->mZone)->Offset(at);
    const Broken b = break_down(at + kSince1970 + offset);
    va_list arguments;
    va_start(arguments, componentDesc);
    bool ok = true;
    for (const char* p = componentDesc; *p != '\0'; ++p) {
        // Each letter of componentDesc consumes one int pointer, in order, so "yMd" needs three. A
        // null pointer skips that value.
        int* out = va_arg(arguments, int*);
        int value;
        switch (*p) {
        case 'y': value = int(b.year); break;
        case 'M': value = b.month; break;
        case 'd': value = b.day; break;
        case 'H': value = b.hour; break;
        case 'm': value = b.minute; break;
        // The fraction of the second is dropped.
        case 's': value = int(b.second); break;
        // Counts from Sunday = 1, unlike CFAbsoluteTimeGetDayOfWeek.
        case 'E': value = b.weekday; break;
        default: ok = false; value = 0; break;
        }
        // Stops at the first unknown letter; values for the letters before it have already been
        // written.
        if (!ok) {
            break;
        }
        if (out != nullptr) {
            *out = value;
        }
    }
    va_end(arguments);
    return ok;
}

Boolean CFCalendarComposeAbsoluteTime(CFCalendarRef calendar, CFAbsoluteTime* at,
                                      const char* componentDesc, ...)
{
    if (calendar == nullptr || at == nullptr || componentDesc == nullptr) {
        return false;
    }
    // Fields missing from componentDesc keep these values: "H" with 5 gives 05:00 on 1 January
    // 2001 in the calendar's zone.
    CFGregorianDate date = {2001, 1, 1, 0, 0, 0};
    va_list arguments;
    va_start(arguments, componentDesc);
    bool ok = true;
    for (const char* p = componentDesc; *p != '\0' && ok; ++p) {
        const int value = va_arg(arguments, int);
        switch (*p) {
        case 'y': date.year = value; break;
        case 'M': date.month = SInt8(value); break;
        case 'd': date.day = SInt8(value); break;
        case 'H': date.hour = SInt8(value); break;
        case 'm': date.minute = SInt8(value); break;
        case 's': date.second = value; break;
        default: ok = false; break;
        }
    }
    va_end(arguments);
    // The result is written on success alone, so an unknown letter leaves *at unchanged.
    if (ok) {
        *at = CFGregorianDateGetAbsoluteTime(date, kvcf::Obj<__CFCalendar>(calendar)->mZone);
    }
    return ok;
}

}  // extern "C"
