// A readable trace of IMMD calls for debug runs: each traced call goes through here, reaches the
// same entry with the same arguments and returns the same result; the buffer holds the text of
// the last call. Nothing writes the buffer out.
#pragma once

#include <cstdint>
#include <cstdio>

class CIMMDLog {
public:
    CIMMDLog() = default;
    virtual ~CIMMDLog() = default;

    virtual void setAccessLogMode(unsigned char mode) { mAccessLogMode = mode; }
    virtual void setReturnLogMode(unsigned char mode) { mReturnLogMode = mode; }

    const char* GetLastCall() const { return mText; }
    uint16_t GetClipDepth() const { return mClipDepth; }

    // Calls entry(args...) and records "<++ name() err = result".
    template <class Entry, class... Args>
    uint16_t IMMDLog_Call(const char* name, Entry entry, Args... args)
    {
        const uint16_t result = entry(args...);
        std::snprintf(mText, sizeof mText, mAccessLogMode != 0 ? "<++ %s() %s = %d\n\n" : "%s() %s = %d\n\n",
                      name, "err", int(result));
        return result;
    }
    void NoteClip(int change)  // +1 push, -1 pop, 0 clear
    {
        mClipDepth = change == 0 ? 0 : uint16_t(mClipDepth + change);
    }

protected:
    unsigned char mAccessLogMode = 0;
    unsigned char mReturnLogMode = 0;
    char mText[256] = {};
    int32_t mTextSize = 256;
    uint16_t mClipDepth = 0;
};
