// File write streams.
#include "CCFWriteStream.h"

#include "UFileManager.h"

// Writes blocks of data to a file through one platform stream. CreateWithFile gets rid of an
// earlier stream and, when asked, of the old file, then makes and opens the stream that Write
// feeds. A valid stream is closed before its reference goes, both here and on re-creation.
CCFWriteStream::~CCFWriteStream()
{
    if (IsValid()) {
        CFWriteStreamClose(*this);
    }
}

OSStatus CCFWriteStream::CreateWithFile(CFURLRef url, bool deleteFirst, bool append)
{
    if (IsValid()) {
        CFWriteStreamClose(*this);
    }
    Release();
    if (url == nullptr) {
        return kStatusBadParameter;
    }
    if (deleteFirst && UFileManager::IsExist(url)) {
        OSStatus status = UFileManager::DeleteFile(url);
        if (status != 0) {
            return status;
        }
    }
    SetTypeRef(CFWriteStreamCreateWithFile(kCFAllocatorDefault, url));
    if (!IsValid()) {
        return kStatusBadParameter;
    }
    // Has to be set before the stream is opened, as the property takes effect at opening.
    if (append) {
        CFWriteStreamSetProperty(*this, kCFStreamPropertyAppendToFile, kCFBooleanTrue);
    }
    (void)Open(nullptr);
    return kStatusNoError;
}

OSStatus CCFWriteStream::Open(bool* opened)
{
    const bool ok = IsValid() && CFWriteStreamOpen(*this);
    if (opened != nullptr) {
        *opened = ok;
    }
    return kStatusNoError;
}

OSStatus CCFWriteStream::Write(CFDataRef data)
{
    if (!IsValid() || data == nullptr) {
        return kStatusBadParameter;
    }
    const CFIndex length = CFDataGetLength(data);
    // The platform returns -1 on error, so that and 0 bytes, as for empty data, both give -50.
    const CFIndex written = CFWriteStreamWrite(*this, CFDataGetBytePtr(data), length);
    return written >= 1 ? kStatusNoError : kStatusBadParameter;
}
