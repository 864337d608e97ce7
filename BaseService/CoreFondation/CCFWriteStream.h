// Wrapper of a platform write stream on a file; the destructor closes it before releasing.
#ifndef KV_CCFWRITESTREAM_H
#define KV_CCFWRITESTREAM_H

#include "BaseStatus.h"
#include "CCFObject.h"

class CCFWriteStream : public CCFObject {
public:
    CCFWriteStream() noexcept = default;
    ~CCFWriteStream() override;

    // Deletes an existing file first when asked, creates the stream (appending when asked) and
    // opens it. A stream that did not open makes the first write fail.
    [[nodiscard]] OSStatus CreateWithFile(CFURLRef url, bool deleteFirst, bool append);
    // Opens the stream; the platform's answer goes to opened when given. Always 0.
    [[nodiscard]] OSStatus Open(bool* opened = nullptr);
    // All bytes in one platform write; -50 when fewer than 1 byte was written.
    [[nodiscard]] OSStatus Write(CFDataRef data);

    operator CFWriteStreamRef() const noexcept
    {
        return static_cast<CFWriteStreamRef>(const_cast<void*>(mTypeRef));
    }
};

#endif
