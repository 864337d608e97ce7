// printf-style formatting into UTF-16 text. Every C conversion is handed to snprintf one at a
// time with its flags, width, precision and length modifier; "%@" inserts an object's text,
// "%S" and "%C" UTF-16 text, "%s" and "%c" bytes read as UTF-8 (Mac OS Roman when not valid).
// Positional arguments ("%1$d") are not supported: such a directive is copied as it stands.
#include "CFEncoding.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace kvcf {
namespace {

// Expands a printf-style format into UTF-16. AppendFormat parses each directive in the order
// flags, width, precision, length and conversion, then takes the matching argument from the
// va_list. Numbers go through c_format, which runs snprintf on a rebuilt directive, and the bytes
// come back through decode_bytes. Text conversions skip snprintf and are padded by pad, with
// Describe supplying the text of objects. Arguments are consumed strictly in order, so each
// conversion must read exactly the type its caller passed.
std::u16string decode_bytes(const std::string& bytes)
{
    std::u16string out;
    if (!DecodeUTF8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out)) {
        // Decode clears out first, so whatever the failed UTF-8 attempt had appended is dropped.
        Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
               kCFStringEncodingMacRoman, false, out);
    }
    return out;
}

// Runs one directive, measuring and formatting in the same call. T must be the very type the
// directive names, because snprintf cannot check it. A result of up to 127 characters fits the
// local buffer with its terminator; a width of 200 returns n = 200 and takes a second pass into
// 201 bytes.
template <class T> std::string c_format(const std::string& directive, T value)
{
    char small[128];
    int n = std::snprintf(small, sizeof small, directive.c_str(), value);
    if (n < 0) {
        return std::string();
    }
    if (size_t(n) < sizeof small) {
        return std::string(small, size_t(n));
    }
    std::string big(size_t(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), directive.c_str(), value);
    // Drops the terminator, which needed room in the buffer but is not part of the text.
    big.resize(size_t(n));
    return big;
}

// Fills with spaces up to width, counted in UTF-16 units, so a character outside the basic plane
// counts as two. "ab" with width 5 gets three spaces. Longer text is never cut, and a width of 0
// or -1 adds nothing.
void pad(std::u16string& out, const std::u16string& text, int width, bool left)
{
    if (width > 0 && text.size() < size_t(width)) {
        std::u16string fill(size_t(width) - text.size(), u' ');
        out += left ? text + fill : fill + text;
    } else {
        out += text;
    }
}

}  // namespace

// A string gives its own characters rather than a description of itself. Null gives "(null)", and
// an object without a description gives empty text.
std::u16string Describe(CFTypeRef ref)
{
    if (ref == nullptr) {
        return u"(null)";
    }
    if (CFGetTypeID(ref) == kTypeString) {
        return Chars(static_cast<CFStringRef>(ref));
    }
    CFStringRef text = CFCopyDescription(ref);
    if (text == nullptr) {
        return u"";
    }
    std::u16string result = Chars(text);
    // The characters were copied into result above, so the description can be let go before
    // returning.
    CFRelease(text);
    return result;
}

// Appends to out without clearing it. The va_list is used up along the way, so the caller must not
// read further arguments from it afterwards.
void AppendFormat(std::u16string& out, const std::u16string& format, va_list arguments)
{
    const size_t n = format.size();
    size_t i = 0;
    while (i < n) {
        char16_t c = format[i];
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        // Remembers where the % stands, so that a directive that cannot be handled can be copied
        // whole.
        const size_t start = i++;
        std::string flags;
        // The narrowing to char keeps only the low byte, so U+012B would look like '+'. The
        // comparison with 0x80 rules such characters out.
        while (i < n && std::strchr("-+ #0'", char(format[i])) != nullptr && format[i] < 0x80) {
            // The grouping flag is accepted but not passed on, so digits come out ungrouped.
            if (format[i] != '\'') {
                flags.push_back(char(format[i]));
            }
            ++i;
        }
        int width = -1;
        bool leftAlign = flags.find('-') != std::string::npos;
        if (i < n && format[i] == '*') {
            width = va_arg(arguments, int);
            // As in C, a negative width means left alignment: -8 becomes the flag '-' with width
            // 8. Both leftAlign and flags are set because pad uses one and snprintf the other.
            if (width < 0) {
                leftAlign = true;
                flags.push_back('-');
                width = -width;
            }
            ++i;
        } else {
            size_t digitsStart = i;
            int value = 0;
            while (i < n && format[i] >= '0' && format[i] <= '9') {
                value = value * 10 + (format[i] - '0');
                ++i;
            }
            if (i > digitsStart) {
                if (i < n && format[i] == '$') {
                    // Positional directive: not supported, copied verbatim.
                    out.append(format, start, i + 1 - start);
                    ++i;
                    continue;
                }
                width = value;
            }
        }
        int precision = -1;
        if (i < n && format[i] == '.') {
            ++i;
            // A dot without digits means precision 0, as in C.
            precision = 0;
            if (i < n && format[i] == '*') {
                // A negative value is kept as it is. Later tests treat anything below 0 as no
                // precision, which is the C rule.
                precision = va_arg(arguments, int);
                ++i;
            } else {
                while (i < n && format[i] >= '0' && format[i] <= '9') {
                    precision = precision * 10 + (format[i] - '0');
                    ++i;
                }
            }
        }
        std::string length;
        while (i < n && std::strchr("hlqLzjt", char(format[i])) != nullptr && format[i] < 0x80) {
            length.push_back(char(format[i]));
            ++i;
        }
        if (i >= n) {
            out.append(format, start, n - start);   // a lone directive at the end
            break;
        }
        const char16_t conversion = format[i++];
        // The length modifier is left out here; each case adds the one that fits the type it
        // reads. "%-6.2qd" becomes "%-6.2" and then "%-6.2lld".
        std::string directive = "%" + flags;
        if (width >= 0) {
            directive += std::to_string(width);
        }
        if (precision >= 0) {
            directive += "." + std::to_string(precision);
        }
        switch (conversion) {
        case '%':
            out.push_back(u'%');
            break;
        case 'd':
        case 'i':
        case 'D': {
            const std::string conv = conversion == 'D' ? "d" : std::string(1, char(conversion));
            if (length == "l" || conversion == 'D') {
                out += decode_bytes(c_format(directive + "l" + conv, va_arg(arguments, long)));
            } else if (length == "ll" || length == "q") {
                out += decode_bytes(c_format(directive + "ll" + conv, va_arg(arguments, long long)));
            } else if (length == "z" || length == "t") {
                // Read as ptrdiff_t and cast to long, so that the value agrees with the 'l' put
                // into the directive.
                out += decode_bytes(c_format(directive + "l" + conv, long(va_arg(arguments, ptrdiff_t))));
            } else if (length == "j") {
                out += decode_bytes(c_format(directive + "j" + conv, va_arg(arguments, intmax_t)));
            } else if (length == "h") {
                // Variadic calls promote short to int, so an int is read and then narrowed: 70000
                // with %hd prints 4464.
                out += decode_bytes(c_format(directive + conv, int(short(va_arg(arguments, int)))));
            } else if (length == "hh") {
                out += decode_bytes(c_format(directive + conv, int(static_cast<signed char>(va_arg(arguments, int)))));
            } else {
                out += decode_bytes(c_format(directive + conv, va_arg(arguments, int)));
            }
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'U':
        case 'O': {
            char conv = char(conversion == 'U' ? 'u' : conversion == 'O' ? 'o' : conversion);
            const std::string tail(1, conv);
            if (length == "l" || conversion == 'U' || conversion == 'O') {
                out += decode_bytes(c_format(directive + "l" + tail, va_arg(arguments, unsigned long)));
            } else if (length == "ll" || length == "q") {
                out += decode_bytes(
                    c_format(directive + "ll" + tail, va_arg(arguments, unsigned long long)));
            } else if (length == "z" || length == "t") {
                out += decode_bytes(c_format(directive + "l" + tail, (unsigned long)va_arg(arguments, size_t)));
            } else if (length == "j") {
                out += decode_bytes(c_format(directive + "j" + tail, va_arg(arguments, uintmax_t)));
            } else if (length == "h") {
                out += decode_bytes(
                    c_format(directive + tail, unsigned((unsigned short)va_arg(arguments, unsigned))));
            } else if (length == "hh") {
                // Narrowing drops the higher bits before printing, so 0x1FF with %hhx prints ff.
                out += decode_bytes(
                    c_format(directive + tail, unsigned((unsigned char)va_arg(arguments, unsigned))));
            } else {
                out += decode_bytes(c_format(directive + tail, va_arg(arguments, unsigned)));
            }
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            const std::string tail(1, char(conversion));
            // A float argument arrives as double, so only 'L' changes the type to be read.
            if (length == "L") {
                out += decode_bytes(c_format(directive + "L" + tail, va_arg(arguments, long double)));
            } else {
                out += decode_bytes(c_format(directive + tail, va_arg(arguments, double)));
            }
            break;
        }
        case 'p':
            out += decode_bytes(c_format(directive + "p", va_arg(arguments, void*)));
            break;
        case 'c': {
            const int value = va_arg(arguments, int);
            std::u16string text;
            if (length == "l") {
                text.push_back(char16_t(value));
            } else {
                const uint8_t byte = uint8_t(value);
                // Mac Roman can be used directly: ASCII is the same in both encodings, and a lone
                // byte of 0x80 or above is never complete UTF-8.
                Decode(&byte, 1, kCFStringEncodingMacRoman, false, text);
            }
            pad(out, text, width, leftAlign);
            break;
        }
        case 'C': {
            std::u16string text(1, char16_t(va_arg(arguments, int)));
            pad(out, text, width, leftAlign);
            break;
        }
        case 's': {
            if (length == "l") {   // wide characters
                const wchar_t* text = va_arg(arguments, const wchar_t*);
                std::u16string chars;
                if (text == nullptr) {
                    chars = u"(null)";
                } else {
                    for (size_t k = 0; text[k] != 0 && (precision < 0 || k < size_t(precision));
                         ++k) {
                        // Each wide character goes through UTF-8 to become UTF-16, so one may add
                        // two units. Precision counts the wide characters read, while width counts
                        // the resulting units.
                        std::string utf8;
                        AppendUTF8(utf8, char32_t(text[k]));
                        chars += decode_bytes(utf8);
                    }
                }
                pad(out, chars, width, leftAlign);
                break;
            }
            const char* text = va_arg(arguments, const char*);
            std::string bytes = text == nullptr ? "(null)" : text;
            // Precision counts bytes and is applied before decoding, whereas the width handed to
            // pad counts UTF-16 units after it.
            if (precision >= 0 && bytes.size() > size_t(precision)) {
                bytes.resize(size_t(precision));
            }
            pad(out, decode_bytes(bytes), width, leftAlign);
            break;
        }
        case 'S': {
            const UniChar* text = va_arg(arguments, const UniChar*);
            std::u16string chars;
            if (text == nullptr) {
                chars = u"(null)";
            } else {
                for (size_t k = 0; text[k] != 0 && (precision < 0 || k < size_t(precision)); ++k) {
                    chars.push_back(char16_t(text[k]));
                }
            }
            pad(out, chars, width, leftAlign);
            break;
        }
        case '@': {
            CFTypeRef object = va_arg(arguments, CFTypeRef);
            // The object is only borrowed and is not released here. Precision has no effect on
            // this conversion.
            pad(out, Describe(object), width, leftAlign);
            break;
        }
        case 'n':
            (void)va_arg(arguments, int*);   // nothing is stored through it
            break;
        default:
            // Unknown conversion: copied as it stands; no argument consumed.
            out.append(format, start, i - start);
            break;
        }
    }
}

}  // namespace kvcf
