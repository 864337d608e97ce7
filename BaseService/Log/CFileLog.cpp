// File log sinks.
#include "CFileLog.h"

#include <cstring>

CFileLog CFileLog::sDefaultFileLog;

CFileLog::~CFileLog()
{
    Close();
}

void CFileLog::Write(const char* text)
{
    if (text != nullptr) {
        Write(static_cast<const void*>(text), std::strlen(text));
    }
}

void CFileLog::Write(const void* bytes, size_t count)
{
#ifdef KV_BASE_FILELOG_WRITES
    if (IsOpen()) {
        (void)WriteData(bytes, count, nullptr);
    }
#else
    (void)bytes;
    (void)count;
#endif
}
