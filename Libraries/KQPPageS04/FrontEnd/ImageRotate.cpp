// Orthogonal turns: one loop over result pixels for every family, with a small policy that
// reads and writes one pixel of its layout (bits, nibbles, 1, 2 or 4 bytes).
#include "FrontEnd/ImageRotate.h"

#include "Raster/CImageCell.h"

#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

// Bit c of a row counts from the most significant end: c = 10 is byte 1, shift 7 - 2 = 5. Set can
// only turn bits on, so the destination has to start zeroed and each pixel be written once;
// writing 0 over a set bit leaves it set.
struct BitPixels {
    static uint32_t Get(const uint8_t* row, int64_t c)
    {
        return (row[c >> 3] >> (7 - (c & 7))) & 1u;
    }
    static void Set(uint8_t* row, int64_t c, uint32_t v)
    {
        if (v != 0) {
            row[c >> 3] = uint8_t(row[c >> 3] | (0x80u >> (c & 7)));
        }
    }
    static int64_t Pitch(int64_t w) { return (w + 7) / 8; }
};

// No Set or Pitch, so this policy can only stand on the Src side. Values stay 0 to 15 as they are
// widened to a byte; nothing stretches them to the byte's full range.
struct NibblePixels {   // source only: the left pixel in the high nibble
    static uint32_t Get(const uint8_t* row, int64_t c)
    {
        return (c & 1) != 0 ? row[c >> 1] & 0x0Fu : row[c >> 1] >> 4;
    }
};

template <int N>
struct BytePixels {
    // memcpy instead of a pointer cast, so rows need no alignment for 2- and 4-byte pixels. The
    // value is opaque: Get and Set with the same N return the same bytes in the same order,
    // whatever the channels are.
    static uint32_t Get(const uint8_t* row, int64_t c)
    {
        uint32_t v = 0;
        std::memcpy(&v, row + c * N, N);
        return v;
    }
    // Stores the first N bytes of v as they lie in memory. With a nibble source and N = 1 the
    // value therefore has to sit in the first byte, as it does on a little-endian machine.
    static void Set(uint8_t* row, int64_t c, uint32_t v) { std::memcpy(row + c * N, &v, N); }
    static int64_t Pitch(int64_t w) { return w * N; }
};

// The turns that exchange rows and columns.
bool is_swapped(ETurn t)
{
    return t == ETurn::kQuarter || t == ETurn::kThreeQuarter || t == ETurn::kAntiTranspose ||
           t == ETurn::kTranspose;
}

// Result (r, c) of a w x h source; rows of the result beyond the source's reach are left 0.
template <class Src, class Dst>
void turn_pixels(const uint8_t* src, int64_t srcPitch, int64_t w, int64_t h, ETurn t,
                 uint8_t* dst, int64_t dstPitch)
{
    const bool swapped = is_swapped(t);
    // Result size, not source size: a 3 x 2 source (w = 3, h = 2) gives a 2 x 3 result when rows
    // and columns are exchanged. dst needs rh rows of dstPitch bytes.
    const int64_t rw = swapped ? h : w, rh = swapped ? w : h;
    for (int64_t r = 0; r < rh; ++r) {
        uint8_t* out = dst + r * dstPitch;
        for (int64_t c = 0; c < rw; ++c) {
            // The loop pulls: it walks the result and computes which source pixel belongs there,
            // so each result pixel is written exactly once and none is missed. src and dst must
            // not overlap.
            int64_t sr = r, sc = c;
            switch (t) {
            case ETurn::kUnchanged: break;
            // A clockwise turn. With w = 3, h = 2, result (0, 0) reads old (1, 0), the bottom left
            // pixel, and result (2, 0) reads old (1, 2).
            case ETurn::kQuarter: sr = h - 1 - c; sc = r; break;
            // The counterclockwise turn: result (0, 0) reads old (0, w - 1), the top right pixel.
            case ETurn::kThreeQuarter: sr = c; sc = w - 1 - r; break;
            case ETurn::kHalf: sr = h - 1 - r; sc = w - 1 - c; break;
            case ETurn::kAntiTranspose: sr = h - 1 - c; sc = w - 1 - r; break;
            case ETurn::kVMirror: sr = h - 1 - r; break;
            case ETurn::kTranspose: sr = c; sc = r; break;
            case ETurn::kHMirror: sc = w - 1 - c; break;
            }
            Dst::Set(out, c, Src::Get(src + sr * srcPitch, sc));
        }
    }
}

// 1-bit turns, eight rows at a time: an 8 x 8 block of bits (byte i = row i, most significant
// bit first) is transposed in one 64-bit word; mirrors reverse row bytes through a table.
constexpr auto kRevTbl = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t r = 0;
        for (int b = 0; b < 8; ++b) {
            // Bit b counted from the low end moves to the same place counted from the high end:
            // 0x06 becomes 0x60.
            if ((i >> b) & 1) r = uint8_t(r | (0x80 >> b));
        }
        t[size_t(i)] = r;
    }
    return t;
}();

// Three rounds of masked swaps across the diagonal: single bits within 2 x 2 blocks, 2 x 2 blocks
// within 4 x 4, then the 4 x 4 quarters. The shifts are the distances between mirrored positions:
// row 0 column 1 is bit 62, row 1 column 0 is bit 55, 7 apart. A word with only bit 62 set comes
// out with only bit 55 set, and a second call restores the input.
uint64_t transpose8(uint64_t x)
{
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    return x ^ t ^ (t << 28);
}

// dst bit c = src bit (w - 1 - c); bits beyond w stay 0.
void reverse_row(const uint8_t* src, int64_t w, uint8_t* dst)
{
    const int64_t n = (w + 7) / 8;
    // Unused bits at the end of the last source byte. Reversed, they come first in the row, so
    // everything has to move left by pad to drop them.
    const int pad = int(n * 8 - w);
    for (int64_t i = 0; i < n; ++i) {
        // Each result byte straddles two reversed source bytes. For w = 10, pad is 6: byte 0 takes
        // bits 9 and 8 from source byte 1 and bits 7 to 2 from source byte 0; byte 1 takes bits 1
        // and 0. Source bytes are read after result bytes are written, so reversing a row in place
        // would corrupt it.
        const uint32_t hi = kRevTbl[src[n - 1 - i]];
        // The last result byte has no further source byte to draw on, so zeros are shifted in
        // behind it.
        const uint32_t lo = i + 1 < n ? kRevTbl[src[n - 2 - i]] : 0u;
        dst[i] = uint8_t(((hi << 8 | lo) << pad) >> 8);
    }
    if (pad != 0) {
        dst[n - 1] = uint8_t(dst[n - 1] & (0xFF << pad));
    }
}

// Result (r, c) = src(c, r) (down) or src(h - 1 - c, r) (up) for a w x h source: result rows
// are source columns, w of them.
void transpose_bits(const uint8_t* src, int64_t srcPitch, int64_t w, int64_t h, bool up,
                    uint8_t* dst, int64_t dstPitch)
{
    const int64_t byteColumns = (h + 7) / 8;
    // Eight source columns make one source byte column B and eight result rows; eight source rows
    // make one result byte column C. Each pass of the inner loop handles one such 8 x 8 block.
    for (int64_t R = 0; R < w; R += 8) {
        const int64_t B = R / 8;
        for (int64_t C = 0; C < byteColumns; ++C) {
            uint64_t m = 0;
            for (int k = 0; k < 8; ++k) {
                const int64_t row = up ? h - 1 - (C * 8 + k) : C * 8 + k;
                // Rows past either end of the source count as 0, which pads the result's last byte
                // when h is no multiple of 8. With h = 10 and up, C = 1 and k = 2 ask for row -1.
                const uint64_t byte = row >= 0 && row < h ? src[row * srcPitch + B] : 0u;
                m |= byte << (56 - 8 * k);
            }
            const uint64_t t = transpose8(m);
            // The test against w keeps the padding bits of the last source byte from becoming
            // extra result rows.
            for (int j = 0; j < 8 && R + j < w; ++j) {
                dst[(R + j) * dstPitch + C] = uint8_t(t >> (56 - 8 * j));
            }
        }
    }
}

// The eight orientations of 1-bit data; dst is zero-filled and at least the result's size.
bool turn_bits(const uint8_t* src, int64_t srcPitch, int64_t w, int64_t h, ETurn t, uint8_t* dst,
               int64_t dstPitch)
{
    const int64_t bytes = (w + 7) / 8;
    // The turns that read source columns from right to left. Those that also exchange rows and
    // columns need a mirrored scratch copy first; kHalf and kHMirror write the mirrored rows
    // straight into dst.
    const bool mirrored = t == ETurn::kThreeQuarter || t == ETurn::kAntiTranspose ||
                          t == ETurn::kHalf || t == ETurn::kHMirror;
    uint8_t* flipped = nullptr;
    if (mirrored && is_swapped(t)) {
        // Columns read right to left: mirror every row first, then turn.
        flipped = static_cast<uint8_t*>(IMMDMem_Alloc(unsigned(bytes * h), 0));
        // Nothing has been written to dst at this point, so the caller can simply drop its result.
        if (flipped == nullptr) {
            return false;
        }
        for (int64_t r = 0; r < h; ++r) {
            reverse_row(src + r * srcPitch, w, flipped + r * bytes);
        }
        src = flipped;
        srcPitch = bytes;
    }
    switch (t) {
    case ETurn::kQuarter: case ETurn::kThreeQuarter:
        // kQuarter reads the source rows bottom up; kThreeQuarter reads them top down from the
        // mirrored copy, which gives old(c, w - 1 - r).
        transpose_bits(src, srcPitch, w, h, t == ETurn::kQuarter, dst, dstPitch);
        break;
    case ETurn::kAntiTranspose: case ETurn::kTranspose:
        // kAntiTranspose combines both reversals, the mirrored copy and the bottom-up rows;
        // kTranspose uses neither.
        transpose_bits(src, srcPitch, w, h, t == ETurn::kAntiTranspose, dst, dstPitch);
        break;
    case ETurn::kHalf: case ETurn::kHMirror:
        for (int64_t r = 0; r < h; ++r) {
            reverse_row(src + (t == ETurn::kHalf ? h - 1 - r : r) * srcPitch, w, dst + r * dstPitch);
        }
        break;
    case ETurn::kVMirror: case ETurn::kUnchanged:
        // Whole bytes are copied, so any bits set in the padding of a source row arrive in the
        // result as well.
        for (int64_t r = 0; r < h; ++r) {
            std::memcpy(dst + r * dstPitch, src + (t == ETurn::kVMirror ? h - 1 - r : r) * srcPitch,
                        size_t(bytes));
        }
        break;
    }
    IMMDMem_Free(flipped);
    return true;
}

// Makes the record and pixel buffer that the copying and turning paths fill. Both allocations
// succeed or neither survives; the caller owns both and releases them with free_record.
IMMDImage* new_record(int64_t w, int64_t h, int64_t rowBytes, int64_t heightAlloc, uint8_t kind)
{
    // The product is formed in 64 bits because the allocator is given a 32-bit size: a larger one
    // would be cut down silently and later writes would run past the buffer.
    const uint64_t bytes = uint64_t(rowBytes) * uint64_t(heightAlloc);
    if (w <= 0 || h <= 0 || w > INT32_MAX || heightAlloc > INT32_MAX || bytes == 0 ||
        bytes > 0xFFFFFFFFu) {
        return nullptr;
    }
    auto* record = static_cast<IMMDImage*>(IMMDMem_Alloc(sizeof(IMMDImage), 1));
    void* pixels = IMMDMem_Alloc(unsigned(bytes), 1);
    if (record == nullptr || pixels == nullptr) {
        IMMDMem_Free(record);
        IMMDMem_Free(pixels);
        return nullptr;
    }
    record->data = pixels;
    record->width = int32_t(w);
    record->height = int32_t(h);
    record->rowBytes = int32_t(rowBytes);
    record->kind = kind;
    return record;
}

// For records that own their pixels. A record from adopt_as_is shares the source's pixels, so
// freeing it here would also take them from the source.
void free_record(IMMDImage* image)
{
    if (image != nullptr) {
        IMMDMem_Free(image->data);
        IMMDMem_Free(image);
    }
}

// Exact float comparison without tolerance, though -0 equals 0. The matrix's translation plays no
// part in the choice of a turn.
bool linear_is(const DRMatrix& m, float a, float b, float c, float d)
{
    return m.a == a && m.b == b && m.c == c && m.d == d;
}

// Orientation by matrix type first, then by the exact mirrors; false for any other matrix.
bool exact_turn(const GMatrix& m, ETurn* t)
{
    // These four types settle the turn without a look at the entries, so a matrix of one of them
    // takes the exact path even if its entries are not 1 or -1. Every other type has to match a
    // mirror exactly.
    switch (m.matrixType) {
    case -3: *t = ETurn::kQuarter; return true;
    case -2: *t = ETurn::kThreeQuarter; return true;
    case 2: *t = ETurn::kHalf; return true;
    case 3: *t = ETurn::kUnchanged; return true;
    default: break;
    }
    const DRMatrix& l = m.ctm;
    if (linear_is(l, 0, -1, -1, 0)) { *t = ETurn::kAntiTranspose; return true; }
    if (linear_is(l, 1, 0, 0, -1)) { *t = ETurn::kVMirror; return true; }
    if (linear_is(l, 0, 1, 1, 0)) { *t = ETurn::kTranspose; return true; }
    if (linear_is(l, -1, 0, 0, 1)) { *t = ETurn::kHMirror; return true; }
    return false;
}

// The 1-bit choice: exact linear entries only.
bool exact_bit_turn(const DRMatrix& l, ETurn* t)
{
    // matrixType is not consulted here. A scaled matrix therefore fails this test whatever its
    // type and goes on to the caller's resampling path.
    if (linear_is(l, 0, 1, -1, 0)) { *t = ETurn::kQuarter; return true; }
    if (linear_is(l, -1, 0, 0, -1)) { *t = ETurn::kHalf; return true; }
    if (linear_is(l, 0, -1, 1, 0)) { *t = ETurn::kThreeQuarter; return true; }
    if (linear_is(l, 1, 0, 0, 1)) { *t = ETurn::kUnchanged; return true; }
    if (linear_is(l, 0, -1, -1, 0)) { *t = ETurn::kAntiTranspose; return true; }
    if (linear_is(l, 1, 0, 0, -1)) { *t = ETurn::kVMirror; return true; }
    if (linear_is(l, 0, 1, 1, 0)) { *t = ETurn::kTranspose; return true; }
    if (linear_is(l, -1, 0, 0, 1)) { *t = ETurn::kHMirror; return true; }
    return false;
}

// The turns of a scaled matrix (s the matrix's scale); anything else stays unchanged.
ETurn scaled_turn(const DRMatrix& l, float s, bool* known)
{
    *known = true;
    // The entries must equal s to the last bit. With s = 0.5, (0, 0.5, -0.5, 0) is kQuarter.
    // Mirrors are not recognised at a scale.
    if (linear_is(l, 0, s, -s, 0)) return ETurn::kQuarter;
    if (linear_is(l, -s, 0, 0, -s)) return ETurn::kHalf;
    if (linear_is(l, 0, -s, s, 0)) return ETurn::kThreeQuarter;
    *known = linear_is(l, s, 0, 0, s);
    // Returned both for a plain scaling and for a matrix that matched nothing; only known tells
    // the two apart. The 1-bit callers check it, rotate_family does not.
    return ETurn::kUnchanged;
}

// Nearest-pixel resampling by s into a packed w' x h' image, w' = ceil(w s), source positions
// (r q) >> 16 with q = 65536 / s truncated; indices are held inside the source.
template <class Src, class Dst>
IMMDImage* resample(const IMMDImage* image, int64_t srcPitch, float s, uint8_t kind)
{
    // Written as a negation so that NaN is refused too.
    if (!(s > 0.0f) || !std::isfinite(s)) {
        return nullptr;
    }
    // Rounded up, so a small image keeps at least one pixel: width 10 at s = 0.25 gives ceil(2.5)
    // = 3 columns.
    const double W = std::ceil(double(image->width) * s), H = std::ceil(double(image->height) * s);
    if (W < 1 || H < 1 || W > INT32_MAX || H > INT32_MAX) {
        return nullptr;
    }
    const int64_t w = int64_t(W), h = int64_t(H);
    // Source step in 1/65536 pixel. For s = 0.25 it is 262144, so result columns 0, 1 and 2 read
    // source columns 0, 4 and 8.
    const int64_t q = int64_t(65536.0f / s);
    IMMDImage* out = new_record(w, h, Dst::Pitch(w), h, kind);
    if (out == nullptr) {
        return nullptr;
    }
    const auto* src = static_cast<const uint8_t*>(image->data);
    auto* dst = static_cast<uint8_t*>(out->data);
    for (int64_t r = 0; r < h; ++r) {
        int64_t sr = (r * q) >> 16;
        // Holds the row on the last one should the rounded step carry it past the end; the column
        // below is held likewise.
        if (sr >= image->height) sr = image->height - 1;
        const uint8_t* in = src + sr * srcPitch;
        uint8_t* row = dst + r * out->rowBytes;
        for (int64_t c = 0; c < w; ++c) {
            int64_t sc = (c * q) >> 16;
            if (sc >= image->width) sc = image->width - 1;
            Dst::Set(row, c, Src::Get(in, sc));
        }
    }
    return out;
}

// A turned copy into a packed result of the Dst layout.
template <class Src, class Dst>
IMMDImage* turned_copy(const IMMDImage* image, int64_t srcPitch, ETurn t, uint8_t kind)
{
    const int64_t w = image->width, h = image->height;
    const int64_t rw = is_swapped(t) ? h : w, rh = is_swapped(t) ? w : h;
    // The result has its own tight pitch, whatever srcPitch is. With kUnchanged this function thus
    // serves as a layout conversion, such as nibbles to bytes.
    IMMDImage* out = new_record(rw, rh, Dst::Pitch(rw), rh, kind);
    if (out != nullptr) {
        turn_pixels<Src, Dst>(static_cast<const uint8_t*>(image->data), srcPitch, w, h, t,
                              static_cast<uint8_t*>(out->data), out->rowBytes);
    }
    return out;
}

// Copies the buffer byte for byte and keeps rowBytes, padding included. This fits only a result
// that has the source's own pixel layout.
IMMDImage* plain_copy(const IMMDImage* image, uint8_t kind)
{
    IMMDImage* out = new_record(image->width, image->height, image->rowBytes, image->height, kind);
    if (out != nullptr) {
        std::memcpy(out->data, image->data,
                    size_t(uint64_t(uint32_t(image->rowBytes)) * uint32_t(image->height)));
    }
    return out;
}

// A shallow copy: afterwards both records point at the same pixels and the source's pointer is not
// cleared, so just one of the two may free them.
IMMDImage* adopt_as_is(IMMDImage* image, uint8_t kind)
{
    IMMDImage* out = static_cast<IMMDImage*>(IMMDMem_Alloc(sizeof(IMMDImage), 1));
    if (out != nullptr) {
        *out = *image;
        out->kind = kind;
    }
    return out;
}

// The multi-byte families. Src reads the source layout, N is the result's bytes a pixel.
template <class Src, int N>
IMMDImage* rotate_family(IMMDImage* image, GMatrix* m, bool adopt, bool takeSource,
                         int64_t srcPitch, uint8_t kind)
{
    using Dst = BytePixels<N>;
    ETurn t = ETurn::kUnchanged;
    IMMDImage* out = nullptr;
    if (exact_turn(*m, &t)) {
        // The shortcut needs equal layouts. Nibbles must still be widened to bytes, so for them
        // even the unchanged orientation goes through turned_copy.
        if (t == ETurn::kUnchanged && std::is_same_v<Src, Dst>) {
            if (adopt) {
                return adopt_as_is(image, kind);
            }
            return plain_copy(image, kind);
        }
        out = turned_copy<Src, Dst>(image, srcPitch, t, kind);
    } else {
        const float s = m->matrixScale;
        // Scaling happens only with adopt; otherwise middle is a same-size copy. Either way it is
        // already in the Dst layout, which is why the later turn reads it as Dst with its own
        // pitch.
        IMMDImage* middle = adopt ? resample<Src, Dst>(image, srcPitch, s, kind)
                                  : turned_copy<Src, Dst>(image, srcPitch, ETurn::kUnchanged,
                                                          kind);
        // Released whether or not middle was made, so after a failure here the source pixels are
        // gone. The cleared pointer tells the caller not to free them again.
        if (adopt || takeSource) {
            IMMDMem_Free(image->data);
            image->data = nullptr;
        }
        if (middle == nullptr) {
            return nullptr;
        }
        bool known = false;
        t = scaled_turn(m->ctm, s, &known);
        // A matrix that scaled_turn does not know also ends here and yields the unturned middle,
        // not an error.
        if (t == ETurn::kUnchanged) {
            return middle;
        }
        out = turned_copy<Dst, Dst>(middle, middle->rowBytes, t, kind);
        free_record(middle);
        return out;
    }
    // On the exact path the source is given up only once the result exists, so after a failure the
    // caller still has its pixels.
    if (out != nullptr && (adopt || takeSource)) {
        IMMDMem_Free(image->data);
        image->data = nullptr;
    }
    return out;
}

}  // namespace

// Any adopt value other than 1 counts as 0, here and in the other entries.
IMMDImage* RotateRGBImage(IMMDImage* image, GMatrix* matrix, unsigned char adopt, unsigned char)
{
    // 32-bit rows are packed, whatever rowBytes says (the entries read them so too).
    return rotate_family<BytePixels<4>, 4>(image, matrix, adopt == 1, false,
                                           int64_t(image->width) * 4, image->kind);
}

// The result is labelled with the caller's kind rather than the image's; the pixel values are
// moved unchanged.
IMMDImage* Rotate8bitImage(IMMDImage* image, GMatrix* matrix, unsigned char adopt,
                           unsigned char kind, unsigned char)
{
    return rotate_family<BytePixels<1>, 1>(image, matrix, adopt == 1, false, image->rowBytes,
                                           kind);
}

IMMDImage* RotateGrayImage(IMMDImage* image, GMatrix* matrix, unsigned char adopt)
{
    return Rotate8bitImage(image, matrix, adopt, image->kind);
}

// Moves units of two bytes, not of two bits: a row holds width * 2 bytes of pixels.
IMMDImage* Rotate2bitImage(IMMDImage* image, GMatrix* matrix, unsigned char adopt,
                           unsigned char kind, unsigned char)
{
    return rotate_family<BytePixels<2>, 2>(image, matrix, adopt == 1, false, image->rowBytes,
                                           kind);
}

IMMDImage* RotateGrayplusImage(IMMDImage* image, GMatrix* matrix, unsigned char adopt)
{
    return Rotate2bitImage(image, matrix, adopt, image->kind);
}

IMMDImage* Rotate4bitImage(IMMDImage* image, GMatrix* matrix, unsigned char adopt, unsigned char)
{
    // The result has one byte a pixel, so the source's kind is not carried over: 104 becomes 108
    // and every other kind becomes 8.
    const uint8_t kind = image->kind == 104 ? 108 : 8;
    IMMDImage* out = rotate_family<NibblePixels, 1>(image, matrix, adopt == 1, true,
                                                    image->rowBytes, kind);
    if (out != nullptr && image->data != nullptr) {
        IMMDMem_Free(image->data);
    }
    if (out != nullptr) {
        image->data = nullptr;
    }
    return out;
}

IMMDImage* Rotate1bitImage(IMMDImage* image, GMatrix* matrix, unsigned char adopt, unsigned char)
{
    const int64_t w = image->width, h = image->height;
    const int64_t pitch = (w + 7) / 8;
    const int64_t tall = pitch * 8;   // turned heights of the transpositions
    ETurn t = ETurn::kUnchanged;
    IMMDImage* out = nullptr;
    if (exact_bit_turn(matrix->ctm, &t)) {
        if (t == ETurn::kUnchanged) {
            // The result is labelled kind 1 whatever the source's kind was.
            return adopt == 1 ? adopt_as_is(image, 1) : plain_copy(image, 1);
        }
        const bool swapped = is_swapped(t);
        const int64_t rw = swapped ? h : w;
        // The two transpositions get a height rounded up to whole bytes of the source width: w =
        // 10 gives 16 rows. turn_bits fills only the first 10, and the rest stay as new_record
        // left them.
        const int64_t rh = swapped ? ((t == ETurn::kQuarter || t == ETurn::kThreeQuarter) ? w
                                                                                            : tall)
                                   : h;
        out = new_record(rw, rh, (rw + 7) / 8, rh, 1);
        if (out == nullptr) {
            return nullptr;
        }
        if (!turn_bits(static_cast<const uint8_t*>(image->data), image->rowBytes, w, h, t,
                       static_cast<uint8_t*>(out->data), out->rowBytes)) {
            free_record(out);
            return nullptr;
        }
        // Only after the turn has succeeded, so both failure returns above leave the source
        // intact.
        if (adopt == 1) {
            IMMDMem_Free(image->data);
            image->data = nullptr;
        }
        return out;
    }
    const float s = matrix->matrixScale;
    IMMDImage* middle = adopt == 1 ? resample<BitPixels, BitPixels>(image, image->rowBytes, s, 1)
                                   : turned_copy<BitPixels, BitPixels>(image, image->rowBytes,
                                                                       ETurn::kUnchanged, 1);
    if (adopt == 1) {
        IMMDMem_Free(image->data);
        image->data = nullptr;
    }
    if (middle == nullptr) {
        return nullptr;
    }
    bool known = false;
    t = scaled_turn(matrix->ctm, s, &known);
    // Stricter than rotate_family: a matrix that is neither a known turn nor a plain scaling gives
    // null. With adopt 1 the source pixels have already been freed by then.
    if (!known && t == ETurn::kUnchanged) {
        free_record(middle);
        return nullptr;
    }
    if (t == ETurn::kUnchanged) {
        return middle;
    }
    const int64_t mw = middle->width, mh = middle->height;
    // scaled_turn yields no mirrors, so whatever is left besides kHalf exchanges rows and columns.
    const bool swapped = t != ETurn::kHalf;
    const int64_t rw = swapped ? mh : mw;
    // On this path it is kQuarter whose height is rounded up to a multiple of 8: mw = 10 gives 16
    // rows, of which 10 are filled. kThreeQuarter keeps mw.
    const int64_t rh = t == ETurn::kQuarter ? (mw + 7) / 8 * 8 : (swapped ? mw : mh);
    out = new_record(rw, rh, (rw + 7) / 8, rh, 1);
    if (out != nullptr && !turn_bits(static_cast<const uint8_t*>(middle->data), middle->rowBytes,
                                     mw, mh, t, static_cast<uint8_t*>(out->data), out->rowBytes)) {
        free_record(out);
        out = nullptr;
    }
    free_record(middle);
    return out;
}

namespace {

// Where the unturned glyph's top-left corner lands in a cell turned by t from w x h.
DRPoint cell_origin(ETurn t, int64_t w, int64_t h)
{
    // The result is a corner position, not a pixel index, hence h rather than h - 1. A 5 x 7 glyph
    // turned by kQuarter has its old top-left corner at the cell's top right, (7, 0).
    switch (t) {
    case ETurn::kQuarter: return DRPoint{float(h), 0};
    case ETurn::kHalf: return DRPoint{float(w), float(h)};
    case ETurn::kThreeQuarter: return DRPoint{0, float(w)};
    case ETurn::kAntiTranspose: return DRPoint{float(h), float(w)};
    case ETurn::kVMirror: return DRPoint{0, float(h)};
    case ETurn::kHMirror: return DRPoint{float(w), 0};
    default: return DRPoint{0, 0};
    }
}

// Takes over turned in every case: on failure the record and its pixels are freed, on success the
// pixels move into the cell and only the record is freed. The caller must not touch turned
// afterwards.
CImageCell* wrap(IMMDImage* turned, DRPoint origin)
{
    auto* cell = static_cast<CImageCell*>(IMMDMem_Alloc(sizeof(CImageCell), 1));
    // The cell keeps its size in 16-bit fields, so a larger image is refused rather than cut down.
    if (cell == nullptr || turned->width > INT16_MAX || turned->height > INT16_MAX) {
        IMMDMem_Free(cell);
        free_record(turned);
        return nullptr;
    }
    // The allocation is raw memory, so the cell is constructed first and its fields are set after
    // that.
    new (cell) CImageCell();
    cell->width = int16_t(turned->width);
    cell->height = int16_t(turned->height);
    cell->pixels = static_cast<uint8_t*>(turned->data);
    cell->origin = origin;
    IMMDMem_Free(turned);
    return cell;
}

}  // namespace

CImageCell* RotateImageCache(short width, short height, unsigned char* bits, GMatrix* matrix,
                             unsigned char adopt)
{
    if (width < 1 || height < 1 || bits == nullptr) {
        return nullptr;
    }
    // A temporary record over the caller's bits, with rows packed to whole bytes: width 10 means 2
    // bytes a row. It owns nothing and must never be freed through.
    IMMDImage view{bits, width, height, (width + 7) / 8, 1, {}};
    ETurn t = ETurn::kUnchanged;
    if (exact_bit_turn(matrix->ctm, &t)) {
        // adopt is 0 even if the caller passed 1. With 1 the unchanged turn would hand the
        // caller's own bits to the cell, and the other turns would free them.
        IMMDImage* turned = Rotate1bitImage(&view, matrix, 0);
        return turned != nullptr ? wrap(turned, cell_origin(t, width, height)) : nullptr;
    }
    // Without adopt the scale is 1, and every matrix scaled_turn knows at scale 1 was already
    // caught by exact_bit_turn. Such a call therefore ends in the null return below.
    const float s = adopt == 1 ? matrix->matrixScale : 1.0f;
    // A scale that cannot produce an image gives a default-constructed cell, so the caller can
    // tell this from the null of a failed allocation.
    if (!(s > 0.0f) || !std::isfinite(s)) {
        auto* empty = static_cast<CImageCell*>(IMMDMem_Alloc(sizeof(CImageCell), 1));
        return empty != nullptr ? new (empty) CImageCell() : nullptr;
    }
    IMMDImage* middle = adopt == 1 ? resample<BitPixels, BitPixels>(&view, view.rowBytes, s, 1)
                                   : plain_copy(&view, 1);
    if (middle == nullptr) {
        return nullptr;
    }
    bool known = false;
    t = scaled_turn(matrix->ctm, s, &known);
    if (!known && t == ETurn::kUnchanged) {
        free_record(middle);
        return nullptr;
    }
    const int64_t mw = middle->width, mh = middle->height;
    if (t == ETurn::kUnchanged) {
        // No turn is needed, so middle itself becomes the cell's image and must not be freed here.
        return wrap(middle, DRPoint{0, 0});
    }
    const int64_t rw = t == ETurn::kHalf ? mw : mh;
    // Same rounding as in Rotate1bitImage: for kQuarter a resampled width of 10 gives a cell 16
    // rows high.
    const int64_t rh = t == ETurn::kQuarter ? (mw + 7) / 8 * 8 : (t == ETurn::kHalf ? mh : mw);
    IMMDImage* out = new_record(rw, rh, (rw + 7) / 8, rh, 1);
    if (out != nullptr && !turn_bits(static_cast<const uint8_t*>(middle->data), middle->rowBytes,
                                     mw, mh, t, static_cast<uint8_t*>(out->data), out->rowBytes)) {
        free_record(out);
        out = nullptr;
    }
    free_record(middle);
    // The origin comes from the resampled size before rounding, since the glyph fills only that
    // part of the cell.
    return out != nullptr ? wrap(out, cell_origin(t, mw, mh)) : nullptr;
}
