// Fax decoding: modified Huffman runs for one-dimensional rows, the pass, horizontal and
// vertical modes against the row above for two-dimensional ones. Every row is a list of the
// positions where the colour changes; the row above is the reference for the next. Hostile
// data end cleanly: every step consumes at least one bit, a row holds at most one change per
// pixel, and positions are kept inside the row.
#include "CGFaxDecode.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// ---- code tables ---------------------------------------------------------------------------

struct RunCode {
    const char* bits;
    int16_t run;
};

// Terminating codes (runs 0-63) of white runs, then their make-up codes (multiples of 64).
constexpr RunCode kWhiteCodes[] = {
    {"00110101", 0},   {"000111", 1},     {"0111", 2},       {"1000", 3},
    {"1011", 4},       {"1100", 5},       {"1110", 6},       {"1111", 7},
    {"10011", 8},      {"10100", 9},      {"00111", 10},     {"01000", 11},
    {"001000", 12},    {"000011", 13},    {"110100", 14},    {"110101", 15},
    {"101010", 16},    {"101011", 17},    {"0100111", 18},   {"0001100", 19},
    {"0001000", 20},   {"0010111", 21},   {"0000011", 22},   {"0000100", 23},
    {"0101000", 24},   {"0101011", 25},   {"0010011", 26},   {"0100100", 27},
    {"0011000", 28},   {"00000010", 29},  {"00000011", 30},  {"00011010", 31},
    {"00011011", 32},  {"00010010", 33},  {"00010011", 34},  {"00010100", 35},
    {"00010101", 36},  {"00010110", 37},  {"00010111", 38},  {"00101000", 39},
    {"00101001", 40},  {"00101010", 41},  {"00101011", 42},  {"00101100", 43},
    {"00101101", 44},  {"00000100", 45},  {"00000101", 46},  {"00001010", 47},
    {"00001011", 48},  {"01010010", 49},  {"01010011", 50},  {"01010100", 51},
    {"01010101", 52},  {"00100100", 53},  {"00100101", 54},  {"01011000", 55},
    {"01011001", 56},  {"01011010", 57},  {"01011011", 58},  {"01001010", 59},
    {"01001011", 60},  {"00110010", 61},  {"00110011", 62},  {"00110100", 63},
    {"11011", 64},     {"10010", 128},    {"010111", 192},   {"0110111", 256},
    {"00110110", 320}, {"00110111", 384}, {"01100100", 448}, {"01100101", 512},
    {"01101000", 576}, {"01100111", 640}, {"011001100", 704}, {"011001101", 768},
    {"011010010", 832}, {"011010011", 896}, {"011010100", 960}, {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},   {"010011011", 1728},
};

constexpr RunCode kBlackCodes[] = {
    {"0000110111", 0},    {"010", 1},           {"11", 2},            {"10", 3},
    {"011", 4},           {"0011", 5},          {"0010", 6},          {"00011", 7},
    {"000101", 8},        {"000100", 9},        {"0000100", 10},      {"0000101", 11},
    {"0000111", 12},      {"00000100", 13},     {"00000111", 14},     {"000011000", 15},
    {"0000010111", 16},   {"0000011000", 17},   {"0000001000", 18},   {"00001100111", 19},
    {"00001101000", 20},  {"00001101100", 21},  {"00000110111", 22},  {"00000101000", 23},
    {"00000010111", 24},  {"00000011000", 25},  {"000011001010", 26}, {"000011001011", 27},
    {"000011001100", 28}, {"000011001101", 29}, {"000001101000", 30}, {"000001101001", 31},
    {"000001101010", 32}, {"000001101011", 33}, {"000011010010", 34}, {"000011010011", 35},
    {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38}, {"000011010111", 39},
    {"000001101100", 40}, {"000001101101", 41}, {"000011011010", 42}, {"000011011011", 43},
    {"000001010100", 44}, {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47},
    {"000001100100", 48}, {"000001100101", 49}, {"000001010010", 50}, {"000001010011", 51},
    {"000000100100", 52}, {"000000110111", 53}, {"000000111000", 54}, {"000000100111", 55},
    {"000000101000", 56}, {"000001011000", 57}, {"000001011001", 58}, {"000000101011", 59},
    {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62}, {"000001100111", 63},
    {"0000001111", 64},      {"000011001000", 128},   {"000011001001", 192},
    {"000001011011", 256},   {"000000110011", 320},   {"000000110100", 384},
    {"000000110101", 448},   {"0000001101100", 512},  {"0000001101101", 576},
    {"0000001001010", 640},  {"0000001001011", 704},  {"0000001001100", 768},
    {"0000001001101", 832},  {"0000001110010", 896},  {"0000001110011", 960},
    {"0000001110100", 1024}, {"0000001110101", 1088}, {"0000001110110", 1152},
    {"0000001110111", 1216}, {"0000001010010", 1280}, {"0000001010011", 1344},
    {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

// Make-up codes of long runs, the same for both colours.
constexpr RunCode kLongCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},
    {"000000010010", 1984}, {"000000010011", 2048}, {"000000010100", 2112},
    {"000000010101", 2176}, {"000000010110", 2240}, {"000000010111", 2304},
    {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// Every code is at most this long: one look-up of as many bits finds any of them.
constexpr int kLookupBits = 13;

struct Entry {
    int16_t run = -1;  // -1: no code starts with these bits
    int8_t bits = 0;
};

using RunTable = std::array<Entry, size_t(1) << kLookupBits>;

template <size_t N>
void add_codes(RunTable* table, const RunCode (&codes)[N])
{
    for (const RunCode& c : codes) {
        int length = 0;
        uint32_t value = 0;
        for (const char* p = c.bits; *p != '\0'; ++p, ++length) {
            value = (value << 1) | uint32_t(*p == '1');
        }
        // Every look-up whose leading bits are this code decodes to it.
        const uint32_t first = value << (kLookupBits - length);
        const uint32_t count = uint32_t(1) << (kLookupBits - length);
        for (uint32_t i = first; i < first + count; ++i) {
            (*table)[i] = Entry{c.run, int8_t(length)};
        }
    }
}

const RunTable& white_table()
{
    static const RunTable table = [] {
        RunTable t;
        add_codes(&t, kWhiteCodes);
        add_codes(&t, kLongCodes);
        return t;
    }();
    return table;
}

const RunTable& black_table()
{
    static const RunTable table = [] {
        RunTable t;
        add_codes(&t, kBlackCodes);
        add_codes(&t, kLongCodes);
        return t;
    }();
    return table;
}

// ---- bits ----------------------------------------------------------------------------------

class BitReader {
public:
    BitReader(const uint8_t* data, size_t length) : mData(data), mLength(length), mBits(length * 8) {}

    size_t Left() const { return mBits - mPos; }
    bool AtEnd() const { return mPos >= mBits; }

    // The next n bits (n <= 24), zeros past the end.
    uint32_t Peek(int n) const
    {
        const size_t byte = mPos >> 3;
        uint32_t word = 0;
        for (size_t i = 0; i < 4; ++i) {
            word = (word << 8) | (byte + i < mLength ? mData[byte + i] : 0u);
        }
        return (word << (mPos & 7)) >> (32 - n);
    }

    // False, with nothing consumed, when fewer than n bits are left.
    bool Skip(size_t n)
    {
        if (n > Left()) {
            return false;
        }
        mPos += n;
        return true;
    }

    void AlignToByte() { mPos = std::min(mBits, (mPos + 7) & ~size_t(7)); }

    // Zero bits from here to the next one bit or the end.
    size_t ZerosAhead() const
    {
        size_t pos = mPos;
        while (pos < mBits && (mData[pos >> 3] & (0x80u >> (pos & 7))) == 0) {
            if ((pos & 7) == 0 && mData[pos >> 3] == 0) {
                pos += 8;
            } else {
                ++pos;
            }
        }
        return std::min(pos, mBits) - mPos;
    }

    size_t Position() const { return mPos; }
    void SetPosition(size_t pos) { mPos = std::min(pos, mBits); }

private:
    const uint8_t* mData;
    size_t mLength;
    size_t mBits;
    size_t mPos = 0;
};

// An end-of-line code is eleven zeros or more (fill included) and a one; no run or mode code
// holds more than seven zeros in a row.
constexpr size_t kEOLZeros = 11;

bool eol_ahead(const BitReader& in)
{
    const size_t zeros = in.ZerosAhead();
    return zeros >= kEOLZeros && zeros < in.Left();
}

bool skip_eol(BitReader* in)
{
    if (!eol_ahead(*in)) {
        return false;
    }
    return in->Skip(in->ZerosAhead() + 1);
}

// A run of one colour: make-up codes and one terminating code. -1 for a code that does not
// exist or does not fit in the data.
int32_t read_run(BitReader* in, bool white, int32_t cap)
{
    const RunTable& table = white ? white_table() : black_table();
    int32_t total = 0;
    for (;;) {
        const Entry& e = table[in->Peek(kLookupBits)];
        if (e.run < 0 || !in->Skip(size_t(e.bits))) {
            return -1;
        }
        total = std::min(cap, total + e.run);  // capped: a series of make-up codes cannot wrap
        if (e.run < 64) {
            return total;
        }
    }
}

enum class Mode { kPass, kHorizontal, kVertical, kError };

// A two-dimensional mode code; for vertical modes *delta is a1 - b1.
Mode read_mode(BitReader* in, int* delta)
{
    const uint32_t b = in->Peek(7);
    int length = 0;
    Mode mode = Mode::kVertical;
    if (b & 0x40) {                  // 1
        *delta = 0, length = 1;
    } else if ((b >> 4) == 0x3) {    // 011
        *delta = 1, length = 3;
    } else if ((b >> 4) == 0x2) {    // 010
        *delta = -1, length = 3;
    } else if ((b >> 4) == 0x1) {    // 001
        mode = Mode::kHorizontal, length = 3;
    } else if ((b >> 3) == 0x1) {    // 0001
        mode = Mode::kPass, length = 4;
    } else if ((b >> 1) == 0x3) {    // 000011
        *delta = 2, length = 6;
    } else if ((b >> 1) == 0x2) {    // 000010
        *delta = -2, length = 6;
    } else if (b == 0x3) {           // 0000011
        *delta = 3, length = 7;
    } else if (b == 0x2) {           // 0000010
        *delta = -3, length = 7;
    } else {
        return Mode::kError;         // extensions (uncompressed data) and end-of-line codes
    }
    return in->Skip(size_t(length)) ? mode : Mode::kError;
}

// ---- rows ----------------------------------------------------------------------------------

// A row as the positions where its colour changes, white first: even entries turn black,
// odd ones white. Entries are non-decreasing and below the row's width.
using Changes = std::vector<int32_t>;

enum class RowResult { kDone, kError };

class FaxDecoder {
public:
    FaxDecoder(const FaxDecodeParms& parms, const uint8_t* data, size_t length)
        : mParms(parms), mIn(data, length), mColumns(parms.columns),
          mRowBytes((size_t(parms.columns) + 7) / 8)
    {
        mRef.assign(3, mColumns);  // the row above the first is white
        mCur.reserve(64);
    }

    bool Run(size_t limit, std::string* out);

private:
    void Push(int32_t position, bool* full)
    {
        if (position < mColumns) {
            mCur.push_back(position);
        }
        // One change a pixel at most, with a little room for zero-length runs.
        *full = mCur.size() > size_t(mColumns) + 2;
    }

    bool EOLAtRowStart() const;
    RowResult OneDimensional(bool* any);
    RowResult TwoDimensional(bool* any);
    void Paint(std::string* out) const;
    bool Resync();

    FaxDecodeParms mParms;
    BitReader mIn;
    int32_t mColumns;
    size_t mRowBytes;
    Changes mRef;  // the row above, with three entries at the width behind its changes
    Changes mCur;
};

RowResult FaxDecoder::OneDimensional(bool* any)
{
    int32_t a0 = 0;
    bool white = true;
    bool full = false;
    while (a0 < mColumns) {
        const int32_t run = read_run(&mIn, white, mColumns);
        if (run < 0) {
            return RowResult::kError;
        }
        *any = true;
        a0 = std::min(mColumns, a0 + run);
        Push(a0, &full);
        if (full) {
            return RowResult::kError;
        }
        white = !white;
    }
    return RowResult::kDone;
}

RowResult FaxDecoder::TwoDimensional(bool* any)
{
    int32_t a0 = -1;  // the imaginary white pixel before the row
    bool white = true;
    size_t i = 0;     // where b1 was last found in the reference
    bool full = false;
    while (a0 < mColumns) {
        int delta = 0;
        const Mode mode = read_mode(&mIn, &delta);
        if (mode == Mode::kError) {
            return RowResult::kError;
        }
        *any = true;
        // b1: the first change of the row above right of a0 that turns to the colour opposite
        // to a0's; b2 the change after it. Entries are non-decreasing and the sentinels at the
        // width stop both scans, as a0 is below it; a vertical step left may need a step back.
        while (i > 0 && mRef[i - 1] > a0) {
            --i;
        }
        while (mRef[i] <= a0) {
            ++i;
        }
        if ((i & 1) != (white ? 0u : 1u)) {
            ++i;
        }
        const int32_t b1 = mRef[i], b2 = mRef[i + 1];
        const int32_t start = std::max(a0, int32_t(0));
        switch (mode) {
        case Mode::kPass:
            a0 = b2;
            break;
        case Mode::kHorizontal: {
            const int32_t r1 = read_run(&mIn, white, mColumns);
            const int32_t r2 = r1 < 0 ? -1 : read_run(&mIn, !white, mColumns);
            if (r2 < 0) {
                return RowResult::kError;
            }
            const int32_t a1 = std::min(mColumns, start + r1);
            const int32_t a2 = std::min(mColumns, a1 + r2);
            Push(a1, &full);
            Push(a2, &full);
            a0 = a2;
            break;
        }
        default: {
            // Kept inside the row and right of a0, which damaged data need not respect.
            const int32_t a1 = std::clamp(b1 + delta, start, mColumns);
            Push(a1, &full);
            a0 = a1;
            white = !white;
            break;
        }
        }
        if (full) {
            return RowResult::kError;
        }
    }
    return RowResult::kDone;
}

void FaxDecoder::Paint(std::string* out) const
{
    const uint8_t blackBit = mParms.blackIs1 ? 1 : 0;
    const size_t at = out->size();
    out->append(mRowBytes, char(blackBit ? 0x00 : 0xFF));
    uint8_t* row = reinterpret_cast<uint8_t*>(&(*out)[at]);
    for (size_t k = 0; k < mCur.size(); k += 2) {
        const int32_t from = mCur[k];
        const int32_t to = k + 1 < mCur.size() ? mCur[k + 1] : mColumns;
        for (int32_t x = from; x < to;) {
            uint8_t* byte = row + (x >> 3);
            if ((x & 7) == 0 && to - x >= 8) {
                *byte = blackBit ? 0xFF : 0x00;
                x += 8;
                continue;
            }
            const uint8_t bit = uint8_t(0x80u >> (x & 7));
            *byte = blackBit ? uint8_t(*byte | bit) : uint8_t(*byte & ~bit);
            ++x;
        }
    }
    if ((mColumns & 7) != 0) {
        row[mRowBytes - 1] &= uint8_t(0xFF00u >> (mColumns & 7));  // padding bits are zero
    }
}

// Moves to the next end-of-line code; false when none is left.
bool FaxDecoder::Resync()
{
    while (!mIn.AtEnd()) {
        if (eol_ahead(mIn)) {
            return true;
        }
        mIn.Skip(std::max<size_t>(1, mIn.ZerosAhead()));
    }
    return false;
}

// An end-of-line code at a row's start. In byte-aligned data, fill zeros and the zeros that
// open the row's first code (up to seven) could pass for one unless it ends on a byte
// boundary, as aligned encoders place it, or starts on one.
bool FaxDecoder::EOLAtRowStart() const
{
    if (!eol_ahead(mIn)) {
        return false;
    }
    const size_t end = mIn.Position() + mIn.ZerosAhead() + 1;
    return !mParms.encodedByteAlign || (mIn.Position() & 7) == 0 || (end & 7) == 0;
}

bool FaxDecoder::Run(size_t limit, std::string* out)
{
    int32_t damaged = 0;
    int32_t rows = 0;
    while (mParms.rows <= 0 || rows < mParms.rows) {
        // Millions of one-bit rows take seconds: a cancel is looked for every few thousand.
        if ((rows & 4095) == 0 && mParms.cancel != nullptr && *mParms.cancel != 0) {
            return false;
        }
        // Without end-of-line codes, aligned rows start on the next byte.
        if (mParms.encodedByteAlign && !mParms.endOfLine) {
            mIn.AlignToByte();
        }
        bool sawEOL = false;
        if (EOLAtRowStart()) {
            skip_eol(&mIn);
            sawEOL = true;
            // A second end-of-line code straight after this one (behind its tag bit in mixed
            // coding) begins the end of block.
            const size_t mark = mIn.Position();
            if (mParms.k > 0) {
                mIn.Skip(1);
            }
            const bool another = eol_ahead(mIn);
            mIn.SetPosition(mark);
            if (another) {
                break;
            }
        } else if (mParms.encodedByteAlign) {
            mIn.AlignToByte();
        }
        // Nothing but fill left: the data are over.
        if (mIn.ZerosAhead() >= mIn.Left()) {
            break;
        }
        const bool tolerant = mParms.k >= 0 && mParms.endOfLine;
        if (tolerant && !sawEOL) {
            // The row before ran past its width or lost its end-of-line code: read on from
            // the next one, if damage is tolerated.
            if (damaged >= mParms.damagedRowsBeforeError || !Resync()) {
                break;
            }
            ++damaged;
            mRef.assign(3, mColumns);
            continue;
        }
        bool oneD = mParms.k == 0;
        if (mParms.k > 0 && sawEOL) {
            oneD = mIn.Peek(1) != 0;  // the tag bit behind the end-of-line code
            mIn.Skip(1);
        } else if (mParms.k > 0) {
            oneD = rows % mParms.k == 0;  // untagged: one row in K is one-dimensional
        }
        mCur.clear();
        bool any = false;
        const RowResult result = oneD ? OneDimensional(&any) : TwoDimensional(&any);
        if (result == RowResult::kError && !any) {
            break;
        }
        if (out->size() + mRowBytes > limit) {
            return false;
        }
        Paint(out);  // a damaged row keeps what was read of it
        ++rows;
        if (result == RowResult::kError) {
            if (!tolerant || damaged >= mParms.damagedRowsBeforeError || !Resync()) {
                break;
            }
            ++damaged;
            mCur.clear();  // a damaged row is no reference: the next is read against white
        }
        mRef.swap(mCur);
        mRef.insert(mRef.end(), 3, mColumns);
    }
    return true;
}

}  // namespace

bool DecodeFaxData(const uint8_t* data, size_t length, const FaxDecodeParms& parms, size_t limit,
                   std::string* out)
{
    if (out == nullptr || parms.columns <= 0 || parms.columns > kFaxMaxColumns ||
        (data == nullptr && length > 0)) {
        return false;
    }
    FaxDecoder decoder(parms, data, length);
    return decoder.Run(limit, out);
}
