// Unicode output maps: range tables searched by bisection, extra entries for codes longer than
// four bytes, and the map-file reader.
#include "UnicodeMap.h"

#include "CFont.h"
#include "FontFileHelpers.h"
#include "GString.h"
#include "gmem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Carriage return is in the set so that a map file with CR LF line ends leaves no stray character
// on the last token.
constexpr const char* kSeparators = " \t\r\n";

}  // namespace

// The lead byte carries the length mark and the top bits, each later byte 0x80 plus six more bits.
// 0x20AC gives E2 82 AC: 0x20AC >> 12 is 2, the middle six bits are 0x02 and the low six 0x2C. The
// room is checked before the first write, so a value that does not fit leaves buffer untouched.
int mapUTF8(uint32_t u, char* buffer, int size)
{
    if (u <= 0x7F) {
        if (size < 1) {
            return 0;
        }
        buffer[0] = static_cast<char>(u);
        return 1;
    }
    if (u <= 0x7FF) {
        if (size < 2) {
            return 0;
        }
        buffer[0] = static_cast<char>(0xC0 | (u >> 6));
        buffer[1] = static_cast<char>(0x80 | (u & 0x3F));
        return 2;
    }
    if (u <= 0xFFFF) {
        if (size < 3) {
            return 0;
        }
        buffer[0] = static_cast<char>(0xE0 | (u >> 12));
        buffer[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        buffer[2] = static_cast<char>(0x80 | (u & 0x3F));
        return 3;
    }
    if (u <= 0x10FFFF) {
        if (size < 4) {
            return 0;
        }
        buffer[0] = static_cast<char>(0xF0 | (u >> 18));
        buffer[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        buffer[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        buffer[3] = static_cast<char>(0x80 | (u & 0x3F));
        return 4;
    }
    return 0;
}

// High byte first, so 0x20AC gives 20 AC. Values above 0xFFFF yield 0 because no surrogate pairs
// are made.
int mapUCS2(uint32_t u, char* buffer, int size)
{
    if (u > 0xFFFF || size < 2) {
        return 0;
    }
    buffer[0] = static_cast<char>(u >> 8);
    buffer[1] = static_cast<char>(u & 0xFF);
    return 2;
}

// Takes ownership of encodingName, which the destructor deletes. The kind starts at 0 with no
// ranges; parse fills them in, and the two public constructors change the kind in their bodies.
UnicodeMap::UnicodeMap(GString* encodingName)
    : mEncodingName(encodingName),
      mKind(0),
      mUnicodeOut(0),
      mRanges(nullptr),
      mFunc(nullptr),
      mLen(0),
      mExtra(nullptr),
      mExtraLen(0),
      mRefCnt(1)
{
}

// The name is copied but the table is not: kind 1 keeps the destructor from freeing ranges, so the
// table must outlive the map.
UnicodeMap::UnicodeMap(const char* encodingName, bool unicodeOut, const UnicodeMapRange* ranges,
                       int len)
    : UnicodeMap(new GString(encodingName))
{
    mKind = 1;
    mUnicodeOut = unicodeOut ? 1 : 0;
    mRanges = ranges;
    mLen = len;
}

UnicodeMap::UnicodeMap(const char* encodingName, bool unicodeOut, UnicodeMapFunc func)
    : UnicodeMap(new GString(encodingName))
{
    mKind = 2;
    mUnicodeOut = unicodeOut ? 1 : 0;
    mFunc = func;
}

UnicodeMap::~UnicodeMap()
{
    delete mEncodingName;
    // Kinds 1 and 2 own no range memory; freeing a built-in table here would corrupt the heap.
    if (mKind == 0) {
        gfree(const_cast<UnicodeMapRange*>(mRanges));
    }
    gfree(mExtra);
}

// The destructor is private, so references are given up through this call; after the last one the
// pointer is dead.
void UnicodeMap::decRefCnt()
{
    if (--mRefCnt == 0) {
        delete this;
    }
}

bool UnicodeMap::match(const GString* encodingName) const
{
    return mEncodingName->cmp(encodingName) == 0;
}

// A line holds either "value code" or "first last code", in hex. The digit count of the code sets
// the output length, so 20 is one byte and 0020 is two. Lines that do not parse are skipped
// without failing the map. The map returned carries one reference, which belongs to the caller.
UnicodeMap* UnicodeMap::parse(GString* encodingName, CFont* cfont)
{
    FILE* file = cfont != nullptr ? cfont->getUnicodeMapFile(encodingName) : nullptr;
    if (file == nullptr) {
        return nullptr;
    }
    UnicodeMap* map = new UnicodeMap(new GString(encodingName));
    int size = 8;
    // Ranges grow through this writable pointer, since mRanges points to const; it is handed to
    // the map once the loop has ended and the block can no longer move.
    UnicodeMapRange* ranges =
        static_cast<UnicodeMapRange*>(gmallocn(size, sizeof(UnicodeMapRange)));
    int extraSize = 0;
    char line[256];
    while (getLine(line, sizeof(line), file) != nullptr) {
        char* tokens[3] = {nullptr, nullptr, nullptr};
        int count = 0;
        char* save = nullptr;
        // strtok_r writes terminators into line, so the tokens point into that buffer and last
        // until the next getLine. Anything after a third token is ignored.
        for (char* t = strtok_r(line, kSeparators, &save); t != nullptr && count < 3;
             t = strtok_r(nullptr, kSeparators, &save)) {
            tokens[count++] = t;
        }
        if (count < 2) {
            continue;
        }
        const char* codeText = count == 2 ? tokens[1] : tokens[2];
        const int codeLength = static_cast<int>(std::strlen(codeText));
        const int nBytes = codeLength / 2;
        uint32_t first = 0;
        uint32_t last = 0;
        if (!ParseHex(tokens[0], static_cast<int>(std::strlen(tokens[0])), &first)) {
            continue;
        }
        if (count == 2) {
            last = first;
        } else if (!ParseHex(tokens[1], static_cast<int>(std::strlen(tokens[1])), &last)) {
            continue;
        }
        // A code of up to four bytes fits the uint32_t of a range. Entries keep the file's order,
        // and mapUnicode bisects them, so the file has to list them by ascending first value.
        if (nBytes >= 1 && nBytes <= 4) {
            uint32_t code = 0;
            if (!ParseHex(codeText, codeLength, &code)) {
                continue;
            }
            if (map->mLen == size) {
                size *= 2;
                ranges = static_cast<UnicodeMapRange*>(
                    greallocn(ranges, size, sizeof(UnicodeMapRange)));
            }
            ranges[map->mLen] = {first, last, code, static_cast<uint32_t>(nBytes)};
            ++map->mLen;
        } else if (count == 2 && nBytes > 4) {
            if (map->mExtraLen == extraSize) {
                extraSize += 16;
                map->mExtra =
                    static_cast<ExtraEntry*>(greallocn(map->mExtra, extraSize, sizeof(ExtraEntry)));
            }
            ExtraEntry& e = map->mExtra[map->mExtraLen];
            e.u = first;
            e.nBytes = 0;
            bool ok = true;
            // Two hex digits make one byte, up to the 16 that ExtraEntry::code holds.
            for (int i = 0; i < nBytes && i < 16 && ok; ++i) {
                uint32_t byte = 0;
                ok = ParseHex(codeText + 2 * i, 2, &byte);
                e.code[i] = static_cast<char>(byte);
                e.nBytes = i + 1;
            }
            // The entry is counted only once its digits have parsed; otherwise the next long code
            // overwrites the same slot.
            if (ok) {
                ++map->mExtraLen;
            }
        }
    }
    std::fclose(file);
    map->mRanges = ranges;
    return map;
}

// Ranges are tried first, then the extra entries, so a range wins when both hold the value.
int UnicodeMap::mapUnicode(uint32_t u, char* buffer, int size) const
{
    if (mKind == 2) {
        return mFunc(u, buffer, size);
    }
    // The bisection needs a first range that starts at or below u; without this test it would
    // settle on range 0 for smaller values too.
    if (mLen > 0 && u >= mRanges[0].start) {
        // The last range whose first value is not above u.
        int a = 0;
        int b = mLen;
        // On each pass range a starts at or below u, and b is either mLen or a range that starts
        // above u.
        while (b - a > 1) {
            const int m = (a + b) / 2;
            if (u >= mRanges[m].start) {
                a = m;
            } else {
                b = m;
            }
        }
        const UnicodeMapRange& r = mRanges[a];
        // A value in the gap after this range falls through to the extra entries.
        if (u <= r.end) {
            const int n = static_cast<int>(r.nBytes);
            if (n > size) {
                return 0;
            }
            // With a range from 0x3000 at code 0x8140 in two bytes, 0x3002 becomes 0x8142, and the
            // loop stores 42 and then 81 from the back, leaving 81 42.
            uint32_t code = r.code + (u - r.start);
            for (int i = n - 1; i >= 0; --i) {
                buffer[i] = static_cast<char>(code & 0xFF);
                code >>= 8;
            }
            return n;
        }
    }
    for (int i = 0; i < mExtraLen; ++i) {
        if (mExtra[i].u == u) {
            if (mExtra[i].nBytes > size) {
                return 0;
            }
            std::memcpy(buffer, mExtra[i].code, static_cast<size_t>(mExtra[i].nBytes));
            return mExtra[i].nBytes;
        }
    }
    return 0;
}

UnicodeMapCache::UnicodeMapCache()
{
    for (UnicodeMap*& slot : mCache) {
        slot = nullptr;
    }
}

UnicodeMapCache::~UnicodeMapCache()
{
    for (UnicodeMap* slot : mCache) {
        if (slot != nullptr) {
            slot->decRefCnt();
        }
    }
}

// A hit moves to the front, and a miss reads the map file and takes the front slot. The caller
// must release the answer with decRefCnt.
UnicodeMap* UnicodeMapCache::getUnicodeMap(GString* encodingName, CFont* cfont)
{
    for (int i = 0; i < kSize; ++i) {
        if (mCache[i] != nullptr && mCache[i]->match(encodingName)) {
            UnicodeMap* map = mCache[i];
            // Slots before the hit move down one, overwriting slot i, whose map is already held in
            // the local; later slots keep their places.
            for (int j = i; j > 0; --j) {
                mCache[j] = mCache[j - 1];
            }
            mCache[0] = map;
            map->incRefCnt();
            return map;
        }
    }
    UnicodeMap* map = UnicodeMap::parse(encodingName, cfont);
    // A failure is not remembered, so asking again for the same encoding tries the file again.
    if (map == nullptr) {
        return nullptr;
    }
    // The oldest map loses the cache's reference but lives on while a caller still holds one.
    if (mCache[kSize - 1] != nullptr) {
        mCache[kSize - 1]->decRefCnt();
    }
    for (int j = kSize - 1; j > 0; --j) {
        mCache[j] = mCache[j - 1];
    }
    mCache[0] = map;
    // The reference from parse becomes the cache's own and this one is the caller's, so a new map
    // leaves with a count of 2.
    map->incRefCnt();
    return map;
}
