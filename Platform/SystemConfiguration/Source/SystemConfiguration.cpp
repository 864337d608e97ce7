// The configuration store's host name and console user, from gethostname and the account
// database.
#include <SystemConfiguration/SystemConfiguration.h>

#include <CoreFoundation/KVCFRuntime.h>

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Answers each query afresh from the operating system; the store object holds only its name,
// callout and client context, and the queries never read it. Names pass through make_string, which
// hands the caller a new reference. The computer name is the local host name under a second entry.
CFTypeID store_type()
{
    static const CFTypeID type = KVCFRegisterType("SCDynamicStore");
    return type;
}

std::string host_name()
{
    char name[256] = {};
    // The last byte is left out of the size and stays zero, so a name cut off at 255 characters is
    // still terminated.
    if (gethostname(name, sizeof name - 1) != 0) {
        return std::string();
    }
    return name;
}

CFStringRef make_string(const std::string& text)
{
    CFStringRef result = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    // Bytes that are not valid UTF-8 are read as Latin-1, which has a character for every byte
    // value.
    if (result == nullptr) {
        result = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingISOLatin1);
    }
    return result;
}

}  // namespace

struct __SCDynamicStore final : KVCFObject {
    ~__SCDynamicStore() override
    {
        if (mName != nullptr) {
            CFRelease(mName);
        }
        // Gives back the reference taken through the context's retain when the store was created.
        if (mContext.release != nullptr && mContext.info != nullptr) {
            mContext.release(mContext.info);
        }
    }
    CFTypeID TypeID() const override { return store_type(); }

    CFStringRef mName = nullptr;
    SCDynamicStoreCallBack mCallout = nullptr;
    SCDynamicStoreContext mContext{};
};

extern "C" {

CFTypeID SCDynamicStoreGetTypeID(void)
{
    return store_type();
}

SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef, CFStringRef name,
                                       SCDynamicStoreCallBack callout,
                                       SCDynamicStoreContext* context)
{
    if (name == nullptr) {
        return nullptr;
    }
    auto* store = new __SCDynamicStore();
    store->mName = CFStringCreateCopy(nullptr, name);
    store->mCallout = callout;
    if (context != nullptr) {
        store->mContext = *context;
        if (context->retain != nullptr && context->info != nullptr) {
            // The pointer that retain returns replaces the original, as it is the one the
            // destructor later passes to release.
            store->mContext.info = const_cast<void*>(context->retain(context->info));
        }
    }
    return store;
}

CFStringRef SCDynamicStoreCopyLocalHostName(SCDynamicStoreRef)
{
    std::string name = host_name();
    const size_t dot = name.find('.');
    // printer.example.org gives printer; a name starting with a dot becomes empty and yields null.
    if (dot != std::string::npos) {
        name.resize(dot);   // the local name is the first label, without the domain
    }
    return name.empty() ? nullptr : make_string(name);
}

CFStringRef SCDynamicStoreCopyComputerName(SCDynamicStoreRef store, CFStringEncoding* nameEncoding)
{
    if (nameEncoding != nullptr) {
        *nameEncoding = kCFStringEncodingUTF8;
    }
    return SCDynamicStoreCopyLocalHostName(store);
}

CFStringRef SCDynamicStoreCopyConsoleUser(SCDynamicStoreRef, uid_t* uid, gid_t* gid)
{
    const uid_t user = getuid();
    struct passwd entry;
    struct passwd* found = nullptr;
    // The strings of the entry live in this buffer, so the name is turned into a CFString before
    // returning. An entry too large for it counts as not found.
    char buffer[4096];
    if (getpwuid_r(user, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
        found->pw_name == nullptr) {
        return nullptr;
    }
    if (uid != nullptr) {
        *uid = found->pw_uid;
    }
    if (gid != nullptr) {
        *gid = found->pw_gid;
    }
    return make_string(found->pw_name);
}

}  // extern "C"
