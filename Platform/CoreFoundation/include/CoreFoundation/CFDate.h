/* Absolute time (seconds since 1 January 2001 00:00:00 GMT), dates, time zones and the Gregorian
 * calendar. */
#ifndef KV_CF_DATE_H
#define KV_CF_DATE_H

#include <CoreFoundation/CFBase.h>

KVCF_EXTERN_C_BEGIN

typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;

typedef const struct __CFDate* CFDateRef;
typedef const struct __CFTimeZone* CFTimeZoneRef;
typedef struct __CFCalendar* CFCalendarRef;

typedef struct {
    SInt32 year;
    SInt8 month;
    SInt8 day;
    SInt8 hour;
    SInt8 minute;
    double second;
} CFGregorianDate;

typedef struct {
    SInt32 years;
    SInt32 months;
    SInt32 days;
    SInt32 hours;
    SInt32 minutes;
    double seconds;
} CFGregorianUnits;

/* Seconds between 1 January 1970 and 1 January 2001. */
KVCF_EXPORT const CFTimeInterval kCFAbsoluteTimeIntervalSince1970;
KVCF_EXPORT const CFTimeInterval kCFAbsoluteTimeIntervalSince1904;

KVCF_EXPORT CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);
/* NULL time zone: GMT. */
KVCF_EXPORT CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime at, CFTimeZoneRef tz);
KVCF_EXPORT CFAbsoluteTime CFGregorianDateGetAbsoluteTime(CFGregorianDate gdate, CFTimeZoneRef tz);
KVCF_EXPORT Boolean CFGregorianDateIsValid(CFGregorianDate gdate, CFOptionFlags unitFlags);
KVCF_EXPORT SInt32 CFAbsoluteTimeGetDayOfWeek(CFAbsoluteTime at, CFTimeZoneRef tz);

KVCF_EXPORT CFTypeID CFDateGetTypeID(void);
KVCF_EXPORT CFDateRef CFDateCreate(CFAllocatorRef alloc, CFAbsoluteTime at);
KVCF_EXPORT CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date);
KVCF_EXPORT CFTimeInterval CFDateGetTimeIntervalSinceDate(CFDateRef date, CFDateRef other);
KVCF_EXPORT CFComparisonResult CFDateCompare(CFDateRef a, CFDateRef b, void* context);

/* The system time zone is the process's local zone (TZ or /etc/localtime). */
KVCF_EXPORT CFTypeID CFTimeZoneGetTypeID(void);
KVCF_EXPORT CFTimeZoneRef CFTimeZoneCopySystem(void);
KVCF_EXPORT CFTimeZoneRef CFTimeZoneCopyDefault(void);
KVCF_EXPORT CFTimeZoneRef CFTimeZoneCreateWithName(CFAllocatorRef alloc, CFStringRef name,
                                                   Boolean tryAbbrev);
KVCF_EXPORT CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef alloc,
                                                                  CFTimeInterval ti);
KVCF_EXPORT CFStringRef CFTimeZoneGetName(CFTimeZoneRef tz);
KVCF_EXPORT CFTimeInterval CFTimeZoneGetSecondsFromGMT(CFTimeZoneRef tz, CFAbsoluteTime at);
KVCF_EXPORT void CFTimeZoneResetSystem(void);

/* Calendar identifiers; only the Gregorian calendar is provided. */
KVCF_EXPORT const CFStringRef kCFGregorianCalendar;
KVCF_EXPORT CFTypeID CFCalendarGetTypeID(void);
KVCF_EXPORT CFCalendarRef CFCalendarCopyCurrent(void);
KVCF_EXPORT CFCalendarRef CFCalendarCreateWithIdentifier(CFAllocatorRef alloc,
                                                         CFStringRef identifier);
KVCF_EXPORT CFStringRef CFCalendarGetIdentifier(CFCalendarRef calendar);
KVCF_EXPORT CFTimeZoneRef CFCalendarCopyTimeZone(CFCalendarRef calendar);
KVCF_EXPORT void CFCalendarSetTimeZone(CFCalendarRef calendar, CFTimeZoneRef tz);
/* componentDesc: one letter per int* argument: y year, M month, d day, H hour, m minute,
 * s second, E weekday (1 = Sunday), D day of year. False for an unknown letter. */
KVCF_EXPORT Boolean CFCalendarDecomposeAbsoluteTime(CFCalendarRef calendar, CFAbsoluteTime at,
                                                    const char* componentDesc, ...);
KVCF_EXPORT Boolean CFCalendarComposeAbsoluteTime(CFCalendarRef calendar, CFAbsoluteTime* at,
                                                  const char* componentDesc, ...);

KVCF_EXTERN_C_END

#endif
