// A C-library stream with numbered open modes. Files it creates are private to the user (0600):
// they hold job data (dumps, logs). The final path component is never followed when it is a
// symbolic link in a mode that writes.
#ifndef KV_CFILE_H
#define KV_CFILE_H

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <cstdio>

#include "BaseStatus.h"

class CCFData;

enum EFileMode {
    kFileModeRead = 0,           // "r"
    kFileModeWrite = 1,          // "w": truncate or create
    kFileModeAppend = 2,         // "a": create
    kFileModeReadUpdate = 3,     // "r+"
    kFileModeWriteUpdate = 4,    // "w+": truncate or create
    kFileModeAppendUpdate = 5    // "a+": create
};

class CFILE {
public:
    CFILE() noexcept = default;
    virtual ~CFILE();

    CFILE(const CFILE&) = delete;
    CFILE& operator=(const CFILE&) = delete;

    // An open file stays open (0; the new path is ignored). -50 for an unknown mode or when
    // the file cannot be opened.
    [[nodiscard]] virtual OSStatus Open(const char* path, EFileMode mode);
    // The string as a POSIX path, made full.
    [[nodiscard]] virtual OSStatus Open(CFStringRef path, EFileMode mode);
    [[nodiscard]] virtual OSStatus Open(CFURLRef url, EFileMode mode);
    // The item of that name inside the folder.
    [[nodiscard]] virtual OSStatus Open(CFURLRef folder, CFStringRef name, EFileMode mode);
    virtual void Close();
    // -50 when closed; the count goes to written when given.
    [[nodiscard]] virtual OSStatus WriteData(const void* bytes, size_t count, size_t* written);
    // A whole item stores count in read; a short read at the end stores the bytes the position
    // moved; anything else is -50. Without a read pointer only a whole item succeeds.
    [[nodiscard]] virtual OSStatus ReadData(void* buffer, size_t count, size_t* read);
    // count 0 means the file's size; the data becomes a copy of the bytes read.
    [[nodiscard]] virtual OSStatus ReadData(CCFData* data, size_t count, size_t* read);

    bool IsOpen() const noexcept { return mFile != nullptr; }
    // origin as for fseek: SEEK_SET, SEEK_CUR, SEEK_END.
    [[nodiscard]] OSStatus SetPosition(int64_t offset, int origin);
    [[nodiscard]] OSStatus GetPosition(int64_t* position) const;
    // Leaves the position where it was; the size is written only on success.
    [[nodiscard]] OSStatus GetSize(int64_t* size);

protected:
    FILE* mFile = nullptr;
};

#endif
