// TrueType programs: table directory, character maps, post-table glyph names, and the repair
// that makes an embedded program loadable by the platform.
#include "TrueTypeFontFile.h"

#include "FontProgramTables.h"
#include "GHash.h"
#include "GString.h"
#include "gmem.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Version 0 with two encoding records (platform 0 / encoding 0 at 20, platform 1 / encoding 1
// at 28), both pointing at empty subtables.
constexpr int kCmapTabSize = 556;
constexpr unsigned char kNameTab[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00};
constexpr int kPostTabSize = 32;

// The table is filled on the first call and reused afterwards. Static storage starts as zeros, so
// only the nonzero bytes are set.
const unsigned char* cmap_tab()
{
    static unsigned char tab[kCmapTabSize] = {};
    static bool made = false;
    if (!made) {
        tab[3] = 0x02;
        tab[11] = 0x14;
        tab[13] = 0x01;
        tab[15] = 0x01;
        tab[19] = 0x1C;
        tab[23] = 0x01;
        tab[25] = 0x01;
        tab[29] = 0x02;
        tab[31] = 0x01;
        made = true;
    }
    return tab;
}

const unsigned char* post_tab()
{
    static const unsigned char tab[kPostTabSize] = {0x00, 0x01, 0x00, 0x00};
    return tab;
}

// High byte first, the byte order of TrueType files; put32 builds on this by writing its upper
// half before its lower.
void put16(std::string* out, int v)
{
    out->push_back(static_cast<char>((v >> 8) & 0xFF));
    out->push_back(static_cast<char>(v & 0xFF));
}

void put32(std::string* out, uint32_t v)
{
    put16(out, static_cast<int>(v >> 16));
    put16(out, static_cast<int>(v & 0xFFFF));
}

// Padding is worked out from the length passed in, not from the size of out: a length of 5 adds
// three zeros, a length of 8 none. This lines up because writeTTF starts each table on a multiple
// of four.
void pad4(std::string* out, uint32_t length)
{
    for (uint32_t i = length; i % 4 != 0; ++i) {
        out->push_back('\0');
    }
}

// Exactly four bytes are compared, since directory tags have no terminator. The sign of the result
// also gives writeTTF the tag order for placing replacement tables.
int tag_cmp(const char* tag, const char* name)
{
    return std::memcmp(tag, name, 4);
}

// idx remembers the glyph, so that the entries can be sorted by offset to find their lengths and
// then put back into glyph order.
struct LocaEntry {
    int idx;
    uint32_t origOffset;
    uint32_t length;
};

}  // namespace

// Copies the data, so the caller's buffer is not needed afterwards. mOk stays 0 on each early
// return, and the fields not yet reached keep their initial zero or null values.
TrueTypeFontFile::TrueTypeFontFile(const char* data, int length)
    : mFile(nullptr),
      mLen(length > 0 ? length : 0),
      mEncoding(nullptr),
      mTables(nullptr),
      mNTables(0),
      mLocaFmt(0),
      mNGlyphs(0),
      mCmapCorrected(0),
      mCmaps(nullptr),
      mNCmaps(0),
      mOk(0),
      mBitMap(0)
{
    mFile = static_cast<unsigned char*>(gmalloc(mLen > 0 ? mLen : 1));
    if (mLen > 0) {
        std::memcpy(mFile, data, static_cast<size_t>(mLen));
    }

    // A directory can hold no more records than the data has room for.
    mNTables = mLen >= 6 ? GetUShort(4) : 0;
    // The header takes 12 bytes and each record 16: 100 bytes of data have room for (100 - 12) /
    // 16 = 5 records, whatever the count field says.
    const int room = mLen > 12 ? (mLen - 12) / 16 : 0;
    if (mNTables > room) {
        mNTables = room;
    }
    if (mNTables == 0) {
        return;
    }
    mTables = static_cast<Table*>(gmallocn(mNTables, sizeof(Table)));
    for (int i = 0; i < mNTables; ++i) {
        const int pos = 12 + 16 * i;
        std::memcpy(mTables[i].tag, mFile + pos, 4);
        mTables[i].checksum = GetULong(pos + 4);
        const uint32_t offset = GetULong(pos + 8);
        mTables[i].length = GetULong(pos + 12);
        // The sum is taken in 64 bits because two large 32-bit values would wrap and look valid.
        // An offset of -1 marks a table that does not lie inside the data; its record stays in the
        // list, and writeTTF leaves it out.
        const uint64_t end = uint64_t(offset) + mTables[i].length;
        mTables[i].offset =
            (end > uint32_t(mLen) || offset > INT32_MAX) ? -1 : static_cast<int32_t>(offset);
    }

    // With a usable head table the font must have the full set of outline tables. Otherwise it is
    // accepted only as a bitmap font, with bhed, bloc and bdat and no glyf table at a positive
    // offset.
    const int head = SeekTable("head");
    if (TableUsable(head)) {
        for (const char* tag : {"hhea", "loca", "maxp", "glyf", "hmtx"}) {
            if (!TableUsable(SeekTable(tag))) {
                return;
            }
        }
    } else {
        for (const char* tag : {"bhed", "bloc", "bdat"}) {
            if (!TableUsable(SeekTable(tag))) {
                return;
            }
        }
        const int glyf = SeekTable("glyf");
        if (glyf >= 0 && mTables[glyf].offset > 0) {
            return;
        }
        mBitMap = 1;
    }
    // Set before cmap is looked at: a missing or damaged cmap does not make the program unusable,
    // since writeTTF can supply a replacement.
    mOk = 1;

    const int cmap = SeekTable("cmap");
    if (TableUsable(cmap)) {
        const int pos = mTables[cmap].offset;
        const int n = GetUShort(pos + 2);
        // The directory may understate the length of cmap, so the real one is taken from the
        // furthest subtable end. With one record, the header ends at 4 + 8 = 12; a subtable at 12
        // with length 262 ends at 274. If the directory says 200, the length becomes 274, and
        // mCmapCorrected makes writeTTF rebuild the file instead of copying it.
        uint32_t trueLength = 4 + 8 * static_cast<uint32_t>(n);
        for (int i = 0; i < n; ++i) {
            const uint32_t sub = GetULong(pos + 4 + 8 * i + 4);
            const uint64_t end = uint64_t(sub) + uint32_t(GetUShort(int64_t(pos) + sub + 2));
            if (end > trueLength) {
                trueLength = end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(end);
            }
        }
        // Subtables claimed beyond the data add nothing that could be copied.
        const uint32_t cmapRoom = static_cast<uint32_t>(mLen - mTables[cmap].offset);
        if (trueLength > cmapRoom) {
            trueLength = cmapRoom;
        }
        if (mTables[cmap].length < trueLength) {
            mTables[cmap].length = trueLength;
            mCmapCorrected = 1;
        }
    }

    // The field at byte 50 of head selects the loca entry size: 0 for two-byte entries holding
    // half the offset, anything else for four-byte entries. A bitmap font without head gets 0.
    mLocaFmt = head >= 0 && mTables[head].offset >= 0 ? GetShort(mTables[head].offset + 50) : 0;
    const int maxp = SeekTable("maxp");
    mNGlyphs = TableUsable(maxp) ? GetUShort(mTables[maxp].offset + 4) : 0;

    if (TableUsable(cmap) && mTables[cmap].offset + 4 <= mLen) {
        const int pos = mTables[cmap].offset;
        mNCmaps = GetUShort(pos + 2);
        if (mNCmaps > 0) {
            mCmaps = static_cast<Cmap*>(gmallocn(mNCmaps, sizeof(Cmap)));
        }
        for (int i = 0; i < mNCmaps; ++i) {
            const int64_t rec = int64_t(pos) + 4 + 8 * i;
            mCmaps[i].platform = GetUShort(rec);
            mCmaps[i].encoding = GetUShort(rec + 2);
            const int64_t sub = int64_t(pos) + GetULong(rec + 4);
            // Clamping keeps the offset within an int. A subtable beyond the data reads as format
            // 0 with length 0, for which mapCodeToGID answers glyph 0 for every code.
            mCmaps[i].offset = sub > mLen ? mLen : static_cast<int>(sub);
            mCmaps[i].length = GetUShort(sub + 2);
            mCmaps[i].format = GetUShort(sub);
        }
    }

    // Changes the bytes of mFile in place, so writeTTF hands out the altered names while the
    // caller's data keeps the old ones.
    AlterNameStrings();
}

TrueTypeFontFile::~TrueTypeFontFile()
{
    if (mEncoding != nullptr) {
        // The encoding strings are owned here: whoever fills the slots returned by getEncoding
        // must hand over strings that gfree can release.
        for (int i = 0; i < 256; ++i) {
            gfree(mEncoding[i]);
        }
        gfree(mEncoding);
    }
    gfree(mCmaps);
    gfree(mTables);
    gfree(mFile);
}

// The platform tells embedded programs from installed fonts of the same name by these strings:
// the first byte of every non-language-neutral string is moved on by one.
void TrueTypeFontFile::AlterNameStrings()
{
    const int name = SeekTable("name");
    if (!TableUsable(name)) {
        return;
    }
    const int64_t pos = mTables[name].offset;
    const int64_t end = pos + mTables[name].length;
    const int count = GetUShort(pos + 2);
    const int64_t storage = pos + GetUShort(pos + 4);
    for (int i = 0; i < count; ++i) {
        // Records of 12 bytes follow the 6-byte header, so record 2 starts at pos + 30. The
        // language is at byte 4 of a record and the string offset, counted from the storage area,
        // at byte 10.
        const int64_t rec = pos + 6 + 12 * int64_t(i);
        if (rec + 12 > end) {
            break;
        }
        const int language = GetUShort(rec + 4);
        const int stringOffset = GetUShort(rec + 10);
        // Strings at storage offset 0 and records with a language id of 255 or more, such as 1033
        // for US English, stay unchanged.
        if (stringOffset == 0 || language >= 255) {
            continue;
        }
        const int64_t at = storage + stringOffset;
        // A string starting past the end of the table ends the whole pass, not just this record.
        if (at >= end) {
            break;
        }
        if (at < mLen) {
            mFile[at] = static_cast<unsigned char>(mFile[at] + 1);
        }
    }
}

int TrueTypeFontFile::GetByte(int64_t pos) const
{
    return pos >= 0 && pos < mLen ? mFile[pos] : 0;
}

// Reads outside the data answer 0 here, in GetByte and in GetULong. The parsing code leans on this
// instead of checking each field, and the 64-bit position lets it add file offsets without
// overflow.
int TrueTypeFontFile::GetUShort(int64_t pos) const
{
    if (pos < 0 || pos + 2 > mLen) {
        return 0;
    }
    return (mFile[pos] << 8) | mFile[pos + 1];
}

int TrueTypeFontFile::GetShort(int64_t pos) const
{
    // The cast brings back the sign: a stored 0xFFFF becomes -1. Format 4 deltas need this.
    return static_cast<int16_t>(GetUShort(pos));
}

uint32_t TrueTypeFontFile::GetULong(int64_t pos) const
{
    if (pos < 0 || pos + 4 > mLen) {
        return 0;
    }
    return (uint32_t(mFile[pos]) << 24) | (uint32_t(mFile[pos + 1]) << 16) |
           (uint32_t(mFile[pos + 2]) << 8) | uint32_t(mFile[pos + 3]);
}

// The first record wins when a tag occurs twice. The index may belong to a table outside the data,
// so finding a record is not enough to read from it.
int TrueTypeFontFile::SeekTable(const char* tag) const
{
    for (int i = 0; i < mNTables; ++i) {
        if (tag_cmp(mTables[i].tag, tag) == 0) {
            return i;
        }
    }
    return -1;
}

// The array is made on the first request with all slots null, and later calls return the same one.
// It stays owned by this object.
char** TrueTypeFontFile::getEncoding()
{
    if (mEncoding == nullptr) {
        mEncoding = static_cast<char**>(gmallocn(256, sizeof(char*)));
        for (int i = 0; i < 256; ++i) {
            mEncoding[i] = nullptr;
        }
    }
    return mEncoding;
}

int TrueTypeFontFile::getCmapPlatform(int i) const
{
    return i >= 0 && i < mNCmaps ? mCmaps[i].platform : 0;
}

int TrueTypeFontFile::getCmapEncoding(int i) const
{
    return i >= 0 && i < mNCmaps ? mCmaps[i].encoding : 0;
}

// i counts the records of the cmap table, in file order. The answer 0 is the missing glyph, and it
// also stands for a bad index, a negative code and a format not handled here.
int TrueTypeFontFile::mapCodeToGID(int i, int code) const
{
    if (i < 0 || i >= mNCmaps || code < 0) {
        return 0;
    }
    const int64_t pos = mCmaps[i].offset;
    switch (mCmaps[i].format) {
    case 0:
        return code < mCmaps[i].length ? GetByte(pos + 6 + code) : 0;
    case 4: {
        // The file stores twice the segment count. Four parallel arrays of two-byte values follow:
        // end codes from byte 14, then two reserved bytes, which is why the starts begin at 16 + 2
        // * segCount, then the deltas and the range offsets.
        const int segCount = GetUShort(pos + 6) / 2;
        if (segCount == 0) {
            return 0;
        }
        const int64_t ends = pos + 14;
        const int64_t starts = pos + 16 + 2 * int64_t(segCount);
        const int64_t deltas = pos + 16 + 4 * int64_t(segCount);
        const int64_t rangeOffsets = pos + 16 + 6 * int64_t(segCount);
        // End codes ascend, so a code above the last one lies in no segment. Ruling it out here
        // guarantees that the search below has an answer.
        if (code > GetUShort(ends + 2 * int64_t(segCount - 1))) {
            return 0;
        }
        // The first segment whose end code is not below the code.
        int a = -1;
        int b = segCount - 1;
        // Segment a always ends below the code and segment b never does; a = -1 stands for a
        // position before the first. With ends 0x7E, 0xFF, 0xFFFF and code 0xA0, the midpoint 0
        // moves a to 0, the midpoint 1 moves b to 1, and the loop stops with segment 1.
        while (b - a > 1) {
            const int m = (a + b) / 2;
            if (GetUShort(ends + 2 * int64_t(m)) >= code) {
                b = m;
            } else {
                a = m;
            }
        }
        const int start = GetUShort(starts + 2 * int64_t(b));
        if (code < start) {
            return 0;
        }
        const int delta = GetShort(deltas + 2 * int64_t(b));
        const int64_t at = rangeOffsets + 2 * int64_t(b);
        const int rangeOffset = GetUShort(at);
        if (rangeOffset == 0) {
            // The sum is taken modulo 65536: code 65 with a stored delta of 65507, read as -29,
            // gives glyph 36.
            return (code + delta) & 0xFFFF;
        }
        // The range offset counts from the position of its own entry, not from the subtable. With
        // the entry at 100, a range offset of 8 and a code 3 above the start, the glyph is read at
        // 100 + 8 + 6 = 114. A 0 found there means no glyph, so the delta must not be added to it.
        const int glyph = GetUShort(at + rangeOffset + 2 * int64_t(code - start));
        return glyph != 0 ? (glyph + delta) & 0xFFFF : 0;
    }
    case 6: {
        const int first = GetUShort(pos + 6);
        const int count = GetUShort(pos + 8);
        if (code < first || code >= first + count) {
            return 0;
        }
        // Format 6 is one dense run of glyph indices after a 10-byte header: first 32 and count 95
        // cover the codes 32 to 126.
        return GetUShort(pos + 10 + 2 * int64_t(code - first));
    }
    default:
        return 0;
    }
}

// Answers null when post is missing or has a version not handled below, so callers must test the
// result. The new table passes to the caller.
GHash* TrueTypeFontFile::getNameToGID() const
{
    const int post = SeekTable("post");
    if (!TableUsable(post) || mTables[post].offset + 4 > mLen) {
        return nullptr;
    }
    const int64_t pos = mTables[post].offset;
    const uint32_t version = GetULong(pos);
    auto enter = [](GHash* table, const char* name, int length, int glyph) {
        // A later glyph with the same name takes the entry.
        GString key(name, length);
        table->remove(&key);
        // The glyph index itself is stored as the pointer value; there is no object behind it to
        // free.
        table->add(new GString(name, length),
                   reinterpret_cast<void*>(static_cast<intptr_t>(glyph)));
    };
    // Version 1.0 stores no names: glyph i simply has the i-th name of the standard Macintosh
    // order.
    if (version == 0x00010000) {
        GHash* table = new GHash(true);
        for (int i = 0; i < kMacGlyphNameCount; ++i) {
            enter(table, macGlyphNames[i], static_cast<int>(std::strlen(macGlyphNames[i])), i);
        }
        return table;
    }
    if (version != 0x00020000) {
        return nullptr;
    }
    // The index array has the post table's own glyph count; the names follow it.
    const int postGlyphs = GetUShort(pos + 32);
    int n = postGlyphs;
    // Only glyphs that the font really has are entered, but stringArea still uses the full count
    // of post, because the index array occupies that space. With 300 glyphs in post and 250 in
    // maxp, 250 are read and the strings start at 34 + 600 = 634.
    if (mNGlyphs > 0 && mNGlyphs < n) {
        n = mNGlyphs;
    }
    const int64_t stringArea = pos + 34 + 2 * int64_t(postGlyphs);
    const int64_t tableEnd = std::min<int64_t>(pos + mTables[post].length, mLen);
    // Offsets of the length-prefixed strings, found once.
    std::vector<int64_t> strings;
    // Each step skips the length byte and the characters after it. Even an empty string moves on
    // by one byte, so the loop ends.
    for (int64_t at = stringArea; at < tableEnd; at += 1 + GetByte(at)) {
        strings.push_back(at);
    }
    GHash* table = new GHash(true);
    for (int k = 0; k < n; ++k) {
        const int index = GetUShort(pos + 34 + 2 * int64_t(k));
        if (index < kMacGlyphNameCount) {
            enter(table, macGlyphNames[index], static_cast<int>(std::strlen(macGlyphNames[index])),
                  k);
            continue;
        }
        // Indices from kMacGlyphNameCount upward select the font's own strings in order:
        // kMacGlyphNameCount + 2 is the third. An index without a string leaves its glyph unnamed.
        const size_t s = static_cast<size_t>(index - kMacGlyphNameCount);
        if (s >= strings.size()) {
            continue;
        }
        const int64_t at = strings[s];
        const int length = GetByte(at);
        if (at + 1 + length > mLen) {
            continue;
        }
        enter(table, reinterpret_cast<const char*>(mFile + at + 1), length, k);
    }
    return table;
}

void TrueTypeFontFile::AppendTableBytes(std::string* out, int64_t offset, uint32_t length) const
{
    // Bytes outside the data are written as zeros, so that the table has the length its
    // directory record states.
    int64_t inside = 0;
    if (offset >= 0 && offset < mLen) {
        // With 100 bytes of data, a table at 90 with length 20 gives 10 bytes from the file and 10
        // zeros. An offset outside the data gives zeros only.
        inside = std::min<int64_t>(length, mLen - offset);
        out->append(reinterpret_cast<const char*>(mFile + offset), static_cast<size_t>(inside));
    }
    out->append(static_cast<size_t>(int64_t(length) - inside), '\0');
}

// Appends a loadable program to out. It first finds out whether anything needs repair, then sorts
// out the glyph data, fixes the list of tables with their lengths, and only then writes the
// header, the directory and the tables. The directory comes before the tables, so their offsets
// must be known before the first table byte is written.
void TrueTypeFontFile::writeTTF(GString* out) const
{
    const bool missingCmap = !TableUsable(SeekTable("cmap"));
    const bool missingName = !TableUsable(SeekTable("name"));
    const bool missingPost = !TableUsable(SeekTable("post"));
    const int nMissing = int(missingCmap) + int(missingName) + int(missingPost);

    // A table outside the data cannot be copied; it is dropped like an empty one (a dropped
    // cmap, name or post counts as missing and is replaced).
    int nDropped = 0;
    for (int i = 0; i < mNTables; ++i) {
        nDropped += mTables[i].length == 0 || mTables[i].offset < 0;
    }

    const int loca = SeekTable("loca");
    const int glyf = SeekTable("glyf");
    std::vector<LocaEntry> entries;
    bool unsortedLoca = false;
    if (TableUsable(loca) && TableUsable(glyf)) {
        // loca has one entry more than there are glyphs; the last closes the final glyph.
        entries.resize(static_cast<size_t>(mNGlyphs) + 1);
        for (int i = 0; i <= mNGlyphs; ++i) {
            const int64_t at = mTables[loca].offset + int64_t(i) * (mLocaFmt ? 4 : 2);
            const uint32_t offset = mLocaFmt ? GetULong(at) : 2u * uint32_t(GetUShort(at));
            entries[i] = {i, offset, 0};
            // A reader takes the length of a glyph as the difference between its offset and the
            // next one. A single descending pair makes that negative, so it is enough to call for
            // a rebuild.
            if (i > 0 && offset < entries[i - 1].origOffset) {
                unsortedLoca = true;
            }
        }
    }

    // With nothing to repair the bytes go out as they are, including those outside any table and
    // the changes made by AlterNameStrings.
    if (nMissing == 0 && nDropped == 0 && !unsortedLoca && !mCmapCorrected) {
        out->append(reinterpret_cast<const char*>(mFile), mLen);
        return;
    }

    uint32_t glyfLength = 0;
    if (unsortedLoca) {
        const uint32_t inputGlyf = mTables[glyf].length;
        // For offsets 0, 200, 100 and a closing 300 the sorted order is 0, 100, 200, 300, and each
        // of the three glyphs gets length 100. Ties go by index so that an empty glyph, which
        // shares its offset with the glyph after it, gets length 0 and the later one gets the
        // data.
        std::stable_sort(entries.begin(), entries.end(), [](const LocaEntry& a, const LocaEntry& b) {
            return a.origOffset != b.origOffset ? a.origOffset < b.origOffset : a.idx < b.idx;
        });
        // Each glyph runs to the next larger offset, the last to the end of glyf; no glyph
        // runs past glyf.
        for (size_t i = 0; i < entries.size(); ++i) {
            const uint32_t next = i + 1 < entries.size() ? entries[i + 1].origOffset : inputGlyf;
            const uint32_t end = std::min(next, inputGlyf);
            entries[i].length = end > entries[i].origOffset ? end - entries[i].origOffset : 0;
        }
        // Back to glyph order, because loca is indexed by glyph and the glyph data is written in
        // the same order.
        std::sort(entries.begin(), entries.end(),
                  [](const LocaEntry& a, const LocaEntry& b) { return a.idx < b.idx; });
        for (const LocaEntry& e : entries) {
            // Rounds up to a multiple of four, 5 to 8. The loca positions and the padding after
            // each glyph must use the same rounding, or the offsets would drift away from the
            // data.
            glyfLength += (e.length + 3) & ~3u;
        }
        // A short loca holds positions up to 2 x 65535: when the padded glyphs would not fit,
        // the program keeps its own glyph order, which stays consistent as it is.
        if (!mLocaFmt && glyfLength > 2u * 0xFFFF) {
            unsortedLoca = false;
            glyfLength = 0;
        }
    }

    struct OutTable {
        const char* tag;
        uint32_t checksum;
        uint32_t offset;
        uint32_t length;
        int source;  // input record, or -1 cmap, -2 name, -3 post
    };
    // Tables keep the input order, and a replacement goes in before the first tag that sorts after
    // it, so a sorted directory stays sorted.
    std::vector<OutTable> tables;
    bool cmapDone = !missingCmap;
    bool nameDone = !missingName;
    bool postDone = !missingPost;
    for (int i = 0; i < mNTables; ++i) {
        const char* tag = mTables[i].tag;
        // A cmap record that is present but unusable compares equal, so it does not trigger the
        // insertion; the replacement goes in at the next larger tag, or after the loop when there
        // is none.
        if (!cmapDone && tag_cmp(tag, "cmap") > 0) {
            tables.push_back({"cmap", 0, 0, kCmapTabSize, -1});
            cmapDone = true;
        }
        if (!nameDone && tag_cmp(tag, "name") > 0) {
            tables.push_back({"name", 0, 0, sizeof(kNameTab), -2});
            nameDone = true;
        }
        if (!postDone && tag_cmp(tag, "post") > 0) {
            tables.push_back({"post", 0, 0, kPostTabSize, -3});
            postDone = true;
        }
        if (mTables[i].length == 0 || mTables[i].offset < 0) {
            continue;
        }
        uint32_t length = mTables[i].length;
        if (unsortedLoca && i == loca) {
            // Rebuilt tables state their new lengths here, since the offsets of the tables after
            // them are derived from these.
            length = (mLocaFmt ? 4u : 2u) * uint32_t(mNGlyphs + 1);
        } else if (unsortedLoca && i == glyf) {
            length = glyfLength;
        }
        tables.push_back({tag, mTables[i].checksum, 0, length, i});
    }
    if (!cmapDone) {
        tables.push_back({"cmap", 0, 0, kCmapTabSize, -1});
    }
    if (!nameDone) {
        tables.push_back({"name", 0, 0, sizeof(kNameTab), -2});
    }
    if (!postDone) {
        tables.push_back({"post", 0, 0, kPostTabSize, -3});
    }

    // Written into one buffer and handed over at once: the output string grows in small steps.
    std::string buffer;
    std::string* const data = &buffer;
    const int n = static_cast<int>(tables.size());
    // Data starts after the header and the directory: 12 + 160 = 172 for ten tables. Each later
    // offset adds the padded length, while the directory records the unpadded one.
    uint32_t pos = 12 + 16 * uint32_t(n);
    for (OutTable& t : tables) {
        t.offset = pos;
        pos += (t.length + 3) & ~3u;
    }
    buffer.reserve(pos);
    int entrySelector = 0;
    // Finds the largest power of two not above n. Ten tables give entrySelector 3, searchRange 16
    // * 8 = 128 and a range shift of 160 - 128 = 32.
    while (n > 0 && (2 << entrySelector) <= n) {
        ++entrySelector;
    }
    const int searchRange = n > 0 ? 16 << entrySelector : 0;
    put32(data, 0x00010000);
    put16(data, n);
    put16(data, searchRange);
    put16(data, entrySelector);
    put16(data, 16 * n - searchRange);
    for (const OutTable& t : tables) {
        data->append(t.tag, 4);
        put32(data, t.checksum);
        put32(data, t.offset);
        put32(data, t.length);
    }

    // The order must match the loop that assigned the offsets, and each branch must write exactly
    // t.length bytes, or the tables after it would not be where the directory says.
    for (const OutTable& t : tables) {
        if (t.source == -1) {
            data->append(reinterpret_cast<const char*>(cmap_tab()), kCmapTabSize);
        } else if (t.source == -2) {
            data->append(reinterpret_cast<const char*>(kNameTab), sizeof(kNameTab));
        } else if (t.source == -3) {
            data->append(reinterpret_cast<const char*>(post_tab()), kPostTabSize);
        } else if (unsortedLoca && t.source == loca) {
            // Each position is written before its length is added, so entry 0 is 0 and every later
            // entry starts where the one before ended. Halving for the short form loses nothing,
            // as positions are multiples of four.
            uint32_t position = 0;
            for (const LocaEntry& e : entries) {
                if (mLocaFmt) {
                    put32(data, position);
                } else {
                    put16(data, static_cast<int>(position / 2));
                }
                position += (e.length + 3) & ~3u;
            }
        } else if (unsortedLoca && t.source == glyf) {
            for (const LocaEntry& e : entries) {
                AppendTableBytes(data, int64_t(mTables[glyf].offset) + e.origOffset, e.length);
                pad4(data, e.length);
            }
        } else {
            AppendTableBytes(data, mTables[t.source].offset, t.length);
        }
        // A rebuilt glyf is already a multiple of four and gets nothing more. A short loca for
        // four glyphs has 5 * 2 = 10 bytes and gets two zeros.
        pad4(data, t.length);
    }
    out->append(buffer.data(), static_cast<int>(buffer.size()));
}
