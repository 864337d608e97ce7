/* The system configuration store, reduced to the two answers the print path asks of it: the
 * local host name (the first label of the host name) and the console user (the user running
 * the process). A NULL store is accepted everywhere. */
#ifndef KV_SYSTEM_CONFIGURATION_H
#define KV_SYSTEM_CONFIGURATION_H

#include <CoreFoundation/CoreFoundation.h>

#include <sys/types.h>

KVCF_EXTERN_C_BEGIN

typedef const struct __SCDynamicStore* SCDynamicStoreRef;

typedef struct {
    CFIndex version;
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
} SCDynamicStoreContext;

typedef void (*SCDynamicStoreCallBack)(SCDynamicStoreRef store, CFArrayRef changedKeys,
                                       void* info);

KVCF_EXPORT CFTypeID SCDynamicStoreGetTypeID(void);
/* No change is ever reported: the callout is kept and never called. */
KVCF_EXPORT SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef allocator, CFStringRef name,
                                                   SCDynamicStoreCallBack callout,
                                                   SCDynamicStoreContext* context);
/* +1, or NULL when the host has no name. */
KVCF_EXPORT CFStringRef SCDynamicStoreCopyLocalHostName(SCDynamicStoreRef store);
KVCF_EXPORT CFStringRef SCDynamicStoreCopyComputerName(SCDynamicStoreRef store,
                                                       CFStringEncoding* nameEncoding);
/* +1 name of the user running the process (NULL when the user has no account entry); the
 * ids are written when asked for. */
KVCF_EXPORT CFStringRef SCDynamicStoreCopyConsoleUser(SCDynamicStoreRef store, uid_t* uid,
                                                      gid_t* gid);

KVCF_EXTERN_C_END

#endif
