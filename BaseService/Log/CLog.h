// Base of the log sinks. Standard output carries the printer's data under the printing system,
// so nothing here ever writes there.
#ifndef KV_CLOG_H
#define KV_CLOG_H

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>

class CLog {
public:
    CLog() noexcept = default;
    virtual ~CLog() = default;

    // The text on standard error, without a newline.
    virtual void Write(const char* text);
    virtual void Write(CFStringRef text);
    virtual void Write(const void* bytes, size_t count);

    // The string's UTF-8 bytes and two zero bytes, passed to Write(bytes, count); failures are
    // swallowed and an empty string writes nothing.
    void WriteLog(CFStringRef text);
};

#endif
