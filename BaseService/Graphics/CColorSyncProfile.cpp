/*
 * Owns one reference to a ColorSync profile and reads tags and the description text from it. A
 * profile comes in through Attach or an OpenProfile form, and the one held before is given back.
 * Results go out through the caller's wrappers, which take over the reference that the ColorSync
 * copy call returned. mProfile is the only state, and null means that nothing is held.
 */
#include "CColorSyncProfile.h"

#include "CCFData.h"
#include "CCFString.h"
#include "OSVersion.h"

namespace {

bool supported()
{
    return OSVersion() >= 100600;
}

}  // namespace

CColorSyncProfile::~CColorSyncProfile()
{
    (void)Release();
}

OSStatus CColorSyncProfile::Retain()
{
    if (supported() && mProfile != nullptr) {
        CFRetain(mProfile);
    }
    return 0;
}

OSStatus CColorSyncProfile::Release()
{
    if (mProfile != nullptr) {
        if (supported() && CFGetRetainCount(mProfile) > 0) {
            CFRelease(mProfile);
        }
        // Cleared even when no count was given back, so a second call, such as the destructor's,
        // finds nothing to do.
        mProfile = nullptr;
    }
    return 0;
}

void CColorSyncProfile::Attach(ColorSyncProfileRef profile, bool retain)
{
    // The held profile must not pass through Release here, which could destroy it before it is
    // stored again. With retain false the caller hands over a count that the wrapper already has,
    // so one is given back.
    if (profile == mProfile) {
        if (!retain && profile != nullptr) {
            CFRelease(profile);  // the caller's extra count
        }
        return;
    }
    (void)Release();
    mProfile = profile;
    if (retain) {
        (void)Retain();
    }
}

OSStatus CColorSyncProfile::OpenProfile(CFStringRef name)
{
    (void)Release();
    if (!supported()) {
        return -50;
    }
    mProfile = ColorSyncProfileCreateWithName(name);
    return mProfile != nullptr ? 0 : -50;
}

OSStatus CColorSyncProfile::OpenProfile(CFDataRef iccData)
{
    (void)Release();
    if (!supported()) {
        return -50;
    }
    mProfile = ColorSyncProfileCreate(iccData, nullptr);
    return mProfile != nullptr ? 0 : -50;
}

OSStatus CColorSyncProfile::GetProfileTag(CFStringRef signature, CCFData* data)
{
    if (data == nullptr) {
        return -108;
    }
    if (supported()) {
        CFDataRef tag = ColorSyncProfileCopyTag(mProfile, signature);
        data->Attach(tag, false);
        if (tag == nullptr) {
            data->Release();
        }
    }
    // An answer of 0 does not prove that a tag was found; the caller has to look at data.
    return 0;
}

OSStatus CColorSyncProfile::GetProfileDescriptions(CCFString* text)
{
    if (text == nullptr || !supported()) {
        return -108;
    }
    CFStringRef description = ColorSyncProfileCopyDescriptionString(mProfile);
    if (description == nullptr) {
        return -108;
    }
    // Reached only with a real string, so after a failure text keeps what it held before.
    text->Attach(description, false);
    return 0;
}
