// Log sinks.
#include "CLog.h"

#include <cstdio>

#include "CCFData.h"
#include "CCFString.h"

void CLog::Write(const char* text)
{
    if (text != nullptr) {
        std::fputs(text, stderr);
    }
}

// WriteLog does not pass through here; it converts the string and calls the byte form, which is
// the one a sink must override to receive it.
void CLog::Write(CFStringRef)
{
}

void CLog::Write(const void*, size_t)
{
}

void CLog::WriteLog(CFStringRef text)
{
    if (text == nullptr) {
        return;
    }
    // True adds a count for the wrapper to give back, leaving the caller's reference intact.
    CCFString string(text, true);
    CCFData bytes;
    if (string.GetBytes(kCFStringEncodingUTF8, &bytes) > 0) {
        Write(static_cast<const void*>(bytes.GetBytePtr()), size_t(bytes.GetLength()));
    }
}
