// Host and user names.
#include "USystemConfiguration.h"

#include <SystemConfiguration/SystemConfiguration.h>

#include "CCFString.h"

// Fetches the local host name and the console user's name from the system and hands each over in
// the caller's CCFString, with a fixed text when there is none.
OSStatus USystemConfiguration::GetLocalHostName(CCFString* name)
{
    if (name == nullptr) {
        return kStatusNoMemory;
    }
    CFStringRef found = SCDynamicStoreCopyLocalHostName(nullptr);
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
    CFStringRef found = SCDynamicStoreCopyConsoleUser(nullptr, &userID, &groupID);
    if (found == nullptr) {
        // This return comes before the id writes, so uid and gid keep whatever the caller had in
        // them.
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
