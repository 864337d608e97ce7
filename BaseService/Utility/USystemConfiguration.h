// The local host name and the console user, from the system configuration store.
#ifndef KV_USYSTEMCONFIGURATION_H
#define KV_USYSTEMCONFIGURATION_H

#include <sys/types.h>

#include "BaseStatus.h"

class CCFString;

class USystemConfiguration {
public:
    // The local host name, or "unknown."; -108 for a NULL string.
    [[nodiscard]] static OSStatus GetLocalHostName(CCFString* name);
    // The console user's name, or "unknown."; the ids are written when their pointers are given.
    [[nodiscard]] static OSStatus GetUserName(CCFString* name, uid_t* uid = nullptr,
                                              gid_t* gid = nullptr);
};

#endif
