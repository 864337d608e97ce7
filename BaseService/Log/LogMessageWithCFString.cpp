// Tagged diagnostic lines on standard error.
#include "LogMessageWithCFString.h"

#include <cstdarg>
#include <cstdio>

#include "CCFString.h"

void LogMessageWithCFString(const char* tag, CFStringRef format, ...)
{
    if (format == nullptr) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    CFStringRef message =
        CFStringCreateWithFormatAndArguments(kCFAllocatorDefault, nullptr, format, arguments);
    va_end(arguments);
    if (message != nullptr) {
        char text[2048];
        // False takes over the creation reference, so message is released when this block ends.
        CCFString wrapper(message, false);
        if (wrapper.GetCString(text, kCFStringEncodingUTF8, sizeof text) == 0) {
            std::fprintf(stderr, "%s: %s\n", tag != nullptr ? tag : "", text);
        }
    }
    // Done last because format is needed to build the message, and done even if that failed. A
    // caller passing a created string must own a reference to give up.
    CFRelease(format);
}
