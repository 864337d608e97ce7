// The stand-in encoder's byte stream: record framing, PackBits packing and the reader that the
// decoder and the tests use. The format is documented in README.md beside this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kqpp {

constexpr uint32_t FourCC(const char (&text)[5])
{
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
           uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}

constexpr uint32_t kTagJobStart = FourCC("KQJB");
constexpr uint32_t kTagPageStart = FourCC("KQPG");
constexpr uint32_t kTagRaster = FourCC("KQRS");
constexpr uint32_t kTagPageEnd = FourCC("KQPE");
constexpr uint32_t kTagJobEnd = FourCC("KQJE");
constexpr uint32_t kFormatVersion = 1;

// Bytes per row of a plane as the filter hands it over: RGBX words for plane -1, colour planes
// padded to 8 bytes, the object-kind plane unpadded. A monochrome sheet sends its RGBX band
// unchanged as the object-kind and the K plane (4 and 3).
uint32_t PlaneRowBytes(int32_t plane, uint32_t width, bool monochrome = false);

// PackBits over elements of `elementSize` bytes (1 or 4): RGBX planes pack by pixel, so runs of
// equal pixels collapse whatever their bytes. `size` is a multiple of the element size.
// Appends to `out`.
void PackBits(const uint8_t* data, size_t size, std::vector<uint8_t>* out, size_t elementSize = 1);
// Writes to `out`, which holds at least PackBitsBound(size, elementSize) bytes; answers the
// packed length.
size_t PackBits(const uint8_t* data, size_t size, uint8_t* out, size_t elementSize = 1);
size_t PackBitsBound(size_t size, size_t elementSize = 1);
// False when the packed data are malformed or do not give exactly `size` bytes.
bool UnpackBits(const uint8_t* data, size_t packedSize, size_t size, std::vector<uint8_t>* out,
                size_t elementSize = 1);
// 4 for planes of RGBX pixels, else 1.
uint32_t PlaneElementBytes(int32_t plane, uint32_t width, uint32_t rowBytes);

void AppendU32(std::vector<uint8_t>* out, uint32_t value);

// PackBits over data that arrive in pieces, rows while they are still in cache: the packed
// bytes are those PackBits gives over all the pieces taken as one block. Undecided elements
// wait in the stream (at most a literal's worth, or one run as a value and a count).
class PackStream {
public:
    PackStream() = default;
    PackStream(const PackStream&) = delete;
    PackStream& operator=(const PackStream&) = delete;

    // Starts a new block of elements of `elementSize` bytes (1 or 4).
    void Reset(size_t elementSize);
    // `size` bytes, a multiple of the element size. False when memory runs out.
    bool Append(const uint8_t* data, size_t size);
    // `count` copies of the element at `element`, without them being laid out.
    bool AppendRepeat(const uint8_t* element, size_t count);
    // Ends the block: the packed bytes, valid until the next Reset. Null when memory ran out.
    const uint8_t* Finish(size_t* packedSize);
    // Bytes appended since the last Reset.
    uint64_t Appended() const { return mAppended; }
    size_t ElementSize() const { return mElement; }

private:
    enum class EMode { kNone, kRun, kPending };
    template <class Element>
    bool AppendAs(const uint8_t* data, size_t count);
    template <class Element>
    size_t Advance(const uint8_t* data, size_t count, size_t stopAt);
    template <class Element>
    void EndRun();
    template <class Element>
    void FlushLongRun();
    bool Reserve(size_t elements);

    size_t mElement = 1;
    uint64_t mAppended = 0;
    bool mFailed = false;
    EMode mMode = EMode::kNone;
    uint32_t mRunValue = 0;      // kRun: the element, and how many of it so far
    size_t mRunLength = 0;
    uint8_t mPending[132 * 4];   // kPending: elements from an undecided point, at most 129
    size_t mPendingCount = 0;
    uint8_t mScratch[(132 + 272) * 4];
    std::unique_ptr<uint8_t[]> mOut;
    size_t mOutSize = 0;
    size_t mOutCapacity = 0;
};

struct RasterRecord {
    int32_t plane = 0;
    uint32_t band = 0;
    uint32_t firstLine = 0;
    uint32_t width = 0;
    uint32_t lines = 0;
    uint32_t pixelCount = 0;
    uint32_t rowBytes = 0;
    std::vector<uint8_t> bytes;  // unpacked, lines * rowBytes, empty for an empty plane
};

struct Page {
    std::string values;  // key=value lines of the page dictionary
    std::vector<RasterRecord> rasters;
};

struct Job {
    std::string settings;  // key=value lines of the print setting
    std::vector<Page> pages;
    bool ended = false;
};

// Reads a whole stream; false with a reason for a malformed one.
bool ReadJob(const std::vector<uint8_t>& stream, Job* job, std::string* error);

// The page as the sheet shows it, RGB, at least `areaHeight` lines; white where nothing was sent.
// The printing area's size (0 when unknown) is what a turned side turns about.
// A turned side (SideTurned) comes last band first with every band upright, so each band is
// turned too: the side as a whole is then turned by 180 degrees, as it is printed.
// `settings` is the job's print setting.
std::vector<uint8_t> ComposePage(const std::string& settings, const Page& page, uint32_t areaWidth,
                                 uint32_t areaHeight, uint32_t* width, uint32_t* height);

// Whether the rendering library sent this side last band first. Every first face of a duplex
// sheet is marked "ReverseSide=1", but the library turns one only when the binding suits the
// feed edge and the N-up orientation, so the mark alone does not say it.
bool SideTurned(const std::string& settings, const std::string& pageValues);

}  // namespace kqpp
