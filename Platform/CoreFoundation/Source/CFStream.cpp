// Synchronous read and write streams over files (through the C library's descriptors, so the
// root mapping applies) and over memory.
#include "CFInternal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Byte streams run through a small state machine: created as not open, opened once, then read or
// written until the end, an error or a close. A file stream holds a descriptor, while a memory
// stream has none and works on a borrowed byte range or a growing buffer. Both kinds share the
// status, error and descriptor handling in StreamBase, and the exported functions check the status
// before they touch any data. Calls block until the system call returns. Streams hold no lock, so
// calls on one stream must be serialised by the caller.
constexpr CFIndex kPOSIXDomain = 1;

// Owns the descriptor: whichever comes first, Close or the destructor, closes it, and -1 marks
// that there is nothing to close.
struct StreamBase : KVCFObject {
    ~StreamBase() override
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    // Records the errno value but leaves the descriptor open; Close or the destructor still has to
    // release it.
    void Fail(int error)
    {
        mStatus = kCFStreamStatusError;
        mError = error;
    }
    // Can be called repeatedly, and also before opening, after which the stream can no longer be
    // opened. mError is kept, so the cause of an earlier failure can still be read after closing.
    void Close()
    {
        if (mFd >= 0) {
            ::close(mFd);
            mFd = -1;
        }
        mStatus = kCFStreamStatusClosed;
    }
    CFStreamError Error() const
    {
        CFStreamError error = {0, 0};
        if (mError != 0) {
            error.domain = kPOSIXDomain;
            error.error = mError;
        }
        return error;
    }

    std::string mPath;          // empty for memory streams
    // Stays -1 for memory streams, and for file streams before opening, after a failed open and
    // after closing.
    int mFd = -1;
    CFStreamStatus mStatus = kCFStreamStatusNotOpen;
    // An errno value; 0 means that no failure was recorded.
    int mError = 0;
};

}  // namespace

// An empty mPath is what marks a memory stream, and it selects the branch in open, read and the
// property calls. File streams cannot be mistaken for one, because their create function rejects
// an empty path.
struct __CFReadStream final : StreamBase {
    CFTypeID TypeID() const override { return kvcf::kTypeReadStream; }
    const UInt8* mBytes = nullptr;   // memory stream: the caller's bytes
    CFIndex mLength = 0;
    // Position of the next byte in a memory stream, kept between 0 and mLength. File streams leave
    // it at 0 and rely on the kernel's file offset.
    CFIndex mOffset = 0;
    bool mAtEnd = false;
};

struct __CFWriteStream final : StreamBase {
    CFTypeID TypeID() const override { return kvcf::kTypeWriteStream; }
    // Read only while opening, where it chooses between appending and truncating.
    bool mAppend = false;
    bool mMemory = false;
    // Collects everything written to a memory stream. It is never drained, so the data can be
    // fetched more than once, also after closing.
    std::vector<UInt8> mBuffer;
};

namespace {

__CFReadStream* read_stream(CFReadStreamRef stream)
{
    return kvcf::Obj<__CFReadStream>(stream);
}

__CFWriteStream* write_stream(CFWriteStreamRef stream)
{
    return kvcf::Obj<__CFWriteStream>(stream);
}

// Seeking by 0 from the current position reports the offset without moving it. Pipes and other
// descriptors that cannot seek give null. The caller owns the returned number.
CFNumberRef offset_number(int fd)
{
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0) {
        return nullptr;
    }
    const int64_t value = int64_t(position);
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
}

// Anything but a CFNumber readable as a 64-bit integer is refused before the offset moves. lseek
// itself rejects a negative result, but accepts a position past the end of a file.
bool seek_to(int fd, CFTypeRef value)
{
    int64_t offset = 0;
    if (fd < 0 || value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &offset)) {
        return false;
    }
    return lseek(fd, off_t(offset), SEEK_SET) >= 0;
}

}  // namespace

extern "C" {

const CFStringRef kCFStreamPropertyAppendToFile =
    KVCFStringMakeConstant("kCFStreamPropertyAppendToFile");
const CFStringRef kCFStreamPropertyFileCurrentOffset =
    KVCFStringMakeConstant("kCFStreamPropertyFileCurrentOffset");
const CFStringRef kCFStreamPropertyDataWritten =
    KVCFStringMakeConstant("kCFStreamPropertyDataWritten");

CFTypeID CFReadStreamGetTypeID(void)
{
    return kvcf::kTypeReadStream;
}

// Only the path is stored here; a missing or unreadable file shows up when the stream is opened.
CFReadStreamRef CFReadStreamCreateWithFile(CFAllocatorRef, CFURLRef fileURL)
{
    const std::string path = kvcf::PathOfURL(fileURL);
    if (path.empty()) {
        return nullptr;
    }
    auto* stream = new __CFReadStream();
    stream->mPath = path;
    return stream;
}

// The bytes are borrowed, so they must stay valid for as long as the stream is read. The stream
// never frees them, and the deallocator argument is ignored. Null bytes are accepted only with
// length 0.
CFReadStreamRef CFReadStreamCreateWithBytesNoCopy(CFAllocatorRef, const UInt8* bytes,
                                                  CFIndex length, CFAllocatorRef)
{
    if (length < 0 || (bytes == nullptr && length > 0)) {
        return nullptr;
    }
    auto* stream = new __CFReadStream();
    stream->mBytes = bytes;
    stream->mLength = length;
    return stream;
}

Boolean CFReadStreamOpen(CFReadStreamRef streamRef)
{
    if (streamRef == nullptr) {
        return false;
    }
    __CFReadStream* stream = read_stream(streamRef);
    if (stream->mStatus != kCFStreamStatusNotOpen) {
        return false;   // a stream opens once
    }
    if (!stream->mPath.empty()) {
        stream->mFd = ::open(stream->mPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (stream->mFd < 0) {
            // errno is taken at once, before another library call can overwrite it.
            stream->Fail(errno);
            return false;
        }
        struct stat info;
        // Opening a directory read-only succeeds on POSIX systems, so without this check the
        // failure would not appear until the first read.
        if (fstat(stream->mFd, &info) == 0 && S_ISDIR(info.st_mode)) {
            ::close(stream->mFd);
            // Cleared so that the destructor does not close the same number again, which by then
            // might belong to another open file.
            stream->mFd = -1;
            stream->Fail(EISDIR);
            return false;
        }
    }
    stream->mStatus = kCFStreamStatusOpen;
    return true;
}

void CFReadStreamClose(CFReadStreamRef streamRef)
{
    if (streamRef != nullptr) {
        read_stream(streamRef)->Close();
    }
}

// Returns the number of bytes read, 0 at the end and -1 on failure. Once the end has been seen,
// later calls return 0 without another system call; after an error or a close they return -1.
CFIndex CFReadStreamRead(CFReadStreamRef streamRef, UInt8* buffer, CFIndex bufferLength)
{
    if (streamRef == nullptr || buffer == nullptr || bufferLength < 0) {
        return -1;
    }
    __CFReadStream* stream = read_stream(streamRef);
    if (stream->mStatus == kCFStreamStatusAtEnd) {
        return 0;
    }
    if (stream->mStatus != kCFStreamStatusOpen) {
        return -1;
    }
    if (stream->mPath.empty()) {
        // With 10 bytes, an offset of 8 and room for 4, this gives 2 and the offset becomes 10.
        // The next call gives 0, and only then does the status change to at end.
        const CFIndex n = std::min(bufferLength, stream->mLength - stream->mOffset);
        std::memcpy(buffer, stream->mBytes + stream->mOffset, size_t(n));
        stream->mOffset += n;
        if (n == 0 && bufferLength > 0) {
            stream->mStatus = kCFStreamStatusAtEnd;
        }
        return n;
    }
    ssize_t n;
    // A signal that arrives before any data is not an error, so the read is tried again.
    do {
        n = ::read(stream->mFd, buffer, size_t(bufferLength));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        stream->Fail(errno);
        return -1;
    }
    // A request for 0 bytes also returns 0, which says nothing about the end, so the status
    // changes only if there was room for data.
    if (n == 0 && bufferLength > 0) {
        stream->mStatus = kCFStreamStatusAtEnd;
    }
    return CFIndex(n);
}

Boolean CFReadStreamHasBytesAvailable(CFReadStreamRef streamRef)
{
    if (streamRef == nullptr) {
        return false;
    }
    __CFReadStream* stream = read_stream(streamRef);
    if (stream->mStatus != kCFStreamStatusOpen) {
        return false;
    }
    if (stream->mPath.empty()) {
        return stream->mOffset < stream->mLength;
    }
    struct stat info;
    // Only a regular file has a size to compare the offset with; at offset 100 of a 100-byte file
    // the answer is false.
    if (fstat(stream->mFd, &info) == 0 && S_ISREG(info.st_mode)) {
        const off_t position = lseek(stream->mFd, 0, SEEK_CUR);
        return position >= 0 && position < info.st_size;
    }
    return true;   // pipes and devices: a read tells
}

CFStreamStatus CFReadStreamGetStatus(CFReadStreamRef streamRef)
{
    return streamRef == nullptr ? kCFStreamStatusError : read_stream(streamRef)->mStatus;
}

CFStreamError CFReadStreamGetError(CFReadStreamRef streamRef)
{
    return streamRef != nullptr ? read_stream(streamRef)->Error() : CFStreamError{0, 0};
}

CFTypeRef CFReadStreamCopyProperty(CFReadStreamRef streamRef, CFStreamPropertyKey propertyName)
{
    if (streamRef == nullptr || !CFEqual(propertyName, kCFStreamPropertyFileCurrentOffset)) {
        return nullptr;
    }
    __CFReadStream* stream = read_stream(streamRef);
    // A memory stream has no descriptor to ask, so its own offset is reported, whatever its
    // status.
    if (stream->mPath.empty()) {
        const int64_t value = stream->mOffset;
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
    }
    return stream->mFd >= 0 ? offset_number(stream->mFd) : nullptr;
}

Boolean CFReadStreamSetProperty(CFReadStreamRef streamRef, CFStreamPropertyKey propertyName,
                                CFTypeRef propertyValue)
{
    if (streamRef == nullptr || !CFEqual(propertyName, kCFStreamPropertyFileCurrentOffset)) {
        return false;
    }
    // Works only while a file is open: memory streams and unopened or closed files have descriptor
    // -1, which seek_to refuses.
    return seek_to(read_stream(streamRef)->mFd, propertyValue);
}

CFTypeID CFWriteStreamGetTypeID(void)
{
    return kvcf::kTypeWriteStream;
}

CFWriteStreamRef CFWriteStreamCreateWithFile(CFAllocatorRef, CFURLRef fileURL)
{
    const std::string path = kvcf::PathOfURL(fileURL);
    if (path.empty()) {
        return nullptr;
    }
    auto* stream = new __CFWriteStream();
    stream->mPath = path;
    return stream;
}

CFWriteStreamRef CFWriteStreamCreateWithAllocatedBuffers(CFAllocatorRef, CFAllocatorRef)
{
    auto* stream = new __CFWriteStream();
    stream->mMemory = true;
    return stream;
}

// Succeeds at most once per stream, since any status other than not open is refused. A memory
// stream has nothing to acquire and only changes its status.
Boolean CFWriteStreamOpen(CFWriteStreamRef streamRef)
{
    if (streamRef == nullptr) {
        return false;
    }
    __CFWriteStream* stream = write_stream(streamRef);
    if (stream->mStatus != kCFStreamStatusNotOpen) {
        return false;
    }
    if (!stream->mMemory) {
        // Owner read-write, others read: never writable by everyone, whatever the umask.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (stream->mAppend ? O_APPEND : O_TRUNC);
        // Unless append was set beforehand, an existing file loses its contents here, before the
        // first write. The mode applies only to a file that this call creates.
        stream->mFd = ::open(stream->mPath.c_str(), flags, 0644);
        if (stream->mFd < 0) {
            stream->Fail(errno);
            return false;
        }
    }
    stream->mStatus = kCFStreamStatusOpen;
    return true;
}

void CFWriteStreamClose(CFWriteStreamRef streamRef)
{
    if (streamRef != nullptr) {
        write_stream(streamRef)->Close();
    }
}

// Tries to write the whole buffer, so a short count from a file means that an error stopped it.
// Memory streams take all the bytes at once.
CFIndex CFWriteStreamWrite(CFWriteStreamRef streamRef, const UInt8* buffer, CFIndex bufferLength)
{
    if (streamRef == nullptr || bufferLength < 0 || (buffer == nullptr && bufferLength > 0)) {
        return -1;
    }
    __CFWriteStream* stream = write_stream(streamRef);
    if (stream->mStatus != kCFStreamStatusOpen) {
        return -1;
    }
    if (stream->mMemory) {
        stream->mBuffer.insert(stream->mBuffer.end(), buffer, buffer + bufferLength);
        return bufferLength;
    }
    CFIndex done = 0;
    while (done < bufferLength) {
        // The kernel may accept fewer bytes than asked. If 60 of 100 go through, the next pass
        // starts at buffer + 60 with 40 left.
        ssize_t n = ::write(stream->mFd, buffer + done, size_t(bufferLength - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            stream->Fail(errno);
            // Bytes already written are reported rather than hidden behind -1. If 60 went through
            // before the failure, this call returns 60, and the next returns -1 because the status
            // is now error.
            return done > 0 ? done : -1;
        }
        done += CFIndex(n);
    }
    return done;
}

Boolean CFWriteStreamCanAcceptBytes(CFWriteStreamRef streamRef)
{
    return streamRef != nullptr && write_stream(streamRef)->mStatus == kCFStreamStatusOpen;
}

// Null counts as an error status, although CFWriteStreamGetError reports no error code for it.
CFStreamStatus CFWriteStreamGetStatus(CFWriteStreamRef streamRef)
{
    return streamRef == nullptr ? kCFStreamStatusError : write_stream(streamRef)->mStatus;
}

CFStreamError CFWriteStreamGetError(CFWriteStreamRef streamRef)
{
    return streamRef != nullptr ? write_stream(streamRef)->Error() : CFStreamError{0, 0};
}

CFTypeRef CFWriteStreamCopyProperty(CFWriteStreamRef streamRef, CFStreamPropertyKey propertyName)
{
    if (streamRef == nullptr) {
        return nullptr;
    }
    __CFWriteStream* stream = write_stream(streamRef);
    if (CFEqual(propertyName, kCFStreamPropertyDataWritten) && stream->mMemory) {
        return CFDataCreate(nullptr, stream->mBuffer.data(), CFIndex(stream->mBuffer.size()));
    }
    if (CFEqual(propertyName, kCFStreamPropertyAppendToFile) && !stream->mMemory) {
        // The shared boolean is retained so that the caller can release the result like that of
        // the other branches, which create new objects.
        return CFRetain(stream->mAppend ? kCFBooleanTrue : kCFBooleanFalse);
    }
    if (CFEqual(propertyName, kCFStreamPropertyFileCurrentOffset) && stream->mFd >= 0) {
        return offset_number(stream->mFd);
    }
    return nullptr;
}

Boolean CFWriteStreamSetProperty(CFWriteStreamRef streamRef, CFStreamPropertyKey propertyName,
                                 CFTypeRef propertyValue)
{
    if (streamRef == nullptr) {
        return false;
    }
    __CFWriteStream* stream = write_stream(streamRef);
    if (CFEqual(propertyName, kCFStreamPropertyAppendToFile)) {
        // Takes effect when the stream opens.
        if (stream->mMemory || stream->mStatus != kCFStreamStatusNotOpen) {
            return false;
        }
        // A null or non-boolean value switches appending off, and the call still reports success.
        stream->mAppend = propertyValue != nullptr &&
                          CFGetTypeID(propertyValue) == CFBooleanGetTypeID() &&
                          CFBooleanGetValue(static_cast<CFBooleanRef>(propertyValue));
        return true;
    }
    if (CFEqual(propertyName, kCFStreamPropertyFileCurrentOffset)) {
        return seek_to(stream->mFd, propertyValue);
    }
    return false;
}

}  // extern "C"
