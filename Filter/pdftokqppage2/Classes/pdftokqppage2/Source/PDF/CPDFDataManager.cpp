// Reading the job's bytes. Standard input is read to its end: a short read is no end of input.
#include "CPDFDataManager.h"

#include "CCGPDFDocument.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// Brings a job's PDF bytes into memory from a descriptor, a file or a block of bytes, and opens a
// platform document over them. Each read drops the old document before the old bytes, because the
// document reads straight from the buffer. MakeDocument comes after a read. A read that finds
// nothing returns 0 with an empty buffer, and MakeDocument turns that into -108. The reason for a
// failure passes between the two in mProblem.
CPDFDataManager::CPDFDataManager() : mDataManager(nullptr), mDocument(nullptr), mFromStdin(false)
{
}

CPDFDataManager::~CPDFDataManager()
{
    ReleaseDocument();
}

// Clears the problem text as well, so a caller that still needs it has to move it out first, as
// MakeDocument does. With no document held, the release does nothing.
void CPDFDataManager::ReleaseDocument()
{
    CGPDFDocumentRelease(mDocument);
    mDocument = nullptr;
    mProblem.clear();
}

OSStatus CPDFDataManager::ReadFromBytes(const void* bytes, size_t length)
{
    ReleaseDocument();
    mBuffer.Deallocate();
    if (length == 0) {
        return 0;
    }
    if (uint64_t(length) > kMaxInputBytes) {
        return -108;
    }
    return mBuffer.Allocate(bytes, length);
}

OSStatus CPDFDataManager::ReadFromDescriptor(int fd, bool (*cancelled)())
{
    ReleaseDocument();
    mBuffer.Deallocate();
    unsigned char* block = nullptr;
    size_t size = 0, room = 0;
    for (;;) {
        // Keeps at least one chunk free before each read, so the read below cannot run past the
        // block. The room grows 1 MiB, 2 MiB, 4 MiB and so on, capped at kMaxInputBytes.
        if (room - size < kReadChunk) {
            if (uint64_t(room) + kReadChunk > kMaxInputBytes) {
                std::free(block);
                return -108;
            }
            const size_t grown = room == 0 ? kReadChunk : room * 2;
            const size_t next = uint64_t(grown) > kMaxInputBytes ? size_t(kMaxInputBytes) : grown;
            void* p = std::realloc(block, next);
            // A failed realloc leaves the old block allocated, so it still has to be freed here.
            if (p == nullptr) {
                std::free(block);
                return -108;
            }
            block = static_cast<unsigned char*>(p);
            room = next;
        }
        if (cancelled != nullptr && cancelled()) {
            std::free(block);
            return -128;
        }
        // Waits in short steps: a cancel (which interrupts the wait, or comes just before it)
        // is seen within a tenth of a second.
        pollfd ready = {fd, POLLIN, 0};
        const int answer = ::poll(&ready, 1, 100);
        // Nothing to read yet: going round again asks for a cancel before the next wait. Other
        // poll errors fall through to the read, which reports them.
        if (answer == 0 || (answer < 0 && errno == EINTR)) {
            continue;
        }
        const ssize_t got = ::read(fd, block + size, kReadChunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got < 0) {
            std::free(block);
            return -50;
        }
        if (got == 0) {
            break;  // end of input
        }
        size += size_t(got);
    }
    if (size == 0) {
        std::free(block);
        return 0;
    }
    // From here on the block belongs to the buffer; only the earlier exits free it.
    mBuffer.Attach(block, size);
    return 0;
}

OSStatus CPDFDataManager::ReadFromFile(const char* path)
{
    ReleaseDocument();
    mBuffer.Deallocate();
    if (path == nullptr) {
        return 0;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Set after ReleaseDocument, which would clear it; MakeDocument later reports this text
        // instead of "the input is empty".
        mProblem = std::string("the input file cannot be opened: ") + std::strerror(errno);
        return 0;  // no bytes: the document step fails
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // A pipe or device is read to its end like standard input.
        const OSStatus status = ReadFromDescriptor(fd);
        ::close(fd);
        return status;
    }
    const uint64_t size = uint64_t(info.st_size);
    if (size == 0) {
        ::close(fd);
        return 0;
    }
    if (size > kMaxInputBytes) {
        ::close(fd);
        return -108;
    }
    OSStatus status = mBuffer.Allocate(size, true);
    if (status != 0) {
        ::close(fd);
        return status;
    }
    unsigned char* p = static_cast<unsigned char*>(mBuffer.GetBuffer());
    uint64_t done = 0;
    // One read may return fewer bytes than asked for, so reading goes on from done until the size
    // taken from fstat is reached.
    while (done < size) {
        const ssize_t got = ::read(fd, p + done, size_t(size - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;  // a short file leaves zeros
        }
        done += uint64_t(got);
    }
    ::close(fd);
    return 0;
}

OSStatus CPDFDataManager::MakeDocument()
{
    // Moved out first because ReleaseDocument clears mProblem, and the text left by a failed open
    // is needed below.
    std::string problem = std::move(mProblem);
    ReleaseDocument();
    if (!mBuffer.IsValid()) {
        mProblem = problem.empty() ? "the input is empty" : std::move(problem);
        return -108;
    }
    // The provider gets no release callback: the bytes stay the property of mBuffer, which must
    // not change while the document lives.
    CGDataProviderRef provider =
        CGDataProviderCreateWithData(nullptr, mBuffer.GetBuffer(), size_t(mBuffer.GetSize()),
                                     nullptr);
    mDocument = CGPDFDocumentCreateWithProvider(provider);
    // Gives up only this method's count; the document holds its own on the provider.
    CGDataProviderRelease(provider);
    if (mDocument == nullptr) {
        mProblem = "the input is no PDF document that can be read";
        return -108;
    }
    return 0;
}

int CPDFDataManager::GetNumberOfPages()
{
    CCGPDFDocument document(mDocument);
    if (!document.IsValid()) {
        return 1;
    }
    return int(document.GetNumberOfPages());
}
