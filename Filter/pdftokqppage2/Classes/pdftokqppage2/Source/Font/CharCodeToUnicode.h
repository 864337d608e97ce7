// Character codes of a font (a byte of a simple font, a CID of a composite one) to Unicode
// values. Reference counted by hand: makers give one reference, each cache slot and each
// caller a cache answers holds one more; decRefCnt deletes the map at zero. A map changes
// only while its font object is being built (mergeCMap, setMapping).
#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_map>

class CFont;
class GString;

struct CharCodeToUnicodeString {
    uint32_t c;
    uint32_t u[8];
    int len;  // at most 8
};

class CharCodeToUnicode {
public:
    static CharCodeToUnicode* make8BitToUnicode(const uint32_t* toUnicode);
    // A ToUnicode CMap of codes of nBits bits (8 or 16); usecmap names are looked up through
    // the job's font configuration (the data manager's GetFont(); NULL looks nothing up).
    static CharCodeToUnicode* parseCMap(GString* buffer, int nBits, CFont* cfont);
    // NULL when the file does not open.
    static CharCodeToUnicode* parseCIDToUnicode(GString* fileName, GString* collection);
    static CharCodeToUnicode* parseUnicodeToUnicode(GString* fileName);

    ~CharCodeToUnicode();
    CharCodeToUnicode(const CharCodeToUnicode&) = delete;
    CharCodeToUnicode& operator=(const CharCodeToUnicode&) = delete;

    void mergeCMap(GString* buffer, int nBits, CFont* cfont);
    void incRefCnt() { ++mRefCnt; }
    void decRefCnt();

    bool match(const GString* tag) const;
    GString* getTag() const { return mTag; }

    // Up to size values of the code into values; their number, 0 when the code has none.
    int mapToUnicode(uint32_t code, uint32_t* values, int size) const;
    void setMapping(uint32_t code, const uint32_t* values, int count);
    // The ToUnicode parser's insertion of the digitCount hexadecimal digits at hex.
    void addMapping(uint32_t code, const char* hex, int digitCount, int offset);

    uint32_t getLength() const { return mMapLen; }

private:
    CharCodeToUnicode(GString* tag, uint32_t* map, uint32_t mapLen, bool copyMap);
    void parseCMap1(int (*getChar)(void*), void* context, int nBits, CFont* cfont, int depth);
    void AppendString(const CharCodeToUnicodeString& entry);

    GString* mTag;  // owned, NULL for maps made from a font or a ToUnicode stream
    uint32_t* mMap;
    uint32_t mMapLen;
    CharCodeToUnicodeString* mSMap;
    int mSMapLen;
    int mSMapSize;
    std::unordered_map<uint32_t, int> mSMapFirst;  // code -> its entry in mSMap
    int mRefCnt;
};

// The most recently used tagged maps, first slot the most recent.
class CharCodeToUnicodeCache {
public:
    explicit CharCodeToUnicodeCache(int size);
    ~CharCodeToUnicodeCache();
    CharCodeToUnicodeCache(const CharCodeToUnicodeCache&) = delete;
    CharCodeToUnicodeCache& operator=(const CharCodeToUnicodeCache&) = delete;

    // With one reference added for the caller; NULL when no map carries the tag.
    CharCodeToUnicode* getCharCodeToUnicode(GString* tag);
    // The cache takes its own reference.
    void add(CharCodeToUnicode* map);

private:
    CharCodeToUnicode** mCache;
    int mSize;
};
