/*
 * Loads the KVWarden2 framework from the driver's Libraries folder, resolves its entry points by
 * name into member pointers and forwards calls through them. OnInitialize has to come first, since
 * a forwarding method whose pointer is still null answers -50 instead of calling. The instance
 * that InitializeKVWarden hands back is what callers pass to the two I/O calls.
 */
#include "CKVWardenFramework.h"

#include "UFrameworkBinding.h"

namespace {

constexpr const char kWardenIdentifier[] = "com.kolva.print.KVWarden2";

}  // namespace

OSStatus CKVWardenFramework::OnInitialize(const std::string& driverBasePath)
{
    OSStatus status = UFrameworkBinding::CreateBundle(
        this, kWardenIdentifier, driverBasePath + "/Libraries/KVWarden2.framework");
    if (status != 0) {
        return status;
    }
    // The table pairs each exported name with the address of its member; the typed function
    // pointers need a cast because the binder stores plain void pointers.
    const UFrameworkBinding::SEntry entries[] = {
        {"KVWardenInitialize", reinterpret_cast<void**>(&mInitialize)},
        {"KVWardenTerminal", &mTerminal},
        {"KVWardenIOSetup", reinterpret_cast<void**>(&mIOSetup)},
        {"KVWardenIORelease", reinterpret_cast<void**>(&mIORelease)},
        {"KVWardenGetICInfo", &mGetICInfo},
        {"KVWardenLaunchKVW", &mLaunchKVW},
        {"KVWardenQuitKVW", &mQuitKVW},
        {"KVWardenLaunchTESMAR", &mLaunchTESMAR},
    };
    return UFrameworkBinding::BindEntries(*this, entries);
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
