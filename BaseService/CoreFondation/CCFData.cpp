// Byte blocks.
#include "CCFData.h"

#include "CBuffer.h"
#include "CCFString.h"
#include "CException.h"
#include "StHandleLocker.h"
#include "StPointerBlock.h"
#include "UEnv.h"

// Copies bytes from raw memory, strings, buffers and legacy blocks into an immutable data object,
// then exposes its length, pointer and ranges. The buffer, handle and pointer block overloads end
// in this one, which empties the wrapper before copying. NULL bytes are accepted only with length
// 0, giving a valid empty block.
OSStatus CCFData::CreateData(const UInt8* bytes, CFIndex length)
{
    Release();
    if (length >= 0 && (bytes != nullptr || length == 0)) {
        SetTypeRef(CFDataCreate(kCFAllocatorDefault, bytes, length));
    }
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFData::CreateData(CCFString& string, UInt8 lossByte)
{
    Release();
    if (string.IsValid()) {
        SetTypeRef(CFStringCreateExternalRepresentation(kCFAllocatorDefault, string,
                                                        string.GetStringEncoding(), lossByte));
    }
    return IsValid() ? kStatusNoError : kStatusBadParameter;
}

OSStatus CCFData::CreateData(CBuffer& buffer)
{
    // CFIndex is signed, so a larger size would turn negative in the cast below.
    if (buffer.GetSize() > uint64_t(INT64_MAX)) {
        Release();
        return kStatusBadParameter;
    }
    return CreateData(static_cast<const UInt8*>(buffer.GetBuffer()), CFIndex(buffer.GetSize()));
}

OSStatus CCFData::CreateData(Handle handle)
{
    // This refusal returns before anything is released, so a block already held stays in place.
    if (UEnv::IsAboveOSVersion(kOSVersion10_7) || handle == nullptr) {
        return kStatusBadParameter;
    }
    try {
        // The lock is taken before *handle is read, so the address stays valid during the copy. A
        // CException becomes a status code instead of leaving the method.
        StHandleLocker lock(handle);
        return CreateData(reinterpret_cast<const UInt8*>(*handle), GetHandleSize(handle));
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}

OSStatus CCFData::CreateData(StPointerBlock& block)
{
    if (UEnv::IsAboveOSVersion(kOSVersion10_7)) {
        return kStatusBadParameter;
    }
    return CreateData(reinterpret_cast<const UInt8*>(block.GetPtr()), block.GetPtrSize());
}

CFIndex CCFData::GetLength() const
{
    return mTypeRef != nullptr ? CFDataGetLength(static_cast<CFDataRef>(mTypeRef)) : 0;
}

// The pointer belongs to the held block and is valid only as long as that block lives.
const UInt8* CCFData::GetBytePtr() const
{
    return mTypeRef != nullptr ? CFDataGetBytePtr(static_cast<CFDataRef>(mTypeRef)) : nullptr;
}

OSStatus CCFData::GetBytes(UInt8* buffer, const CFRange* range) const
{
    if (buffer == nullptr) {
        return kStatusNoMemory;
    }
    if (mTypeRef == nullptr) {
        return kStatusBadParameter;
    }
    const CFRange whole = CFRangeMake(0, GetLength());
    const CFRange r = range != nullptr ? *range : whole;
    // Subtracting avoids the overflow that location + length could cause. For 10 bytes, location 4
    // with length 7 fails because 7 > 6, while location 10 with length 0 passes and copies
    // nothing.
    if (r.location < 0 || r.length < 0 || r.location > whole.length ||
        r.length > whole.length - r.location) {
        return kStatusBadParameter;
    }
    CFDataGetBytes(static_cast<CFDataRef>(mTypeRef), r, buffer);
    return kStatusNoError;
}
