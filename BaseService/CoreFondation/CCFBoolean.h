// Wrapper of a platform boolean.
#ifndef KV_CCFBOOLEAN_H
#define KV_CCFBOOLEAN_H

#include "BaseStatus.h"
#include "CCFPropertyList.h"

class CCFBoolean : public CCFPropertyList {
public:
    CCFBoolean() noexcept = default;

    // Holds the platform's true or false value (retained); 0.
    [[nodiscard]] OSStatus CreateBoolean(bool flag);

    operator CFBooleanRef() const noexcept { return static_cast<CFBooleanRef>(mTypeRef); }
};

#endif
