/* Preferences by application, user and host. Values live in memory for the process and are
 * written to property-list files when synchronised: the current user's under
 * ~/Library/Preferences (mode 0600), any user's under /Library/Preferences (mode 0644), host
 * specific ones in a ByHost folder beside them. */
#ifndef KV_CF_PREFERENCES_H
#define KV_CF_PREFERENCES_H

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFString.h>

KVCF_EXTERN_C_BEGIN

KVCF_EXPORT const CFStringRef kCFPreferencesAnyApplication;
KVCF_EXPORT const CFStringRef kCFPreferencesCurrentApplication;
KVCF_EXPORT const CFStringRef kCFPreferencesAnyHost;
KVCF_EXPORT const CFStringRef kCFPreferencesCurrentHost;
KVCF_EXPORT const CFStringRef kCFPreferencesAnyUser;
KVCF_EXPORT const CFStringRef kCFPreferencesCurrentUser;

/* +1 value or NULL. The App forms use the current user and any host. */
KVCF_EXPORT CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
KVCF_EXPORT Boolean CFPreferencesGetAppBooleanValue(CFStringRef key, CFStringRef applicationID,
                                                    Boolean* keyExistsAndHasValidFormat);
KVCF_EXPORT CFIndex CFPreferencesGetAppIntegerValue(CFStringRef key, CFStringRef applicationID,
                                                    Boolean* keyExistsAndHasValidFormat);
/* A NULL value removes the key. */
KVCF_EXPORT void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value,
                                          CFStringRef applicationID);
KVCF_EXPORT Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);
KVCF_EXPORT CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID,
                                                     CFStringRef userName, CFStringRef hostName);
KVCF_EXPORT void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value,
                                       CFStringRef applicationID, CFStringRef userName,
                                       CFStringRef hostName);
KVCF_EXPORT Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName,
                                             CFStringRef hostName);
KVCF_EXPORT CFArrayRef CFPreferencesCopyKeyList(CFStringRef applicationID, CFStringRef userName,
                                                CFStringRef hostName);

KVCF_EXTERN_C_END

#endif
