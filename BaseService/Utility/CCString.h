// A C string held as a standard byte string, with a length-prefixed view (one length byte, then
// up to 255 text bytes) that is filled only when it is asked for. Longer texts are cut to 255
// bytes in that view.
#ifndef KV_CCSTRING_H
#define KV_CCSTRING_H

#include <cstdint>
#include <cstdarg>
#include <string>

class CCString : public std::string {
public:
    static constexpr size_t kPascalTextBytes = 255;

    CCString() = default;
    // A NULL text gives the empty text.
    CCString(const char* text);
    virtual ~CCString() = default;

    operator const char*() const noexcept { return c_str(); }
    int atoi() const noexcept;

    // Fills the length-prefixed buffer from the text and returns its address.
    const unsigned char* p_str();
    operator const unsigned char*() { return p_str(); }
    // Writes the length-prefixed form to out (length byte, then the bytes, no terminator).
    void CopyToPascal(uint8_t* out) const noexcept;

#ifdef KV_BASE_TILING_MARK
    // The decimal text of value.
    explicit CCString(int value);
    void Intassign(int value);
    // Formats at most 9999 characters into the string; returns the length the whole text
    // would have had. The work block's allocation failure leaves as an exception.
    int PrintF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int PrintF(const char* format, va_list arguments);
#endif

private:
    unsigned char mPascal[256] = {};
};

#endif
