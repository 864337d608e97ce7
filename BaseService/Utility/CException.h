// The exception that carries a status code inside an operation. Thrown and caught by value; the
// handler at the end of the operation turns it back into the returned status.
#ifndef KV_CEXCEPTION_H
#define KV_CEXCEPTION_H

#include "BaseStatus.h"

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

private:
    OSStatus mErrorCode;
};

#endif
