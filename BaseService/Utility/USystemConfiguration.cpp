// Host and user names.
#include "USystemConfiguration.h"

#if __has_include(<SystemConfiguration/SystemConfiguration.h>)
#include <SystemConfiguration/SystemConfiguration.h>
#define KV_HAVE_SYSTEM_CONFIGURATION 1
#endif

#include "CCFString.h"

OSStatus USystemConfiguration::GetLocalHostName(CCFString* name)
{
    if (name == nullptr) {
        return kStatusNoMemory;
    }
    CFStringRef found = nullptr;
#ifdef KV_HAVE_SYSTEM_CONFIGURATION
    found = SCDynamicStoreCopyLocalHostName(nullptr);
#endif
    if (found == nullptr) {
        return name->Create(CFSTR("unknown."), nullptr);
    }
    name->Attach(found, false);
    return kStatusNoError;
}

OSStatus USystemConfiguration::GetUserName(CCFString* name, uid_t* uid, gid_t* gid)
{
    if (name == nullptr) {
        return kStatusNoMemory;
    }
    uid_t userID = 0;
    gid_t groupID = 0;
    CFStringRef found = nullptr;
#ifdef KV_HAVE_SYSTEM_CONFIGURATION
    found = SCDynamicStoreCopyConsoleUser(nullptr, &userID, &groupID);
#endif
    if (found == nullptr) {
        return name->Create(CFSTR("unknown."), nullptr);
    }
    name->Attach(found, false);
    if (uid != nullptr) {
        *uid = userID;
    }
    if (gid != nullptr) {
        *gid = groupID;
    }
    return kStatusNoError;
}
