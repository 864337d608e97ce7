// The one live diagnostic channel: a tagged line on standard error, where the printing system
// shows it in its log.
#ifndef KV_LOGMESSAGEWITHCFSTRING_H
#define KV_LOGMESSAGEWITHCFSTRING_H

#include <CoreFoundation/CoreFoundation.h>

// Formats the message by the platform's rules and writes "tag: message\n" to standard error when
// its UTF-8 form fits 2047 bytes; a longer one is not written. Consumes one reference of format
// (constant strings are unaffected).
void LogMessageWithCFString(const char* tag, CFStringRef format, ...);

#endif
