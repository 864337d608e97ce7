// A log sink that owns a file. One process-wide instance exists from start-up, with no file
// open; the filter writes nothing to it. The tiling-mark build (KV_BASE_FILELOG_WRITES) writes
// the raw bytes to the open file.
#ifndef KV_CFILELOG_H
#define KV_CFILELOG_H

#include "CFILE.h"
#include "CLog.h"

class CFileLog : public CLog, public CFILE {
public:
    CFileLog() noexcept = default;
    ~CFileLog() override;

    using CLog::Write;
    // The text's bytes without the NUL, through Write(bytes, count).
    void Write(const char* text) override;
    void Write(const void* bytes, size_t count) override;

    static CFileLog sDefaultFileLog;

#ifdef KV_BASE_TILING_MARK
    // The bytes through the file's WriteData; its result.
    OSStatus WriteLogAsData(const void* data, size_t length);
#endif
};

#endif
