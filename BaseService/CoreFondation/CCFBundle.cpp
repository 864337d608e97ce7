// Bundles and entry points by name.
#include "CCFBundle.h"

#include "CCFString.h"
#include "CCFURL.h"
#include "StCurResFile.h"
#include "UEnv.h"
#include "UFileManager.h"

// Finds or creates bundles, loads their code and looks up symbols by name, with free functions
// that do the same on bare references. The wrapper's lifetime rests on reference counts: the
// overridden SetTypeRef adds one, and the create operations build on that to reach two. An open
// resource map belongs to the held bundle, so the destructor closes it while the reference is
// still there and only then drops its count. Lookups need a bundle created first, and report an
// empty wrapper as an ordinary failure.
CCFBundle::~CCFBundle()
{
    CloseBundleResourceMap();
    CCFObject::Release();
}

// The extra count is taken on whatever the base class has just stored, so callers must allow for
// it when they balance counts.
void CCFBundle::SetTypeRef(CFTypeRef ref)
{
    CCFObject::SetTypeRef(ref);
    Retain();
}

OSStatus CCFBundle::OpenBundleResourceMap()
{
    if (UEnv::IsAboveOSVersion(kOSVersion10_7) || !IsValid()) {
        return kStatusBadParameter;
    }
    // -1 marks that no map is open. A second call succeeds without opening again, so a single
    // close is enough.
    if (mResourceMap != -1) {
        return kStatusNoError;
    }
    CFBundleRefNum map = -1;
    {
        // The inner scope ends the guard's life right after the open, before the result is
        // examined.
        StCurResFile keep(-1, true);
        map = CFBundleOpenBundleResourceMap(*this);
    }
    if (map == -1) {
        return kStatusBadParameter;
    }
    mResourceMap = map;
    return kStatusNoError;
}

void CCFBundle::CloseBundleResourceMap()
{
    if (mResourceMap != -1 && IsValid()) {
        CFBundleCloseBundleResourceMap(*this, mResourceMap);
    }
    // Reset even when nothing was closed, so a repeated call does nothing.
    mResourceMap = -1;
}

void CCFBundle::UseBundleResource()
{
    if (!UEnv::IsAboveOSVersion(kOSVersion10_7) && mResourceMap != -1) {
        UseResFile(mResourceMap);
    }
}

OSStatus CCFBundle::CreateByID(CFStringRef identifier)
{
    Release();
    CFBundleRef found =
        identifier != nullptr ? CFBundleGetBundleWithIdentifier(identifier) : nullptr;
    if (found == nullptr) {
        return kStatusBadParameter;
    }
    // The lookup returns a borrowed reference. SetTypeRef adds the first count and the explicit
    // Retain the second.
    SetTypeRef(found);
    Retain();
    return kStatusNoError;
}

OSStatus CCFBundle::Create(CFURLRef url)
{
    Release();
    CFBundleRef made = url != nullptr ? CFBundleCreate(kCFAllocatorDefault, url) : nullptr;
    if (made == nullptr) {
        return kStatusBadParameter;
    }
    // CFBundleCreate already gave one count and SetTypeRef adds the second, so a Retain here, as
    // in CreateByID, would make three.
    SetTypeRef(made);
    return kStatusNoError;
}

OSStatus CCFBundle::Load()
{
    return IsValid() && CFBundleLoadExecutable(*this) ? kStatusNoError : kStatusBadParameter;
}

bool CCFBundle::IsLoaded() const
{
    return IsValid() && CFBundleIsExecutableLoaded(*this);
}

OSStatus CCFBundle::GetFunction(CFStringRef name, void** pointer) const
{
    if (pointer == nullptr) {
        return kStatusNoMemory;
    }
    *pointer = IsValid() && name != nullptr ? CFBundleGetFunctionPointerForName(*this, name)
                                            : nullptr;
    return *pointer != nullptr ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFBundle::GetData(CFStringRef name, void** pointer) const
{
    if (pointer == nullptr) {
        return kStatusNoMemory;
    }
    *pointer = IsValid() && name != nullptr ? CFBundleGetDataPointerForName(*this, name)
                                            : nullptr;
    return *pointer != nullptr ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFBundle::CopyResourcesDirectoryURL(CCFURL* url) const
{
    if (url == nullptr) {
        return kStatusNoMemory;
    }
    CFURLRef resources = IsValid() ? CFBundleCopyResourcesDirectoryURL(*this) : nullptr;
    if (resources == nullptr) {
        return kStatusBadParameter;
    }
    // The Copy call returned an owned reference, so it is attached without another retain;
    // retaining would leak the URL.
    url->Attach(resources, false);
    return kStatusNoError;
}

// Builds the URL, checks that something exists there, and lets a temporary wrapper create the
// bundle. Detach then empties that wrapper, so its destructor drops nothing and both counts
// survive. The code still has to be loaded separately.
OSErr LoadFrameworkBundle(CFBundleRef* bundle, CFStringRef posixPath)
{
    if (bundle == nullptr) {
        return OSErr(kStatusNoMemory);
    }
    CCFURL url;
    if (url.CreateFromFileSystem(posixPath, nullptr, false) != 0 ||
        !UFileManager::IsExist(static_cast<CFURLRef>(url))) {
        return OSErr(kStatusBadParameter);
    }
    CCFBundle made;
    OSStatus status = made.Create(url);
    if (status != 0) {
        return OSErr(status);
    }
    *bundle = static_cast<CFBundleRef>(const_cast<void*>(made.Detach()));
    return OSErr(kStatusNoError);
}

// Uses bare references rather than CCFBundle, so the caller gets exactly one count and
// UnloadFrameworkBundle can balance it. The output is cleared before any work, which keeps it NULL
// on each later failure. The path must be absolute, because it follows the host name directly.
OSStatus LoadFrameworkBundlePathAndName(CFStringRef posixPath, CFBundleRef* bundle)
{
    if (bundle == nullptr) {
        return kStatusFrameworkNotLoaded;
    }
    *bundle = nullptr;
    CCFString text;
    if (posixPath == nullptr ||
        text.CreateWithFormat(CFSTR("file://localhost%@"), posixPath) != 0) {
        return kStatusFrameworkNotLoaded;
    }
    CFURLRef url = CFURLCreateWithString(kCFAllocatorDefault, text, nullptr);
    if (url == nullptr) {
        return kStatusFrameworkNotLoaded;
    }
    CFBundleRef made = CFBundleCreate(kCFAllocatorDefault, url);
    // The bundle no longer needs the caller's URL reference, so it is dropped before the result is
    // tested, covering both outcomes.
    CFRelease(url);
    if (made == nullptr) {
        return kStatusFrameworkNotLoaded;
    }
    // A bundle whose code does not load is released here, since the caller never sees it.
    if (!CFBundleLoadExecutable(made)) {
        CFRelease(made);
        return kStatusFrameworkNotLoaded;
    }
    *bundle = made;
    return kStatusNoError;
}

// Unloading comes first because the release may destroy the bundle object. Function and data
// pointers fetched from the bundle must not be used afterwards.
OSStatus UnloadFrameworkBundle(CFBundleRef bundle)
{
    if (bundle != nullptr) {
        CFBundleUnloadExecutable(bundle);
        CFRelease(bundle);
    }
    return kStatusNoError;
}
