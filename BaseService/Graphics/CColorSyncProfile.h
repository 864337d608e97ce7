// Holds one colour-sync profile with its own count of it; opened from ICC data or by name.
// Every operation needs system 10.6: older systems answer -50 (Retain and Release do nothing).
#pragma once

#include <ColorSync/ColorSync.h>

class CCFData;
class CCFString;

class CColorSyncProfile {
public:
    CColorSyncProfile() noexcept = default;
    virtual ~CColorSyncProfile();
    CColorSyncProfile(const CColorSyncProfile&) = delete;
    CColorSyncProfile& operator=(const CColorSyncProfile&) = delete;

    bool IsValid() const { return mProfile != nullptr; }
    operator ColorSyncProfileRef() const { return mProfile; }

    OSStatus Retain();
    OSStatus Release();
    // CCFObject's rules: a new profile replaces the held one; retain adds a count.
    void Attach(ColorSyncProfileRef profile, bool retain);
    OSStatus OpenProfile(CFStringRef name);
    OSStatus OpenProfile(CFDataRef iccData);
    // An absent tag empties data and answers 0.
    OSStatus GetProfileTag(CFStringRef signature, CCFData* data);
    OSStatus GetProfileDescriptions(CCFString* text);
    virtual void DumpColorSyncProfileInfo() {}

private:
    ColorSyncProfileRef mProfile = nullptr;
};
