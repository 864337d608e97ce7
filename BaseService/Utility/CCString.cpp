// C strings with a length-prefixed view.
#include "CCString.h"

#ifdef KV_BASE_TILING_MARK
#include "StMalloc.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

CCString::CCString(const char* text) : std::string(text != nullptr ? text : "")
{
}

int CCString::atoi() const noexcept
{
    // Text that does not start with a number gives 0.
    return std::atoi(c_str());
}

const unsigned char* CCString::p_str()
{
    // The view is a snapshot: later changes to the text show only after another call, and the
    // pointer is valid only while this object lives.
    CopyToPascal(mPascal);
    return mPascal;
}

void CCString::CopyToPascal(uint8_t* out) const noexcept
{
    if (out == nullptr) {
        return;
    }
    // out needs room for count + 1 bytes, at most 256. A text of 300 bytes gives a length byte of
    // 255 and its first 255 bytes.
    const size_t count = size() < kPascalTextBytes ? size() : kPascalTextBytes;
    out[0] = static_cast<uint8_t>(count);
    std::memcpy(out + 1, data(), count);
}

#ifdef KV_BASE_TILING_MARK
CCString::CCString(int value)
{
    Intassign(value);
}

void CCString::Intassign(int value)
{
    (void)PrintF("%d", value);
}

int CCString::PrintF(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int n = PrintF(format, arguments);
    va_end(arguments);
    return n;
}

int CCString::PrintF(const char* format, va_list arguments)
{
    constexpr size_t kWorkBytes = 10000;
    StMalloc work(kWorkBytes, true);  // throws -108
    char* text = static_cast<char*>(work.GetPtr());
    const int n = std::vsnprintf(text, kWorkBytes, format, arguments);
    // The text is replaced only after formatting, so the arguments may point into this string's
    // old text.
    assign(text);
    return n;
}
#endif
