// A one-dimensional adaptive average along each row and each smoothed channel. A segment grows
// from its start sample while every change stays within the threshold for its length; short
// segments, and longer ones that changed often, take their rounded average.
#include "USmoothingColorFilter.h"

#include <cstring>

namespace {

struct SCFDataType {
    uint32_t bytesPerPixel;
    uint8_t smooth[8];   // 1: smooth this channel
};

constexpr SCFDataType F_SCF_DATA_TYPE_ARRAY[2] = {
    {4, {1, 1, 1, 0, 0, 0, 0, 0}},   // RGBX: the tag byte stays
    {3, {1, 1, 1, 0, 0, 0, 0, 0}},
};

constexpr uint32_t kMaxSegment = 32;   // samples

constexpr uint32_t reciprocal(uint32_t n)
{
    return n == 0 ? 0 : ((1u << 19) + n - 1) / n;
}

// One channel of one row: x points at the first sample, samples are `step` bytes apart.
// T is a threshold table, T[0] = N in 1..32.
template <uint32_t kStep>
void smooth_channel(unsigned char* x, uint32_t width, const unsigned char* T) noexcept
{
    const uint32_t lastThreshold = uint32_t(T[0]) - 1;   // N - 1
    uint32_t i = 0;
    while (i + 1 < width) {   // a lone last sample stays as it is
        const uint32_t s = x[i * kStep];
        uint32_t sum = s;
        uint32_t length = 1;
        uint32_t changes = 0;
        uint32_t previous = s;
        uint32_t j = i + 1;
        bool ended = false;
        for (; j < width && length < kMaxSegment; ++j) {
            const uint32_t c = x[j * kStep];
            if (c != previous) {
                ++changes;
                const uint32_t limit = T[1 + (length < lastThreshold ? length : lastThreshold)];
                const uint32_t distance = s > c ? s - c : c - s;
                if (distance > limit) {
                    ended = true;
                    break;
                }
            }
            sum += c;
            ++length;
            previous = c;
        }
        // An ended segment needs more changes (>) than one cut by the row's end (>=).
        bool replace = false;
        if (ended) {
            replace = length <= 5 || changes > length / 4 + 2;
        } else if (length < kMaxSegment) {
            replace = length <= 5 || changes >= length / 4 + 2;
        }
        if (replace) {
            // sum <= 255 * 31, so the product stays below 2^32; the reciprocals are rounded up
            // by less than one, which keeps the result at sum / length rounded to nearest.
            const uint32_t average = (sum * F_RECIPROCAL_NUM_TABLE[length] + 0x40000u) >> 19;
            for (uint32_t k = i; k < j; ++k) {
                x[k * kStep] = static_cast<unsigned char>(average);
            }
        }
        i = j;
    }
}

template <uint32_t kStep>
void smooth_rows(unsigned char* first, uint32_t rowPitch, uint32_t width, uint32_t rows,
                 const uint8_t* channels, const unsigned char* T) noexcept
{
    for (uint32_t row = 0; row < rows; ++row) {
        unsigned char* line = first + uint64_t(row) * rowPitch;
        for (uint32_t channel = 0; channel < kStep; ++channel) {
            if (channels[channel] == 1) {
                smooth_channel<kStep>(line + channel, width, T);
            }
        }
    }
}

}  // namespace

const uint32_t F_RECIPROCAL_NUM_TABLE[32] = {
    reciprocal(0),  reciprocal(1),  reciprocal(2),  reciprocal(3),  reciprocal(4),
    reciprocal(5),  reciprocal(6),  reciprocal(7),  reciprocal(8),  reciprocal(9),
    reciprocal(10), reciprocal(11), reciprocal(12), reciprocal(13), reciprocal(14),
    reciprocal(15), reciprocal(16), reciprocal(17), reciprocal(18), reciprocal(19),
    reciprocal(20), reciprocal(21), reciprocal(22), reciprocal(23), reciprocal(24),
    reciprocal(25), reciprocal(26), reciprocal(27), reciprocal(28), reciprocal(29),
    reciprocal(30), reciprocal(31),
};

const unsigned char F_SCF_QUALITY_SETTING_2D_ARRAY[64] = {32, 0, 12, 12, 8, 8, 4, 4, 2};

unsigned int SCF_SmoothingColorFilter(unsigned int rowPitch, unsigned int startOffset,
                                      unsigned int width, unsigned int rows,
                                      unsigned int dataType, unsigned int resolution, int quality,
                                      const unsigned char* thresholds, unsigned char* source,
                                      unsigned char* destination, uintptr_t reserved)
{
    if (dataType > 1) {
        return 2;
    }
    const SCFDataType& type = F_SCF_DATA_TYPE_ARRAY[dataType];
    if (rowPitch < startOffset) {
        return 4;
    }
    if (uint64_t(rowPitch) < uint64_t(startOffset) + uint64_t(type.bytesPerPixel) * width) {
        return 3;
    }
    if (width == 0) {
        return 5;
    }
    if (rows == 0) {
        return 6;
    }
    if (source == nullptr) {
        return 10;
    }
    if (destination == nullptr) {
        return 11;
    }
    if (reserved != 0) {
        return 12;
    }
    if (resolution < 300) {
        return 9;
    }
    const unsigned char* table = F_SCF_QUALITY_SETTING_2D_ARRAY;
    if (quality == -1) {
        if (thresholds == nullptr || thresholds[0] < 1 || thresholds[0] > kMaxSegment) {
            return 8;
        }
        table = thresholds;
    } else if (quality != 0) {
        return 7;
    } else if (thresholds != nullptr) {
        return 8;
    }

    const uint64_t rowBytes = uint64_t(type.bytesPerPixel) * width;
    if (source != destination) {
        for (uint32_t row = 0; row < rows; ++row) {
            const uint64_t at = startOffset + uint64_t(row) * rowPitch;
            std::memmove(destination + at, source + at, rowBytes);
        }
    }
    if (width <= 1) {
        return 0;
    }
    unsigned char* first = destination + startOffset;
    if (type.bytesPerPixel == 4) {
        smooth_rows<4>(first, rowPitch, width, rows, type.smooth, table);
    } else {
        smooth_rows<3>(first, rowPitch, width, rows, type.smooth, table);
    }
    return 0;
}

OSStatus USmoothingColorFilter::DoSmoothingColorFilter(unsigned char* data, unsigned int rowBytes,
                                                       unsigned int width, unsigned int rows,
                                                       unsigned int resolution,
                                                       unsigned char isRGBX, unsigned int quality)
{
    if (data == nullptr) {
        return -108;
    }
    if (rowBytes == 0) {
        return -50;
    }
    const unsigned int code =
        SCF_SmoothingColorFilter(rowBytes, 0, width, rows, isRGBX != 0 ? 0 : 1, resolution,
                                 static_cast<int>(quality), nullptr, data, data, 0);
    return code == 0 ? 0 : -50;
}
