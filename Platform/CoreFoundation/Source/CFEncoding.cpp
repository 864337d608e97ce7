// Byte encodings of strings. UTF-8, UTF-16 and UTF-32 are converted here; single-byte encodings
// through a 256-entry table built once from iconv; multi-byte ones through iconv directly.
#include "CFEncoding.h"

#include <iconv.h>
#include <strings.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace kvcf {
namespace {

// Converts between bytes in a chosen encoding and UTF-16 text, and looks encodings up by
// identifier or name. A static table drives the work: each row tells whether an encoding is
// handled by code here, through a 256-entry table or through iconv. Decode turns a whole run of
// bytes into UTF-16, while EncodeChar goes the other way one character at a time, with
// IsSurrogatePair telling whether that character takes one unit or two. The single-byte tables are
// the shared state: they are built on first use under a mutex and then kept.
struct EncodingInfo {
    CFStringEncoding encoding;
    const char* iconvName;   // nullptr: converted here
    // True sends Decode and EncodeChar to byte_table. The Unicode rows are false, but both
    // functions catch them in a switch before reading this flag.
    bool singleByte;
    const char* displayName;
    const char* ianaName;
};

// A multi-byte row without an iconv name needs its own case in both Decode and EncodeChar, because
// their fallback path passes the name straight to iconv_open. Several rows may share one iconv
// name, as MacJapanese and DOSJapanese do with CP932.
constexpr EncodingInfo kEncodings[] = {
    {kCFStringEncodingMacRoman, "MACINTOSH", true, "Western (Mac OS Roman)", "macintosh"},
    {kCFStringEncodingWindowsLatin1, "CP1252", true, "Western (Windows Latin 1)", "windows-1252"},
    {kCFStringEncodingISOLatin1, nullptr, true, "Western (ISO Latin 1)", "iso-8859-1"},
    {kCFStringEncodingASCII, nullptr, true, "Western (ASCII)", "us-ascii"},
    {kCFStringEncodingNonLossyASCII, nullptr, true, "Non-lossy ASCII", "x-nonlossy-ascii"},
    {kCFStringEncodingUTF8, nullptr, false, "Unicode (UTF-8)", "utf-8"},
    {kCFStringEncodingUTF16, nullptr, false, "Unicode (UTF-16)", "utf-16"},
    {kCFStringEncodingUTF16BE, nullptr, false, "Unicode (UTF-16BE)", "utf-16be"},
    {kCFStringEncodingUTF16LE, nullptr, false, "Unicode (UTF-16LE)", "utf-16le"},
    {kCFStringEncodingUTF32, nullptr, false, "Unicode (UTF-32)", "utf-32"},
    {kCFStringEncodingUTF32BE, nullptr, false, "Unicode (UTF-32BE)", "utf-32be"},
    {kCFStringEncodingUTF32LE, nullptr, false, "Unicode (UTF-32LE)", "utf-32le"},
    {kCFStringEncodingISOLatin2, "ISO-8859-2", true, "Central European (ISO Latin 2)", "iso-8859-2"},
    {kCFStringEncodingISOLatin9, "ISO-8859-15", true, "Western (ISO Latin 9)", "iso-8859-15"},
    {kCFStringEncodingWindowsLatin2, "CP1250", true, "Central European (Windows Latin 2)",
     "windows-1250"},
    {kCFStringEncodingWindowsCyrillic, "CP1251", true, "Cyrillic (Windows)", "windows-1251"},
    {kCFStringEncodingDOSLatinUS, "CP437", true, "Latin-US (DOS)", "cp437"},
    {kCFStringEncodingMacJapanese, "CP932", false, "Japanese (Mac OS)", "x-mac-japanese"},
    {kCFStringEncodingShiftJIS, "SHIFT_JIS", false, "Japanese (Shift JIS)", "shift_jis"},
    {kCFStringEncodingShiftJIS_X0213, "SHIFT_JISX0213", false, "Japanese (Shift JIS X0213)",
     "shift_jisx0213"},
    {kCFStringEncodingDOSJapanese, "CP932", false, "Japanese (Windows, DOS)", "cp932"},
    {kCFStringEncodingEUC_JP, "EUC-JP", false, "Japanese (EUC)", "euc-jp"},
    {kCFStringEncodingISO_2022_JP, "ISO-2022-JP", false, "Japanese (ISO 2022-JP)", "iso-2022-jp"},
    {kCFStringEncodingGB_18030_2000, "GB18030", false, "Chinese (GB 18030)", "gb18030"},
    {kCFStringEncodingEUC_CN, "EUC-CN", false, "Simplified Chinese (GB 2312)", "gb2312"},
    {kCFStringEncodingMacChineseSimp, "EUC-CN", false, "Simplified Chinese (Mac OS)",
     "x-mac-simp-chinese"},
    {kCFStringEncodingEUC_KR, "EUC-KR", false, "Korean (EUC)", "euc-kr"},
    {kCFStringEncodingMacKorean, "EUC-KR", false, "Korean (Mac OS)", "x-mac-korean"},
    {kCFStringEncodingBig5, "BIG5", false, "Traditional Chinese (Big 5)", "big5"},
    {kCFStringEncodingMacChineseTrad, "BIG5", false, "Traditional Chinese (Mac OS)",
     "x-mac-trad-chinese"},
};

// Scans the table in order and returns a pointer into static storage, so callers never free it. An
// unlisted encoding gives nullptr, which callers must test.
const EncodingInfo* find_info(CFStringEncoding encoding)
{
    for (const EncodingInfo& info : kEncodings) {
        if (info.encoding == encoding) {
            return &info;
        }
    }
    return nullptr;
}

// Marks a byte with no character. It lies far above 0x10FFFF, the last code point, so it cannot be
// mistaken for a decoded character.
constexpr char32_t kNoChar = 0xFFFFFFFF;

// One single-byte encoding: bytes to characters and back.
struct ByteTable {
    std::array<char32_t, 256> toChar{};
    // May hold more characters than toChar yields, since Mac Roman adds some that encode to a byte
    // but are not what that byte decodes to.
    std::unordered_map<char32_t, uint8_t> fromChar;
    // Stays false when the encoding is not single-byte or iconv cannot open it. The entry is
    // cached all the same, so a failure is remembered and not tried again.
    bool usable = false;
};

// Converts one byte through an open descriptor whose target must be UTF-32LE, so that the output
// can be read as char32_t on a little-endian host. The result is kNoChar unless the byte yields
// exactly one character.
char32_t decode_one_byte(iconv_t cd, uint8_t byte)
{
    char in[1] = {char(byte)};
    char32_t out[4] = {};
    char* inp = in;
    size_t inLeft = 1;
    char* outp = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    // Puts the descriptor back in its initial state, so that a byte that failed earlier cannot
    // affect this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // One character fills 4 of the 16 output bytes and leaves 12. Any other remainder means the
    // byte gave no character or several, which one table slot cannot hold.
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == size_t(-1) || outLeft != sizeof out - 4) {
        return kNoChar;
    }
    return out[0];
}

// Returns the cached table, building it on the first request, or nullptr when the encoding has no
// usable one. Entries are never erased and each table sits behind its own unique_ptr, so a
// returned pointer stays valid when the map grows. Callers read the table after the lock is
// released, which works because nothing changes it once it has been stored.
const ByteTable* byte_table(CFStringEncoding encoding)
{
    static std::mutex lock;
    static std::unordered_map<CFStringEncoding, std::unique_ptr<ByteTable>> tables;
    // Held through the whole build, so two threads asking for the same encoding at once cannot
    // both build it.
    std::lock_guard<std::mutex> guard(lock);
    auto found = tables.find(encoding);
    if (found != tables.end()) {
        return found->second->usable ? found->second.get() : nullptr;
    }
    auto table = std::make_unique<ByteTable>();
    const EncodingInfo* info = find_info(encoding);
    if (info != nullptr && info->singleByte) {
        if (encoding == kCFStringEncodingASCII || encoding == kCFStringEncodingNonLossyASCII) {
            for (unsigned b = 0; b < 256; ++b) {
                // Bytes from 0x80 up get no character, so decoding them fails. They stay out of
                // fromChar too, so characters beyond ASCII fail to encode.
                table->toChar[b] = b < 0x80 ? char32_t(b) : kNoChar;
            }
            table->usable = true;
        } else if (info->iconvName == nullptr) {   // ISO Latin 1
            for (unsigned b = 0; b < 256; ++b) {
                // ISO Latin 1 bytes equal the first 256 code points, so byte 0xE9 is U+00E9 and no
                // library call is needed.
                table->toChar[b] = char32_t(b);
            }
            table->usable = true;
        } else {
            iconv_t cd = iconv_open("UTF-32LE", info->iconvName);
            if (cd != iconv_t(-1)) {
                for (unsigned b = 0; b < 256; ++b) {
                    table->toChar[b] = decode_one_byte(cd, uint8_t(b));
                }
                iconv_close(cd);
                table->usable = true;
            }
        }
        const bool macRoman = encoding == kCFStringEncodingMacRoman && table->usable;
        // These changes must come before the reverse map is built, or the replaced characters
        // could be decoded but not encoded.
        if (macRoman) {
            // The platform's own table has the euro sign, the increment sign and U+F8FF at these
            // bytes, where the C library's has others (those still encode to the same bytes).
            table->toChar[0xDB] = 0x20AC;
            table->toChar[0xC6] = 0x2206;
            table->toChar[0xF0] = 0xF8FF;
        }
        // The test reads b before the decrement, so the body sees 255 down to 0 and the unsigned
        // counter still ends the loop. Plain assignment lets a later, lower byte replace a higher
        // one.
        for (unsigned b = 256; b-- > 0;) {   // the lowest byte wins for a character seen twice
            if (table->toChar[b] != kNoChar) {
                table->fromChar[table->toChar[b]] = uint8_t(b);
            }
        }
        // One-way additions: U+0394 encodes to 0xC6, but 0xC6 still decodes to U+2206. Since
        // emplace leaves an existing key alone, a character the table already maps keeps its byte.
        if (macRoman) {
            table->fromChar.emplace(0x0394, 0xC6);
            table->fromChar.emplace(0xE01E, 0xF0);
            table->fromChar.emplace(0x2126, 0xBD);   // ohm sign, a twin of capital omega
        }
    }
    const ByteTable* result = table->usable ? table.get() : nullptr;
    // The unusable table is stored as well. The result pointer was taken beforehand because the
    // move leaves the local variable empty, while the table itself stays at the same address.
    tables.emplace(encoding, std::move(table));
    return result;
}

// Converts a whole buffer with a fresh descriptor, replacing the content of out. It returns false
// when iconv lacks either name or meets invalid or truncated input; in the latter case out keeps
// what was converted up to that point.
bool iconv_convert(const char* to, const char* from, const char* bytes, size_t count,
                   std::string& out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) {
        return false;
    }
    out.clear();
    char* inp = const_cast<char*>(bytes);
    size_t inLeft = count;
    // Four output bytes per input byte, plus 16 so that empty input still has room. The size is
    // only an estimate: the loop empties the buffer and goes on when it fills up.
    std::vector<char> buffer(count * 4 + 16);
    bool ok = true;
    while (true) {
        char* outp = buffer.data();
        size_t outLeft = buffer.size();
        size_t r = iconv(cd, inLeft > 0 ? &inp : nullptr, &inLeft, &outp, &outLeft);
        // Done before the result is examined, because iconv can write output and then report an
        // error. With E2BIG those bytes are valid and the next round starts after them.
        out.append(buffer.data(), buffer.size() - outLeft);
        if (r != size_t(-1)) {
            if (inLeft == 0) {
                // Flush the shift state of stateful encodings.
                outp = buffer.data();
                outLeft = buffer.size();
                // ISO-2022-JP, for one, must end in its ASCII state. One kanji gives a 3-byte
                // escape, 2 bytes of text and, from this call, a 3-byte escape back, 8 bytes in
                // all.
                iconv(cd, nullptr, nullptr, &outp, &outLeft);
                out.append(buffer.data(), buffer.size() - outLeft);
                break;
            }
            continue;
        }
        // E2BIG only means the buffer is full, so the loop goes round again with the advanced
        // input pointer. Any other error ends the conversion.
        if (errno != E2BIG) {
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    return ok;
}

// Appends one code point as one or two UTF-16 units. For U+1F600 the offset is 0xF600; its top
// bits, 0x3D, give 0xD83D and its low ten bits, 0x200, give 0xDE00. The caller must keep c at or
// below 0x10FFFF, or the high unit would leave the surrogate range.
void push_code_point(std::u16string& out, char32_t c)
{
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(char16_t(c));
    }
}

// Appends the units to out and fails only on an odd byte count. Surrogates are not checked for
// pairing, so a lone one passes through. With external set, a leading byte-order mark overrides
// bigEndian and is dropped; otherwise it is kept as U+FEFF.
bool decode_utf16(const uint8_t* bytes, size_t count, bool bigEndian, bool external,
                  std::u16string& out)
{
    if (count % 2 != 0) {
        return false;
    }
    size_t i = 0;
    if (external && count >= 2) {
        if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
            bigEndian = true;
            i = 2;
        } else if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
            bigEndian = false;
            i = 2;
        }
    }
    for (; i < count; i += 2) {
        out.push_back(bigEndian ? char16_t(bytes[i] << 8 | bytes[i + 1])
                                : char16_t(bytes[i + 1] << 8 | bytes[i]));
    }
    return true;
}

// The UTF-32 counterpart of decode_utf16, with the same treatment of the mark but stricter on
// content. On failure out keeps the characters appended before the bad one.
bool decode_utf32(const uint8_t* bytes, size_t count, bool bigEndian, bool external,
                  std::u16string& out)
{
    if (count % 4 != 0) {
        return false;
    }
    size_t i = 0;
    if (external && count >= 4) {
        if (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0xFE && bytes[3] == 0xFF) {
            bigEndian = true;
            i = 4;
        } else if (bytes[0] == 0xFF && bytes[1] == 0xFE && bytes[2] == 0 && bytes[3] == 0) {
            bigEndian = false;
            i = 4;
        }
    }
    for (; i < count; i += 4) {
        // Each byte is widened to char32_t before the shift, since shifting a promoted int by 24
        // could run into its sign bit.
        char32_t c = bigEndian
            ? char32_t(bytes[i]) << 24 | char32_t(bytes[i + 1]) << 16 | char32_t(bytes[i + 2]) << 8 |
                  bytes[i + 3]
            : char32_t(bytes[i + 3]) << 24 | char32_t(bytes[i + 2]) << 16 |
                  char32_t(bytes[i + 1]) << 8 | bytes[i];
        // Surrogate values are not characters in UTF-32, and anything above 0x10FFFF would break
        // the precondition of push_code_point.
        if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
            return false;
        }
        push_code_point(out, c);
    }
    return true;
}

void put16(std::string& out, char16_t c, bool bigEndian)
{
    if (bigEndian) {
        out.push_back(char(c >> 8));
        out.push_back(char(c & 0xFF));
    } else {
        out.push_back(char(c & 0xFF));
        out.push_back(char(c >> 8));
    }
}

}  // namespace

// Strict decoder that appends to out without clearing it first. Overlong forms, surrogates, values
// above 0x10FFFF, stray continuation bytes and cut-off sequences return false, leaving the
// characters before them in out. For E2 82 AC the lead byte gives 2, the next byte makes it 0x82
// and the last makes it 0x20AC, the euro sign.
bool DecodeUTF8(const uint8_t* bytes, size_t count, std::u16string& out)
{
    size_t i = 0;
    while (i < count) {
        uint8_t b = bytes[i];
        if (b < 0x80) {
            out.push_back(char16_t(b));
            ++i;
            continue;
        }
        int extra;
        char32_t c;
        if ((b & 0xE0) == 0xC0) {
            extra = 1;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            c = b & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so that index must be inside the input
        // before the loop below reads it.
        if (i + size_t(extra) >= count) {
            return false;
        }
        for (int k = 1; k <= extra; ++k) {
            uint8_t cont = bytes[i + size_t(k)];
            if ((cont & 0xC0) != 0x80) {
                return false;
            }
            c = c << 6 | (cont & 0x3F);
        }
        // Smallest value that needs each number of continuation bytes. C0 80 decodes to 0, which
        // is below 0x80, and is refused as overlong. Entry 0 is filler, because extra is at least
        // 1 here.
        static constexpr char32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
        if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
            return false;
        }
        push_code_point(out, c);
        i += size_t(extra) + 1;
    }
    return true;
}

// Cannot fail: a valid pair becomes one four-byte sequence and a lone surrogate becomes U+FFFD.
// D83D DE00 gives 0x10000 + 0xF400 + 0x200, that is U+1F600.
std::string EncodeUTF8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Skips the low surrogate just used, which would otherwise be taken for a lone one.
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;   // a lone surrogate has no UTF-8 form
        }
        AppendUTF8(out, c);
    }
    return out;
}

// Picks the length from the size of c without checking that c is a valid character, so callers
// must screen surrogates and values above 0x10FFFF. U+20AC takes the three-byte branch and gives
// E2 82 AC.
void AppendUTF8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// Tells whether a conversion can really be carried out, not just whether the encoding is listed:
// encodings that depend on iconv are probed. For single-byte ones the probe builds and caches the
// table that later conversions use.
bool IsKnownEncoding(CFStringEncoding encoding)
{
    const EncodingInfo* info = find_info(encoding);
    if (info == nullptr) {
        return false;
    }
    if (info->iconvName == nullptr) {
        return true;
    }
    if (info->singleByte) {
        return byte_table(encoding) != nullptr;
    }
    iconv_t cd = iconv_open("UTF-16LE", info->iconvName);
    if (cd == iconv_t(-1)) {
        return false;
    }
    iconv_close(cd);
    return true;
}

const char* EncodingDisplayName(CFStringEncoding encoding)
{
    const EncodingInfo* info = find_info(encoding);
    return info != nullptr ? info->displayName : nullptr;
}

const char* EncodingIANAName(CFStringEncoding encoding)
{
    const EncodingInfo* info = find_info(encoding);
    return info != nullptr ? info->ianaName : nullptr;
}

// Matches without regard to case, first against the table's own names and then against a few
// aliases. A name found in neither gives kCFStringEncodingInvalidId.
CFStringEncoding EncodingFromIANAName(const std::string& name)
{
    for (const EncodingInfo& info : kEncodings) {
        if (strcasecmp(info.ianaName, name.c_str()) == 0) {
            return info.encoding;
        }
    }
    static const std::pair<const char*, CFStringEncoding> kAliases[] = {
        {"utf8", kCFStringEncodingUTF8},         {"latin1", kCFStringEncodingISOLatin1},
        {"iso_8859-1", kCFStringEncodingISOLatin1}, {"ascii", kCFStringEncodingASCII},
        {"x-mac-roman", kCFStringEncodingMacRoman}, {"mac", kCFStringEncodingMacRoman},
        {"sjis", kCFStringEncodingShiftJIS},     {"cp1252", kCFStringEncodingWindowsLatin1},
    };
    for (const auto& alias : kAliases) {
        if (strcasecmp(alias.first, name.c_str()) == 0) {
            return alias.second;
        }
    }
    return kCFStringEncodingInvalidId;
}

// Replaces out with the decoded text. A false return may leave the part decoded before the error
// in out, so callers must not use it then. The external flag matters only for the UTF-16 and
// UTF-32 cases that do not name a byte order.
bool Decode(const uint8_t* bytes, size_t count, CFStringEncoding encoding, bool external,
            std::u16string& out)
{
    out.clear();
    switch (encoding) {
    case kCFStringEncodingUTF8:
        if (count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
            bytes += 3;   // a byte-order mark is no part of the text
            count -= 3;
        }
        return DecodeUTF8(bytes, count, out);
    case kCFStringEncodingUTF16:
        // Host order (little-endian here) unless a byte-order mark says otherwise; an external
        // representation without a mark is big-endian.
        return decode_utf16(bytes, count, external && !(count >= 2 && bytes[0] == 0xFF),
                            true, out);
    // With the order named by the encoding, no mark is looked for, and a leading one stays in the
    // text as U+FEFF.
    case kCFStringEncodingUTF16BE: return decode_utf16(bytes, count, true, false, out);
    case kCFStringEncodingUTF16LE: return decode_utf16(bytes, count, false, false, out);
    case kCFStringEncodingUTF32:
        return decode_utf32(bytes, count, external && !(count >= 4 && bytes[0] == 0xFF), true,
                            out);
    case kCFStringEncodingUTF32BE: return decode_utf32(bytes, count, true, false, out);
    case kCFStringEncodingUTF32LE: return decode_utf32(bytes, count, false, false, out);
    default: break;
    }
    const EncodingInfo* info = find_info(encoding);
    if (info == nullptr) {
        return false;
    }
    if (info->singleByte) {
        const ByteTable* table = byte_table(encoding);
        if (table == nullptr) {
            return false;
        }
        out.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            char32_t c = table->toChar[bytes[i]];
            // A single undefined byte fails the whole call; no substitute character is put in.
            if (c == kNoChar) {
                return false;
            }
            push_code_point(out, c);
        }
        return true;
    }
    std::string converted;
    // Naming the byte order in the target keeps iconv from writing a byte-order mark, so the
    // result can be read below as plain little-endian units.
    if (!iconv_convert("UTF-16LE", info->iconvName, reinterpret_cast<const char*>(bytes), count,
                       converted)) {
        return false;
    }
    return decode_utf16(reinterpret_cast<const uint8_t*>(converted.data()), converted.size(),
                        false, false, out);
}

// The caller passes one unit, or two that form a valid pair; count must not be 0, and a pair is
// combined without being checked. Neither UTF-16 nor UTF-32 output gets a byte-order mark, so
// results can be joined character by character.
bool EncodeChar(const char16_t* chars, size_t count, CFStringEncoding encoding, std::string& out)
{
    out.clear();
    char32_t c = chars[0];
    if (count == 2) {
        c = 0x10000 + ((char32_t(chars[0]) - 0xD800) << 10) + (chars[1] - 0xDC00);
    }
    switch (encoding) {
    case kCFStringEncodingUTF8:
        // A lone surrogate has no UTF-8 form. It is reported as not representable here, where
        // EncodeUTF8 puts in U+FFFD.
        if (count == 1 && c >= 0xD800 && c < 0xE000) {
            return false;
        }
        AppendUTF8(out, c);
        return true;
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16LE:
    case kCFStringEncodingUTF16BE:
        for (size_t i = 0; i < count; ++i) {
            put16(out, chars[i], encoding == kCFStringEncodingUTF16BE);
        }
        return true;
    case kCFStringEncodingUTF32:
    case kCFStringEncodingUTF32LE:
    case kCFStringEncodingUTF32BE: {
        uint8_t b[4] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)};
        // The bytes are laid out lowest first, so swapping the outer and inner pairs gives
        // big-endian order: 00 F6 01 00 becomes 00 01 F6 00.
        if (encoding == kCFStringEncodingUTF32BE) {
            std::swap(b[0], b[3]);
            std::swap(b[1], b[2]);
        }
        out.assign(reinterpret_cast<char*>(b), 4);
        return true;
    }
    case kCFStringEncodingNonLossyASCII:
        if (c < 0x80 && c != '\\') {
            out.push_back(char(c));
        } else {
            char text[16];
            for (size_t i = 0; i < count; ++i) {
                std::snprintf(text, sizeof text, "\\u%04x", unsigned(chars[i]));
                out += text;
            }
        }
        return true;
    default: break;
    }
    const EncodingInfo* info = find_info(encoding);
    if (info == nullptr) {
        return false;
    }
    if (info->singleByte) {
        const ByteTable* table = byte_table(encoding);
        if (table == nullptr) {
            return false;
        }
        auto found = table->fromChar.find(c);
        if (found == table->fromChar.end()) {
            return false;
        }
        out.push_back(char(found->second));
        return true;
    }
    std::string in;
    for (size_t i = 0; i < count; ++i) {
        put16(in, chars[i], false);
    }
    // Empty output counts as not representable, so a true result on this path comes with at least
    // one byte.
    return iconv_convert(info->iconvName, "UTF-16LE", in.data(), in.size(), out) && !out.empty();
}

// The length test comes before text[i + 1] is read, so a high surrogate at the very end gives
// false. The index i must not exceed text.size().
bool IsSurrogatePair(const std::u16string& text, size_t i)
{
    return text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size() &&
           text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000;
}

}  // namespace kvcf
