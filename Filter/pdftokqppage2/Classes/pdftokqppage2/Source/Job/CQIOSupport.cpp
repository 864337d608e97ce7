/*
 * Loads the communication-support framework at run time and forwards calls to its entry points
 * through function pointers. OnInitialize must succeed first: it opens the bundle and fills the
 * pointers, and the wrappers test the one they need before using it. Address creation and instance
 * setup turn a missing result into an error. The address-type query has no entry point of its own
 * and travels as a request block through the general Extension call.
 */
#include "CQIOSupport.h"

#include "CCFData.h"
#include "UFrameworkBinding.h"

#include <cstddef>

namespace {

constexpr const char kSupportIdentifier[] = "com.kolva.print.QIOSupport";
constexpr const char kSupportLocation[] = "/Library/Printers/KOLVA/QIOSupport/QIOSupport.framework";

// Extension 10: the address-type request, filled field by field.
struct SAddressTypeRequest {
    CFDataRef address;
    CFStringRef attribute;
    int32_t addressType;  // written by the framework
    CQIOSupport::AddressTypeCallback callback;
    void* context;
    int32_t zero;
};
// The block crosses to the framework as an untyped pointer, so its layout must not shift. Two
// 8-byte pointers put addressType at 16; its 4 bytes and 4 of padding put callback at 24.
static_assert(offsetof(SAddressTypeRequest, addressType) == 16);
static_assert(offsetof(SAddressTypeRequest, callback) == 24);
static_assert(offsetof(SAddressTypeRequest, context) == 32);
static_assert(offsetof(SAddressTypeRequest, zero) == 40);

}  // namespace

OSStatus CQIOSupport::OnInitialize()
{
    // The bundle comes first because the entries are looked up in it.
    OSStatus status = UFrameworkBinding::CreateBundle(this, kSupportIdentifier, kSupportLocation);
    if (status != 0) {
        return status;
    }
    // Pairs each exported name with the member that receives its address. The typed function
    // pointers need a cast to fit the table's untyped slots.
    const UFrameworkBinding::SEntry entries[] = {
        {"QIOSupportCreateQIOAddressFromQName", &mCreateAddressFromQName},
        {"QIOSupportCreateQIOAddressFromQNameV2",
         reinterpret_cast<void**>(&mCreateAddressFromQNameV2)},
        {"QIOSupportCreateQIOAddressFromDeviceURI", &mCreateAddressFromDeviceURI},
        {"QIOSupportCreateQIOAddressFromDeviceURIv2", &mCreateAddressFromDeviceURIv2},
        {"QIOSupportCreateQIOInfoFromQName", &mCreateInfoFromQName},
        {"QIOSupportUTPreferenceDataBase", &mUTPreferenceDataBase},
        {"QIOSupportXIOPluginInstanceSetup", reinterpret_cast<void**>(&mInstanceSetup)},
        {"QIOSupportXIOPluginInstanceRelease", reinterpret_cast<void**>(&mInstanceRelease)},
        {"QIOSupportExtension", reinterpret_cast<void**>(&mExtension)},
    };
    return UFrameworkBinding::BindEntries(*this, entries);
}

OSStatus CQIOSupport::CreateQIOAddressFromQNameV2(CFStringRef queueName, CCFData* out)
{
    if (mCreateAddressFromQNameV2 == nullptr || out == nullptr) {
        return -108;
    }
    CFDataRef address = mCreateAddressFromQNameV2(queueName);
    if (address == nullptr) {
        return -108;
    }
    out->Attach(address, false);  // adopts the framework's new reference
    return 0;
}

OSStatus CQIOSupport::XIOPluginInstanceSetup(CFStringRef queueName, void* reserved1,
                                             void* reserved2, _QIOHandlerInstance** out)
{
    if (mInstanceSetup == nullptr || out == nullptr) {
        return -108;
    }
    *out = nullptr;
    OSStatus status = mInstanceSetup(queueName, reserved1, reserved2, out);
    // A reported success without an instance becomes -108, so a caller that sees 0 has an instance
    // to use and later release.
    if (status == 0 && *out == nullptr) {
        return -108;
    }
    return status;
}

// The framework's own result is dropped and 0 is returned, also when the entry point was never
// bound.
OSStatus CQIOSupport::XIOPluginInstanceRelease(_QIOHandlerInstance* instance)
{
    if (mInstanceRelease != nullptr) {
        (void)mInstanceRelease(instance);
    }
    return 0;
}

OSStatus CQIOSupport::Extension(int32_t code, void* block)
{
    if (mExtension == nullptr) {
        return -50;
    }
    return mExtension(code, block);
}

OSStatus CQIOSupport::GetAddressTypeV4(CFDataRef address, CFStringRef attribute, int32_t* type,
                                       AddressTypeCallback callback, void* context)
{
    if (attribute == nullptr || type == nullptr) {
        return -108;
    }
    SAddressTypeRequest request;
    // The address is passed on unchecked, unlike the attribute and the result pointer.
    request.address = address;
    request.attribute = attribute;
    request.addressType = 0;
    request.callback = callback;
    request.context = context;
    request.zero = 0;
    // The request lives on this stack frame, so it is valid only until the call returns. The type
    // is copied out only on success; otherwise the caller's value stays.
    OSStatus status = Extension(10, &request);
    if (status == 0) {
        *type = request.addressType;
    }
    return status;
}
