// File locations.
#include "CCFURL.h"

#include "CCFString.h"

// Builds file URLs from paths, other URLs or file references and reads paths, names and extensions
// back out of the one held. The creating methods make the new URL before they release the old one,
// so the source may be the held URL itself, and a failure leaves the wrapper empty. With a base,
// the path is joined as text: base /tmp/a and path b/c give /tmp/a/b/c. Strings go to the caller
// without a further retain, since the platform's Copy calls already return an owned reference.
OSStatus CCFURL::CreateFromFileSystem(CFStringRef path, CFURLRef base, bool isFolder,
                                      CFURLPathStyle style)
{
    CFURLRef made = nullptr;
    if (path != nullptr) {
        if (base == nullptr) {
            made = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, path, style, isFolder);
        } else {
            CCFURL absolute;
            CCFString basePath;
            CCFString joined;
            // The base is resolved in a local wrapper, so the caller's URL stays as it is; the
            // path is asked for with absolute false because that URL is absolute already.
            if (absolute.CreateAbsoluteURL(base) == 0 &&
                absolute.CopyFileSystemPath(&basePath, false, kCFURLPOSIXPathStyle) == 0 &&
                joined.CreateWithFormat(CFSTR("%@/%@"), static_cast<CFStringRef>(basePath),
                                        path) == 0) {
                made = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, joined, style,
                                                     isFolder);
            }
        }
    }
    Release();
    SetTypeRef(made);
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFURL::CreateAbsoluteURL(CFURLRef url)
{
    CFURLRef made = url != nullptr ? CFURLCopyAbsoluteURL(url) : nullptr;
    Release();
    SetTypeRef(made);
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

void CCFURL::RelativeToAbsoluteURL()
{
    // The copy has to come before Release, as it is made from the held URL.
    CFURLRef made = IsValid() ? CFURLCopyAbsoluteURL(*this) : nullptr;
    Release();
    SetTypeRef(made);
}

// Not const, because with absolute set the held URL itself is replaced. On failure path keeps what
// it held.
OSStatus CCFURL::CopyFileSystemPath(CCFString* path, bool absolute, CFURLPathStyle style)
{
    if (path == nullptr) {
        return kStatusNoMemory;
    }
    if (absolute) {
        RelativeToAbsoluteURL();
    }
    if (!IsValid()) {
        return kStatusBadParameter;
    }
    CFStringRef text = CFURLCopyFileSystemPath(*this, style);
    if (text == nullptr) {
        return kStatusBadParameter;
    }
    path->Attach(text, false);
    return kStatusNoError;
}

OSStatus CCFURL::GetFileSystemRepresentation(UInt8* buffer, CFIndex size, bool resolve) const
{
    if (buffer == nullptr) {
        return kStatusNoMemory;
    }
    if (!IsValid() || size <= 0) {
        return kStatusBadParameter;
    }
    return CFURLGetFileSystemRepresentation(*this, resolve, buffer, size) ? kStatusNoError
                                                                          : kStatusBadParameter;
}

OSStatus CCFURL::CopyLastPathComponent(CCFString* component) const
{
    if (component == nullptr) {
        return kStatusNoMemory;
    }
    component->Attach(IsValid() ? CFURLCopyLastPathComponent(*this) : nullptr, false);
    return component->IsEmpty() ? kStatusBadParameter : kStatusNoError;
}

// A name without an extension, as in /a/b, gives -50, and extension has lost its earlier string by
// then.
OSStatus CCFURL::CopyPathExtension(CCFString* extension) const
{
    if (extension == nullptr) {
        return kStatusNoMemory;
    }
    extension->Attach(IsValid() ? CFURLCopyPathExtension(*this) : nullptr, false);
    return extension->IsEmpty() ? kStatusBadParameter : kStatusNoError;
}

OSStatus CCFURL::Create(const FSRef& ref)
{
    CFURLRef made = CFURLCreateFromFSRef(kCFAllocatorDefault, &ref);
    Release();
    SetTypeRef(made);
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFURL::GetFSRef(FSRef* ref) const
{
    if (ref == nullptr) {
        return kStatusNoMemory;
    }
    return IsValid() && CFURLGetFSRef(*this, ref) ? kStatusNoError : kStatusBadParameter;
}
