#include "CKVWardenFramework.h"

#include "CCFString.h"
#include "CCFURL.h"
#include "CException.h"

namespace {

constexpr const char kWardenIdentifier[] = "com.kolva.print.KVWarden2";

}  // namespace

OSStatus CKVWardenFramework::OnInitialize(const std::string& driverBasePath)
{
    try {
        CCFString identifier;
        if (identifier.Create(kWardenIdentifier) != 0) {
            CException::Throw(-50);
        }
        if (CreateByID(identifier) != 0) {
            const std::string path = driverBasePath + "/Libraries/KVWarden2.framework";
            CCFString text;
            CCFURL location;
            if (text.Create(path.c_str()) != 0 ||
                location.CreateFromFileSystem(text, nullptr, true, kCFURLPOSIXPathStyle) != 0 ||
                Create(static_cast<CFURLRef>(location.GetTypeRef())) != 0) {
                CException::Throw(-50);
            }
        }
        if (!IsLoaded() && Load() != 0) {
            CException::Throw(-50);
        }
        struct Entry {
            CFStringRef name;
            void** slot;
        };
        const Entry entries[] = {
            {CFSTR("KVWardenInitialize"), reinterpret_cast<void**>(&mInitialize)},
            {CFSTR("KVWardenTerminal"), &mTerminal},
            {CFSTR("KVWardenIOSetup"), reinterpret_cast<void**>(&mIOSetup)},
            {CFSTR("KVWardenIORelease"), reinterpret_cast<void**>(&mIORelease)},
            {CFSTR("KVWardenGetICInfo"), &mGetICInfo},
            {CFSTR("KVWardenLaunchKVW"), &mLaunchKVW},
            {CFSTR("KVWardenQuitKVW"), &mQuitKVW},
            {CFSTR("KVWardenLaunchTESMAR"), &mLaunchTESMAR},
        };
        for (const Entry& entry : entries) {
            if (GetFunction(entry.name, entry.slot) != 0) {
                CException::Throw(-50);
            }
        }
        return 0;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}

OSStatus CKVWardenFramework::InitializeKVWarden(void* record, void** instance)
{
    return mInitialize != nullptr ? mInitialize(record, instance) : -50;
}

OSStatus CKVWardenFramework::IOSetup(void* instance, void* setup, _QIOHandlerInstance* plugin,
                                     _QIOHandlerInstance** handler)
{
    return mIOSetup != nullptr ? mIOSetup(instance, setup, plugin, handler) : -50;
}

OSStatus CKVWardenFramework::IORelease(void* instance, _QIOHandlerInstance* handler)
{
    return mIORelease != nullptr ? mIORelease(instance, handler) : -50;
}
