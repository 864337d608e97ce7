/*
 * Builds JBIG2 segment data in memory and supplies the sample bitmaps it can be fed with. Bitmaps,
 * integers and symbol numbers are all turned into single decisions for one arithmetic encoder,
 * each coded under an adaptive context that the caller owns. A segment's data is a plain
 * big-endian header followed by what the encoder returns from its closing call, and a further step
 * puts the segment header in front. Because a decoder repeats the same adaptation, the order of
 * coded values and the choice of context set are part of the format and cannot be rearranged
 * freely.
 */
#include "PDFTestJBIG2.h"

#include <algorithm>
#include <cstdlib>

namespace kv_test {

namespace {

// One adaptation state: qe is the share of the interval given to the less probable bit, nmps and
// nlps are the next states after a more or less probable bit, and swap tells that the less
// probable bit also flips the context's expected value.
struct QeEntry {
    uint16_t qe;
    uint8_t nmps, nlps, swap;
};

// The probability estimates of the arithmetic coder.
constexpr QeEntry kQe[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// Adaptive state of one context: a row of kQe and the bit now thought more probable. A decoder
// starts from zeros too, so fresh contexts must not be preset.
struct Context {
    uint8_t index = 0, mps = 0;
};

// Codes one run of decisions. Finish alters the registers and appends the end marker, so an
// instance serves for a single data block.
class ArithmeticEncoder {
public:
    ArithmeticEncoder() { mOut.push_back(0); }  // the byte before the first, never written

    // Narrows the interval (mC its base, mA its size) to the part for this bit. On entry mA has
    // bit 15 set. First decision, bit 0: mA goes from 0x8000 to 0x29FF, less than qe 0x5601, so
    // the parts are exchanged and mA becomes 0x5601; the state moves to 1 and one shift makes mA
    // 0xAC02.
    void Encode(Context& cx, int bit)
    {
        const QeEntry& e = kQe[cx.index];
        mA -= e.qe;
        if (bit == cx.mps) {
            // The interval is still large enough, so neither a shift nor a state change is due.
            if ((mA & 0x8000) != 0) {
                mC += e.qe;
                return;
            }
            if (mA < e.qe) {
                mA = e.qe;
            } else {
                mC += e.qe;
            }
            cx.index = e.nmps;
        } else {
            if (mA < e.qe) {
                mC += e.qe;
            } else {
                mA = e.qe;
            }
            if (e.swap != 0) {
                cx.mps = uint8_t(1 - cx.mps);
            }
            cx.index = e.nlps;
        }
        // Doubles the interval until bit 15 of mA is set again. mCT counts the shifts left before
        // a byte is complete in mC.
        do {
            mA = (mA << 1) & 0xFFFF;
            mC <<= 1;
            if (--mCT == 0) {
                ByteOut();
            }
        } while ((mA & 0x8000) == 0);
    }

    std::string Finish()
    {
        // Chooses a value inside the final interval that ends in as many one bits as possible;
        // stepping back by 0x8000 keeps it below the top.
        const uint32_t top = mC + mA;
        mC |= 0xFFFF;
        if (mC >= top) {
            mC -= 0x8000;
        }
        mC <<= mCT;
        ByteOut();
        mC <<= mCT;
        ByteOut();
        // The data end with the marker FF AC. If the last byte is FF already, it serves as the
        // marker's first half.
        if (uint8_t(mOut.back()) != 0xFF) {
            mOut.push_back(char(0xFF));
        }
        mOut.push_back(char(0xAC));
        return mOut.substr(1);
    }

private:
    // Moves a finished byte out of mC. Bit 27 is a carry into the byte written before, which is
    // why that byte stays reachable in mOut. After an FF byte just seven new bits follow, so a
    // later carry lands in the spare top bit instead of running through the FF.
    void ByteOut()
    {
        uint8_t b = uint8_t(mOut.back());
        if (b == 0xFF) {
            Emit7();
        } else if (mC < 0x8000000) {
            Emit8();
        } else {
            mOut.back() = char(++b);
            if (b == 0xFF) {
                // The carry has been added to the previous byte. Left in mC, it would be written
                // again as the top bit of the next one.
                mC &= 0x7FFFFFF;
                Emit7();
            } else {
                Emit8();
            }
        }
    }
    void Emit7()
    {
        mOut.push_back(char(mC >> 20));
        mC &= 0xFFFFF;
        mCT = 7;
    }
    void Emit8()
    {
        mOut.push_back(char(mC >> 19));
        mC &= 0x7FFFF;
        mCT = 8;
    }

    std::string mOut;
    uint32_t mA = 0x8000, mC = 0;
    int mCT = 12;
};

// Integer values through one of the coder's integer context sets.
class IntegerContexts {
public:
    void Encode(ArithmeticEncoder& ac, long long v) { Code(ac, v < 0, v < 0 ? -v : v); }
    // Out of band is coded as minus zero, a pattern that Encode cannot produce because it gives
    // zero a positive sign.
    void EncodeOOB(ArithmeticEncoder& ac) { Code(ac, true, 0); }

private:
    // Writes the sign, a prefix of ones that picks the range, then the distance from the range's
    // offset. For 10 the second range applies: sign 0, prefix 1 0, then 10 - 4 = 6 in four bits,
    // 0110.
    void Code(ArithmeticEncoder& ac, bool negative, long long v)
    {
        mPrev = 1;
        Bit(ac, negative);
        struct Range {
            long long top;
            int prefix, bits;
            long long offset;
        };
        static constexpr Range kRanges[] = {{3, 0, 2, 0},      {19, 1, 4, 4},
                                            {83, 2, 6, 20},    {339, 3, 8, 84},
                                            {4435, 4, 12, 340}, {0xFFFFFFFFLL + 4436, 5, 32, 4436}};
        for (const Range& r : kRanges) {
            if (v <= r.top) {
                for (int i = 0; i < r.prefix; ++i) {
                    Bit(ac, 1);
                }
                // The last range has no closing 0, since five ones already tell it from the
                // others.
                if (r.prefix < 5) {
                    Bit(ac, 0);
                }
                for (int i = r.bits - 1; i >= 0; --i) {
                    Bit(ac, int(((v - r.offset) >> i) & 1));
                }
                return;
            }
        }
    }
    void Bit(ArithmeticEncoder& ac, int d)
    {
        ac.Encode(mCx[mPrev], d);
        // mPrev is a leading 1 followed by the bits coded so far in this value. From 256 on it
        // keeps the last eight bits below the leading 1, so it stays under 512 and inside mCx.
        mPrev = mPrev < 256 ? (mPrev << 1) | d : (((mPrev << 1) | d) & 511) | 256;
    }

    Context mCx[512];
    int mPrev = 1;
};

// Template 0 with the nominal adaptive pixels (3, -1), (-3, -1), (2, -2), (-2, -2). The
// context's bit order is ours: only the set of pixels must match the decoder's.
int generic_context(const JBIG2Bitmap& b, int x, int y)
{
    // All these pixels lie above or to the left, so a decoder already has them when it needs the
    // context.
    static constexpr int kNeighbours[16][2] = {
        {-1, 0},  {-2, 0},  {-3, 0},  {-4, 0},  {3, -1}, {2, -1},  {1, -1}, {0, -1},
        {-1, -1}, {-2, -1}, {-3, -1}, {2, -2},  {1, -2}, {0, -2},  {-1, -2}, {-2, -2},
    };
    int cx = 0;
    for (const auto& n : kNeighbours) {
        // Pixels must be exactly 0 or 1, as a larger value would spill into the neighbouring
        // context bits.
        cx = (cx << 1) | b.At(x + n[0], y + n[1]);
    }
    return cx;
}

// The contexts come from the caller so that what was learned from one bitmap can carry over to the
// next, as a symbol dictionary requires. cx needs 65536 entries, one for each 16-bit context.
void encode_generic(ArithmeticEncoder& ac, std::vector<Context>& cx, const JBIG2Bitmap& b)
{
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            ac.Encode(cx[size_t(generic_context(b, x, y))], b.At(x, y));
        }
    }
}

void put32(std::string* s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        s->push_back(char((v >> shift) & 0xFF));
    }
}

void put16(std::string* s, uint32_t v)
{
    s->push_back(char((v >> 8) & 0xFF));
    s->push_back(char(v & 0xFF));
}

// Must agree with the adaptive pixels in kNeighbours, or the decoder would form other contexts
// than the encoder.
const std::string kNominalAT("\x03\xff\xfd\xff\x02\xfe\xfe\xfe", 8);

std::string region_information(int width, int height, int x, int y)
{
    std::string s;
    put32(&s, uint32_t(width));
    put32(&s, uint32_t(height));
    put32(&s, uint32_t(x));
    put32(&s, uint32_t(y));
    s.push_back(0);  // combined by OR
    return s;
}

}  // namespace

void JBIG2Bitmap::Draw(const JBIG2Bitmap& b, int x0, int y0)
{
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            // Set does not check its coordinates, so parts that fall outside are clipped here.
            if (b.At(x, y) != 0 && x0 + x >= 0 && x0 + x < width && y0 + y >= 0 &&
                y0 + y < height) {
                Set(x0 + x, y0 + y, 1);
            }
        }
    }
}

std::string JBIG2Bitmap::PDFRows() const
{
    const int rowBytes = (width + 7) / 8;
    // Starting from all ones leaves the padding bits white. With width 10 a row takes 2 bytes, and
    // a black pixel at x = 9 clears 0x40 in the second.
    std::string rows(size_t(rowBytes) * size_t(height), char(0xFF));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (At(x, y) != 0) {
                rows[size_t(y) * rowBytes + size_t(x / 8)] &= char(~(0x80 >> (x % 8)));
            }
        }
    }
    return rows;
}

std::string JBIG2PageInformation(int width, int height)
{
    std::string s;
    put32(&s, uint32_t(width));
    put32(&s, uint32_t(height));
    // Both resolutions are given as unknown.
    put32(&s, 0);
    put32(&s, 0);
    s.push_back(1);  // lossless; white by default; OR
    put16(&s, 0);    // not striped
    return s;
}

std::string JBIG2GenericRegion(const JBIG2Bitmap& bitmap, int x, int y)
{
    std::string s = region_information(bitmap.width, bitmap.height, x, y);
    s.push_back(0);  // arithmetic, template 0, no typical prediction
    s += kNominalAT;
    ArithmeticEncoder ac;
    std::vector<Context> cx(65536);
    encode_generic(ac, cx, bitmap);
    return s + ac.Finish();
}

std::string JBIG2SymbolDictionary(const std::vector<JBIG2Bitmap>& symbols)
{
    std::string s;
    put16(&s, 0);  // arithmetic, no refinement, template 0
    s += kNominalAT;
    put32(&s, uint32_t(symbols.size()));  // exported
    put32(&s, uint32_t(symbols.size()));  // new
    ArithmeticEncoder ac;
    std::vector<Context> gb(65536);
    IntegerContexts dh, dw, ex;
    int height = 0;
    // One round per height class; the inner loop advances i. The sample symbols (6 x 7, 3 x 7, 5 x
    // 9) code as height 7, widths 6 and -3, end of class, then height 2, width 5, end of class.
    for (size_t i = 0; i < symbols.size();) {
        dh.Encode(ac, symbols[i].height - height);
        height = symbols[i].height;
        int width = 0;
        for (; i < symbols.size() && symbols[i].height == height; ++i) {
            dw.Encode(ac, symbols[i].width - width);
            width = symbols[i].width;
            encode_generic(ac, gb, symbols[i]);
        }
        dw.EncodeOOB(ac);  // the height class ends
    }
    ex.Encode(ac, 0);  // none of the (absent) input symbols, then all new ones exported
    ex.Encode(ac, (long long)symbols.size());
    return s + ac.Finish();
}

std::string JBIG2TextRegion(int width, int height, const std::vector<JBIG2Bitmap>& symbols,
                            const std::vector<JBIG2Placement>& placements)
{
    // Symbols with the same top form a strip, and strips must come in order of y, so a sorted copy
    // is used.
    std::vector<JBIG2Placement> sorted = placements;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    std::string s = region_information(width, height, 0, 0);
    put16(&s, 0x0010);  // arithmetic, one strip a row of tops, placed by the top-left corner
    put32(&s, uint32_t(sorted.size()));
    // Bits per symbol number: 3 symbols need 2, a single one needs none.
    int codeLength = 0;
    while ((size_t(1) << codeLength) < symbols.size()) {
        ++codeLength;
    }
    ArithmeticEncoder ac;
    IntegerContexts dt, fs, ds;
    std::vector<Context> id(size_t(1) << (codeLength + 1));
    dt.Encode(ac, 0);  // the first strip's top starts at 0
    int stripT = 0, firstS = 0;
    for (size_t i = 0; i < sorted.size();) {
        const int t = sorted[i].y;
        dt.Encode(ac, t - stripT);
        stripT = t;
        int curS = 0;
        bool first = true;
        for (; i < sorted.size() && sorted[i].y == t; ++i) {
            const JBIG2Placement& p = sorted[i];
            if (first) {
                // A strip's first x is relative to the first x of the strip before, later ones to
                // the previous symbol's right edge. In the sample the first strip codes 2, 3, 3, 3
                // and the second starts with 1 - 2 = -1.
                fs.Encode(ac, p.x - firstS);
                firstS = p.x;
                first = false;
            } else {
                ds.Encode(ac, p.x - curS);
            }
            int prev = 1;
            for (int b = codeLength - 1; b >= 0; --b) {
                const int d = (p.symbol >> b) & 1;
                // The context is the path of bits so far behind a leading 1: symbol 2 in two bits
                // uses contexts 1 and 3.
                ac.Encode(id[size_t(prev)], d);
                prev = (prev << 1) | d;
            }
            curS = p.x + symbols[size_t(p.symbol)].width - 1;  // its right edge
        }
        ds.EncodeOOB(ac);  // the strip ends
    }
    return s + ac.Finish();
}

std::string JBIG2Segment(uint32_t number, int type, const std::vector<uint32_t>& referred,
                         uint32_t page, const std::string& data)
{
    std::string s;
    put32(&s, number);
    // The mask also keeps bit 6 clear, which announces the one-byte page number written below.
    s.push_back(char(type & 0x3F));
    // The count takes the top three bits, a short form that JBIG2 allows for up to four referred
    // segments.
    s.push_back(char(referred.size() << 5));
    for (uint32_t r : referred) {
        // The width of a reference depends on this segment's own number, not on the number
        // referred to: segment 300 writes a reference to 5 as 00 05.
        if (number <= 256) {
            s.push_back(char(r));
        } else if (number <= 65536) {
            put16(&s, r);
        } else {
            put32(&s, r);
        }
    }
    s.push_back(char(page));
    put32(&s, uint32_t(data.size()));
    return s + data;
}

std::string JBIG2GenericPage(const JBIG2Bitmap& page)
{
    return JBIG2Segment(0, 48, {}, 1, JBIG2PageInformation(page.width, page.height)) +
           JBIG2Segment(1, 38, {}, 1, JBIG2GenericRegion(page, 0, 0));
}

JBIG2Bitmap JBIG2SampleScan(int width, int height)
{
    JBIG2Bitmap b(width, height);
    uint32_t seed = 99;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Unsigned overflow wraps, so the fixed seed gives the same noise on each run. The
            // seed advances in the other rows as well.
            seed = seed * 1103515245u + 12345u;
            int v = 0;
            switch (y % 5) {
            case 0: v = int(seed >> 31); break;
            case 1: v = 1; break;
            case 2: v = 0; break;
            case 3: v = ((x + y) / 3) % 2; break;
            default: v = x < y * width / height ? 1 : 0; break;
            }
            b.Set(x, y, v);
        }
    }
    return b;
}

std::vector<JBIG2Bitmap> JBIG2SampleSymbols()
{
    JBIG2Bitmap ring(6, 7), bar(3, 7), hook(5, 9);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 6; ++x) {
            ring.Set(x, y, (x == 0 || x == 5 || y == 0 || y == 6) ? 1 : 0);
        }
        bar.Set(1, y, 1);
    }
    for (int y = 0; y < 9; ++y) {
        hook.Set(4, y, 1);
        // y % 5 runs through columns 0 to 4, which fills the bottom row; repeated columns do no
        // harm.
        hook.Set(y % 5, 8, 1);
    }
    hook.Set(0, 0, 1);
    return {ring, bar, hook};
}

std::vector<JBIG2Placement> JBIG2SamplePlacements()
{
    // Fields are symbol, x, y. The last two are out of x order, so a text region has to sort them.
    return {{0, 2, 1}, {1, 10, 1}, {2, 15, 1}, {0, 22, 1}, {2, 1, 14}, {1, 40, 14}, {0, 33, 14}};
}

JBIG2Bitmap JBIG2SamplePage()
{
    JBIG2Bitmap page(48, 26);
    const std::vector<JBIG2Bitmap> s = JBIG2SampleSymbols();
    for (const JBIG2Placement& p : JBIG2SamplePlacements()) {
        page.Draw(s[size_t(p.symbol)], p.x, p.y);
    }
    return page;
}

}  // namespace kv_test
