// Strings: creation from bytes in an encoding, conversion back, comparison, search and editing.
// Text is kept as UTF-16 units; comparisons are by unit value (no locale), case folding covers
// ASCII, Latin-1 and Latin Extended-A.
#include "CFEncoding.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kvcf {
namespace {

// Does no null check itself, so callers test str first, as Chars and CFStringGetCStringPtr do.
__CFString* string_object(CFStringRef str)
{
    return Obj<__CFString>(str);
}

// Whether a mutation may go ahead; constant and immutable strings are shared and never change.
__CFString* mutable_object(CFMutableStringRef str)
{
    // Null is passed back quietly, while an immutable string is also reported on stderr. Either
    // way the caller gets null and must leave the text alone.
    if (str == nullptr) {
        return nullptr;
    }
    __CFString* object = Obj<__CFString>(str);
    if (!object->mMutable) {
        std::fprintf(stderr, "CFString: attempt to change an immutable string\n");
        return nullptr;
    }
    // The cached hash and C string are dropped before the caller edits mChars. Every editing
    // function has to come through here, or Hash would go on returning the value for the old text.
    // The caches go even if the caller then rejects its range and changes nothing.
    object->mCStringValid = false;
    object->mHashValid = false;
    return object;
}

// Maps one unit to one unit, so folding never changes the length of a text. Both caseless
// comparison and CFStringLowercase use it, which keeps the two in agreement.
char16_t fold_case(char16_t c)
{
    if (c < 0x80) {
        return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
    }
    // 0xD7 is the multiplication sign, which sits among the capitals but has no small form. Sharp
    // s at 0xDF lies just outside the range and stays as it is.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
        return char16_t(c + 32);
    }
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A pairs capitals and small letters on even/odd units, with a shift in
        // 0x139-0x148 and 0x179-0x17E where the capital is odd.
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
            // For example 0x139 is odd and becomes 0x13A, while 0x13A is already small and is
            // returned unchanged.
            return (c & 1) ? char16_t(c + 1) : c;
        }
        // These units have no partner next to them, so the even/odd rule must not reach them.
        // Without this test the even 0x130, dotted capital I, would turn into 0x131, the dotless
        // small i.
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) {
            return c;
        }
        return (c & 1) ? c : char16_t(c + 1);
    }
    // 0x3A2 is an unassigned gap in the row of Greek capitals. Elsewhere the distance is fixed, so
    // 0x391 becomes 0x3B1.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) {
        return char16_t(c + 32);   // Greek capitals
    }
    if (c >= 0x410 && c <= 0x42F) {
        return char16_t(c + 32);   // Cyrillic capitals
    }
    return c;
}

// Covers ASCII and Latin-1 only, a smaller set than fold_case, so Greek, Cyrillic and Latin
// Extended-A letters pass through unchanged.
char16_t upper_case(char16_t c)
{
    if (c >= 'a' && c <= 'z') {
        return char16_t(c - 32);
    }
    // 0xF7 is the division sign and is left alone. 0xDF and 0xFF fall outside the range because
    // their capitals are not 32 below them in Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
        return char16_t(c - 32);
    }
    return c;
}

// The exact test comes first, so folding is done only for units that differ.
bool units_equal(char16_t a, char16_t b, bool caseless)
{
    return a == b || (caseless && fold_case(a) == fold_case(b));
}

bool is_digit(char16_t c)
{
    return c >= '0' && c <= '9';
}

// Returns -1, 0 or 1. Two indexes are kept because numeric runs of equal value may differ in
// length, after which the positions in a and b no longer match.
int compare_units(const char16_t* a, size_t na, const char16_t* b, size_t nb,
                  CFStringCompareFlags options)
{
    const bool caseless = (options & kCFCompareCaseInsensitive) != 0;
    const bool numeric = (options & kCFCompareNumerically) != 0;
    size_t i = 0;
    size_t j = 0;
    while (i < na && j < nb) {
        // With the numeric option "file10" sorts after "file9": the runs are "10" and "9", two
        // digits against one, so the result is 1. Without it, '1' against '9' would put "file10"
        // first.
        if (numeric && is_digit(a[i]) && is_digit(b[j])) {
            // Runs of digits compare by value: skip leading zeros, the longer run is larger,
            // equal lengths compare digit by digit.
            size_t si = i, sj = j;
            while (si < na && a[si] == '0') {
                ++si;
            }
            while (sj < nb && b[sj] == '0') {
                ++sj;
            }
            size_t ei = si, ej = sj;
            while (ei < na && is_digit(a[ei])) {
                ++ei;
            }
            while (ej < nb && is_digit(b[ej])) {
                ++ej;
            }
            // Comparing lengths and then digits avoids turning the run into an integer, so runs of
            // any length work without overflow. A run of zeros only is left with length 0 and is
            // smaller than any other number.
            if (ei - si != ej - sj) {
                return ei - si < ej - sj ? -1 : 1;
            }
            for (size_t k = 0; k < ei - si; ++k) {
                if (a[si + k] != b[sj + k]) {
                    return a[si + k] < b[sj + k] ? -1 : 1;
                }
            }
            // The runs are equal in value, so both sides skip past them. "a007" and "a7" therefore
            // compare as equal under the numeric option.
            i = ei;
            j = ej;
            continue;
        }
        char16_t x = caseless ? fold_case(a[i]) : a[i];
        char16_t y = caseless ? fold_case(b[j]) : b[j];
        // The order is that of UTF-16 units and not of code points, so a surrogate pair sorts
        // before units from 0xE000 up.
        if (x != y) {
            return x < y ? -1 : 1;
        }
        ++i;
        ++j;
    }
    // One text is the beginning of the other, at least under the chosen options, so the one with
    // units left over is the larger.
    if (i < na) {
        return 1;
    }
    if (j < nb) {
        return -1;
    }
    return 0;
}

// Does no bounds check: the caller must make sure that at + find.size() does not pass the end of
// text. find_in does so by limiting its start positions.
bool matches_at(const std::u16string& text, size_t at, const std::u16string& find, bool caseless)
{
    for (size_t k = 0; k < find.size(); ++k) {
        if (!units_equal(text[at + k], find[k], caseless)) {
            return false;
        }
    }
    return true;
}

// Search of find within text[range]; -1 when absent.
CFIndex find_in(const std::u16string& text, CFRange range, const std::u16string& find,
                CFStringCompareFlags options)
{
    // An empty find counts as absent. Rejecting a find longer than the range also keeps the
    // subtraction for last from going below first.
    if (range.location < 0 || range.length < 0 ||
        size_t(range.location + range.length) > text.size() || find.empty() ||
        find.size() > size_t(range.length)) {
        return -1;
    }
    const bool caseless = (options & kCFCompareCaseInsensitive) != 0;
    const bool backwards = (options & kCFCompareBackwards) != 0;
    const bool anchored = (options & kCFCompareAnchored) != 0;
    const size_t first = size_t(range.location);
    // The last position where find still fits in the range. For location 2, length 5 and a find of
    // two units it is 2 + 5 - 2 = 5.
    const size_t last = size_t(range.location + range.length) - find.size();
    // An anchored search tries a single position: the start of the range, or its end when
    // searching backwards.
    if (anchored) {
        size_t at = backwards ? last : first;
        return matches_at(text, at, find, caseless) ? CFIndex(at) : -1;
    }
    if (backwards) {
        // The index is unsigned, so it is tested before being decremented. This visits last down
        // to first and still ends properly when first is 0.
        for (size_t at = last + 1; at-- > first;) {
            if (matches_at(text, at, find, caseless)) {
                return CFIndex(at);
            }
        }
        return -1;
    }
    for (size_t at = first; at <= last; ++at) {
        if (matches_at(text, at, find, caseless)) {
            return CFIndex(at);
        }
    }
    return -1;
}

// The signs are checked before the casts, since a negative value would become a huge unsigned one.
// An empty range at the very end is valid: location 5 with length 0 passes for a text of five
// units.
bool valid_range(const std::u16string& text, CFRange range)
{
    return range.location >= 0 && range.length >= 0 &&
           size_t(range.location) + size_t(range.length) <= text.size();
}

// Besides the ASCII blanks this accepts the no-break space, the line and paragraph separators, the
// ideographic space and 0x2000 to 0x200B, which includes the zero width space.
bool is_whitespace(char16_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
           c == 0xA0 || c == 0x2028 || c == 0x2029 || c == 0x3000 || (c >= 0x2000 && c <= 0x200B);
}

// Lists encodings in which a character below 0x80 is the single byte of the same value. convert
// relies on this to skip the encoder, so adding an encoding where that does not hold would corrupt
// its output.
bool ascii_compatible(CFStringEncoding encoding)
{
    switch (encoding) {
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingUTF8:
    case kCFStringEncodingASCII:
    case kCFStringEncodingISOLatin1:
    case kCFStringEncodingWindowsLatin1:
    case kCFStringEncodingISOLatin2:
    case kCFStringEncodingISOLatin9:
    case kCFStringEncodingWindowsLatin2:
    case kCFStringEncodingWindowsCyrillic:
    case kCFStringEncodingDOSLatinUS: return true;
    default: return false;
    }
}

// Converts characters of text[range]; see CFStringGetBytes.
CFIndex convert(const std::u16string& text, CFRange range, CFStringEncoding encoding,
                UInt8 lossByte, bool external, UInt8* buffer, CFIndex maxBufLen,
                CFIndex* usedBufLen)
{
    // used counts bytes and converted counts UTF-16 units. With a null buffer nothing is written
    // and maxBufLen is ignored, so the same loop serves to measure the output.
    CFIndex used = 0;
    CFIndex converted = 0;
    std::string bytes;
    // Takes the whole byte sequence or none of it, so a character of several bytes is never cut
    // off at the end of the buffer.
    auto emit = [&](const std::string& b) -> bool {
        if (buffer != nullptr) {
            if (used + CFIndex(b.size()) > maxBufLen) {
                return false;
            }
            std::memcpy(buffer + used, b.data(), b.size());
        }
        used += CFIndex(b.size());
        return true;
    };
    // Only the encodings that leave the byte order open get a mark, here the little-endian one. An
    // empty range gets none, so its output has zero bytes.
    if (external && range.length > 0) {
        if (encoding == kCFStringEncodingUTF16) {
            bytes = "\xFF\xFE";
        } else if (encoding == kCFStringEncodingUTF32) {
            // The explicit length is needed because the mark contains zero bytes, at which a plain
            // literal would end.
            bytes = std::string("\xFF\xFE\0\0", 4);
        }
        // When even the mark does not fit, no character is attempted and both counts are reported
        // as 0.
        if (!bytes.empty() && !emit(bytes)) {
            bytes.clear();
            if (usedBufLen != nullptr) {
                *usedBufLen = 0;
            }
            return 0;
        }
    }
    size_t i = size_t(range.location);
    const size_t end = size_t(range.location + range.length);
    const bool asciiSuperset = ascii_compatible(encoding);
    while (i < end) {
        if (asciiSuperset && text[i] < 0x80) {
            // The common case of plain ASCII text, one byte a character, without a table.
            if (buffer != nullptr) {
                if (used + 1 > maxBufLen) {
                    break;
                }
                buffer[used] = UInt8(text[i]);
            }
            ++used;
            ++i;
            ++converted;
            continue;
        }
        // A pair is taken as one character only if its second half lies inside the range. A half
        // cut off by the end of the range goes to the encoder as a single unit.
        size_t units = (i + 1 < end && IsSurrogatePair(text, i)) ? 2 : 1;
        if (!EncodeChar(&text[i], units, encoding, bytes)) {
            // A zero lossByte means that no substitute is allowed. Conversion stops here and the
            // returned count tells the caller how far it got.
            if (lossByte == 0) {
                break;
            }
            // One loss byte stands for the whole character, so a surrogate pair yields one byte
            // and not two.
            bytes.assign(1, char(lossByte));
        }
        if (!emit(bytes)) {
            break;
        }
        i += units;
        // A pair adds 2, so the result can be compared with range.length, as convert_all does, or
        // added to range.location to carry on.
        converted += CFIndex(units);
    }
    if (usedBufLen != nullptr) {
        *usedBufLen = used;
    }
    return converted;
}

// The whole text in the encoding; false when a character does not convert.
bool convert_all(const std::u16string& text, CFStringEncoding encoding, UInt8 lossByte,
                 bool external, std::string& out)
{
    // Works in two passes: the first has no buffer and only measures, the second fills a string of
    // exactly that size.
    CFIndex used = 0;
    const CFRange all = CFRangeMake(0, CFIndex(text.size()));
    // A shorter count means that some character had no form in the encoding. out is left untouched
    // then, and an empty text succeeds with no bytes.
    if (convert(text, all, encoding, lossByte, external, nullptr, 0, &used) != all.length) {
        return false;
    }
    out.resize(size_t(used));
    convert(text, all, encoding, lossByte, external, reinterpret_cast<UInt8*>(out.data()), used,
            &used);
    return true;
}

// A C string in the encoding as UTF-16. %s and the literals also take UTF-8 here.
bool decode_c_string(const char* cStr, CFStringEncoding encoding, std::u16string& out)
{
    // The text ends at the first zero byte, and cStr must not be null. Callers check for null
    // themselves.
    return Decode(reinterpret_cast<const uint8_t*>(cStr), std::strlen(cStr), encoding, false, out);
}

}  // namespace

// Null reads as an empty text, which spares most callers a check of their own. The result refers
// to the string's own storage, so it must not be used after the string is released, and an edit
// shows through it.
const std::u16string& Chars(CFStringRef str)
{
    static const std::u16string kEmpty;
    return str == nullptr ? kEmpty : string_object(str)->mChars;
}

// The caller owns the new object and has to release it.
CFStringRef NewString(std::u16string text)
{
    return new __CFString(std::move(text), false);
}

CFMutableStringRef NewMutableString(std::u16string text)
{
    return new __CFString(std::move(text), true);
}

std::string UTF8(CFStringRef str)
{
    return str == nullptr ? std::string() : EncodeUTF8(Chars(str));
}

// Always gives a string. Bytes that are not valid UTF-8 are read as Latin-1, where each byte is
// one character: a lone 0xE9 becomes the unit 0x00E9.
CFStringRef NewStringFromUTF8(const std::string& text)
{
    std::u16string chars;
    if (!DecodeUTF8(reinterpret_cast<const uint8_t*>(text.data()), text.size(), chars)) {
        Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
               kCFStringEncodingISOLatin1, false, chars);
    }
    return NewString(std::move(chars));
}

}  // namespace kvcf

using namespace kvcf;

// The cast relies on the caller having made sure that other is a string. Mutability and cached
// values play no part, so a mutable and an immutable string with the same units are equal.
bool __CFString::Equal(const KVCFObject& other) const
{
    return mChars == static_cast<const __CFString&>(other).mChars;
}

// Depends on the units alone, so strings that are Equal also hash alike. The value is computed at
// the first call and kept until mutable_object clears mHashValid.
CFHashCode __CFString::Hash() const
{
    if (!mHashValid) {
        uint64_t h = 1469598103934665603ULL;   // FNV-1a over the units
        for (char16_t c : mChars) {
            h = (h ^ c) * 1099511628211ULL;
        }
        mHash = CFHashCode(h);
        mHashValid = true;
    }
    return mHash;
}

CFStringRef __CFString::CopyDescription() const
{
    return NewString(mChars);
}

extern "C" {

// Strings are shared by content: equal bytes at different addresses give the same object, so a
// caller may compare the results by pointer.
CFStringRef KVCFStringMakeConstant(const char* cStr)
{
    static std::mutex lock;
    static std::unordered_map<std::string, __CFString*>* table =
        new std::unordered_map<std::string, __CFString*>();   // never freed, like the strings
    // Held from the lookup to the insertion, or two threads asking for the same new text could
    // each create an object.
    std::lock_guard<std::mutex> guard(lock);
    auto found = table->find(cStr);
    if (found != table->end()) {
        return found->second;
    }
    std::u16string chars;
    // Literals that are not valid UTF-8 are read as MacRoman instead.
    if (!DecodeUTF8(reinterpret_cast<const uint8_t*>(cStr), std::strlen(cStr), chars)) {
        decode_c_string(cStr, kCFStringEncodingMacRoman, chars);
    }
    auto* object = new __CFString(std::move(chars), false);
    // The table gives out this one object for the rest of the run, so it has to outlive its
    // callers' releases.
    object->mImmortal = true;
    // The key is a copy of the bytes, so cStr itself need not stay valid after the call.
    table->emplace(cStr, object);
    return object;
}

CFTypeID CFStringGetTypeID(void)
{
    return kTypeString;
}

// The allocator is ignored. The result is null both for a null cStr and for bytes that do not
// decode.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding)
{
    if (cStr == nullptr) {
        return nullptr;
    }
    std::u16string chars;
    if (!decode_c_string(cStr, encoding, chars)) {
        return nullptr;
    }
    return NewString(std::move(chars));
}

// Despite the name the text is copied, and the caller's block is then freed here. Unless
// kCFAllocatorNull is passed the block must come from malloc, and the caller must not touch it
// afterwards.
CFStringRef CFStringCreateWithCStringNoCopy(CFAllocatorRef alloc, const char* cStr,
                                            CFStringEncoding encoding,
                                            CFAllocatorRef contentsDeallocator)
{
    CFStringRef result = CFStringCreateWithCString(alloc, cStr, encoding);
    if (cStr != nullptr && contentsDeallocator != kCFAllocatorNull) {
        std::free(const_cast<char*>(cStr));   // adopted: the copy makes the block unneeded
    }
    return result;
}

// The first byte holds the length and the text follows it, so 3, 'a', 'b', 'c' gives "abc". The
// text may contain zero bytes.
CFStringRef CFStringCreateWithPascalString(CFAllocatorRef, ConstStr255Param pStr,
                                           CFStringEncoding encoding)
{
    if (pStr == nullptr) {
        return nullptr;
    }
    std::u16string chars;
    if (!Decode(pStr + 1, pStr[0], encoding, false, chars)) {
        return nullptr;
    }
    return NewString(std::move(chars));
}

// A null pointer is accepted only with a count of 0, which gives an empty string.
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars)
{
    if (numChars < 0 || (chars == nullptr && numChars > 0)) {
        return nullptr;
    }
    return NewString(std::u16string(reinterpret_cast<const char16_t*>(chars), size_t(numChars)));
}

// The same ownership rule as in CFStringCreateWithCStringNoCopy: the units are copied, then the
// block is freed unless kCFAllocatorNull was passed.
CFStringRef CFStringCreateWithCharactersNoCopy(CFAllocatorRef alloc, const UniChar* chars,
                                               CFIndex numChars, CFAllocatorRef contentsDeallocator)
{
    CFStringRef result = CFStringCreateWithCharacters(alloc, chars, numChars);
    if (chars != nullptr && contentsDeallocator != kCFAllocatorNull) {
        std::free(const_cast<UniChar*>(chars));
    }
    return result;
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation)
{
    if (numBytes < 0 || (bytes == nullptr && numBytes > 0)) {
        return nullptr;
    }
    std::u16string chars;
    if (!Decode(bytes, size_t(numBytes), encoding, isExternalRepresentation, chars)) {
        return nullptr;
    }
    return NewString(std::move(chars));
}

// The bytes are decoded into new storage before they are freed, so the order of these two steps
// matters.
CFStringRef CFStringCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes,
                                          CFIndex numBytes, CFStringEncoding encoding,
                                          Boolean isExternalRepresentation,
                                          CFAllocatorRef contentsDeallocator)
{
    CFStringRef result =
        CFStringCreateWithBytes(alloc, bytes, numBytes, encoding, isExternalRepresentation);
    if (bytes != nullptr && contentsDeallocator != kCFAllocatorNull) {
        std::free(const_cast<UInt8*>(bytes));
    }
    return result;
}

// Reads what CFStringCreateExternalRepresentation writes: both pass the external flag, which on
// the writing side adds the byte order mark.
CFStringRef CFStringCreateFromExternalRepresentation(CFAllocatorRef alloc, CFDataRef data,
                                                     CFStringEncoding encoding)
{
    if (data == nullptr) {
        return nullptr;
    }
    return CFStringCreateWithBytes(alloc, CFDataGetBytePtr(data), CFDataGetLength(data), encoding,
                                   true);
}

// A range that does not fit gives null and is not clipped. Positions are units, so a range may
// split a surrogate pair.
CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef str, CFRange range)
{
    if (str == nullptr || !valid_range(Chars(str), range)) {
        return nullptr;
    }
    return NewString(Chars(str).substr(size_t(range.location), size_t(range.length)));
}

// The caller has to release the result in both cases, whether it is the same object retained or a
// new one.
CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef str)
{
    if (str == nullptr) {
        return nullptr;
    }
    if (!string_object(str)->mMutable) {
        return static_cast<CFStringRef>(CFRetain(str));   // immutable: the copy is the string
    }
    // A mutable string needs a real copy, so that later edits do not show in the result.
    return NewString(Chars(str));
}

// A null separator adds nothing, and an empty array gives an empty string. The elements must be
// strings, since their type is not checked.
CFStringRef CFStringCreateByCombiningStrings(CFAllocatorRef, CFArrayRef strings,
                                             CFStringRef separator)
{
    if (strings == nullptr) {
        return nullptr;
    }
    std::u16string out;
    const CFIndex count = CFArrayGetCount(strings);
    for (CFIndex i = 0; i < count; ++i) {
        if (i > 0) {
            out += Chars(separator);
        }
        out += Chars(static_cast<CFStringRef>(CFArrayGetValueAtIndex(strings, i)));
    }
    return NewString(std::move(out));
}

// Neighbouring separators give empty pieces: "a,,b" split at "," has hits at 1 and 2 and yields
// "a", "" and "b". A separator at the end adds a last empty piece.
CFArrayRef CFStringCreateArrayBySeparatingStrings(CFAllocatorRef, CFStringRef str,
                                                  CFStringRef separator)
{
    if (str == nullptr || separator == nullptr) {
        return nullptr;
    }
    const std::u16string& text = Chars(str);
    const std::u16string& sep = Chars(separator);
    CFMutableArrayRef result = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    size_t start = 0;
    while (true) {
        // An empty separator would be found at start each time and the loop would not end.
        // Treating it as absent returns the whole text as one piece.
        size_t at = sep.empty() ? std::u16string::npos : text.find(sep, start);
        CFStringRef piece = NewString(text.substr(start, at == std::u16string::npos
                                                              ? std::u16string::npos
                                                              : at - start));
        CFArrayAppendValue(result, piece);
        // The array retained the piece through its type callbacks, so the reference from NewString
        // is given up here.
        CFRelease(piece);
        if (at == std::u16string::npos) {
            break;
        }
        start = at + sep.size();
    }
    return result;
}

// With a zero lossByte one character that does not convert makes the result null, and no partial
// data is returned.
CFDataRef CFStringCreateExternalRepresentation(CFAllocatorRef, CFStringRef str,
                                               CFStringEncoding encoding, UInt8 lossByte)
{
    if (str == nullptr) {
        return nullptr;
    }
    std::string bytes;
    if (!convert_all(Chars(str), encoding, lossByte, true, bytes)) {
        return nullptr;
    }
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
}

// The capacity argument is ignored and the text can grow without a fixed limit.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex)
{
    return NewMutableString(std::u16string());
}

// A null str gives an empty mutable string and not null, because Chars reads null as empty.
CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef str)
{
    return NewMutableString(Chars(str));
}

// Counts UTF-16 units, so a character outside the basic plane counts as 2. Null has length 0.
CFIndex CFStringGetLength(CFStringRef str)
{
    return CFIndex(Chars(str).size());
}

// An index outside the text gives 0. A stored zero unit looks the same, so the length is needed to
// tell them apart.
UniChar CFStringGetCharacterAtIndex(CFStringRef str, CFIndex idx)
{
    const std::u16string& text = Chars(str);
    if (idx < 0 || size_t(idx) >= text.size()) {
        return 0;
    }
    return text[size_t(idx)];
}

// The buffer must have room for range.length units. No terminator is added, and an invalid range
// leaves the buffer as it was.
void CFStringGetCharacters(CFStringRef str, CFRange range, UniChar* buffer)
{
    const std::u16string& text = Chars(str);
    if (buffer == nullptr || !valid_range(text, range)) {
        return;
    }
    std::memcpy(buffer, text.data() + range.location, size_t(range.length) * sizeof(UniChar));
}

// A mutable string gives null because an edit could move its storage. Callers must be ready for
// that and fall back to CFStringGetCharacters. The pointer lasts as long as the string.
const UniChar* CFStringGetCharactersPtr(CFStringRef str)
{
    if (str == nullptr || string_object(str)->mMutable) {
        return nullptr;
    }
    return reinterpret_cast<const UniChar*>(Chars(str).c_str());
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding)
{
    if (str == nullptr || buffer == nullptr || bufferSize <= 0) {
        return false;
    }
    std::string bytes;
    // Room for the closing zero is part of the demand, so "abc" needs a buffer of 4. The check
    // comes before the copy, so the buffer is unchanged on failure.
    if (!convert_all(Chars(str), encoding, 0, false, bytes) ||
        CFIndex(bytes.size()) + 1 > bufferSize) {
        return false;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return true;
}

// The pointer belongs to the string and must not be freed. Null is a normal answer, after which
// the caller copies with CFStringGetCString.
const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding)
{
    if (str == nullptr) {
        return nullptr;
    }
    const __CFString* object = string_object(str);
    if (object->mMutable) {
        return nullptr;   // the text may change under the pointer
    }
    // There is one slot for the converted text, and the first encoding that succeeds takes it.
    // Replacing it for another encoding would leave pointers given out earlier dangling.
    if (!object->mCStringValid || object->mCStringEncoding != encoding) {
        std::string bytes;
        // Text with an embedded zero is refused, since a reader of the C string would see only the
        // part before it.
        if (!convert_all(object->mChars, encoding, 0, false, bytes) ||
            bytes.find('\0') != std::string::npos) {
            return nullptr;
        }
        if (object->mCStringValid) {
            return nullptr;   // one conversion stays valid for the string's life
        }
        object->mCString = std::move(bytes);
        object->mCStringEncoding = encoding;
        object->mCStringValid = true;
    }
    return object->mCString.c_str();
}

Boolean CFStringGetPascalString(CFStringRef str, StringPtr buffer, CFIndex bufferSize,
                                CFStringEncoding encoding)
{
    if (str == nullptr || buffer == nullptr || bufferSize <= 0) {
        return false;
    }
    std::string bytes;
    // The length is stored in one byte, which limits the text to 255 bytes. The buffer needs one
    // byte more than the text, for the length and not for a closing zero.
    if (!convert_all(Chars(str), encoding, 0, false, bytes) || bytes.size() > 255 ||
        CFIndex(bytes.size()) + 1 > bufferSize) {
        return false;
    }
    buffer[0] = UInt8(bytes.size());
    std::memcpy(buffer + 1, bytes.data(), bytes.size());
    return true;
}

// Always null, so callers have to copy with CFStringGetPascalString.
ConstStringPtr CFStringGetPascalStringPtr(CFStringRef, CFStringEncoding)
{
    return nullptr;
}

// Returns the number of units converted, which is less than range.length when the buffer fills up
// or a character has no form and lossByte is 0. A caller can go on from range.location plus that
// count. A null buffer only measures.
CFIndex CFStringGetBytes(CFStringRef str, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8* buffer,
                         CFIndex maxBufLen, CFIndex* usedBufLen)
{
    const std::u16string& text = Chars(str);
    if (str == nullptr || !valid_range(text, range)) {
        if (usedBufLen != nullptr) {
            *usedBufLen = 0;
        }
        return 0;
    }
    return convert(text, range, encoding, lossByte, isExternalRepresentation, buffer, maxBufLen,
                   usedBufLen);
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding)
{
    switch (encoding) {
    // One unit needs at most 3 bytes in UTF-8. A surrogate pair takes 4 bytes but is two units, so
    // it stays below its share of 6.
    case kCFStringEncodingUTF8: return length * 3;
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE: return length * 2;
    case kCFStringEncodingUTF32:
    case kCFStringEncodingUTF32BE:
    case kCFStringEncodingUTF32LE: return length * 4;
    case kCFStringEncodingNonLossyASCII: return length * 6;
    default: break;
    }
    // An encoding without a registered name is treated as unknown.
    const char* iana = EncodingIANAName(encoding);
    if (iana == nullptr) {
        return kCFNotFound;
    }
    // The four encodings named here use one byte a character. The rest get a generous bound of 4
    // bytes a unit.
    return (encoding == kCFStringEncodingMacRoman || encoding == kCFStringEncodingASCII ||
            encoding == kCFStringEncodingISOLatin1 || encoding == kCFStringEncodingWindowsLatin1)
               ? length
               : length * 4;
}

// The extra byte is for the closing zero: a text of 5 units asks for 16 bytes, enough for
// CFStringGetFileSystemRepresentation.
CFIndex CFStringGetMaximumSizeOfFileSystemRepresentation(CFStringRef str)
{
    return CFStringGetLength(str) * 3 + 1;
}

Boolean CFStringGetFileSystemRepresentation(CFStringRef str, char* buffer, CFIndex maxBufLen)
{
    return CFStringGetCString(str, buffer, maxBufLen, kCFStringEncodingUTF8);
}

// Reads leading blanks, one sign and then digits, and stops at the first other character. Text
// without digits at that point gives 0.
SInt32 CFStringGetIntValue(CFStringRef str)
{
    const std::u16string& text = Chars(str);
    size_t i = 0;
    while (i < text.size() && is_whitespace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping after each digit keeps the next step at 2147483648 * 10 + 9 or less, far inside
        // 64 bits. The cap is one above INT_MAX so that "-2147483648" still comes out exactly.
        if (value > int64_t(INT_MAX) + 1) {
            value = int64_t(INT_MAX) + 1;   // saturate: the result is clamped below
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return SInt32(value);
}

// Only the part before the first non-ASCII unit is passed to strtod, which ignores whatever
// follows the number. Text that does not start with a number gives 0.
double CFStringGetDoubleValue(CFStringRef str)
{
    const std::u16string& text = Chars(str);
    std::string ascii;
    for (char16_t c : text) {
        if (c >= 0x80) {
            break;
        }
        ascii.push_back(char(c));
    }
    // strtod reads the C locale's decimal point; the process never changes LC_NUMERIC.
    return std::strtod(ascii.c_str(), nullptr);
}

CFStringEncoding CFStringGetSystemEncoding(void)
{
    return kCFStringEncodingMacRoman;
}

// Plain ASCII text, and also an empty or null string, answers MacRoman, where those characters
// keep their values in one byte.
CFStringEncoding CFStringGetFastestEncoding(CFStringRef str)
{
    for (char16_t c : Chars(str)) {
        if (c >= 0x80) {
            return kCFStringEncodingUnicode;
        }
    }
    return kCFStringEncodingMacRoman;
}

// Tries the narrow encodings in order with a zero lossByte, so one counts only if each character
// converts exactly. An empty string gives ASCII.
CFStringEncoding CFStringGetSmallestEncoding(CFStringRef str)
{
    std::string bytes;
    for (CFStringEncoding encoding : {kCFStringEncodingASCII, kCFStringEncodingMacRoman}) {
        if (convert_all(Chars(str), encoding, 0, false, bytes)) {
            return encoding;
        }
    }
    return kCFStringEncodingUnicode;
}

Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding)
{
    return IsKnownEncoding(encoding);
}

// The name comes from the table of constant strings, so the caller does not own it and need not
// release it.
CFStringRef CFStringGetNameOfEncoding(CFStringEncoding encoding)
{
    const char* name = EncodingDisplayName(encoding);
    return name != nullptr ? KVCFStringMakeConstant(name) : nullptr;
}

CFStringEncoding CFStringConvertIANACharSetNameToEncoding(CFStringRef name)
{
    return name == nullptr ? kCFStringEncodingInvalidId : EncodingFromIANAName(UTF8(name));
}

CFStringRef CFStringConvertEncodingToIANACharSetName(CFStringEncoding encoding)
{
    const char* name = EncodingIANAName(encoding);
    return name != nullptr ? KVCFStringMakeConstant(name) : nullptr;
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options)
{
    return CFStringCompareWithOptions(a, b, CFRangeMake(0, CFStringGetLength(a)), options);
}

// The range applies to a only, and b is always compared in full. Comparing part of a with a longer
// b can therefore give less than even where the units agree.
CFComparisonResult CFStringCompareWithOptions(CFStringRef a, CFStringRef b,
                                              CFRange rangeToCompare,
                                              CFStringCompareFlags options)
{
    const std::u16string& x = Chars(a);
    const std::u16string& y = Chars(b);
    // A range that does not fit is replaced by the whole of a, so there is no error result.
    if (!valid_range(x, rangeToCompare)) {
        rangeToCompare = CFRangeMake(0, CFIndex(x.size()));
    }
    return CFComparisonResult(compare_units(x.data() + rangeToCompare.location,
                                            size_t(rangeToCompare.length), y.data(), y.size(),
                                            options));
}

// The result is preset to not found with length 0, and the search covers the whole string.
CFRange CFStringFind(CFStringRef str, CFStringRef find, CFStringCompareFlags options)
{
    CFRange result = CFRangeMake(kCFNotFound, 0);
    CFStringFindWithOptions(str, find, CFRangeMake(0, CFStringGetLength(str)), options, &result);
    return result;
}

// The location reported counts from the start of str and not from the start of the range. result
// may be null when only the yes or no answer matters.
Boolean CFStringFindWithOptions(CFStringRef str, CFStringRef find, CFRange range,
                                CFStringCompareFlags options, CFRange* result)
{
    CFIndex at = find_in(Chars(str), range, Chars(find), options);
    if (result != nullptr) {
        *result = at < 0 ? CFRangeMake(kCFNotFound, 0) : CFRangeMake(at, CFStringGetLength(find));
    }
    return at >= 0;
}

// An empty or null prefix gives false. The comparison is exact and ignores no case.
Boolean CFStringHasPrefix(CFStringRef str, CFStringRef prefix)
{
    const std::u16string& text = Chars(str);
    const std::u16string& p = Chars(prefix);
    return !p.empty() && text.size() >= p.size() && text.compare(0, p.size(), p) == 0;
}

Boolean CFStringHasSuffix(CFStringRef str, CFStringRef suffix)
{
    const std::u16string& text = Chars(str);
    const std::u16string& s = Chars(suffix);
    // The size test must come before the subtraction, which would wrap around for a suffix longer
    // than the text.
    return !s.empty() && text.size() >= s.size() &&
           text.compare(text.size() - s.size(), s.size(), s) == 0;
}

void CFStringAppend(CFMutableStringRef str, CFStringRef appended)
{
    if (__CFString* object = mutable_object(str)) {
        object->mChars += Chars(appended);   // a copy first when appending the string to itself
    }
}

void CFStringAppendCharacters(CFMutableStringRef str, const UniChar* chars, CFIndex numChars)
{
    __CFString* object = mutable_object(str);
    if (object != nullptr && chars != nullptr && numChars > 0) {
        object->mChars.append(reinterpret_cast<const char16_t*>(chars), size_t(numChars));
    }
}

// Bytes that do not decode leave the text as it was, and the caller is not told.
void CFStringAppendCString(CFMutableStringRef str, const char* cStr, CFStringEncoding encoding)
{
    __CFString* object = mutable_object(str);
    std::u16string chars;
    if (object != nullptr && cStr != nullptr && decode_c_string(cStr, encoding, chars)) {
        object->mChars += chars;
    }
}

void CFStringAppendPascalString(CFMutableStringRef str, ConstStr255Param pStr,
                                CFStringEncoding encoding)
{
    __CFString* object = mutable_object(str);
    std::u16string chars;
    if (object != nullptr && pStr != nullptr && Decode(pStr + 1, pStr[0], encoding, false, chars)) {
        object->mChars += chars;
    }
}

void CFStringAppendFormat(CFMutableStringRef str, CFDictionaryRef formatOptions,
                          CFStringRef format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    CFStringAppendFormatAndArguments(str, formatOptions, format, arguments);
    va_end(arguments);
}

void CFStringAppendFormatAndArguments(CFMutableStringRef str, CFDictionaryRef,
                                      CFStringRef format, va_list arguments)
{
    __CFString* object = mutable_object(str);
    if (object == nullptr || format == nullptr) {
        return;
    }
    // The output is built separately and appended at the end, so a format or argument that is str
    // itself is read with its old text.
    std::u16string out;
    va_list copy;
    // Formatting uses up the copy. The caller's list stays at its position, and ending it remains
    // the caller's task.
    va_copy(copy, arguments);
    AppendFormat(out, Chars(format), copy);
    va_end(copy);
    object->mChars += out;
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions,
                                     CFStringRef format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    CFStringRef result = CFStringCreateWithFormatAndArguments(alloc, formatOptions, format,
                                                              arguments);
    va_end(arguments);
    return result;
}

// A null format gives null, while an empty one gives an empty string.
CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFDictionaryRef,
                                                 CFStringRef format, va_list arguments)
{
    if (format == nullptr) {
        return nullptr;
    }
    std::u16string out;
    va_list copy;
    va_copy(copy, arguments);
    AppendFormat(out, Chars(format), copy);
    va_end(copy);
    return NewString(std::move(out));
}

void CFStringInsert(CFMutableStringRef str, CFIndex idx, CFStringRef inserted)
{
    __CFString* object = mutable_object(str);
    // An index equal to the length is allowed and appends. One beyond it is ignored.
    if (object != nullptr && idx >= 0 && size_t(idx) <= object->mChars.size()) {
        // Copied first because inserted may be the very string being edited.
        std::u16string text = Chars(inserted);
        object->mChars.insert(size_t(idx), text);
    }
}

void CFStringDelete(CFMutableStringRef str, CFRange range)
{
    __CFString* object = mutable_object(str);
    if (object != nullptr && valid_range(object->mChars, range)) {
        object->mChars.erase(size_t(range.location), size_t(range.length));
    }
}

// A range of length 0 makes this an insertion, and an empty or null replacement makes it a
// deletion. A range that does not fit changes nothing.
void CFStringReplace(CFMutableStringRef str, CFRange range, CFStringRef replacement)
{
    __CFString* object = mutable_object(str);
    if (object != nullptr && valid_range(object->mChars, range)) {
        std::u16string text = Chars(replacement);
        object->mChars.replace(size_t(range.location), size_t(range.length), text);
    }
}

void CFStringReplaceAll(CFMutableStringRef str, CFStringRef replacement)
{
    if (__CFString* object = mutable_object(str)) {
        // The copy is finished before the old text is dropped, so replacement may be str itself.
        std::u16string text = Chars(replacement);
        object->mChars = std::move(text);
    }
}

// All hits are collected before the text changes, so inserted text is never searched. Replacing
// "a" by "aa" in "aba" finds 0 and 2, gives "aabaa" and returns 2.
CFIndex CFStringFindAndReplace(CFMutableStringRef str, CFStringRef find, CFStringRef replacement,
                               CFRange rangeToSearch, CFStringCompareFlags options)
{
    __CFString* object = mutable_object(str);
    if (object == nullptr || find == nullptr || !valid_range(object->mChars, rangeToSearch)) {
        return 0;
    }
    // Both are copied because either may be the string being edited, whose text changes during the
    // replacement loop.
    const std::u16string findText = Chars(find);
    const std::u16string replaceText = Chars(replacement);
    std::vector<CFIndex> hits;
    CFRange rest = rangeToSearch;
    const bool backwards = (options & kCFCompareBackwards) != 0;
    // An empty find gets through this test, but find_in then answers -1 and the loop ends with no
    // hits.
    while (rest.length >= CFIndex(findText.size())) {
        CFIndex at = find_in(object->mChars, rest, findText, options);
        if (at < 0) {
            break;
        }
        hits.push_back(at);
        // An anchored search has one place to look, and going on would also match copies that
        // follow the first.
        if ((options & kCFCompareAnchored) != 0) {
            break;
        }
        if (backwards) {
            // The range shrinks to the part before the hit, so matches do not overlap. Searching
            // "aaa" for "aa" backwards gives the hit 1 and leaves one unit, while forwards gives
            // the hit 0.
            rest.length = at - rest.location;
        } else {
            CFIndex end = rest.location + rest.length;
            rest.location = at + CFIndex(findText.size());
            rest.length = end - rest.location;
        }
    }
    // A backward search collects hits from the end. Reversing them puts both directions in rising
    // order, which the replacement loop depends on.
    if (backwards) {
        std::reverse(hits.begin(), hits.end());
    }
    // Replace from the end so earlier positions stay valid.
    for (size_t i = hits.size(); i-- > 0;) {
        object->mChars.replace(size_t(hits[i]), findText.size(), replaceText);
    }
    return CFIndex(hits.size());
}

// Removes whole copies of trimString from both ends, as many as there are: "--a-" trimmed by "-"
// becomes "a". An empty or null trimString changes nothing.
void CFStringTrim(CFMutableStringRef str, CFStringRef trimString)
{
    __CFString* object = mutable_object(str);
    const std::u16string& trim = Chars(trimString);
    if (object == nullptr || trim.empty()) {
        return;
    }
    std::u16string& text = object->mChars;
    size_t start = 0;
    while (text.size() - start >= trim.size() && text.compare(start, trim.size(), trim) == 0) {
        start += trim.size();
    }
    size_t end = text.size();
    // The length is measured from start, so the two ends cannot take the same units. "ababa"
    // trimmed by "aba" loses its first three units, and the remaining "ba" is too short for
    // another match.
    while (end - start >= trim.size() && text.compare(end - trim.size(), trim.size(), trim) == 0) {
        end -= trim.size();
    }
    text = text.substr(start, end - start);
}

void CFStringTrimWhitespace(CFMutableStringRef str)
{
    __CFString* object = mutable_object(str);
    if (object == nullptr) {
        return;
    }
    std::u16string& text = object->mChars;
    size_t start = 0;
    while (start < text.size() && is_whitespace(text[start])) {
        ++start;
    }
    size_t end = text.size();
    // Stopping at start handles text made only of blanks: the first loop has moved start to the
    // end, and the result is empty.
    while (end > start && is_whitespace(text[end - 1])) {
        --end;
    }
    text = text.substr(start, end - start);
}

// Changes unit by unit and keeps the length, so sharp s stays a single unit. The locale argument
// is ignored.
void CFStringUppercase(CFMutableStringRef str, const void*)
{
    if (__CFString* object = mutable_object(str)) {
        for (char16_t& c : object->mChars) {
            c = upper_case(c);
        }
    }
}

// Uses the folding table of the caseless comparison, so it reaches Greek and Cyrillic capitals
// too. The locale argument is ignored here as well.
void CFStringLowercase(CFMutableStringRef str, const void*)
{
    if (__CFString* object = mutable_object(str)) {
        for (char16_t& c : object->mChars) {
            c = fold_case(c);
        }
    }
}

}  // extern "C"
