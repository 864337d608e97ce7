// Compact font format structure: header, the Name, Top DICT, String and Global Subr INDEXes,
// the CharStrings INDEX, the FDArray of a CID-keyed program and every Private DICT with its
// local subroutines, each checked against the data before it is used.
#include "cff.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>

namespace {

// Operator kinds: n number, P Private, a array, d delta list, s string id, r ROS,
// t CharstringType, b boolean, 0 escape or unnamed.
struct DictOp {
    const char* name;
    // Picks the case in ApplyOperator; with 0 the operands are dropped and nothing is stored.
    char kind;
};

// Indexed by the operator byte, 0 to 21. Slot 12 is empty because readDictOp takes that byte as
// the escape prefix and looks in kDictEscs instead.
constexpr DictOp kDictOps[22] = {
    {"version", 's'},    {"Notice", 's'},     {"FullName", 's'},   {"FamilyName", 's'},
    {"Weight", 's'},     {"FontBBox", 'a'},   {"BlueValues", 'd'}, {"OtherBlues", 'd'},
    {"FamilyBlues", 'd'}, {"FamilyOtherBlues", 'd'}, {"StdHW", 'n'}, {"StdVW", 'n'},
    {nullptr, 0},        {"UniqueID", 'n'},   {"XUID", 'a'},       {"charset", 'n'},
    {"Encoding", 'n'},   {"CharStrings", 'n'}, {"Private", 'P'},   {"Subrs", 'n'},
    {"defaultWidthX", 'n'}, {"nominalWidthX", 'n'},
};

// Indexed by the byte after the escape 12. ApplyOperator receives these as 0x100 plus that byte,
// so FontMatrix, 12 7, arrives as 0x107. The length must agree with the limit of 39 tested there.
constexpr DictOp kDictEscs[39] = {
    {"Copyright", 's'},   {"isFixedPitch", 'b'}, {"ItalicAngle", 'n'},
    {"UnderlinePosition", 'n'}, {"UnderlineThickness", 'n'}, {"PaintType", 'n'},
    {"CharstringType", 't'}, {"FontMatrix", 'a'}, {"StrokeWidth", 'n'},
    {"BlueScale", 'n'},   {"BlueShift", 'n'},   {"BlueFuzz", 'n'},
    {"StemSnapH", 'd'},   {"StemSnapV", 'd'},   {"ForceBold", 'b'},
    {nullptr, 0},         {nullptr, 0},         {"LanguageGroup", 'n'},
    {"ExpansionFactor", 'n'}, {"initialRandomSeed", 'n'}, {"SyntheticBase", 'n'},
    {"PostScript", 's'},  {"BaseFontName", 's'}, {"BaseFontBlend", 'd'},
    {nullptr, 0},         {nullptr, 0},         {nullptr, 0},
    {nullptr, 0},         {nullptr, 0},         {nullptr, 0},
    {"ROS", 'r'},         {"CIDFontVersion", 'n'}, {"CIDFontRevision", 'n'},
    {"CIDFontType", 'n'}, {"CIDCount", 'n'},    {"UIDBase", 'n'},
    {"FDArray", 'n'},     {"FDSelect", 'n'},    {"FontName", 's'},
};

// In the four charstring tables the index is the operator byte, or the byte after the escape, and
// a null entry has no name. Their lengths are repeated as limits in getCharstringOpName, so both
// must change together.
constexpr const char* kType1Ops[32] = {
    nullptr,   "hstem",   nullptr,    "vstem",    "vmoveto", "rlineto", "hlineto", "vlineto",
    "rrcurveto", "closepath", "callsubr", "return", "escape", "hsbw",   "endchar", nullptr,
    nullptr,   nullptr,   nullptr,    nullptr,    nullptr,   "rmoveto", "hmoveto", nullptr,
    nullptr,   nullptr,   nullptr,    nullptr,    nullptr,   nullptr,   "vhcurveto",
    "hvcurveto"};
constexpr const char* kType1EscOps[34] = {
    "dotsection", "vstem3", "hstem3", nullptr, nullptr, nullptr, "seac", "sbw", nullptr,
    nullptr, nullptr, nullptr, "div", nullptr, nullptr, nullptr, "callothersubr", "pop",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, "setcurrentpoint"};
constexpr const char* kType2Ops[32] = {
    nullptr,   "hstem",    nullptr,    "vstem",    "vmoveto",  "rlineto",   "hlineto",
    "vlineto", "rrcurveto", nullptr,   "callsubr", "return",   "escape",    nullptr,
    "endchar", nullptr,    nullptr,    nullptr,    "hstemhm",  "hintmask",  "cntrmask",
    "rmoveto", "hmoveto",  "vstemhm",  "rcurveline", "rlinecurve", "vvcurveto", "hhcurveto",
    "shortint", "callgsubr", "vhcurveto", "hvcurveto"};
constexpr const char* kType2EscOps[38] = {
    "dotsection", nullptr, nullptr, "and", "or", "not", nullptr, nullptr, nullptr, "abs",
    "add", "sub", "div", nullptr, "neg", "eq", nullptr, nullptr, "drop", nullptr, "put",
    "get", "ifelse", "random", "mul", nullptr, "sqrt", "dup", "exch", "index", "roll",
    nullptr, nullptr, nullptr, "hflex", "flex", "hflex1", "flex1"};

int u16(const unsigned char* p)
{
    return (p[0] << 8) | p[1];
}

// Big-endian offset of 1 to 4 bytes; the two bytes 01 2C give 300. The caller has checked that the
// bytes exist.
uint32_t offset_at(const unsigned char* p, int size)
{
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

}  // namespace

// A negative length counts as empty, so the first length check fails instead of the end lying
// before the start. mLocal begins with one record so that the Top DICT has somewhere to store its
// Private values before the number of font dictionaries is known.
Cff::Cff(const char* data, int length)
    : mStart(reinterpret_cast<const unsigned char*>(data)),
      mEnd(reinterpret_cast<const unsigned char*>(data) + (length > 0 ? length : 0)),
      mLocal(1),
      mCurrent(&mLocal[0]),
      mPos(0),
      mDictEnd(0),
      mType1Charstrings(false),
      mFailed(false),
      mOperands{},
      mOperandIsReal{},
      mNOperands(0)
{
}

// Charstrings store a subroutine number minus this bias, which lets short operands reach more of
// them. With 500 subroutines the bias is 107, so operand -107 means subroutine 0. The steps lie at
// 1240 and 33900 subroutines.
int Cff::SubrBias(int count)
{
    if (count < 1240) {
        return 107;
    }
    if (count > 33899) {
        return 32768;
    }
    return 1131;
}

// Example: at pos 10 with count 2, offset size 1 and offsets 1, 3, 6, the offsets fill bytes 13 to
// 15 and dataBase is 15. Element 0 is then bytes 16 and 17, element 1 bytes 18 to 20, and the end
// is 21. The result is written only on success.
bool Cff::ReadIndex(const unsigned char* data, int length, int pos, CffIndex* index)
{
    // Position 0 is the header, so an offset that no DICT has set is refused here as well.
    if (pos <= 0 || int64_t(pos) + 2 > length) {
        return false;
    }
    CffIndex idx;
    idx.pos = pos;
    idx.count = u16(data + pos);
    // An empty INDEX is just its two count bytes, with no offset size or offsets to read.
    if (idx.count == 0) {
        idx.dataBase = pos + 1;
        idx.end = pos + 2;
        *index = idx;
        return true;
    }
    if (int64_t(pos) + 3 > length) {
        return false;
    }
    idx.offSize = data[pos + 2];
    if (idx.offSize < 1 || idx.offSize > 4) {
        return false;
    }
    const int64_t offsets = int64_t(pos) + 3;
    // There is one offset more than there are elements, the last marking the end of the data. The
    // sum is 64-bit because 65536 offsets of four bytes added to a large position could pass the
    // int range.
    const int64_t offsetsEnd = offsets + int64_t(idx.count + 1) * idx.offSize;
    if (offsetsEnd > length) {
        return false;
    }
    // Offsets count from 1, so the base is one byte before the data.
    idx.dataBase = static_cast<int>(offsetsEnd - 1);
    uint32_t previous = 0;
    for (int i = 0; i <= idx.count; ++i) {
        const uint32_t off = offset_at(data + offsets + int64_t(i) * idx.offSize, idx.offSize);
        // Offsets may repeat, giving an empty element, but may not fall. This check is what lets
        // IndexElement subtract and add without testing bounds again.
        if (off < previous || off == 0 || int64_t(idx.dataBase) + off > length) {
            return false;
        }
        previous = off;
    }
    idx.end = static_cast<int>(idx.dataBase + previous);
    *index = idx;
    return true;
}

// An element ends where the next one starts, hence the read at i + 1; the extra offset makes that
// valid for the last element too. Only i is checked here.
bool Cff::IndexElement(const unsigned char* data, const CffIndex& index, int i, int* start,
                       int* end)
{
    if (i < 0 || i >= index.count) {
        return false;
    }
    const unsigned char* offsets = data + index.pos + 3;
    *start = index.dataBase + static_cast<int>(offset_at(offsets + i * index.offSize,
                                                         index.offSize));
    *end = index.dataBase + static_cast<int>(offset_at(offsets + (i + 1) * index.offSize,
                                                       index.offSize));
    return true;
}

// Failure is sticky: once mFailed is set, readDictOp answers false from then on.
void Cff::seekIndexEnd(int pos)
{
    CffIndex idx;
    if (ReadIndex(mStart, getLength(), pos, &idx)) {
        mPos = idx.end;
    } else {
        mFailed = true;
    }
}

// Makes element i the current DICT, so readDictOp can walk it next. Returns its length, which may
// be 0, or -1 with the position unchanged and mFailed not set.
int Cff::seekIndexData(int pos, int i)
{
    CffIndex idx;
    int start = 0;
    int end = 0;
    if (!ReadIndex(mStart, getLength(), pos, &idx) || !IndexElement(mStart, idx, i, &start, &end)) {
        return -1;
    }
    mPos = start;
    mDictEnd = end;
    return end - start;
}

// Offsets, sizes and string ids may be written as real numbers, so they must be shown to be whole
// and within int before use. Not-a-number fails too, since it never equals itself.
bool Cff::Integral(int i) const
{
    return i >= 0 && i < mNOperands && mOperands[i] == std::floor(mOperands[i]) &&
           std::fabs(mOperands[i]) < 2147483648.0;
}

// Operands pile up in mOperands until an operator consumes them. False means either the end of the
// DICT or a failure, so ReadDict looks at mFailed to tell them apart. The left checks keep an
// operand from reading past the DICT, even where the program has more bytes.
bool Cff::readDictOp()
{
    if (mFailed || mPos >= mDictEnd) {
        return false;
    }
    const unsigned char* p = mStart + mPos;
    const int left = mDictEnd - mPos;
    const int b0 = p[0];
    double value = 0;
    bool isReal = false;
    int used = 1;
    if (b0 == 12) {
        if (left < 2) {
            mFailed = true;
            return false;
        }
        mPos += 2;
        return ApplyOperator(0x100 | p[1]);
    }
    // Bytes 0 to 21 are operators, which keeps the index into kDictOps in range; 12 was handled
    // above.
    if (b0 < 22) {
        mPos += 1;
        return ApplyOperator(b0);
    }
    if (b0 == 28) {
        used = 3;
        if (left < used) {
            mFailed = true;
            return false;
        }
        // The cast to int16_t brings back the sign: FF FE is -2, not 65534.
        value = static_cast<int16_t>((p[1] << 8) | p[2]);
    } else if (b0 == 29) {
        used = 5;
        if (left < used) {
            mFailed = true;
            return false;
        }
        value = static_cast<int32_t>((uint32_t(p[1]) << 24) | (uint32_t(p[2]) << 16) |
                                     (uint32_t(p[3]) << 8) | p[4]);
    } else if (b0 == 30) {
        char text[kRealTextBytes];
        int n = 0;
        bool done = false;
        while (!done) {
            // A real has no length byte and runs until its end nibble, so the DICT's end is tested
            // before each byte is taken.
            if (used >= left) {
                mFailed = true;
                return false;
            }
            done = AppendRealNibbles(p[used++], text, &n);
        }
        // Rounded to single precision, although operands are kept as double.
        value = static_cast<float>(RealTextValue(text, n));
        isReal = true;
    } else if (b0 >= 32 && b0 <= 246) {
        // One byte covers -107 to 107, with 139 standing for 0.
        value = b0 - 139;
    } else if (b0 >= 247 && b0 <= 250) {
        used = 2;
        if (left < used) {
            mFailed = true;
            return false;
        }
        // Continues where the one-byte form stops: 247 0 is 108 and 250 255 is 3 * 256 + 255 + 108
        // = 1131. The next branch mirrors it from -108 to -1131.
        value = (b0 - 247) * 256 + p[1] + 108;
    } else if (b0 >= 251 && b0 <= 254) {
        used = 2;
        if (left < used) {
            mFailed = true;
            return false;
        }
        value = -(b0 - 251) * 256 - p[1] - 108;
    } else if (b0 == 255) {
        used = 5;
        if (left < used) {
            mFailed = true;
            return false;
        }
        const int32_t fixed = static_cast<int32_t>((uint32_t(p[1]) << 24) |
                                                   (uint32_t(p[2]) << 16) |
                                                   (uint32_t(p[3]) << 8) | p[4]);
        // 16.16 fixed point: 00 01 80 00 is 98304, which divided by 65536 gives 1.5.
        value = fixed / 65536.0;
        isReal = true;
    } else {
        mPos += 1;  // 22 to 27 and 31: reserved, skipped
        return true;
    }
    mPos += used;
    // Beyond the format's limit operands are read and dropped.
    if (mNOperands < kMaxOperands) {
        mOperands[mNOperands] = value;
        mOperandIsReal[mNOperands] = isReal;
        ++mNOperands;
    }
    return true;
}

// Stores the pending operands in mGlobal or in the record mCurrent points to, then empties the
// stack whatever the outcome. An operator that is unknown or lacks a single operand keeps the
// default; Private and ROS fail when their operands are missing.
bool Cff::ApplyOperator(int op)
{
    const DictOp* entry = nullptr;
    if (op & 0x100) {
        const int esc = op & 0xFF;
        entry = esc < 39 ? &kDictEscs[esc] : nullptr;
    } else {
        entry = &kDictOps[op];
    }
    const char kind = entry != nullptr ? entry->kind : 0;
    const int n = mNOperands;
    // Single-value operators take the top of the stack and ignore anything below it.
    const double last = n > 0 ? mOperands[n - 1] : 0;
    bool ok = true;
    switch (kind) {
    case 'n':
        if (n == 0) {
            break;
        }
        switch (op) {
        // Offsets must be whole numbers because positions are computed from them; widths, stems
        // and blue values may be fractions.
        case 15: mGlobal.charsetOffset = ToInt(last); ok = Integral(n - 1); break;
        case 16: mGlobal.encodingOffset = ToInt(last); ok = Integral(n - 1); break;
        case 17: mGlobal.charStringsOffset = ToInt(last); ok = Integral(n - 1); break;
        case 0x124: mGlobal.fdArrayOffset = ToInt(last); ok = Integral(n - 1); break;
        case 0x125: mGlobal.fdSelectOffset = ToInt(last); ok = Integral(n - 1); break;
        case 19: mCurrent->subrsOffset = ToInt(last); ok = Integral(n - 1); break;
        case 10: mCurrent->stdHW = last; break;
        case 11: mCurrent->stdVW = last; break;
        case 20: mCurrent->defaultWidthX = last; break;
        case 21: mCurrent->nominalWidthX = last; break;
        case 0x109: mCurrent->blueScale = last; break;
        case 0x10A: mCurrent->blueShift = last; break;
        case 0x10B: mCurrent->blueFuzz = last; break;
        case 0x111: mCurrent->languageGroup = last; break;
        default: break;
        }
        break;
    case 'P':
        // Private carries two operands, the size first and then the offset.
        ok = n >= 2 && Integral(n - 2) && Integral(n - 1);
        if (ok) {
            mCurrent->privateSize = ToInt(mOperands[n - 2]);
            mCurrent->privateOffset = ToInt(mOperands[n - 1]);
        }
        break;
    case 'a':
        if (op == 5) {
            mGlobal.fontBBox.assign(mOperands, mOperands + n);
        } else if (op == 0x107) {
            mGlobal.fontMatrix.assign(mOperands, mOperands + n);
        }
        break;
    case 'd': {
        std::vector<double>* list = nullptr;
        switch (op) {
        case 6: list = &mCurrent->blueValues; break;
        case 7: list = &mCurrent->otherBlues; break;
        case 8: list = &mCurrent->familyBlues; break;
        case 9: list = &mCurrent->familyOtherBlues; break;
        case 0x10C: list = &mCurrent->stemSnapH; break;
        case 0x10D: list = &mCurrent->stemSnapV; break;
        default: break;
        }
        // Delta lists store each value as its distance from the one before, so operands -15 15 450
        // become -15, 0, 450.
        double sum = 0;
        for (int i = 0; list != nullptr && i < n; ++i) {
            sum += mOperands[i];
            list->push_back(sum);
        }
        break;
    }
    case 's':
        ok = n == 0 || Integral(n - 1);
        if (ok && n > 0) {
            if (op == 0x126) {
                mGlobal.fontNameSID = ToInt(last);
            } else if (op == 2) {
                mGlobal.fullNameSID = ToInt(last);
            } else if (op == 3) {
                mGlobal.familyNameSID = ToInt(last);
            }
        }
        break;
    case 'r':
        ok = n >= 2 && Integral(0) && Integral(1);
        // Makes ReadStructure go on to the FDArray and initialCffRead insist on an FDSelect
        // offset.
        mGlobal.cidKeyed = true;
        break;
    case 't':
        ok = n == 0 || Integral(n - 1);
        if (ok && n > 0) {
            // Switches getCharstringOpName to the Type 1 names; with no CharstringType operator
            // the Type 2 names stay.
            mType1Charstrings = last == 1;
        }
        break;
    case 'b':
        ok = n == 0 || Integral(n - 1);
        break;
    default:
        break;
    }
    mNOperands = 0;
    if (!ok) {
        mFailed = true;
    }
    return ok;
}

// Runs one DICT to its end and sends its per-font values to local. mCurrent is set anew on each
// call, which matters because ReadStructure replaces the records in mLocal between calls.
bool Cff::ReadDict(int start, int end, CffLocal* local)
{
    if (start < 0 || end < start || end > getLength()) {
        return false;
    }
    mPos = start;
    mDictEnd = end;
    mCurrent = local;
    mNOperands = 0;
    while (mPos < mDictEnd) {
        if (!readDictOp()) {
            return false;
        }
    }
    // Operands left without an operator are dropped, so they cannot leak into the next DICT.
    mNOperands = 0;
    return !mFailed && mPos == end;
}

bool Cff::initialCffRead()
{
    if (!ReadStructure()) {
        return false;
    }
    // Every position the caller will read from lies inside the data. Checked once every DICT
    // is read, since any of them may set the global offsets.
    const int length = getLength();
    CffIndex charStrings;
    // CharStrings is required: its offset defaults to 0, which ReadIndex refuses.
    if (!ReadIndex(mStart, length, mGlobal.charStringsOffset, &charStrings)) {
        return false;
    }
    mGlobal.charStringsCount = charStrings.count;
    for (int offset : {mGlobal.charsetOffset, mGlobal.encodingOffset, mGlobal.fdSelectOffset,
                       mGlobal.fdArrayOffset}) {
        // 0 passes because it is the value of an offset that was never given, and small charset
        // and encoding values name predefined tables rather than positions.
        if (offset < 0 || offset >= length) {
            return false;
        }
    }
    // A CID-keyed font needs FDSelect to tell which font dictionary a glyph uses, so the 0
    // accepted above is not enough there.
    return !mGlobal.cidKeyed || mGlobal.fdSelectOffset > 0;
}

// The order is fixed by the data: the Name, Top DICT, String and Global Subr INDEXes follow one
// another, each starting where the last ended. The Top DICT then gives the FDArray position, the
// font dictionaries give the Private positions, and each Private gives its local subroutines.
bool Cff::ReadStructure()
{
    const int length = getLength();
    // The header is four bytes, opening with major version 1 and minor version 0.
    if (length < 4 || mStart[0] != 1 || mStart[1] != 0) {
        return false;
    }
    // The first INDEX is found through the header's own size, so a longer header is skipped
    // correctly.
    mGlobal.hdrSize = mStart[2];
    CffIndex names;
    if (!ReadIndex(mStart, length, mGlobal.hdrSize, &names)) {
        return false;
    }
    mGlobal.nameCount = names.count;

    CffIndex top;
    if (!ReadIndex(mStart, length, names.end, &top)) {
        return false;
    }
    // All Top DICTs write to the same record and to mGlobal, so with several fonts a later value
    // replaces an earlier one.
    for (int i = 0; i < top.count; ++i) {
        int start = 0;
        int end = 0;
        if (!IndexElement(mStart, top, i, &start, &end) || !ReadDict(start, end, &mLocal[0])) {
            return false;
        }
    }

    CffIndex strings;
    CffIndex gsubrs;
    if (!ReadIndex(mStart, length, top.end, &strings) ||
        !ReadIndex(mStart, length, strings.end, &gsubrs)) {
        return false;
    }
    mGlobal.stringIdxPos = strings.pos;
    mGlobal.stringCount = strings.count;
    mGlobal.gsubrPos = gsubrs.pos;
    mGlobal.gsubrCount = gsubrs.count;
    mGlobal.gsubrBias = SubrBias(gsubrs.count);

    if (mGlobal.cidKeyed) {
        CffIndex fdArray;
        // Any count the INDEX can hold: every element lies inside the data, so the records
        // grow with the program only.
        if (!ReadIndex(mStart, length, mGlobal.fdArrayOffset, &fdArray)) {
            return false;
        }
        mGlobal.nFontDicts = fdArray.count;
        if (fdArray.count == 0) {
            return true;
        }
        // Replaces the Top DICT's record with a blank one per font dictionary; in a CID-keyed font
        // the Private DICTs belong to those.
        mLocal.assign(size_t(fdArray.count), CffLocal());
        for (int i = 0; i < fdArray.count; ++i) {
            int start = 0;
            int end = 0;
            if (!IndexElement(mStart, fdArray, i, &start, &end) ||
                !ReadDict(start, end, &mLocal[size_t(i)])) {
                return false;
            }
        }
    }

    // nFontDicts stays 1 for a font that is not CID-keyed, so this pass reads the Top DICT's own
    // Private in that case.
    for (int i = 0; i < mGlobal.nFontDicts; ++i) {
        CffLocal& local = mLocal[size_t(i)];
        // No Private DICT, or an empty one: the record keeps its defaults and has no local
        // subroutines.
        if (local.privateSize == 0) {
            continue;
        }
        if (local.privateSize < 0 || local.privateOffset <= 0 ||
            int64_t(local.privateOffset) + local.privateSize > length) {
            return false;
        }
        // The Private DICT fills the same record that located it. It has to be read before the
        // next test, since the Subrs offset comes from it.
        if (!ReadDict(local.privateOffset, local.privateOffset + local.privateSize, &local)) {
            return false;
        }
        if (local.subrsOffset != 0) {
            // Counted from the start of the Private DICT: one at 2000 with a Subrs offset of 60
            // has its subroutines at 2060. The sum is made in 64 bits and checked before it is
            // narrowed; a negative result is refused by ReadIndex.
            const int64_t pos = int64_t(local.privateOffset) + local.subrsOffset;
            CffIndex subrs;
            if (pos > length || !ReadIndex(mStart, length, static_cast<int>(pos), &subrs)) {
                return false;
            }
            local.subrsPos = subrs.pos;
            local.subrsCount = subrs.count;
            local.subrsBias = SubrBias(subrs.count);
        }
    }
    return true;
}

// The factor is fixed and does not use the program's FontMatrix, so 750 becomes 0.75. When the
// answer is false, box is left unwritten.
bool Cff::getFontBBox(double box[4]) const
{
    if (mGlobal.fontBBox.size() < 4) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        box[i] = mGlobal.fontBBox[i] * 0.001;
    }
    return true;
}

// Null for numbers outside the chosen table as well as for unnamed slots, so callers must be ready
// for it.
const char* Cff::getCharstringOpName(int op, bool escaped) const
{
    if (op < 0) {
        return nullptr;
    }
    if (mType1Charstrings) {
        return escaped ? (op < 34 ? kType1EscOps[op] : nullptr) : (op < 32 ? kType1Ops[op] : nullptr);
    }
    return escaped ? (op < 38 ? kType2EscOps[op] : nullptr) : (op < 32 ? kType2Ops[op] : nullptr);
}

bool Cff::AppendRealNibbles(int byte, char* text, int* n)
{
    // The nibble is the index: A is the point, B the exponent and E the minus sign. C needs two
    // characters and D is reserved, so both are handled below and their slots are blanks. The
    // bytes E2 A2 5F give "-2.25".
    static const char kNibbles[] = "0123456789.E  - ";
    for (int nibble : {byte >> 4, byte & 0xF}) {
        if (nibble == 0xF) {
            return true;
        }
        // Reading goes on after the text is full, so that the end nibble is still found and the
        // DICT position stays right.
        if (*n >= kRealTextKept) {
            continue;  // longer numbers keep their first characters
        }
        if (nibble == 0xC) {
            text[(*n)++] = 'E';
            if (*n < kRealTextKept) {
                text[(*n)++] = '-';
            }
        } else if (nibble != 0xD) {
            text[(*n)++] = kNibbles[nibble];
        }
    }
    return false;
}

// from_chars ignores the locale, so the point is the decimal mark everywhere. It reads the longest
// number at the start of the text; an empty text or a value out of range gives 0.
double Cff::RealTextValue(const char* text, int n)
{
    double value = 0;
    const auto result = std::from_chars(text, text + n, value);
    return result.ec == std::errc() ? value : 0.0;
}

// The limits are tested before the cast because converting an out-of-range double to int is
// undefined: 3e9 gives INT32_MAX. Fractions are cut toward zero.
int Cff::ToInt(double v)
{
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0) {
        return INT32_MIN;
    }
    // Only not-a-number differs from itself, and it becomes 0.
    return v == v ? static_cast<int>(v) : 0;
}
