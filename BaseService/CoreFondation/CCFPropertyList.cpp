// Property lists read from files and data, written to streams and files.
#include "CCFPropertyList.h"

#include "CCFReadStream.h"
#include "CCFString.h"
#include "CCFURL.h"
#include "CCFWriteStream.h"

namespace {

// Hands the parser's error text (+1) to the caller's string, or drops it.
void take_error_text(CFStringRef text, CCFString* errorText)
{
    if (text == nullptr) {
        return;
    }
    if (errorText != nullptr) {
        // Clear retain makes the string take over the parser's count; retaining here would leak
        // it.
        errorText->Attach(text, false);
    } else {
        CFRelease(text);
    }
}

} // namespace

OSStatus CCFPropertyList::CreatePropertyList(CFURLRef url, CFOptionFlags options,
                                             CFPropertyListFormat* format, CCFString* errorText)
{
    // The old value goes first, so a file that cannot be opened leaves nothing held.
    Release();
    CCFReadStream stream;
    OSStatus status = stream.CreateWithFile(url);
    if (status != 0) {
        return status;
    }
    CFPropertyListFormat detected = 0;
    CFStringRef error = nullptr;
    // The stream was already opened by CreateWithFile, as the parser requires. Length 0 means read
    // to the end of the stream.
    SetTypeRef(CFPropertyListCreateFromStream(kCFAllocatorDefault, stream, 0, options, &detected,
                                              &error));
    // Runs before the result is tested, so the error text is handed over or released on success
    // and failure alike.
    take_error_text(error, errorText);
    if (!IsValid()) {
        return kStatusBadParameter;
    }
    if (format != nullptr) {
        *format = detected;
    }
    return kStatusNoError;
}

OSStatus CCFPropertyList::CreatePropertyList(CFStringRef path, CFOptionFlags options,
                                             CFPropertyListFormat* format, CCFString* errorText)
{
    Release();
    CCFURL url;
    OSStatus status = url.CreateFromFileSystem(path, nullptr, false);
    if (status != 0) {
        return status;
    }
    // The cast selects the URL overload. The local url keeps the reference alive until that call
    // returns.
    return CreatePropertyList(static_cast<CFURLRef>(url), options, format, errorText);
}

OSStatus CCFPropertyList::CreatePropertyList(CFDataRef data, CFOptionFlags options)
{
    Release();
    if (data == nullptr) {
        return kStatusBadParameter;
    }
    CFStringRef error = nullptr;
    SetTypeRef(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, options, &error));
    // This overload has no way to report the parser's text, so it is just released.
    take_error_text(error, nullptr);
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFPropertyList::WriteToStream(CFWriteStreamRef stream, CFPropertyListFormat format,
                                        CCFString* errorText)
{
    if (!IsValid() || stream == nullptr) {
        return kStatusBadParameter;
    }
    CFStringRef error = nullptr;
    // The result is a byte count with 0 for failure, hence the test for more than 0 below.
    const CFIndex written = CFPropertyListWriteToStream(mTypeRef, stream, format, &error);
    // The text is taken whatever the count, since the error reference is owned here.
    take_error_text(error, errorText);
    return written > 0 ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFPropertyList::WriteToFile(CFURLRef url, CFPropertyListFormat format,
                                      CCFString* errorText)
{
    CCFWriteStream stream;
    OSStatus status = stream.CreateWithFile(url, false, false);
    if (status != 0) {
        return status;
    }
    // An empty wrapper or failed write is reported by WriteToStream, whose status is returned
    // unchanged.
    return WriteToStream(stream, format, errorText);
}
