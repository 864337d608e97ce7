// The polymorphic object calls (retain, release, type id, equality, hash, description), the
// type registry, allocators, the null and boolean singletons.
#include "CFInternal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

// Calls on an opaque reference are turned into virtual calls on the KVCFObject behind it, after
// null is dealt with. Lifetime is an atomic count in the object itself, and objects marked
// immortal, such as the allocators here, skip the counting altogether. Types outside the built-in
// set get their ids from a shared name table, which is read and extended under one mutex.
// Allocator references carry no state: apart from the null allocator, they all lead to the C heap.
struct __CFAllocator final : KVCFObject {
    __CFAllocator() { mImmortal = true; }
    CFTypeID TypeID() const override { return kvcf::kTypeAllocator; }
};

namespace {

std::mutex gTypeLock;

// Callers hold gTypeLock while they use the returned reference, because a registration can
// reallocate the vector. It starts with kFirstRegisteredType empty names, so that an index in the
// vector is itself the type id.
std::vector<std::string>& type_names()
{
    static std::vector<std::string> names(kvcf::kFirstRegisteredType);
    return names;
}

const char* builtin_type_name(CFTypeID id)
{
    switch (id) {
    case kvcf::kTypeAllocator: return "CFAllocator";
    case kvcf::kTypeNull: return "CFNull";
    case kvcf::kTypeBoolean: return "CFBoolean";
    case kvcf::kTypeNumber: return "CFNumber";
    case kvcf::kTypeString: return "CFString";
    case kvcf::kTypeData: return "CFData";
    case kvcf::kTypeArray: return "CFArray";
    case kvcf::kTypeDictionary: return "CFDictionary";
    case kvcf::kTypeDate: return "CFDate";
    case kvcf::kTypeTimeZone: return "CFTimeZone";
    case kvcf::kTypeCalendar: return "CFCalendar";
    case kvcf::kTypeURL: return "CFURL";
    case kvcf::kTypeURLEnumerator: return "CFURLEnumerator";
    case kvcf::kTypeBundle: return "CFBundle";
    case kvcf::kTypeReadStream: return "CFReadStream";
    case kvcf::kTypeWriteStream: return "CFWriteStream";
    case kvcf::kTypeError: return "CFError";
    case kvcf::kTypeAttributedString: return "CFAttributedString";
    default: return nullptr;
    }
}

// Built-in ids are answered without the lock. The result is a copy, so it stays valid after the
// lock is gone; reserved slots with an empty name and ids past the end give "CFType".
std::string type_name(CFTypeID id)
{
    if (const char* name = builtin_type_name(id)) {
        return name;
    }
    std::lock_guard<std::mutex> lock(gTypeLock);
    auto& names = type_names();
    if (id < names.size() && !names[id].empty()) {
        return names[id];
    }
    return "CFType";
}

__CFAllocator gSystemAllocator;
__CFAllocator gMallocAllocator;
__CFAllocator gNullAllocator;
__CFAllocator gContextAllocator;
__CFNull gNull;

// Reported for immortal objects, as large as a count that can never drop to zero.
constexpr CFIndex kImmortalCount = 0x7fffffff;

}  // namespace

KVCFObject::~KVCFObject() = default;

// Identity is the default. A type that overrides this needs a Hash that agrees, so that equal
// objects hash alike.
bool KVCFObject::Equal(const KVCFObject& other) const
{
    return this == &other;
}

CFHashCode KVCFObject::Hash() const
{
    return reinterpret_cast<uintptr_t>(this) >> 4;
}

CFStringRef KVCFObject::CopyDescription() const
{
    char text[96];
    // snprintf cuts off a long registered name at 95 characters, so the text always ends inside
    // the buffer.
    std::snprintf(text, sizeof text, "<%s %p>", type_name(TypeID()).c_str(),
                  static_cast<const void*>(this));
    return kvcf::NewStringFromUTF8(text);
}

CFStringRef __CFNull::CopyDescription() const
{
    return kvcf::NewStringFromUTF8("<CFNull>");
}

extern "C" {

// Being null, this differs from kCFAllocatorNull, which points to a real object; passing it
// therefore allocates normally.
const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorSystemDefault =
    &gSystemAllocator;
const CFAllocatorRef kCFAllocatorMalloc =
    &gMallocAllocator;
const CFAllocatorRef kCFAllocatorMallocZone =
    &gMallocAllocator;
const CFAllocatorRef kCFAllocatorNull =
    &gNullAllocator;
const CFAllocatorRef kCFAllocatorUseContext =
    &gContextAllocator;
const CFNullRef kCFNull = &gNull;

CFAllocatorRef CFAllocatorGetDefault(void)
{
    return kCFAllocatorSystemDefault;
}

// Zero and negative sizes give null, before the cast to size_t could turn -1 into a huge request.
void* CFAllocatorAllocate(CFAllocatorRef allocator, CFIndex size, CFOptionFlags)
{
    if (allocator == kCFAllocatorNull || size <= 0) {
        return nullptr;
    }
    return std::malloc(size_t(size));
}

void* CFAllocatorReallocate(CFAllocatorRef allocator, void* ptr, CFIndex newsize, CFOptionFlags)
{
    if (allocator == kCFAllocatorNull) {
        return nullptr;
    }
    // A size of zero or less acts as a free, which keeps realloc away from its
    // implementation-defined zero case.
    if (newsize <= 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, size_t(newsize));
}

void CFAllocatorDeallocate(CFAllocatorRef allocator, void* ptr)
{
    if (allocator != kCFAllocatorNull) {
        std::free(ptr);
    }
}

// NULL is a caller error; it is answered with nothing rather than a crash of the job.
CFTypeRef CFRetain(CFTypeRef cf)
{
    if (cf == nullptr) {
        return nullptr;
    }
    KVCFObject* object = KVCFObjectFromRef(cf);
    if (!object->mImmortal) {
        // Relaxed order is enough, since the caller already holds a reference that keeps the
        // object alive.
        object->mRetainCount.fetch_add(1, std::memory_order_relaxed);
    }
    return cf;
}

void CFRelease(CFTypeRef cf)
{
    if (cf == nullptr) {
        return;
    }
    KVCFObject* object = KVCFObjectFromRef(cf);
    if (object->mImmortal) {
        return;
    }
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes writes by other threads before their releases visible to the
    // destructor.
    if (object->mRetainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete object;
    }
}

CFTypeRef CFAutorelease(CFTypeRef cf)
{
    // No autorelease pool in this process: the count stays until the process ends.
    return cf;
}

CFTypeRef CFMakeCollectable(CFTypeRef cf)
{
    return cf;
}

CFIndex CFGetRetainCount(CFTypeRef cf)
{
    if (cf == nullptr) {
        return 0;
    }
    const KVCFObject* object = KVCFObjectFromRef(cf);
    return object->mImmortal ? kImmortalCount : object->mRetainCount.load();
}

CFTypeID CFGetTypeID(CFTypeRef cf)
{
    return cf == nullptr ? 0 : KVCFObjectFromRef(cf)->TypeID();
}

CFStringRef CFCopyTypeIDDescription(CFTypeID typeID)
{
    return kvcf::NewStringFromUTF8(type_name(typeID));
}

// Two nulls are equal, one null is not. The type ids are compared before Equal is called, so an
// override can count on an argument with its own type id.
Boolean CFEqual(CFTypeRef a, CFTypeRef b)
{
    if (a == b) {
        return true;
    }
    if (a == nullptr || b == nullptr) {
        return false;
    }
    const KVCFObject* x = KVCFObjectFromRef(a);
    const KVCFObject* y = KVCFObjectFromRef(b);
    if (x->TypeID() != y->TypeID()) {
        return false;
    }
    return x->Equal(*y);
}

CFHashCode CFHash(CFTypeRef cf)
{
    return cf == nullptr ? 0 : KVCFObjectFromRef(cf)->Hash();
}

CFStringRef CFCopyDescription(CFTypeRef cf)
{
    if (cf == nullptr) {
        return nullptr;
    }
    return KVCFObjectFromRef(cf)->CopyDescription();
}

CFAllocatorRef CFGetAllocator(CFTypeRef)
{
    return kCFAllocatorSystemDefault;
}

void CFShow(CFTypeRef cf)
{
    if (cf == nullptr) {
        std::fprintf(stderr, "(null)\n");
        return;
    }
    std::fprintf(stderr, "%s\n", kvcf::EncodeUTF8(kvcf::Describe(cf)).c_str());
}

CFTypeID CFNullGetTypeID(void)
{
    return kvcf::kTypeNull;
}

// The new id is the index of the name just added: the first registration returns
// kFirstRegisteredType, the next one more. Names are not checked for duplicates, so registering
// the same name twice gives two ids.
CFTypeID KVCFRegisterType(const char* name)
{
    std::lock_guard<std::mutex> lock(gTypeLock);
    auto& names = type_names();
    names.push_back(name != nullptr ? name : "CFType");
    return names.size() - 1;
}

}  // extern "C"
