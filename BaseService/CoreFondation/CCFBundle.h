// Wrapper of a loadable bundle; base of every framework binding and data bundle. Both create
// operations leave the wrapper owning two counts and the destructor drops one, so a bundle once
// created stays alive and loaded for the rest of the process: entry points fetched from it stay
// valid after the wrapper is gone.
#ifndef KV_CCFBUNDLE_H
#define KV_CCFBUNDLE_H

#include "BaseStatus.h"
#include "CCFObject.h"

class CCFURL;

class CCFBundle : public CCFObject {
public:
    CCFBundle() noexcept = default;
    ~CCFBundle() override;

    // Stores the reference and retains it (unlike the base class).
    void SetTypeRef(CFTypeRef ref) override;

    // Resource maps belong to systems before 10.7: -50 there and later.
    [[nodiscard]] virtual OSStatus OpenBundleResourceMap();
    virtual void CloseBundleResourceMap();
    virtual void UseBundleResource();

    // The bundle registered under the identifier; -50 when none (emptied).
    [[nodiscard]] OSStatus CreateByID(CFStringRef identifier);
    // A bundle object for the folder; -50 (emptied).
    [[nodiscard]] OSStatus Create(CFURLRef url);
    [[nodiscard]] OSStatus Load();
    bool IsLoaded() const;
    // The exported function or data symbol of that name; the out pointer gets NULL and the
    // result is -50 when it is missing.
    [[nodiscard]] OSStatus GetFunction(CFStringRef name, void** pointer) const;
    [[nodiscard]] OSStatus GetData(CFStringRef name, void** pointer) const;
    // The bundle's resources folder, adopted by the caller's URL; -50 when none.
    [[nodiscard]] OSStatus CopyResourcesDirectoryURL(CCFURL* url) const;

    operator CFBundleRef() const noexcept
    {
        return static_cast<CFBundleRef>(const_cast<void*>(mTypeRef));
    }

protected:
    CFBundleRefNum mResourceMap = -1;
};

// Makes a bundle for the POSIX path without loading its code and hands the reference to
// *bundle (the caller owns one count; a further count keeps it alive). -50 when nothing exists
// there or no bundle results; *bundle is untouched on failure.
OSErr LoadFrameworkBundle(CFBundleRef* bundle, CFStringRef posixPath);
// Creates the bundle from the URL text "file://localhost" + path and loads its code; 0 with the
// bundle in *bundle (owned by the caller), or -4960 with *bundle NULL.
OSStatus LoadFrameworkBundlePathAndName(CFStringRef posixPath, CFBundleRef* bundle);
// Unloads the code and releases the reference; NULL is ignored. Always 0.
OSStatus UnloadFrameworkBundle(CFBundleRef bundle);

#endif
