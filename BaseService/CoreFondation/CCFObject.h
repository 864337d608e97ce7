// Base of every platform-object wrapper. While a reference is held the wrapper owns exactly one
// retain count of it and drops it when it ends. Create and Copy operations of the subclasses
// release the held reference and adopt the +1 result with SetTypeRef; getters that hand a
// contained value to a caller's wrapper Attach it retained, so the container keeps its count.
// Not copyable: two wrappers would release one count twice.
#ifndef KV_CCFOBJECT_H
#define KV_CCFOBJECT_H

#include <CoreFoundation/CoreFoundation.h>

class CCFObject {
public:
    CCFObject() noexcept = default;
    virtual ~CCFObject();

    CCFObject(const CCFObject&) = delete;
    CCFObject& operator=(const CCFObject&) = delete;

    // Adds one count to the held reference, if any.
    virtual void Retain();
    // Drops the held count (when the platform still counts it) and holds nothing.
    virtual void Release();
    virtual bool IsValid() const;
    // Stores the reference without retaining it or releasing a previous one: adopts a +1 result.
    virtual void SetTypeRef(CFTypeRef ref);

    // Another reference: release the held one, hold the new one, retain it when asked (else the
    // caller hands its count over). The held one again: with retain clear the caller's extra
    // count is consumed; with retain set nothing changes.
    void Attach(CFTypeRef ref, bool retain);
    // Returns the held reference and holds nothing; the caller now owns its count.
    CFTypeRef Detach() noexcept;

    CFTypeRef GetTypeRef() const noexcept { return mTypeRef; }
    operator CFTypeRef() const noexcept { return mTypeRef; }
    CFIndex GetRetainCount() const;

protected:
    CFTypeRef mTypeRef = nullptr;
};

#endif
