// File log sinks.
#include "CFileLog.h"

#ifdef KV_BASE_TILING_MARK
#include "CException.h"
#endif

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

// The build decides what happens: the tiling-mark one reports a closed file, the next writes only
// when a file is open, and any other discards the bytes. The write's status is dropped, so callers
// do not learn of a failure.
void CFileLog::Write(const void* bytes, size_t count)
{
#ifdef KV_BASE_TILING_MARK
    if (!IsOpen()) {
        // An assertion, not a status: reported through the (silent) hooks, nothing written.
        static const uint8_t kAssertion[] = "\x0b!(IsOpen())";
        // Signal 1 raises an alert with the source position and 2 sends a debug string; other
        // values report nothing.
        if (CException::GetDebugSignal() == 1) {
            CException::AlertSignalAt(kAssertion,
                                      "virtual void CFileLog::Write(const void *, ByteCount)",
                                      "BaseService/Log/CFileLog", 201);
        } else if (CException::GetDebugSignal() == 2) {
            CException::DebugString(kAssertion);
        }
        return;
    }
    (void)WriteLogAsData(bytes, count);
#elif defined(KV_BASE_FILELOG_WRITES)
    if (IsOpen()) {
        (void)WriteData(bytes, count, nullptr);
    }
#else
    (void)bytes;
    (void)count;
#endif
}

#ifdef KV_BASE_TILING_MARK
// Unlike Write, this returns the status and does not test for an open file itself.
OSStatus CFileLog::WriteLogAsData(const void* data, size_t length)
{
    return WriteData(data, length, nullptr);
}
#endif
