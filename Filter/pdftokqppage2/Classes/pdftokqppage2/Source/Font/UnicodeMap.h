// Unicode values to the bytes of an output encoding, reference counted by hand: the maker's
// reference and one per cache slot and per caller a cache answers; decRefCnt deletes the map
// at zero. Kinds: 0 read from a map file (owns its ranges), 1 over a built-in range table,
// 2 a function.
#pragma once

#include "UnicodeMapTables.h"

#include <cstdint>

class CFont;
class GString;

using UnicodeMapFunc = int (*)(uint32_t u, char* buffer, int size);

// UTF-8 and UCS-2 output; 0 when the value is out of range or does not fit in size.
int mapUTF8(uint32_t u, char* buffer, int size);
int mapUCS2(uint32_t u, char* buffer, int size);

class UnicodeMap {
public:
    UnicodeMap(const char* encodingName, bool unicodeOut, const UnicodeMapRange* ranges,
               int len);
    UnicodeMap(const char* encodingName, bool unicodeOut, UnicodeMapFunc func);
    UnicodeMap(const UnicodeMap&) = delete;
    UnicodeMap& operator=(const UnicodeMap&) = delete;

    // The map file the configuration names for the encoding, or NULL.
    static UnicodeMap* parse(GString* encodingName, CFont* cfont);

    void incRefCnt() { ++mRefCnt; }
    void decRefCnt();

    GString* getEncodingName() const { return mEncodingName; }
    bool isUnicode() const { return mUnicodeOut != 0; }
    bool match(const GString* encodingName) const;

    // The byte count written, 0 when the value has no mapping or does not fit in size.
    int mapUnicode(uint32_t u, char* buffer, int size) const;

private:
    struct ExtraEntry {
        uint32_t u;
        char code[16];
        int nBytes;
    };
    explicit UnicodeMap(GString* encodingName);
    ~UnicodeMap();

    GString* mEncodingName;
    int mKind;
    int mUnicodeOut;
    const UnicodeMapRange* mRanges;  // owned for kind 0
    UnicodeMapFunc mFunc;
    int mLen;
    ExtraEntry* mExtra;
    int mExtraLen;
    int mRefCnt;
};

// The four most recently used file maps, first slot the most recent.
class UnicodeMapCache {
public:
    UnicodeMapCache();
    ~UnicodeMapCache();
    UnicodeMapCache(const UnicodeMapCache&) = delete;
    UnicodeMapCache& operator=(const UnicodeMapCache&) = delete;

    // With one reference added for the caller; NULL when the map cannot be had.
    UnicodeMap* getUnicodeMap(GString* encodingName, CFont* cfont);

private:
    static constexpr int kSize = 4;
    UnicodeMap* mCache[kSize];
};
