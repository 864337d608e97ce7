// Raising of status codes.
#include "CException.h"

void CException::Throw(OSStatus code)
{
    throw CException(code);
}

#ifndef KV_BASE_TILING_MARK
void CException::DebugThrow(OSStatus code, const char* /*signature*/, const char* /*file*/,
                            int /*line*/)
{
    // Where it happened only helps a debugger; the code is what travels.
    throw CException(code);
}
#else
#include "UString.h"

#include <cstdio>
#include <cstring>

int32_t CException::sDebugThrow = 1;
int32_t CException::sDebugSignal = 1;

namespace {

// The diagnostic sinks: silent in this system.
void alert_throw_hook(const uint8_t*, const char*, const uint8_t*, long) {}
void alert_signal_hook(const uint8_t*, const char*, const uint8_t*, long) {}

} // namespace

void CException::DebugThrow(OSStatus code, const char* signature, const char* file, int line)
{
    uint8_t text[16];
    (void)UString::NumToString(code, text);
    if (sDebugThrow == 1) {
        AlertThrowAt(text, signature, file, line);
    } else if (sDebugThrow == 2) {
        std::fprintf(stderr, "%d\n", int(code));
    }
    Throw(code);
}

void CException::AlertThrowAt(const uint8_t* text, const char* function, const char* source,
                              long line)
{
    uint8_t where[256];
    alert_throw_hook(text, function, LoadPStrFromCStr(where, source), line);
}

void CException::AlertSignalAt(const uint8_t* text, const char* function, const char* source,
                               long line)
{
    uint8_t where[256];
    alert_signal_hook(text, function, LoadPStrFromCStr(where, source), line);
}

uint8_t* CException::LoadPStrFromCStr(uint8_t* out, const char* source)
{
    const size_t n = source != nullptr ? strnlen(source, 255) : 0;
    out[0] = uint8_t(n);
    if (n != 0) {
        std::memcpy(out + 1, source, n);
    }
    return out;
}

void CException::DebugString(const uint8_t* text)
{
    // As stored: from the length byte on, up to the terminator that follows the text.
    const char* p = reinterpret_cast<const char*>(text);
    std::fprintf(stderr, "%.*s\n", int(strnlen(p, size_t(text[0]) + 1)), p);
}
#endif
