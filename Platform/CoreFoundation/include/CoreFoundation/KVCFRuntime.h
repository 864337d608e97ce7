// How other stand-in libraries make objects of their own that CFRetain, CFRelease, CFEqual,
// CFHash and CFGetTypeID accept (and that arrays and dictionaries hold): derive the object from
// KVCFObject as its first and only polymorphic base, so that a CFTypeRef to it points at the
// KVCFObject part, register a type once with KVCFRegisterType, and create instances with new.
// The object starts with one count; the last CFRelease deletes it.
#ifndef KV_CF_RUNTIME_H
#define KV_CF_RUNTIME_H

#include <CoreFoundation/CoreFoundation.h>

#ifdef __cplusplus
#include <atomic>

class __attribute__((visibility("default"))) KVCFObject {
public:
    KVCFObject() = default;
    KVCFObject(const KVCFObject&) = delete;
    KVCFObject& operator=(const KVCFObject&) = delete;
    virtual ~KVCFObject();

    virtual CFTypeID TypeID() const = 0;
    // Called only with an object of the same type id.
    virtual bool Equal(const KVCFObject& other) const;
    virtual CFHashCode Hash() const;
    // +1 string; the default gives "<TypeName 0xADDRESS>".
    virtual CFStringRef CopyDescription() const;

    // Immortal objects (constants, singletons) ignore retain and release.
    bool mImmortal = false;
    std::atomic<CFIndex> mRetainCount{1};
};

// The object behind a CFTypeRef, or NULL for NULL.
inline KVCFObject* KVCFObjectFromRef(CFTypeRef ref)
{
    return static_cast<KVCFObject*>(const_cast<void*>(ref));
}
inline CFTypeRef KVCFRefFromObject(const KVCFObject* object)
{
    return static_cast<const void*>(object);
}

extern "C" {
#endif

// A new type id for a type name (the name shows in descriptions); ids are never reused.
KVCF_EXPORT CFTypeID KVCFRegisterType(const char* name);

// Lets a stand-in library answer as a framework bundle: CFBundleGetBundleWithIdentifier then
// finds, under the identifier, a loaded bundle for the library holding addressInLibrary, and
// entry points and data are fetched from it by name. Call it once, e.g. from a constructor
// function of the library. False when the address lies in no loaded library.
KVCF_EXPORT Boolean KVCFBundleRegisterLibrary(const char* identifier, const void* addressInLibrary);

#ifdef __cplusplus
}
#endif

#endif
