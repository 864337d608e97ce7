// The exception that carries a status code inside an operation. Thrown and caught by value; the
// handler at the end of the operation turns it back into the returned status.
#ifndef KV_CEXCEPTION_H
#define KV_CEXCEPTION_H

#include "BaseStatus.h"

#include <cstdint>

class CException {
public:
    explicit CException(OSStatus code) noexcept : mErrorCode(code) {}
    virtual ~CException() = default;

    // Throws a CException carrying the code; never returns.
    [[noreturn]] static void Throw(OSStatus code);
    // The same, with where it happened: the tiling-mark build raises its failures this way.
    [[noreturn]] static void DebugThrow(OSStatus code, const char* signature, const char* file,
                                        int line);

    OSStatus GetErrorCode() const noexcept { return mErrorCode; }

#ifdef KV_BASE_TILING_MARK
    // Where reports go: 1 the alert hooks (which do nothing), 2 standard error, else nowhere.
    static int32_t sDebugThrow;
    static int32_t sDebugSignal;
    static void AlertThrowAt(const uint8_t* text, const char* function, const char* source,
                             long line);
    static void AlertSignalAt(const uint8_t* text, const char* function, const char* source,
                              long line);
    // At most 255 characters of source as a length-prefixed string in out; returns out.
    static uint8_t* LoadPStrFromCStr(uint8_t* out, const char* source);
    static int32_t GetDebugSignal() { return sDebugSignal; }
    // The stored text from its length byte up to its terminator, and a line end.
    static void DebugString(const uint8_t* text);
#endif

private:
    OSStatus mErrorCode;
};

#endif
