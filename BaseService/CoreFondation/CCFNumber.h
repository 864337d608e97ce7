// Wrapper of a platform number (signed 32-bit, signed 64-bit, double).
#ifndef KV_CCFNUMBER_H
#define KV_CCFNUMBER_H

#include "BaseStatus.h"
#include "CCFPropertyList.h"

class CCFNumber : public CCFPropertyList {
public:
    CCFNumber() noexcept = default;

    [[nodiscard]] OSStatus CreateNumber(CFNumberType type, const void* value);
    [[nodiscard]] OSStatus CreateNumber(int value);
    [[nodiscard]] OSStatus CreateNumber(long long value);
    [[nodiscard]] OSStatus CreateNumber(double value);

    // -50 when the conversion is lossy or out of range (the value then holds the platform's
    // approximation) or nothing is held.
    [[nodiscard]] OSStatus GetValue(int* value) const;
    [[nodiscard]] OSStatus GetValue(double* value) const;

    operator CFNumberRef() const noexcept { return static_cast<CFNumberRef>(mTypeRef); }
};

#endif
