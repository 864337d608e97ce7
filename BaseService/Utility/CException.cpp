// Raising of status codes.
#include "CException.h"

void CException::Throw(OSStatus code)
{
    throw CException(code);
}

void CException::DebugThrow(OSStatus code, const char* /*signature*/, const char* /*file*/,
                            int /*line*/)
{
    // Where it happened only helps a debugger; the code is what travels.
    throw CException(code);
}
