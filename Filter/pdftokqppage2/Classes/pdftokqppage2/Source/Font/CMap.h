// Character codes of a composite font to CIDs. A CMap is a 256-way tree of code bytes read
// from a CMap file, or an Identity CMap without a tree (two bytes, high first, are the CID).
// Reference counted by hand: parse gives one reference, the cache adds one per slot and one
// per caller; decRefCnt deletes the CMap at zero. A CMap never changes after parse.
#pragma once

#include <cstdint>
#include <cstdio>

class CFont;
class CMapCache;
class GString;

using PSTokenizerGetChar = int (*)(void* context);

struct CMapVectorEntry {
    int isVector;  // non-zero: vector leads to the next level
    union {
        CMapVectorEntry* vector;  // 256 entries
        uint32_t cid;
    };
};

class CMap {
public:
    // NULL for a name that is neither a CMap file of the configuration nor an Identity name.
    static CMap* parse(CMapCache* cache, GString* collection, GString* cMapName, CFont* cfont);
    // A CMap given by the text of a PDF stream (length bytes), read as a CMap file is, its
    // usecmap included; `base` (or null), the CMap the stream's UseCMap entry names, is merged
    // first. Never cached: two documents may embed different CMaps under one name.
    static CMap* parseText(CMapCache* cache, GString* collection, GString* cMapName,
                           const char* text, int length, CMap* base, int wMode, CFont* cfont);

    CMap(const CMap&) = delete;
    CMap& operator=(const CMap&) = delete;

    void decRefCnt();

    GString* getCollection() const { return mCollection; }
    GString* getCMapName() const { return mCMapName; }
    int getWMode() const { return mWMode; }
    bool match(const GString* collection, const GString* cMapName) const;

    // The CID of the character at the start of bytes, and the bytes it takes.
    uint32_t getCID(const char* bytes, int length, int* used) const;

private:
    friend class CMapCache;
    CMap(GString* collection, GString* cMapName, bool withTree);
    ~CMap();

    void incRefCnt() { ++mRefCnt; }
    void ReadFile(CMapCache* cache, FILE* file, CFont* cfont);
    void Read(CMapCache* cache, PSTokenizerGetChar getChar, void* source, CFont* cfont);
    void merge(const CMap* used);
    void useCMap(CMapCache* cache, const char* useName, CFont* cfont);
    // Code bytes 1 to 4; a range that would need more levels than a CMap may have is dropped.
    void addCodeSpace(CMapVectorEntry* level, uint32_t start, uint32_t end, int byteCount);
    void addCIDRange(uint32_t start, uint32_t end, int byteCount, uint32_t cid);
    void copyVector(CMapVectorEntry* destination, const CMapVectorEntry* source);
    CMapVectorEntry* NewLevel();
    static void freeCMapVector(CMapVectorEntry* level);

    GString* mCollection;
    GString* mCMapName;
    int mWMode;               // 0 horizontal, 1 vertical
    CMapVectorEntry* mVector;  // top level; NULL for an Identity CMap
    int mRefCnt;
    int mLevels;              // levels allocated, bounded by kMaxLevels
};

// The four most recently used CMaps of the job, first slot the most recent.
class CMapCache {
public:
    CMapCache();
    ~CMapCache();
    CMapCache(const CMapCache&) = delete;
    CMapCache& operator=(const CMapCache&) = delete;

    // With one reference added for the caller; NULL when the CMap cannot be had.
    CMap* getCMap(GString* collection, GString* cMapName, CFont* cfont);

private:
    static constexpr int kSize = 4;
    CMap* mCache[kSize];
};
