// C strings with a length-prefixed view.
#include "CCString.h"

#include <cstdlib>
#include <cstring>

CCString::CCString(const char* text) : std::string(text != nullptr ? text : "")
{
}

int CCString::atoi() const noexcept
{
    return std::atoi(c_str());
}

const unsigned char* CCString::p_str()
{
    CopyToPascal(mPascal);
    return mPascal;
}

void CCString::CopyToPascal(uint8_t* out) const noexcept
{
    if (out == nullptr) {
        return;
    }
    const size_t count = size() < kPascalTextBytes ? size() : kPascalTextBytes;
    out[0] = static_cast<uint8_t>(count);
    std::memcpy(out + 1, data(), count);
}
