// Wrapper of a platform file location (always a file URL in this system).
#ifndef KV_CCFURL_H
#define KV_CCFURL_H

#include <CoreServices/CoreServices.h>

#include "BaseStatus.h"
#include "CCFObject.h"

class CCFString;

class CCFURL : public CCFObject {
public:
    CCFURL() noexcept = default;
    // Adopts the reference as Attach does.
    CCFURL(CFURLRef url, bool retain) { Attach(url, retain); }

    // The URL of the path; with a base, of "<base's absolute POSIX path>/<path>". 0 or -50.
    [[nodiscard]] OSStatus CreateFromFileSystem(CFStringRef path, CFURLRef base, bool isFolder,
                                                CFURLPathStyle style = kCFURLPOSIXPathStyle);
    // The absolute form of the URL; 0 or -50 (emptied).
    [[nodiscard]] OSStatus CreateAbsoluteURL(CFURLRef url);
    // Replaces the held URL by its absolute form; emptied on failure.
    void RelativeToAbsoluteURL();
    // The URL's file-system path (made absolute in place first when asked), adopted by path.
    [[nodiscard]] OSStatus CopyFileSystemPath(CCFString* path, bool absolute = true,
                                              CFURLPathStyle style = kCFURLPOSIXPathStyle);
    // The path as NUL-terminated bytes; -50 when it does not fit or nothing is held.
    [[nodiscard]] OSStatus GetFileSystemRepresentation(UInt8* buffer, CFIndex size,
                                                       bool resolve = true) const;
    [[nodiscard]] OSStatus CopyLastPathComponent(CCFString* component) const;
    [[nodiscard]] OSStatus CopyPathExtension(CCFString* extension) const;
    // Conversions from and to the legacy file reference; -50 on failure.
    [[nodiscard]] OSStatus Create(const FSRef& ref);
    [[nodiscard]] OSStatus GetFSRef(FSRef* ref) const;

    operator CFURLRef() const noexcept { return static_cast<CFURLRef>(mTypeRef); }
};

#endif
