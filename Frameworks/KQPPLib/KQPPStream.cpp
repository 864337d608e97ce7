// Framing and packing of the stand-in encoder's byte stream.
#include "KQPPStream.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kqpp {

uint32_t PlaneRowBytes(int32_t plane, uint32_t width, bool monochrome)
{
    if (plane < 0 || (monochrome && (plane == 3 || plane == 4))) {
        return width * 4u;
    }
    if (plane == 4) {
        return width;
    }
    return (width + 7u) / 8u * 8u;
}

void AppendU32(std::vector<uint8_t>* out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out->push_back(uint8_t(value >> shift));
    }
}

uint32_t PlaneElementBytes(int32_t plane, uint32_t width, uint32_t rowBytes)
{
    return plane < 0 || rowBytes == width * 4u ? 4u : 1u;
}

namespace {

template <class Element>
Element load(const uint8_t* at)
{
    Element value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The element repeated over a 64-bit word.
template <class Element>
uint64_t broadcast(Element value)
{
    if constexpr (sizeof(Element) == 1) {
        return 0x0101010101010101ull * value;
    } else {
        return uint64_t(value) << 32 | value;
    }
}

// Elements equal to the one at `i`, counting it, up to `count`: whole words at a time. Text
// planes are mostly short runs: the first sixteen bytes are one compare and one bit scan.
template <class Element>
size_t run_length(const uint8_t* data, size_t i, size_t count)
{
    constexpr size_t kSize = sizeof(Element);
    const Element first = load<Element>(data + i * kSize);
    const uint64_t pattern = broadcast(first);
    const uint8_t* p = data + (i + 1) * kSize;
    const uint8_t* const end = data + count * kSize;
    static_assert(std::endian::native == std::endian::little, "byte 0 is the lowest");
    // The element of the first byte where `equal` (bit n for byte n) has a hole ends the run.
    auto stop_at = [&](uint64_t equal) {
        p += size_t(std::countr_zero(~equal)) / kSize * kSize;
        return size_t(p - data) / kSize - i;
    };
#if defined(__SSE2__)
    const __m128i wide = _mm_set1_epi64x(int64_t(pattern));
    auto same16 = [&](const uint8_t* at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), wide);
    };
    auto bits = [](__m128i same) { return uint64_t(unsigned(_mm_movemask_epi8(same))); };
    auto equal16 = [&](const uint8_t* at) { return bits(same16(at)); };
    if (end - p >= 16) {
        const uint64_t equal = equal16(p);
        if (equal != 0xFFFF) {
            return stop_at(equal);
        }
        p += 16;
        // Long runs: 64 bytes a step, the differing byte found from the same four compares.
        for (; end - p >= 64; p += 64) {
            const __m128i a = same16(p), b = same16(p + 16), c = same16(p + 32),
                          d = same16(p + 48);
            if (bits(_mm_and_si128(_mm_and_si128(a, b), _mm_and_si128(c, d))) != 0xFFFF) {
                return stop_at(bits(a) | bits(b) << 16 | bits(c) << 32 | bits(d) << 48);
            }
        }
        for (; end - p >= 16; p += 16) {
            const uint64_t e = equal16(p);
            if (e != 0xFFFF) {
                return stop_at(e);
            }
        }
    }
#endif
    // The first differing byte of a word ends the run at its element: no byte loop.
    for (; end - p >= 8; p += 8) {
        const uint64_t differ = load<uint64_t>(p) ^ pattern;
        if (differ != 0) {
            p += size_t(std::countr_zero(differ)) / 8 / kSize * kSize;
            return size_t(p - data) / kSize - i;
        }
    }
    while (p < end && load<Element>(p) == first) {
        p += kSize;
    }
    return size_t(p - data) / kSize - i;
}

// The first i in [from, stop) where elements i, i + 1 and i + 2 are equal (i + 2 < count), or
// stop. Photos and dithered planes are long literals: sixteen bytes of candidates a step.
template <class Element>
size_t triple_start(const uint8_t* data, size_t from, size_t stop, size_t count)
{
    constexpr size_t kSize = sizeof(Element);
    size_t i = from;
#if defined(__SSE2__)
    constexpr size_t kLanes = 16 / kSize;
    // Every load lies below element i + 2 + kLanes <= count.
    for (; i + kLanes <= stop && i + 2 + kLanes <= count; i += kLanes) {
        const uint8_t* p = data + i * kSize;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kSize));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * kSize));
        const __m128i same = kSize == 1
                                 ? _mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c))
                                 : _mm_and_si128(_mm_cmpeq_epi32(a, b), _mm_cmpeq_epi32(b, c));
        const unsigned mask = unsigned(_mm_movemask_epi8(same));
        if (mask != 0) {
            return i + size_t(std::countr_zero(mask)) / kSize;
        }
    }
#endif
    for (; i < stop; ++i) {
        if (i + 2 < count) {
            const Element here = load<Element>(data + i * kSize);
            if (here == load<Element>(data + (i + 1) * kSize) &&
                here == load<Element>(data + (i + 2) * kSize)) {
                return i;
            }
        }
    }
    return stop;
}

// Repeat codes for `run` (three or more) copies of the element at `value`; `*left` gets the one or
// two copies no code can hold, or 0. Returns the end of the output.
template <class Element>
uint8_t* put_run(const uint8_t* value, size_t run, size_t* left, uint8_t* o)
{
    constexpr size_t kSize = sizeof(Element);
    for (; run >= 128; run -= 128) {
        *o++ = 129;
        std::memcpy(o, value, kSize);
        o += kSize;
    }
    if (run >= 3) {
        *o++ = uint8_t(257 - run);
        std::memcpy(o, value, kSize);
        o += kSize;
        run = 0;
    }
    *left = run;
    return o;
}

// Greedy: a run of three or more equal elements becomes repeat codes of at most 128, anything
// else a literal of at most 128 that stops where such a run begins. A run is measured once
// and cut into codes, so a uniform plane costs one scan.
template <class Element>
size_t pack(const uint8_t* data, size_t count, uint8_t* out)
{
    constexpr size_t kSize = sizeof(Element);
    uint8_t* o = out;
    size_t i = 0;
    while (i < count) {
        const size_t run = run_length<Element>(data, i, count);
        if (run >= 3) {
            size_t rest = 0;
            o = put_run<Element>(data + i * kSize, run, &rest, o);
            i += run - rest;
            if (rest == 0) {
                continue;
            }
        }
        // One or two elements left of a run, or none: a literal from here.
        const size_t start = i;
        const size_t limit = count - i > 128 ? i + 128 : count;
        i = triple_start<Element>(data, i, limit, count);
        *o++ = uint8_t(i - start - 1);
        std::memcpy(o, data + start * kSize, (i - start) * kSize);
        o += (i - start) * kSize;
    }
    return size_t(o - out);
}

}  // namespace

// Every repeat code saves at least one byte over its elements and every literal shorter than
// 128 is followed by a repeat code or the end, so the codes add at most one byte per 128
// elements and one more.
size_t PackBitsBound(size_t size, size_t elementSize)
{
    return size + size / elementSize / 128 + 1;
}

size_t PackBits(const uint8_t* data, size_t size, uint8_t* out, size_t elementSize)
{
    if (elementSize == 4) {
        return pack<uint32_t>(data, size / 4, out);
    }
    return pack<uint8_t>(data, size, out);
}

void PackBits(const uint8_t* data, size_t size, std::vector<uint8_t>* out, size_t elementSize)
{
    const size_t old = out->size();
    out->resize(old + PackBitsBound(size, elementSize));
    out->resize(old + PackBits(data, size, out->data() + old, elementSize));
}

namespace {

template <class Element>
uint32_t element_at(const uint8_t* at)
{
    return uint32_t(load<Element>(at));
}

template <class Element>
void put_element(uint8_t* at, uint32_t value)
{
    const Element e = Element(value);
    std::memcpy(at, &e, sizeof e);
}

// Leading elements of data[0, count) equal to `value`.
template <class Element>
size_t run_of(const uint8_t* data, size_t count, uint32_t value)
{
    if (count == 0 || element_at<Element>(data) != value) {
        return 0;
    }
    return run_length<Element>(data, 0, count);
}

// `codes` repeat codes of 128 elements of `value`: white rows give thousands at a time.
template <class Element>
uint8_t* put_codes_of_128(uint8_t* o, uint32_t value, size_t codes)
{
    if constexpr (sizeof(Element) == 1) {
        const uint64_t four = 0x0001000100010001ull * (129u | (value & 0xFFu) << 8);
        for (; codes >= 4; codes -= 4, o += 8) {
            std::memcpy(o, &four, 8);
        }
    }
    for (; codes > 0; --codes) {
        *o = 129;
        put_element<Element>(o + 1, value);
        o += 1 + sizeof(Element);
    }
    return o;
}

constexpr size_t kLookAhead = 272;  // elements laid beside the waiting ones: enough to decide them

}  // namespace

void PackStream::Reset(size_t elementSize)
{
    mElement = elementSize == 4 ? 4 : 1;
    mAppended = 0;
    mFailed = false;
    mMode = EMode::kNone;
    mRunLength = 0;
    mPendingCount = 0;
    mOutSize = 0;
}

// Room for the codes of `elements` more elements, the waiting ones and a waiting run.
bool PackStream::Reserve(size_t elements)
{
    const size_t undecided = elements + mPendingCount;
    const size_t need = mOutSize + undecided * mElement + undecided / 64 +
                        (mRunLength / 128 + 4) * (1 + mElement) + 16;
    if (need <= mOutCapacity) {
        return true;
    }
    const size_t capacity = std::max(need, mOutCapacity * 2);
    std::unique_ptr<uint8_t[]> bigger(new (std::nothrow) uint8_t[capacity]);
    if (bigger == nullptr) {
        mFailed = true;
        return false;
    }
    if (mOutSize > 0) {
        std::memcpy(bigger.get(), mOut.get(), mOutSize);
    }
    mOut = std::move(bigger);
    mOutCapacity = capacity;
    return true;
}

// Codes of 128 open any run longer than that, whatever follows it.
template <class Element>
void PackStream::FlushLongRun()
{
    if (mRunLength > 128) {
        const size_t codes = (mRunLength - 1) / 128;
        uint8_t* o = put_codes_of_128<Element>(mOut.get() + mOutSize, mRunValue, codes);
        mOutSize = size_t(o - mOut.get());
        mRunLength -= codes * 128;
    }
}

// The waiting run has ended: its codes, and one or two elements left over begin a literal.
template <class Element>
void PackStream::EndRun()
{
    size_t rest = mRunLength % 128;
    uint8_t* o = put_codes_of_128<Element>(mOut.get() + mOutSize, mRunValue, mRunLength / 128);
    if (rest >= 3) {
        *o++ = uint8_t(257 - rest);
        put_element<Element>(o, mRunValue);
        o += sizeof(Element);
        rest = 0;
    }
    mOutSize = size_t(o - mOut.get());
    mRunLength = 0;
    mMode = EMode::kNone;
    for (size_t n = 0; n < rest; ++n) {
        put_element<Element>(mPending + n * sizeof(Element), mRunValue);
    }
    if (rest > 0) {
        mMode = EMode::kPending;
        mPendingCount = rest;
    }
}

// pack() over data[0, count) from a decision point, the data's end being open: what depends on
// elements still to come waits. Returns at the first decision point at or past `stopAt`, else
// `count`.
template <class Element>
size_t PackStream::Advance(const uint8_t* data, size_t count, size_t stopAt)
{
    constexpr size_t kSize = sizeof(Element);
    mMode = EMode::kNone;
    uint8_t* o = mOut.get() + mOutSize;
    size_t i = 0;
    while (i < count) {
        if (i >= stopAt) {
            break;
        }
        const size_t run = run_length<Element>(data, i, count);
        if (i + run == count) {
            mOutSize = size_t(o - mOut.get());
            mMode = EMode::kRun;
            mRunValue = element_at<Element>(data + i * kSize);
            mRunLength = run;
            FlushLongRun<Element>();
            return count;
        }
        if (run >= 3) {
            size_t rest = 0;
            o = put_run<Element>(data + i * kSize, run, &rest, o);
            i += run - rest;
            if (rest == 0) {
                continue;
            }
        }
        const size_t start = i;
        const size_t limit = count - i > 128 ? i + 128 : count;
        const size_t end = triple_start<Element>(data, i, limit, count);
        // Decided: a run of three begins inside the window, or the window is full and every
        // place in it was tested.
        if (end < limit || (limit == start + 128 && start + 130 <= count)) {
            *o++ = uint8_t(end - start - 1);
            std::memcpy(o, data + start * kSize, (end - start) * kSize);
            o += (end - start) * kSize;
            i = end;
            continue;
        }
        mOutSize = size_t(o - mOut.get());
        mMode = EMode::kPending;
        mPendingCount = count - start;
        std::memcpy(mPending, data + start * kSize, mPendingCount * kSize);
        return count;
    }
    mOutSize = size_t(o - mOut.get());
    return i;
}

template <class Element>
bool PackStream::AppendAs(const uint8_t* data, size_t count)
{
    constexpr size_t kSize = sizeof(Element);
    while (count > 0) {
        if (!Reserve(count)) {
            return false;
        }
        if (mMode == EMode::kRun) {
            const size_t same = run_of<Element>(data, count, mRunValue);
            mRunLength += same;
            if (same == count) {
                FlushLongRun<Element>();
                return true;
            }
            EndRun<Element>();
            data += same * kSize;
            count -= same;
        }
        if (mMode == EMode::kNone) {
            (void)Advance<Element>(data, count, SIZE_MAX);
            return true;
        }
        // Waiting elements: decided with the next ones laid beside them.
        const size_t waiting = mPendingCount;
        const size_t laid = std::min(count, kLookAhead);
        std::memcpy(mScratch, mPending, waiting * kSize);
        std::memcpy(mScratch + waiting * kSize, data, laid * kSize);
        mPendingCount = 0;
        const size_t at = Advance<Element>(mScratch, waiting + laid,
                                           laid < count ? waiting : SIZE_MAX);
        if (laid == count) {
            return true;
        }
        const size_t used = mMode == EMode::kNone ? at - waiting : laid;
        data += used * kSize;
        count -= used;
    }
    return true;
}

bool PackStream::Append(const uint8_t* data, size_t size)
{
    if (mFailed) {
        return false;
    }
    mAppended += size;
    return mElement == 4 ? AppendAs<uint32_t>(data, size / 4) : AppendAs<uint8_t>(data, size);
}

bool PackStream::AppendRepeat(const uint8_t* element, size_t count)
{
    if (mFailed) {
        return false;
    }
    const uint32_t value = mElement == 4 ? element_at<uint32_t>(element) : *element;
    mAppended += uint64_t(count) * mElement;
    uint8_t copies[kLookAhead * 4];
    while (count > 0) {
        if (mMode == EMode::kRun && mRunValue == value) {
            mRunLength += count;
            if (!Reserve(0)) {  // room for the run's codes of 128
                return false;
            }
            mElement == 4 ? FlushLongRun<uint32_t>() : FlushLongRun<uint8_t>();
            return true;
        }
        const size_t laid = std::min(count, kLookAhead);
        if (mElement == 1) {
            std::memset(copies, *element, laid);
        } else {
            for (size_t n = 0; n < laid; ++n) {
                std::memcpy(copies + n * 4, element, 4);
            }
        }
        const bool ok = mElement == 4 ? AppendAs<uint32_t>(copies, laid)
                                      : AppendAs<uint8_t>(copies, laid);
        if (!ok) {
            return false;
        }
        count -= laid;
    }
    return true;
}

const uint8_t* PackStream::Finish(size_t* packedSize)
{
    *packedSize = 0;
    if (mFailed || !Reserve(0)) {
        return nullptr;
    }
    const bool wide = mElement == 4;
    if (mMode == EMode::kRun) {
        wide ? EndRun<uint32_t>() : EndRun<uint8_t>();
    }
    if (mMode == EMode::kPending) {
        uint8_t* o = mOut.get() + mOutSize;
        mOutSize += wide ? pack<uint32_t>(mPending, mPendingCount, o)
                         : pack<uint8_t>(mPending, mPendingCount, o);
    }
    mMode = EMode::kNone;
    mPendingCount = 0;
    *packedSize = mOutSize;
    return mOut.get();  // Reserve made it, also for a block of no elements
}

bool UnpackBits(const uint8_t* data, size_t packedSize, size_t size, std::vector<uint8_t>* out,
                size_t elementSize)
{
    if (elementSize != 1 && elementSize != 4) {
        return false;
    }
    out->clear();
    out->reserve(size);
    size_t i = 0;
    while (i < packedSize) {
        const uint8_t code = data[i++];
        if (code < 128) {
            const size_t bytes = (size_t(code) + 1) * elementSize;
            if (packedSize - i < bytes || out->size() + bytes > size) {
                return false;
            }
            out->insert(out->end(), data + i, data + i + bytes);
            i += bytes;
        } else if (code > 128) {
            const size_t count = 257 - size_t(code);
            if (packedSize - i < elementSize || out->size() + count * elementSize > size) {
                return false;
            }
            for (size_t n = 0; n < count; ++n) {
                out->insert(out->end(), data + i, data + i + elementSize);
            }
            i += elementSize;
        } else {
            return false;
        }
    }
    return out->size() == size;
}

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool U32(uint32_t* value)
    {
        if (size - at < 4) {
            return false;
        }
        *value = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                 uint32_t(data[at + 3]) << 24;
        at += 4;
        return true;
    }
};

bool read_raster(const uint8_t* payload, size_t length, RasterRecord* raster, std::string* error)
{
    Reader r{payload, length};
    uint32_t plane = 0;
    uint32_t packed = 0;
    if (!r.U32(&plane) || !r.U32(&raster->band) || !r.U32(&raster->firstLine) ||
        !r.U32(&raster->width) || !r.U32(&raster->lines) || !r.U32(&raster->pixelCount) ||
        !r.U32(&raster->rowBytes) || !r.U32(&packed)) {
        *error = "short raster record";
        return false;
    }
    raster->plane = int32_t(plane);
    if (packed != length - r.at) {
        *error = "raster record length does not match its packed data";
        return false;
    }
    if (raster->pixelCount == 0) {
        if (packed != 0) {
            *error = "empty plane with data";
            return false;
        }
        return true;
    }
    const uint64_t bytes = uint64_t(raster->rowBytes) * raster->lines;
    if (bytes > (uint64_t(1) << 31)) {
        *error = "raster record too large";
        return false;
    }
    const uint32_t element = PlaneElementBytes(raster->plane, raster->width, raster->rowBytes);
    if (bytes % element != 0 ||
        !UnpackBits(payload + r.at, packed, size_t(bytes), &raster->bytes, element)) {
        *error = "raster data do not unpack to their size";
        return false;
    }
    return true;
}

}  // namespace

bool ReadJob(const std::vector<uint8_t>& stream, Job* job, std::string* error)
{
    Reader r{stream.data(), stream.size()};
    bool started = false;
    Page* page = nullptr;
    while (r.at < r.size) {
        uint32_t tag = 0;
        uint32_t length = 0;
        if (!r.U32(&tag) || !r.U32(&length) || length > r.size - r.at) {
            *error = "truncated record";
            return false;
        }
        const uint8_t* payload = stream.data() + r.at;
        r.at += length;
        if (tag == kTagJobStart) {
            Reader p{payload, length};
            uint32_t version = 0;
            if (started || !p.U32(&version) || version != kFormatVersion) {
                *error = "bad job header";
                return false;
            }
            job->settings.assign(reinterpret_cast<const char*>(payload) + 4, length - 4);
            started = true;
        } else if (!started) {
            *error = "record before the job header";
            return false;
        } else if (tag == kTagPageStart) {
            job->pages.emplace_back();
            page = &job->pages.back();
            page->values.assign(reinterpret_cast<const char*>(payload), length);
        } else if (tag == kTagRaster) {
            if (page == nullptr) {
                *error = "raster record outside a page";
                return false;
            }
            RasterRecord raster;
            if (!read_raster(payload, length, &raster, error)) {
                return false;
            }
            page->rasters.push_back(std::move(raster));
        } else if (tag == kTagPageEnd) {
            page = nullptr;
        } else if (tag == kTagJobEnd) {
            job->ended = true;
        } else {
            *error = "unknown record";
            return false;
        }
    }
    if (!started) {
        *error = "no job header";
        return false;
    }
    return true;
}

namespace {

// -1 when the key is missing.
int line_value(const std::string& lines, const char* key)
{
    const std::string mark = std::string("\n") + key + "=";
    const size_t at = ("\n" + lines).find(mark);
    return at == std::string::npos ? -1 : std::atoi(lines.c_str() + at + mark.size() - 1);
}

}  // namespace

bool SideTurned(const std::string& settings, const std::string& pageValues)
{
    const int duplex = line_value(settings, "DuplexPrint");
    if (duplex != 1 && duplex != 2) {
        return false;
    }
    const int binding = line_value(settings, "DoubleSideBinding");
    const int feed = line_value(settings, "FeedEdge");
    const int nup = line_value(settings, "NupedLandscape");
    // The device's back-side flag: set at the copy's start under this condition, and inverted
    // once per sheet face, so it is known from the face number that "ReverseSide" carries.
    bool flag = false;
    if ((nup == 0 || nup == 1) && (feed == 0 || feed == 1)) {
        flag = nup == feed ? binding == 2 || binding == 4 : binding == 3;
    }
    const bool firstFace = line_value(pageValues, "ReverseSide") == 1;
    if (duplex == 1) {
        return flag && firstFace;
    }
    // Booklets: turned sides only on long-edge feed, the flag's rhythm set by the binding position.
    if (feed != 1) {
        return false;
    }
    const int position = line_value(settings, "BookletBindingPosition");
    if (position == 1 || position == 3) {
        return firstFace ? !flag : flag;
    }
    if (position == 2) {
        return firstFace ? flag : !flag;
    }
    return flag;
}

std::vector<uint8_t> ComposePage(const std::string& settings, const Page& page, uint32_t areaWidth,
                                 uint32_t areaHeight, uint32_t* width, uint32_t* height)
{
    const bool turned = SideTurned(settings, page.values);
    uint32_t bandLines = 0;
    for (const RasterRecord& r : page.rasters) {
        bandLines = std::max(bandLines, r.lines);
    }
    // The bands cover whole band heights and padded rows, so they reach past the printing area;
    // the side turns about the area itself, and the surplus lines and columns fall away.
    const uint32_t surplus =
        turned && bandLines > 0 ? (bandLines - areaHeight % bandLines) % bandLines : 0;
    *width = 0;
    *height = areaHeight;
    for (const RasterRecord& r : page.rasters) {
        *width = std::max(*width, r.width);
        const uint32_t bottom = r.firstLine + (turned ? bandLines - surplus : r.lines);
        *height = std::max(*height, bottom);
    }
    const size_t pixels = size_t(*width) * *height;
    std::vector<uint8_t> rgb(pixels * 3, 255);
    std::vector<uint8_t> cmyk(pixels * 4, 0);
    bool planes = false;
    for (const RasterRecord& r : page.rasters) {
        if (r.bytes.empty()) {
            continue;
        }
        const bool rgbx = r.plane == -1 || (r.plane == 3 && r.rowBytes == r.width * 4);
        const uint32_t turnWidth = areaWidth > 0 ? std::min(r.width, areaWidth) : r.width;
        for (uint32_t y = 0; y < r.lines; ++y) {
            const int64_t lineOnPage = turned ? int64_t(r.firstLine) + bandLines - surplus - 1 - y
                                              : int64_t(r.firstLine) + y;
            if (lineOnPage < 0) {
                continue;
            }
            const uint8_t* row = r.bytes.data() + size_t(y) * r.rowBytes;
            const size_t line = size_t(lineOnPage) * *width;
            for (uint32_t x = 0; x < r.width; ++x) {
                const int64_t column = turned ? int64_t(turnWidth) - 1 - x : int64_t(x);
                if (column < 0) {
                    continue;
                }
                const size_t at = line + size_t(column);
                if (rgbx) {
                    std::copy(row + x * 4, row + x * 4 + 3, rgb.begin() + at * 3);
                } else if (r.plane >= 0 && r.plane <= 3) {
                    cmyk[at * 4 + r.plane] = row[x];
                    planes = true;
                }
            }
        }
    }
    if (planes) {
        for (size_t i = 0; i < pixels; ++i) {
            const int k = cmyk[i * 4 + 3];
            for (int c = 0; c < 3; ++c) {
                rgb[i * 3 + c] = uint8_t(255 - std::min(255, cmyk[i * 4 + c] + k));
            }
        }
    }
    return rgb;
}

}  // namespace kqpp
