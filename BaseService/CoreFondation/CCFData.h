// Wrapper of a platform byte block.
#ifndef KV_CCFDATA_H
#define KV_CCFDATA_H

#include "BaseStatus.h"
#include "CCFPropertyList.h"

class CBuffer;
class CCFString;
class StPointerBlock;

class CCFData : public CCFPropertyList {
public:
    CCFData() noexcept = default;
    // Adopts the reference as Attach does.
    CCFData(CFDataRef data, bool retain) { Attach(data, retain); }

    // A new block holding a copy of the bytes; 0 or -50.
    [[nodiscard]] virtual OSStatus CreateData(const UInt8* bytes, CFIndex length);
    // The string's bytes in its own encoding; characters that do not convert become the loss
    // byte (0: the conversion fails instead). 0 or -50.
    [[nodiscard]] virtual OSStatus CreateData(CCFString& string, UInt8 lossByte);
    [[nodiscard]] virtual OSStatus CreateData(CBuffer& buffer);
    // Legacy memory blocks (locked during the copy); refused with -50 on 10.7 and later.
    [[nodiscard]] virtual OSStatus CreateData(Handle handle);
    [[nodiscard]] virtual OSStatus CreateData(StPointerBlock& block);

    CFIndex GetLength() const;
    const UInt8* GetBytePtr() const;
    // Copies the range, or the whole block when range is NULL; 0.
    [[nodiscard]] OSStatus GetBytes(UInt8* buffer, const CFRange* range = nullptr) const;

    operator CFDataRef() const noexcept { return static_cast<CFDataRef>(mTypeRef); }
};

#endif
