/*
 * Locates the encoder library as a bundle, loads it and resolves its one entry point into
 * mSendMessage. OnInitialize looks for the bundle by identifier first and falls back to the path
 * that GetPath builds. It has to succeed before messages can be sent; until then
 * SendMessageToKQPPLib answers -50.
 */
#include "CPTKPKQPPLibFramework.h"

#include "CCFString.h"
#include "CCFURL.h"
#include "CPTKPDataManager.h"
#include "UFrameworkBinding.h"

#include <string>

namespace {

// The maker's bundle-identifier prefix for the driver's libraries.
constexpr const char kLibraryIdentifier[] = "com.kolva.print.KQPPLib";

}  // namespace

OSStatus CPTKPKQPPLibFramework::GetIdentifier(CCFString* out) const
{
    if (out == nullptr) {
        return -108;
    }
    return out->Create(kLibraryIdentifier);
}

// With a base of /opt/drv the result is /opt/drv/Libraries/KQPPLib.framework, marked as a
// directory. A missing or empty base gives -50.
OSStatus CPTKPKQPPLibFramework::GetPath(CCFURL* out) const
{
    if (out == nullptr || mDataManager == nullptr) {
        return -108;
    }
    std::string base;
    if (mDataManager->FindAttributeString("KVIJDriverBasePath", &base) != 0 || base.empty()) {
        return -50;
    }
    const std::string path = base + "/" + "Libraries" + "/" + "KQPPLib" + ".framework";
    CCFString text;
    if (text.Create(path.c_str()) != 0) {
        return -50;
    }
    return out->CreateFromFileSystem(text, nullptr, true, kCFURLPOSIXPathStyle) == 0 ? 0 : -50;
}

OSStatus CPTKPKQPPLibFramework::OnInitialize(CPTKPDataManager* dataManager)
{
    mDataManager = dataManager;
    // The driver base path is asked for only when no bundle has the identifier.
    CCFString identifier;
    if (GetIdentifier(&identifier) != 0 || CreateByID(identifier) != 0) {
        CCFURL location;
        OSStatus status = GetPath(&location);
        if (status != 0) {
            return status;
        }
        if (Create(static_cast<CFURLRef>(location.GetTypeRef())) != 0) {
            return -50;
        }
    }
    // A bundle found by its identifier may already be loaded in this process, so Load is called
    // only when needed.
    if (!IsLoaded() && Load() != 0) {
        return -50;
    }
    const UFrameworkBinding::SEntry entries[] = {
        {"SendMessageToKQPPLib", reinterpret_cast<void**>(&mSendMessage)},
    };
    return UFrameworkBinding::BindEntries(*this, entries);
}

OSStatus CPTKPKQPPLibFramework::SendMessageToKQPPLib(int32_t message, void* record, void* reserved)
{
    if (mSendMessage == nullptr) {
        return -50;
    }
    return mSendMessage(message, record, reserved);
}
