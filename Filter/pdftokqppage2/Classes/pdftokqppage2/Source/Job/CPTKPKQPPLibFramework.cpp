#include "CPTKPKQPPLibFramework.h"

#include "CCFString.h"
#include "CCFURL.h"
#include "CException.h"
#include "CPTKPDataManager.h"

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
    try {
        mDataManager = dataManager;
        CCFString identifier;
        OSStatus status = GetIdentifier(&identifier);
        if (status != 0) {
            CException::Throw(status);
        }
        if (CreateByID(identifier) != 0) {
            CCFURL location;
            status = GetPath(&location);
            if (status != 0) {
                CException::Throw(status);
            }
            if (Create(static_cast<CFURLRef>(location.GetTypeRef())) != 0) {
                CException::Throw(-50);
            }
        }
        if (!IsLoaded() && Load() != 0) {
            CException::Throw(-50);
        }
        void* entry = nullptr;
        if (GetFunction(CFSTR("SendMessageToKQPPLib"), &entry) != 0) {
            CException::Throw(-50);
        }
        mSendMessage = reinterpret_cast<SendMessageProc>(entry);
        return 0;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}

OSStatus CPTKPKQPPLibFramework::SendMessageToKQPPLib(int32_t message, void* record, void* reserved)
{
    if (mSendMessage == nullptr) {
        return -50;
    }
    return mSendMessage(message, record, reserved);
}
