// CMap files: code-space ranges make the tree's vector steps, CID ranges fill its leaves, and
// usecmap merges another CMap of the same collection.
#include "CMap.h"

#include "CFont.h"
#include "FontFileHelpers.h"
#include "GString.h"
#include "PSTokenizer.h"
#include "gmem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A 4-byte code space of 256 x 256 x 256 first bytes would need 16 million levels of 4 KiB;
// real CMaps stay far below this bound.
constexpr int kMaxLevels = 16384;

// usecmap chains longer than this, a CMap that uses itself included, stop being followed.
constexpr int kMaxUseDepth = 8;
// Shared by all CMap objects, because a usecmap chain passes from one object to the next through
// the cache and no single object sees its length.
int gUseDepth = 0;

// A code token "<hh..>" of 1 to 4 bytes: its value and byte count.
bool code_token(const char* token, int length, uint32_t* value, int* byteCount)
{
    // Two brackets around two to eight digits give 4 to 10 characters. An odd length would leave
    // half a byte.
    if (length < 4 || length > 10 || length % 2 != 0 || token[0] != '<' ||
        token[length - 1] != '>') {
        return false;
    }
    uint32_t v = 0;
    if (!ParseHex(token + 1, length - 2, &v)) {
        return false;
    }
    *value = v;
    *byteCount = (length - 2) / 2;
    return true;
}

// A bounded run of bytes as a character source.
struct TextSource {
    const unsigned char* at;
    const unsigned char* end;
};

int get_char_from_text(void* context)
{
    auto* source = static_cast<TextSource*>(context);
    // The bytes are unsigned, so 0xFF comes out as 255 and cannot be mistaken for the -1 that
    // marks the end.
    return source->at < source->end ? *source->at++ : -1;
}

// The two ends of a range: codes of one width.
bool code_range(const char* first, int firstLength, const char* last, int lastLength,
                uint32_t* start, uint32_t* end, int* byteCount)
{
    int lastBytes = 0;
    // Equal token lengths mean equal byte counts, so the count taken from the first token holds
    // for both.
    return firstLength == lastLength && code_token(first, firstLength, start, byteCount) &&
           code_token(last, lastLength, end, &lastBytes);
}

}  // namespace

// Takes over both strings and starts with one reference, the creator's. Without a tree mVector
// stays null, which getCID and merge take as the sign of an Identity CMap.
CMap::CMap(GString* collection, GString* cMapName, bool withTree)
    : mCollection(collection),
      mCMapName(cMapName),
      mWMode(0),
      mVector(nullptr),
      mRefCnt(1),
      mLevels(0)
{
    if (withTree) {
        mVector = NewLevel();
    }
}

CMap::~CMap()
{
    delete mCollection;
    delete mCMapName;
    if (mVector != nullptr) {
        freeCMapVector(mVector);
    }
}

// Entries start as leaves with CID 0, so a code that no range covers yields 0. mLevels counts the
// levels made for this CMap, and the callers that extend the tree test it against kMaxLevels
// first.
CMapVectorEntry* CMap::NewLevel()
{
    CMapVectorEntry* level =
        static_cast<CMapVectorEntry*>(gmallocn(256, sizeof(CMapVectorEntry)));
    for (int i = 0; i < 256; ++i) {
        level[i].isVector = 0;
        level[i].cid = 0;
    }
    ++mLevels;
    return level;
}

void CMap::freeCMapVector(CMapVectorEntry* level)
{
    for (int i = 0; i < 256; ++i) {
        if (level[i].isVector) {
            freeCMapVector(level[i].vector);
        }
    }
    gfree(level);
}

// The object deletes itself with its last reference, so it must have been made with new, and the
// caller must not touch it afterwards.
void CMap::decRefCnt()
{
    if (--mRefCnt == 0) {
        delete this;
    }
}

bool CMap::match(const GString* collection, const GString* cMapName) const
{
    return mCollection->cmp(collection) == 0 && mCMapName->cmp(cMapName) == 0;
}

// A file found in the folders is used even for the Identity names; only without one do those names
// get a CMap without a tree. Other names then give null.
CMap* CMap::parse(CMapCache* cache, GString* collection, GString* cMapName, CFont* cfont)
{
    FILE* file = cfont != nullptr
                     ? cfont->findCMapFile(collection, cMapName)
                     : nullptr;
    if (file == nullptr) {
        if (cMapName->cmp("Identity") == 0 || cMapName->cmp("Identity-H") == 0) {
            return new CMap(new GString(collection), new GString(cMapName), false);
        }
        if (cMapName->cmp("Identity-V") == 0) {
            CMap* cmap = new CMap(new GString(collection), new GString(cMapName), false);
            cmap->mWMode = 1;
            return cmap;
        }
        return nullptr;
    }
    CMap* cmap = new CMap(new GString(collection), new GString(cMapName), true);
    cmap->ReadFile(cache, file, cfont);
    std::fclose(file);
    return cmap;
}

CMap* CMap::parseText(CMapCache* cache, GString* collection, GString* cMapName,
                      const char* text, int length, CMap* base, int wMode, CFont* cfont)
{
    CMap* cmap = new CMap(new GString(collection), new GString(cMapName), true);
    cmap->mWMode = wMode;
    if (base != nullptr) {
        // For the writing mode, a /WMode in the text counts most because it is read last, then a
        // nonzero wMode, then the mode of base.
        cmap->mWMode = base->mWMode;
        // Merged before the text is read, so that the text's own CID ranges overwrite the copied
        // ones.
        cmap->merge(base);
        if (wMode != 0) {
            cmap->mWMode = wMode;
        }
    }
    TextSource source{reinterpret_cast<const unsigned char*>(text),
                      reinterpret_cast<const unsigned char*>(text) + (length > 0 ? length : 0)};
    cmap->Read(cache, get_char_from_text, &source, cfont);
    return cmap;
}

void CMap::ReadFile(CMapCache* cache, FILE* file, CFont* cfont)
{
    Read(cache, getCharFromFile, file, cfont);
}

// Slides a window of two tokens over the input. For usecmap and the begin operators the keyword is
// tok2, with its operand or count in tok1, while /WMode comes first and its value second. After a
// match tok1 is read afresh; otherwise tok2 moves into its place.
void CMap::Read(CMapCache* cache, PSTokenizerGetChar getChar, void* source, CFont* cfont)
{
    PSTokenizer tokenizer(getChar, source);
    char tok1[256];
    char tok2[256];
    char tok3[256];
    int n1 = 0;
    int n2 = 0;
    int n3 = 0;
    tokenizer.getToken(tok1, sizeof(tok1), &n1);
    while (tokenizer.getToken(tok2, sizeof(tok2), &n2)) {
        if (std::strcmp(tok2, "usecmap") == 0) {
            if (tok1[0] == '/') {
                useCMap(cache, tok1 + 1, cfont);
            }
            tokenizer.getToken(tok1, sizeof(tok1), &n1);
        } else if (std::strcmp(tok1, "/WMode") == 0) {
            mWMode = std::atoi(tok2);
            tokenizer.getToken(tok1, sizeof(tok1), &n1);
        } else if (std::strcmp(tok2, "begincodespacerange") == 0) {
            while (tokenizer.getEntryToken(tok1, sizeof(tok1), &n1, "endcodespacerange") &&
                   tokenizer.getEntryToken(tok2, sizeof(tok2), &n2, "endcodespacerange")) {
                uint32_t start = 0;
                uint32_t end = 0;
                int bytes1 = 0;
                // A malformed pair is skipped after both of its tokens have been read, so the
                // entries that follow stay in step.
                if (code_range(tok1, n1, tok2, n2, &start, &end, &bytes1)) {
                    addCodeSpace(mVector, start, end, bytes1);
                }
            }
            tokenizer.getToken(tok1, sizeof(tok1), &n1);
        } else if (std::strcmp(tok2, "begincidrange") == 0) {
            while (tokenizer.getEntryToken(tok1, sizeof(tok1), &n1, "endcidrange") &&
                   tokenizer.getEntryToken(tok2, sizeof(tok2), &n2, "endcidrange") &&
                   tokenizer.getEntryToken(tok3, sizeof(tok3), &n3, "endcidrange")) {
                uint32_t start = 0;
                uint32_t end = 0;
                int bytes1 = 0;
                if (code_range(tok1, n1, tok2, n2, &start, &end, &bytes1)) {
                    addCIDRange(start, end, bytes1, static_cast<uint32_t>(std::atoi(tok3)));
                }
            }
            tokenizer.getToken(tok1, sizeof(tok1), &n1);
        } else if (std::strcmp(tok2, "begincidchar") == 0) {
            while (tokenizer.getEntryToken(tok1, sizeof(tok1), &n1, "endcidchar") &&
                   tokenizer.getEntryToken(tok2, sizeof(tok2), &n2, "endcidchar")) {
                uint32_t code = 0;
                int bytes1 = 0;
                if (code_token(tok1, n1, &code, &bytes1)) {
                    addCIDRange(code, code, bytes1, static_cast<uint32_t>(std::atoi(tok2)));
                }
            }
            tokenizer.getToken(tok1, sizeof(tok1), &n1);
        } else {
            // n2 + 1 copies the NUL as well; the two buffers have the same size.
            std::memcpy(tok1, tok2, static_cast<size_t>(n2) + 1);
            n1 = n2;
        }
    }
}

void CMap::useCMap(CMapCache* cache, const char* useName, CFont* cfont)
{
    if (cache == nullptr || gUseDepth >= kMaxUseDepth) {
        return;
    }
    GString name(useName);
    ++gUseDepth;
    // May parse another file and come back to this method for a CMap named there, hence the
    // counter around the call.
    CMap* used = cache->getCMap(mCollection, &name, cfont);
    --gUseDepth;
    if (used == nullptr) {
        return;
    }
    merge(used);
    // merge has copied the entries, so the reference from getCMap is no longer needed.
    used->decRefCnt();
}

// An Identity CMap has no tree: its two-byte codes are spelt out as one.
void CMap::merge(const CMap* used)
{
    if (used->mVector != nullptr) {
        copyVector(mVector, used->mVector);
        return;
    }
    addCodeSpace(mVector, 0, 0xFFFF, 2);
    addCIDRange(0, 0xFFFF, 2, 0);
}

// Lays source over destination. A source leaf replaces a destination leaf, even with CID 0, but
// not a deeper level; a source level turns a destination leaf into a level.
void CMap::copyVector(CMapVectorEntry* destination, const CMapVectorEntry* source)
{
    for (int i = 0; i < 256; ++i) {
        if (source[i].isVector) {
            if (!destination[i].isVector) {
                if (mLevels >= kMaxLevels) {
                    continue;
                }
                destination[i].isVector = 1;
                destination[i].vector = NewLevel();
            }
            copyVector(destination[i].vector, source[i].vector);
        } else if (!destination[i].isVector) {
            destination[i].cid = source[i].cid;
        }
    }
}

// Makes a level for each leading byte in the range and recurses for the bytes after it. For 0x8140
// to 0x9FFC with two bytes, the first byte runs from 0x81 to 0x9F, which gives 31 levels. The last
// byte needs no step, because a new level already consists of leaves.
void CMap::addCodeSpace(CMapVectorEntry* level, uint32_t start, uint32_t end, int byteCount)
{
    if (byteCount < 2 || byteCount > 4) {
        return;
    }
    const int shift = 8 * (byteCount - 1);  // at most 24
    const uint32_t mask = (1u << shift) - 1;
    const uint32_t first = (start >> shift) & 0xFF;
    const uint32_t last = (end >> shift) & 0xFF;
    for (uint32_t i = first; i <= last; ++i) {
        if (!level[i].isVector) {
            if (mLevels >= kMaxLevels) {
                return;
            }
            level[i].isVector = 1;
            level[i].vector = NewLevel();
        }
        addCodeSpace(level[i].vector, start & mask, end & mask, byteCount - 1);
    }
}

// Numbers the codes upwards from cid: with start 0x2121 and cid 100, code 0x2130 gets 100 + 15 =
// 115. Only codes inside a code space already in the tree are stored, so the code-space ranges
// must come first.
void CMap::addCIDRange(uint32_t start, uint32_t end, int byteCount, uint32_t cid)
{
    if (byteCount < 1 || byteCount > 4) {
        return;
    }
    // Four bytes fill all 32 bits, and a shift by 32 would be undefined.
    if (byteCount < 4) {
        const uint32_t top = (1u << (8 * byteCount)) - 1;
        start &= top;
        end &= top;
    }
    // Block by block of codes that share all bytes but the last; a block outside the code
    // space is passed over whole at the level it leaves the tree.
    uint64_t code = start;
    // code has 64 bits so that, with end at 0xFFFFFFFF, the step past it gives 0x100000000 and
    // ends the loop instead of wrapping to 0.
    while (code <= end) {
        CMapVectorEntry* level = mVector;
        int i = byteCount - 1;
        for (; i >= 1; --i) {
            const uint32_t byte = (uint32_t(code) >> (8 * i)) & 0xFF;
            if (!level[byte].isVector) {
                break;
            }
            level = level[byte].vector;
        }
        if (i >= 1) {
            const uint64_t span = uint64_t(1) << (8 * i);
            // Moves to the start of the next block: if 0x21 has no level for the two-byte code
            // 0x2121, span is 256 and code becomes 0x2200.
            code = (code / span + 1) * span;
            continue;
        }
        const uint64_t last = std::min<uint64_t>(end, code | 0xFF);
        for (uint64_t c = code; c <= last; ++c) {
            if (!level[c & 0xFF].isVector) {
                // Counting from start means that skipped codes still use up their numbers, and the
                // later ones keep the right CID.
                level[c & 0xFF].cid = cid + uint32_t(c - start);
            }
        }
        code = last + 1;
    }
}

// Walks one level per byte until it meets a leaf and reports in used how many bytes the code took,
// so that the caller can step to the next code.
uint32_t CMap::getCID(const char* bytes, int length, int* used) const
{
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    if (mVector == nullptr) {
        *used = 2;
        // The two bytes are the CID, high byte first: 0x12 0x34 gives 4660. used is 2 even when
        // fewer bytes remain, so it can exceed length.
        return length >= 2 ? (static_cast<uint32_t>(s[0]) << 8) | s[1] : 0;
    }
    if (length <= 0) {
        *used = 0;
        return 0;
    }
    const CMapVectorEntry* entry = &mVector[s[0]];
    int n = 1;
    while (entry->isVector) {
        // The string ends in the middle of a code: the remaining bytes count as used and the CID
        // is 0.
        if (n == length) {
            *used = n;
            return 0;
        }
        entry = &entry->vector[s[n]];
        ++n;
    }
    *used = n;
    return entry->cid;
}

CMapCache::CMapCache()
{
    for (CMap*& slot : mCache) {
        slot = nullptr;
    }
}

CMapCache::~CMapCache()
{
    for (CMap* slot : mCache) {
        if (slot != nullptr) {
            slot->decRefCnt();
        }
    }
}

CMap* CMapCache::getCMap(GString* collection, GString* cMapName, CFont* cfont)
{
    for (int i = 0; i < kSize; ++i) {
        if (mCache[i] != nullptr && mCache[i]->match(collection, cMapName)) {
            CMap* cmap = mCache[i];
            // Keeps the latest used CMap in front: a hit in slot 2 moves slots 0 and 1 down by one
            // and goes to slot 0.
            for (int j = i; j > 0; --j) {
                mCache[j] = mCache[j - 1];
            }
            mCache[0] = cmap;
            cmap->incRefCnt();
            return cmap;
        }
    }
    // Parsing can enter this method again through usecmap and rearrange the slots, so they are
    // shifted only after it returns.
    CMap* cmap = CMap::parse(this, collection, cMapName, cfont);
    if (cmap == nullptr) {
        return nullptr;
    }
    if (mCache[kSize - 1] != nullptr) {
        // The CMap pushed out of the last slot loses only the cache's reference; other holders
        // keep it alive.
        mCache[kSize - 1]->decRefCnt();
    }
    for (int j = kSize - 1; j > 0; --j) {
        mCache[j] = mCache[j - 1];
    }
    mCache[0] = cmap;
    // The reference from parse stays with the cache, and this one is the caller's.
    cmap->incRefCnt();
    return cmap;
}
