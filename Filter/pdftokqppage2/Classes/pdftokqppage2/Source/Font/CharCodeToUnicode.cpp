// Character-to-Unicode maps: a direct array for single values, a list of entries for codes
// with several values, and the readers of ToUnicode CMaps and of map files.
#include "CharCodeToUnicode.h"

#include "CFont.h"
#include "FontFileHelpers.h"
#include "GString.h"
#include "PSTokenizer.h"
#include "gmem.h"

#include <cstring>

namespace {

constexpr int kSMapStep = 16;
constexpr int kMaxUseDepth = 8;        // ToUnicode files that use each other stop here
constexpr uint32_t kMaxUnicode = 0x10FFFF;

// A whole token of hexadecimal digits (as the file readers take them, at most 8).
bool hex_token(const char* token, uint32_t* value)
{
    return ParseHex(token, static_cast<int>(std::strlen(token)), value);
}

// The length test keeps token[length - 1] inside the token and the digit count the callers derive,
// length - 2, from going negative.
bool bracketed(const char* token, int length)
{
    return length >= 2 && token[0] == '<' && token[length - 1] == '>';
}

// Carriage return and line feed count as separators, so the last value of a line parses the same
// with either line ending.
constexpr const char* kSeparators = " \t\r\n";

}  // namespace

// With copyMap the array is copied and stays the caller's, and a null map gives mapLen zeros, zero
// meaning "no direct value". Without it the object adopts the pointer and later passes it to
// gfree, so it must come from the gmem allocators or be null.
CharCodeToUnicode::CharCodeToUnicode(GString* tag, uint32_t* map, uint32_t mapLen, bool copyMap)
    : mTag(tag),
      mMap(nullptr),
      mMapLen(mapLen),
      mSMap(nullptr),
      mSMapLen(0),
      mSMapSize(0),
      mRefCnt(1)
{
    if (copyMap) {
        mMap = static_cast<uint32_t*>(gmallocn(static_cast<int>(mapLen), sizeof(uint32_t)));
        if (mapLen > 0 && map != nullptr) {
            std::memcpy(mMap, map, mapLen * sizeof(uint32_t));
        } else if (mapLen > 0) {
            std::memset(mMap, 0, mapLen * sizeof(uint32_t));
        }
    } else {
        mMap = map;
    }
}

CharCodeToUnicode::~CharCodeToUnicode()
{
    delete mTag;
    gfree(mMap);
    gfree(mSMap);
}

void CharCodeToUnicode::decRefCnt()
{
    if (--mRefCnt == 0) {
        delete this;
    }
}

// An untagged map matches nothing, so a cache lookup cannot find it.
bool CharCodeToUnicode::match(const GString* tag) const
{
    return mTag != nullptr && mTag->cmp(tag) == 0;
}

CharCodeToUnicode* CharCodeToUnicode::make8BitToUnicode(const uint32_t* toUnicode)
{
    // The const_cast is harmless because copyMap is true: the constructor only reads the 256
    // values.
    return new CharCodeToUnicode(nullptr, const_cast<uint32_t*>(toUnicode), 256, true);
}

// Starts from 256 empty codes whatever nBits is; addMapping enlarges the map when a 16-bit code
// lies beyond them. A null buffer leaves the map empty.
CharCodeToUnicode* CharCodeToUnicode::parseCMap(GString* buffer, int nBits, CFont* cfont)
{
    CharCodeToUnicode* map = new CharCodeToUnicode(nullptr, nullptr, 256, true);
    map->mergeCMap(buffer, nBits, cfont);
    return map;
}

// Lays the mappings of the buffer over those already present. The reader gets the address of the
// cursor, so the position in the text is kept here between characters.
void CharCodeToUnicode::mergeCMap(GString* buffer, int nBits, CFont* cfont)
{
    if (buffer == nullptr) {
        return;
    }
    const char* cursor = buffer->getCString();
    parseCMap1(getCharFromString, &cursor, nBits, cfont, 0);
}

// Slides a window of two tokens over the text: an operator is recognised in tok2 while its
// operand, such as the name before usecmap, is still in tok1. Blocks are read by their own loops,
// which call addMapping for each accepted code.
void CharCodeToUnicode::parseCMap1(int (*getChar)(void*), void* context, int nBits,
                                   CFont* cfont, int depth)
{
    // Codes wider than 16 bits would let one token grow the direct map past any real font.
    const int digits = (nBits > 8 ? 16 : 8) / 4;
    // A code must have exactly the width of the font's codes: with nBits 16 there are 4 digits, so
    // <0041> (6 characters) passes and <41> is refused.
    auto valid_code = [digits](const char* token, int length, uint32_t* code) {
        return length == digits + 2 && token[0] == '<' && token[digits + 1] == '>' &&
               ParseHex(token + 1, digits, code);
    };
    PSTokenizer tokenizer(getChar, context);
    char tok1[256];
    char tok2[256];
    char tok3[256];
    int n1 = 0;
    int n2 = 0;
    int n3 = 0;
    tokenizer.getToken(tok1, sizeof(tok1), &n1);
    while (tokenizer.getToken(tok2, sizeof(tok2), &n2)) {
        if (std::strcmp(tok2, "usecmap") == 0) {
            if (tok1[0] == '/' && cfont != nullptr && depth < kMaxUseDepth) {
                GString name(tok1 + 1);
                FILE* file = cfont->findToUnicodeFile(&name);
                if (file != nullptr) {
                    // The used file is read at its place in the text, into this same map, so
                    // single values that follow the usecmap replace those it brought. Each nesting
                    // raises depth by one.
                    parseCMap1(getCharFromFile, file, nBits, cfont, depth + 1);
                    std::fclose(file);
                }
            }
            // The window has to be refilled after an operator, since the loop head reads only
            // tok2.
            tokenizer.getToken(tok1, sizeof(tok1), &n1);
        } else if (std::strcmp(tok2, "beginbfchar") == 0) {
            while (tokenizer.getEntryToken(tok1, sizeof(tok1), &n1, "endbfchar") &&
                   tokenizer.getEntryToken(tok2, sizeof(tok2), &n2, "endbfchar")) {
                uint32_t code = 0;
                if (valid_code(tok1, n1, &code) && bracketed(tok2, n2)) {
                    addMapping(code, tok2 + 1, n2 - 2, 0);
                }
            }
            tokenizer.getToken(tok1, sizeof(tok1), &n1);
        } else if (std::strcmp(tok2, "beginbfrange") == 0) {
            while (tokenizer.getEntryToken(tok1, sizeof(tok1), &n1, "endbfrange") &&
                   tokenizer.getEntryToken(tok2, sizeof(tok2), &n2, "endbfrange") &&
                   tokenizer.getEntryToken(tok3, sizeof(tok3), &n3, "endbfrange")) {
                uint32_t first = 0;
                uint32_t last = 0;
                if (!valid_code(tok1, n1, &first) || !valid_code(tok2, n2, &last)) {
                    continue;
                }
                // In the array form each element is the destination of one code: <0010> <0012>
                // [<0041> <0042> <0043>] maps 0x10, 0x11 and 0x12 in turn.
                if (std::strcmp(tok3, "[") == 0) {
                    uint32_t code = first;
                    // The token is read before the code is compared with last, so an array of
                    // exactly the range's length still has its closing bracket consumed here.
                    while (tokenizer.getToken(tok1, sizeof(tok1), &n1) &&
                           std::strcmp(tok1, "]") != 0 && code <= last) {
                        if (bracketed(tok1, n1)) {
                            addMapping(code, tok1 + 1, n1 - 2, 0);
                        }
                        // Advances for an unusable element too, which keeps the following elements
                        // on their own codes.
                        ++code;
                    }
                } else if (bracketed(tok3, n3)) {
                    int offset = 0;
                    // One destination serves the whole range, raised by the offset: <0020> <0022>
                    // <0041> gives 0x41, 0x42 and 0x43. The codes have at most 16 bits, so the
                    // 32-bit counter passes last without wrapping.
                    for (uint32_t code = first; code <= last; ++code, ++offset) {
                        addMapping(code, tok3 + 1, n3 - 2, offset);
                    }
                }
            }
            tokenizer.getToken(tok1, sizeof(tok1), &n1);
        } else {
            // Shifts the window by one token; the extra byte is the terminator, which the strcmp
            // calls need.
            std::memcpy(tok1, tok2, static_cast<size_t>(n2) + 1);
            n1 = n2;
        }
    }
}

void CharCodeToUnicode::AppendString(const CharCodeToUnicodeString& entry)
{
    // The first entry of a code is the one looked up; a later one could never be seen, and
    // keeping it would let a short range repeated grow the list without bound.
    if (mSMapFirst.find(entry.c) != mSMapFirst.end()) {
        return;
    }
    // An index is stored, not a pointer, because growing mSMap below may move the entries.
    mSMapFirst.emplace(entry.c, mSMapLen);
    if (mSMapLen == mSMapSize) {
        // The capacity goes 0, 16, 32, 64 and so on.
        mSMapSize = mSMapSize < kSMapStep ? kSMapStep : 2 * mSMapSize;
        mSMap = static_cast<CharCodeToUnicodeString*>(
            greallocn(mSMap, mSMapSize, sizeof(CharCodeToUnicodeString)));
    }
    mSMap[mSMapLen++] = entry;
}

void CharCodeToUnicode::addMapping(uint32_t code, const char* hex, int digitCount, int offset)
{
    // Codes reach here from 2 or 4 digits: the map stays within 65,536 + 256 entries.
    if (code >= mMapLen) {
        const uint32_t oldLen = mMapLen;
        // Rounds up to the next multiple of 256 above the code: 0x1234 gives a length of 0x1300,
        // and 0xFFFF gives 0x10000.
        mMapLen = (code + 256) & ~255u;
        mMap = static_cast<uint32_t*>(greallocn(mMap, static_cast<int>(mMapLen),
                                                sizeof(uint32_t)));
        // The new part must be zero, or mapToUnicode would take its contents for direct values.
        std::memset(mMap + oldLen, 0, (mMapLen - oldLen) * sizeof(uint32_t));
    }
    // Up to four digits are one value and go into the direct array, replacing an earlier one. A
    // result of 0 reads as no direct value.
    if (digitCount <= 4) {
        uint32_t value = 0;
        if (ParseHex(hex, digitCount, &value)) {
            mMap[code] = value + static_cast<uint32_t>(offset);
        }
        return;
    }
    CharCodeToUnicodeString entry {};
    entry.c = code;
    // Four digits make one value and a shorter remainder is dropped: 00660069 gives 0x66 and 0x69.
    // The offset of a range goes to the last value only, so the third code of that range ends in
    // 0x6B.
    int groups = digitCount / 4;
    if (groups > 8) {
        groups = 8;
    }
    for (int j = 0; j < groups; ++j) {
        uint32_t value = 0;
        if (!ParseHex(hex + 4 * j, 4, &value)) {
            // A malformed group abandons the mapping before the code's slot or the list is
            // touched.
            return;
        }
        entry.u[j] = value;
    }
    entry.len = groups;
    entry.u[groups - 1] += static_cast<uint32_t>(offset);
    // The direct slot is cleared so that mapToUnicode goes on to the list. If the list already has
    // this code, AppendString keeps the older entry.
    mMap[code] = 0;
    AppendString(entry);
}

// Asks the direct array first, then the list through mSMapFirst. A sequence longer than size is
// cut to its first size values, and the return value does not tell that it was cut.
int CharCodeToUnicode::mapToUnicode(uint32_t code, uint32_t* values, int size) const
{
    if (code >= mMapLen) {
        return 0;
    }
    if (mMap[code] != 0) {
        if (size <= 0) {
            return 0;
        }
        values[0] = mMap[code];
        return 1;
    }
    const auto found = mSMapFirst.find(code);
    if (found == mSMapFirst.end() || size <= 0) {
        return 0;
    }
    const CharCodeToUnicodeString& entry = mSMap[found->second];
    const int n = entry.len < size ? entry.len : size;
    for (int j = 0; j < n; ++j) {
        values[j] = entry.u[j];
    }
    return n;
}

// Unlike addMapping this does not grow the map: a code at or past its length is ignored. More than
// eight values are cut to eight.
void CharCodeToUnicode::setMapping(uint32_t code, const uint32_t* values, int count)
{
    if (code >= mMapLen || count <= 0) {
        return;
    }
    if (count == 1) {
        mMap[code] = values[0];
        return;
    }
    CharCodeToUnicodeString entry {};
    entry.c = code;
    entry.len = count < 8 ? count : 8;
    for (int j = 0; j < entry.len; ++j) {
        entry.u[j] = values[j];
    }
    mMap[code] = 0;
    AppendString(entry);
}

// The position of a line is its CID, counted from zero, and the hexadecimal number at its start is
// the Unicode value. The collection becomes the tag by which a cache can find the map.
CharCodeToUnicode* CharCodeToUnicode::parseCIDToUnicode(GString* fileName, GString* collection)
{
    FILE* file = std::fopen(fileName->getCString(), "r");
    if (file == nullptr) {
        return nullptr;
    }
    uint32_t size = 32768;
    uint32_t* map = static_cast<uint32_t*>(gmallocn(static_cast<int>(size), sizeof(uint32_t)));
    uint32_t lines = 0;
    char buffer[64];
    while (getLine(buffer, sizeof(buffer), file) != nullptr) {
        if (lines == size) {
            if (size >= 0x1000000) {
                break;  // more CIDs than any collection has
            }
            size *= 2;
            map = static_cast<uint32_t*>(greallocn(map, static_cast<int>(size),
                                                   sizeof(uint32_t)));
        }
        int n = 0;
        // strchr also finds the terminating zero of its string, so the separate test for '\0' is
        // what stops the scan at the end of the line.
        while (n < 8 && std::strchr("0123456789abcdefABCDEF", buffer[n]) != nullptr &&
               buffer[n] != '\0') {
            ++n;
        }
        uint32_t value = 0;
        // A line without a usable number still takes its place, as 0; skipping it would shift all
        // later CIDs.
        map[lines++] = ParseHex(buffer, n, &value) ? value : 0;
    }
    std::fclose(file);
    // The copy has exactly as many entries as lines were read, so the oversized working array is
    // freed afterwards.
    CharCodeToUnicode* ctu =
        new CharCodeToUnicode(new GString(collection), map, lines, true);
    gfree(map);
    return ctu;
}

// Each line holds a code and one to eight values in hexadecimal. Single values gather in a local
// array, sequences go straight into the new map's list, and the array is handed over once the
// highest code is known. The file name serves as the tag.
CharCodeToUnicode* CharCodeToUnicode::parseUnicodeToUnicode(GString* fileName)
{
    FILE* file = std::fopen(fileName->getCString(), "r");
    if (file == nullptr) {
        return nullptr;
    }
    uint32_t size = 4096;
    uint32_t* map = static_cast<uint32_t*>(gmallocn(static_cast<int>(size), sizeof(uint32_t)));
    std::memset(map, 0, size * sizeof(uint32_t));
    uint32_t len = 0;
    CharCodeToUnicode* ctu = new CharCodeToUnicode(new GString(fileName), nullptr, 0, false);
    char buffer[256];
    while (getLine(buffer, sizeof(buffer), file) != nullptr) {
        char* save = nullptr;
        const char* first = strtok_r(buffer, kSeparators, &save);
        const char* second = first != nullptr ? strtok_r(nullptr, kSeparators, &save) : nullptr;
        uint32_t code = 0;
        uint32_t values[8];
        // Codes are Unicode values: a larger one would grow the map without end.
        if (second == nullptr || !hex_token(first, &code) || code > kMaxUnicode ||
            !hex_token(second, &values[0])) {
            continue;
        }
        int count = 1;
        while (count < 8) {
            const char* next = strtok_r(nullptr, kSeparators, &save);
            // The first token that is not a number ends the sequence; the values before it are
            // kept.
            if (next == nullptr || !hex_token(next, &values[count])) {
                break;
            }
            ++count;
        }
        // Doubles until the code fits, clearing the new upper half each time while size still
        // holds the old length. The largest accepted code, 0x10FFFF, leads from 4096 to 0x200000
        // entries.
        while (code >= size) {
            map = static_cast<uint32_t*>(greallocn(map, static_cast<int>(2 * size),
                                                   sizeof(uint32_t)));
            std::memset(map + size, 0, size * sizeof(uint32_t));
            size *= 2;
        }
        if (count == 1) {
            map[code] = values[0];
        } else {
            map[code] = 0;
            CharCodeToUnicodeString entry {};
            entry.c = code;
            entry.len = count;
            for (int j = 0; j < count; ++j) {
                entry.u[j] = values[j];
            }
            ctu->AppendString(entry);
        }
        // Lines may come in any order, so the length follows the highest code seen, not the last
        // one.
        if (code + 1 > len) {
            len = code + 1;
        }
    }
    std::fclose(file);
    ctu->mMap = static_cast<uint32_t*>(gmallocn(static_cast<int>(len > 0 ? len : 1),
                                                sizeof(uint32_t)));
    if (len > 0) {
        std::memcpy(ctu->mMap, map, len * sizeof(uint32_t));
    }
    ctu->mMapLen = len;
    gfree(map);
    return ctu;
}

// At least one slot is made, since add uses the last slot without checking the size.
CharCodeToUnicodeCache::CharCodeToUnicodeCache(int size)
    : mCache(nullptr), mSize(size > 0 ? size : 1)
{
    mCache = static_cast<CharCodeToUnicode**>(gmallocn(mSize, sizeof(CharCodeToUnicode*)));
    for (int i = 0; i < mSize; ++i) {
        mCache[i] = nullptr;
    }
}

// Gives up only the cache's own references; a map that a caller still holds lives on.
CharCodeToUnicodeCache::~CharCodeToUnicodeCache()
{
    for (int i = 0; i < mSize; ++i) {
        if (mCache[i] != nullptr) {
            mCache[i]->decRefCnt();
        }
    }
    gfree(mCache);
}

CharCodeToUnicode* CharCodeToUnicodeCache::getCharCodeToUnicode(GString* tag)
{
    for (int i = 0; i < mSize; ++i) {
        if (mCache[i] != nullptr && mCache[i]->match(tag)) {
            CharCodeToUnicode* map = mCache[i];
            // Moves the hit to the front: with A, B, C and a hit on C the slots become C, A, B.
            // The cache's reference moves along with the map, so only the caller's is added.
            for (int j = i; j > 0; --j) {
                mCache[j] = mCache[j - 1];
            }
            mCache[0] = map;
            map->incRefCnt();
            return map;
        }
    }
    return nullptr;
}

// Drops the last slot to make room at the front: A, B, C becomes D, A, B. There is no search for
// an equal tag, so callers should ask getCharCodeToUnicode first; otherwise two slots may carry
// the same tag, and the front one is answered.
void CharCodeToUnicodeCache::add(CharCodeToUnicode* map)
{
    if (mCache[mSize - 1] != nullptr) {
        mCache[mSize - 1]->decRefCnt();
    }
    for (int j = mSize - 1; j > 0; --j) {
        mCache[j] = mCache[j - 1];
    }
    mCache[0] = map;
    map->incRefCnt();
}
