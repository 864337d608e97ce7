// The stand-in encoder's byte stream: record framing, PackBits packing and the reader that the
// decoder and the tests use. The format is documented in README.md beside this file.
#pragma once

#include <cstddef>
#include <cstdint>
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
