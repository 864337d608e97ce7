// Buffered files.
#include "CFILE.h"

#include <fcntl.h>
#include <unistd.h>

#include "CCFData.h"
#include "CCFString.h"
#include "CCFURL.h"
#include "StMalloc.h"

namespace {

// Reads and writes files through a buffered stdio stream, with the open flags under its own
// control. The Open overloads narrow down step by step: folder and name become a URL, a URL or
// string becomes a path, and the path is opened as a descriptor that is then wrapped in a stream.
// The other methods work on that one stream and its single position, so reads, writes and seeks
// affect one another. They fail with an error status while no file is open.
struct ModeInfo {
    const char* text;
    int flags;
};

// Indexed by the numeric value of EFileMode, so the order of the rows must follow that enum. Flags
// and text of a row must agree, because fdopen neither creates nor truncates the file; open has to
// do it. The rows that create a file refuse a symbolic link as the last path component.
constexpr ModeInfo kModes[] = {
    {"r", O_RDONLY},
    {"w", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW},
    {"a", O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW},
    {"r+", O_RDWR},
    {"w+", O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW},
    {"a+", O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW},
};

} // namespace

CFILE::~CFILE()
{
    CFILE::Close();
}

OSStatus CFILE::Open(const char* path, EFileMode mode)
{
    // An open file is kept and reported as success, even for another path or mode; call Close
    // first to switch files.
    if (mFile != nullptr) {
        return kStatusNoError;
    }
    if (path == nullptr || int(mode) < 0 || int(mode) > 5) {
        return kStatusBadParameter;
    }
    const ModeInfo& info = kModes[int(mode)];
    // A new file gets read and write permission for its owner at most, and the descriptor is not
    // passed on to programs started by exec.
    const int fd = ::open(path, info.flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        return kStatusBadParameter;
    }
    mFile = ::fdopen(fd, info.text);
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; after a failure it
    // must be closed by hand.
    if (mFile == nullptr) {
        ::close(fd);
        return kStatusBadParameter;
    }
    return kStatusNoError;
}

OSStatus CFILE::Open(CFStringRef path, EFileMode mode)
{
    if (path == nullptr) {
        return kStatusBadParameter;
    }
    // Retained, so that the wrapper's release at the end of the scope leaves the caller's
    // reference intact.
    CCFString text(path, true);
    FilePath full;
    OSStatus status = text.GetFullPath(&full);
    return status != 0 ? status : Open(static_cast<const char*>(full), mode);
}

OSStatus CFILE::Open(CFURLRef url, EFileMode mode)
{
    CCFURL location(url, true);
    FilePath full;
    OSStatus status =
        location.GetFileSystemRepresentation(reinterpret_cast<UInt8*>(full), sizeof full, true);
    return status != 0 ? status : Open(static_cast<const char*>(full), mode);
}

OSStatus CFILE::Open(CFURLRef folder, CFStringRef name, EFileMode mode)
{
    CCFURL item;
    OSStatus status = item.CreateFromFileSystem(name, folder, false);
    return status != 0 ? status : Open(static_cast<CFURLRef>(item), mode);
}

void CFILE::Close()
{
    if (mFile != nullptr) {
        std::fclose(mFile);
        // Makes a second Close do nothing and lets Open take a new file.
        mFile = nullptr;
    }
}

OSStatus CFILE::SetPosition(int64_t offset, int origin)
{
    if (mFile == nullptr || ::fseeko(mFile, off_t(offset), origin) != 0) {
        return kStatusBadParameter;
    }
    return kStatusNoError;
}

OSStatus CFILE::GetPosition(int64_t* position) const
{
    if (position == nullptr) {
        return kStatusNoMemory;
    }
    if (mFile == nullptr) {
        return kStatusBadParameter;
    }
    const off_t at = ::ftello(mFile);
    if (at < 0) {
        return kStatusBadParameter;
    }
    *position = int64_t(at);
    return kStatusNoError;
}

// Measures by seeking to the end and back: at position 10 of a 100-byte file, here is 10, end is
// 100, and the position returns to 10. The size is stored only once the position is restored.
OSStatus CFILE::GetSize(int64_t* size)
{
    if (size == nullptr) {
        return kStatusNoMemory;
    }
    int64_t here = 0;
    OSStatus status = GetPosition(&here);
    if (status == 0) {
        status = SetPosition(0, SEEK_END);
    }
    int64_t end = 0;
    if (status == 0) {
        status = GetPosition(&end);
    }
    if (status == 0) {
        status = SetPosition(here, SEEK_SET);
    }
    if (status == 0) {
        *size = end;
    }
    return status;
}

OSStatus CFILE::WriteData(const void* bytes, size_t count, size_t* written)
{
    if (mFile == nullptr) {
        return kStatusBadParameter;
    }
    int64_t here = 0;
    // A stream without a position, such as a pipe, is refused here before anything is written.
    OSStatus status = GetPosition(&here);
    if (status != 0) {
        return status;
    }
    if (count != 0) {
        // The block is written as one item, so a result of 1 means all count bytes were taken and
        // written can simply be count.
        if (bytes == nullptr || std::fwrite(bytes, count, 1, mFile) != 1) {
            return kStatusBadParameter;
        }
    }
    if (written != nullptr) {
        *written = count;
    }
    return kStatusNoError;
}

OSStatus CFILE::ReadData(void* buffer, size_t count, size_t* read)
{
    if (mFile == nullptr) {
        return kStatusBadParameter;
    }
    int64_t before = 0;
    OSStatus status = GetPosition(&before);
    if (status != 0) {
        return status;
    }
    if (count == 0) {
        if (read != nullptr) {
            *read = 0;
        }
        return kStatusNoError;
    }
    if (buffer == nullptr) {
        return kStatusBadParameter;
    }
    // Read as one item too, so a short read returns 0 without telling how many bytes came; the
    // distance the position moved gives that number. At 90 in a 100-byte file, asking for 20 ends
    // at 100 and reports 10.
    if (std::fread(buffer, count, 1, mFile) == 1) {
        if (read != nullptr) {
            *read = count;
        }
        return kStatusNoError;
    }
    // Without a count the caller would take a short read for a whole one.
    if (read == nullptr || !std::feof(mFile) || std::ferror(mFile)) {
        return kStatusBadParameter;
    }
    int64_t after = 0;
    status = GetPosition(&after);
    if (status != 0) {
        return status;
    }
    *read = size_t(after - before);
    return kStatusNoError;
}

// A count of 0 stands for the size of the whole file, but reading starts at the current position:
// at 40 of 100 bytes, 100 are asked for and 60 arrive. The bytes go through a temporary block, and
// data is filled only after the read has succeeded.
OSStatus CFILE::ReadData(CCFData* data, size_t count, size_t* read)
{
    if (data == nullptr) {
        return kStatusNoMemory;
    }
    if (mFile == nullptr) {
        return kStatusBadParameter;
    }
    if (count == 0) {
        int64_t size = 0;
        OSStatus status = GetSize(&size);
        if (status != 0) {
            return status;
        }
        count = size_t(size);
    }
    // The block's size is passed as 32 bits, so a larger count would be cut off by the cast below.
    if (count > UINT32_MAX) {
        return kStatusBadParameter;
    }
    StMalloc block;
    OSStatus status = block.Allocate(uint32_t(count), true);
    if (status != 0) {
        return status;
    }
    size_t got = 0;
    // Passing got lets a read that meets the end of the file succeed with fewer bytes.
    status = ReadData(block.GetPtr(), count, &got);
    if (status != 0) {
        return status;
    }
    status = data->CreateData(static_cast<const UInt8*>(block.GetPtr()), CFIndex(got));
    if (status == 0 && read != nullptr) {
        *read = got;
    }
    return status;
}
