// File read streams.
#include "CCFReadStream.h"

#include "CCFData.h"
#include "CCFMutableData.h"
#include "CException.h"
#include "StMalloc.h"

// Opens a file as a byte stream and gathers its remaining bytes into one data object.
// CreateWithFile must succeed before Read, which pulls chunks until the end and hands over the
// finished block. The stream is closed before its reference is dropped, both on reuse and on
// destruction.
CCFReadStream::~CCFReadStream()
{
    if (IsValid()) {
        CFReadStreamClose(*this);
    }
}

OSStatus CCFReadStream::CreateWithFile(CFURLRef url)
{
    if (IsValid()) {
        CFReadStreamClose(*this);
    }
    Release();
    if (url != nullptr) {
        SetTypeRef(CFReadStreamCreateWithFile(kCFAllocatorDefault, url));
    }
    // A stream that was created but would not open is released too, so a held stream from here is
    // an open one.
    if (!IsValid() || !CFReadStreamOpen(*this)) {
        Release();
        return kStatusBadParameter;
    }
    return kStatusNoError;
}

OSStatus CCFReadStream::Open()
{
    return IsValid() && CFReadStreamOpen(*this) ? kStatusNoError : kStatusBadParameter;
}

bool CCFReadStream::HasBytesAvailable() const
{
    return IsValid() && CFReadStreamHasBytesAvailable(*this);
}

OSStatus CCFReadStream::Read(CCFData* data)
{
    // Failures inside are thrown as CException and turned into a status by the catch below.
    try {
        if (data == nullptr) {
            CException::Throw(kStatusNoMemory);
        }
        if (!IsValid()) {
            CException::Throw(kStatusBadParameter);
        }
        CCFMutableData block;
        OSStatus status = block.CreateMutableData(0);
        if (status != 0) {
            CException::Throw(status);
        }
        StMalloc chunk(uint32_t(kChunkBytes), true);
        // The platform may also answer true when only a read can tell, so a result of 0 must still
        // end the loop.
        while (HasBytesAvailable()) {
            const CFIndex got = CFReadStreamRead(*this, chunk, kChunkBytes);
            if (got == 0) {
                break;
            }
            if (got < 0) {
                // A failing read must not pass for the end of the file.
                CException::Throw(kStatusBadParameter);
            }
            status = block.Append(chunk, got);
            if (status != 0) {
                CException::Throw(status);
            }
        }
        // Reached only after a complete read. Detach empties block, so its destructor does not
        // release what data now owns.
        data->Attach(block.Detach(), false);
        return kStatusNoError;
    } catch (const CException& e) {
        return e.GetErrorCode();
    }
}
