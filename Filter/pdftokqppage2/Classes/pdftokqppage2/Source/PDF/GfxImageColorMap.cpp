// Image colour maps.
#include "GfxImageColorMap.h"

#include "Function.h"
#include "GfxObjectUtil.h"
#include "Object.h"
#include "gmem.h"

#include <cstdint>
#include <typeinfo>

// Prepares a table for each component, so that drawing a pixel needs no decoding arithmetic. The
// map owns colorSpaceA from the start, even if the constructor gives up early; callers have to
// test isOk before using it. The lookup slots start out null, so the destructor can release them
// after any of the returns.
GfxImageColorMap::GfxImageColorMap(int bitsA, Object* decode, GfxColorSpace* colorSpaceA)
    : colorSpace(colorSpaceA), bits(bitsA), nComps(0), colorSpace2(nullptr), nComps2(0),
      lookup(), decodeLow(), decodeRange(), ok(true), maxPixel(0)
{
    // A depth outside 1..16 gives no usable largest pixel value (and 0 divides below).
    if (bits < 1 || bits > 16) {
        ok = false;
        return;
    }
    // Table indices are single bytes, so 16-bit samples are scaled against 255 like 8-bit ones. At
    // 4 bits the largest value is 15.
    maxPixel = bits <= 8 ? (1 << bits) - 1 : 255;

    // Tested before nComps is set, because the decode arrays and the tables have room for
    // gfxColorMaxComps components only.
    const int spaceComps = colorSpace->getNComps();
    if (spaceComps > gfxColorMaxComps) {
        ok = false;
        return;
    }
    // A Decode array of the wrong length does not drop the image: each component takes the
    // pair given for it, the components without one (or with entries that are no numbers)
    // the default decoding, and pairs beyond the components are ignored.
    nComps = spaceComps;
    colorSpace->getDefaultRanges(decodeLow, decodeRange, maxPixel);
    const int pairs = decode->isArray() ? decode->arrayGetLength() / 2 : 0;
    for (int i = 0; i < nComps && i < pairs; ++i) {
        double lo = 0, hi = 1;
        if (gfxutil::arrayNumber(decode, 2 * i, &lo) &&
            gfxutil::arrayNumber(decode, 2 * i + 1, &hi)) {
            // Stored as a start and a signed span: [1 0] gives low 1 and range -1, so rising
            // samples give falling values.
            decodeLow[i] = lo;
            decodeRange[i] = hi - lo;
        }
    }

    // Entries above maxPixel repeat the last one: a sample byte never leaves its table.
    const auto sampleOf = [this](int i) { return i > maxPixel ? maxPixel : i; };

    if (colorSpace->getMode() == csIndexed) {
        GfxIndexedColorSpace* indexed = static_cast<GfxIndexedColorSpace*>(colorSpace);
        // The base space belongs to the Indexed space and is only borrowed. The tables hold base
        // components, so one sample leads straight to a colour of the base space.
        colorSpace2 = indexed->getBase();
        nComps2 = colorSpace2->getNComps();
        const int indexHigh = indexed->getIndexHigh();
        const unsigned char* table = indexed->getLookup();
        double low2[gfxColorMaxComps], range2[gfxColorMaxComps];
        colorSpace2->getDefaultRanges(low2, range2, indexHigh);
        for (int k = 0; k < nComps2; ++k) {
            lookup[k] = static_cast<GfxColorComp*>(gmallocn(kTableSize, sizeof(GfxColorComp)));
            for (int i = 0; i < kTableSize; ++i) {
                // Rounds the decoded sample to a palette index. At 4 bits under Decode [15 0],
                // sample 3 gives 15 - 3 + 0.5 = 12.5, so index 12. The clamp that follows keeps
                // the index inside the palette; with indexHigh 9 it becomes 9.
                int x = gfxutil::truncToInt(decodeLow[0] + sampleOf(i) * decodeRange[0] / maxPixel +
                                            0.5);
                x = x < 0 ? 0 : x > indexHigh ? indexHigh : x;
                // Palette entries are stored one after another with nComps2 bytes each: entry 2,
                // component 1 of an RGB base is byte 7.
                lookup[k][i] = dblToCol(table[x * nComps2 + k] / 255.0 * range2[k] + low2[k]);
            }
        }
    } else if (colorSpace->getMode() == csSeparation) {
        GfxSeparationColorSpace* sep = static_cast<GfxSeparationColorSpace*>(colorSpace);
        colorSpace2 = sep->getAlt();
        nComps2 = colorSpace2->getNComps();
        Function* func = sep->getFunc();
        // All tables are allocated first because one call of the tint function yields every
        // component at once. The function runs once per table entry here and not once per pixel
        // later.
        for (int k = 0; k < nComps2; ++k) {
            lookup[k] = static_cast<GfxColorComp*>(gmallocn(kTableSize, sizeof(GfxColorComp)));
        }
        for (int i = 0; i < kTableSize; ++i) {
            // Both arrays start at zero, so an output the function does not set counts as 0.
            double in[funcMaxOutputs] = {};
            double out[funcMaxOutputs] = {};
            in[0] = decodeLow[0] + sampleOf(i) * decodeRange[0] / maxPixel;
            func->transform(in, out);
            for (int k = 0; k < nComps2; ++k) {
                lookup[k][i] = dblToCol(out[k]);
            }
        }
    } else {
        for (int k = 0; k < nComps; ++k) {
            lookup[k] = static_cast<GfxColorComp*>(gmallocn(kTableSize, sizeof(GfxColorComp)));
            for (int i = 0; i < kTableSize; ++i) {
                // Each component is decoded on its own. At 8 bits under Decode [1 0], sample 64
                // becomes 1 - 64/255, about 0.75.
                lookup[k][i] = dblToCol(decodeLow[k] + sampleOf(i) * decodeRange[k] / maxPixel);
            }
        }
    }
}

GfxImageColorMap::~GfxImageColorMap()
{
    gfree(byteTable);
    // colorSpace2 is not deleted, as it was borrowed from colorSpace.
    delete colorSpace;
    for (int k = 0; k < gfxColorMaxComps; ++k) {
        gfree(lookup[k]);
    }
}

void GfxImageColorMap::getRGB(const unsigned char* samples, GfxRGB* rgb)
{
    GfxColor color = {};
    // Indexed and Separation images have one sample per pixel, which selects an entry in each
    // table; other spaces read nComps samples. The map must be ok, since the tables are missing
    // otherwise.
    if (colorSpace2 != nullptr) {
        for (int k = 0; k < nComps2; ++k) {
            color.c[k] = lookup[k][samples[0]];
        }
        colorSpace2->getRGB(&color, rgb);
    } else {
        for (int k = 0; k < nComps; ++k) {
            color.c[k] = lookup[k][samples[k]];
        }
        colorSpace->getRGB(&color, rgb);
    }
}

namespace {

unsigned char color_byte(GfxColorComp c)
{
    // Scales a 16.16 fixed-point value to a byte with rounding: 65536 gives 255 and 32768 gives
    // 128. Negative values would wrap in the cast, so they have to be clipped beforehand.
    return (unsigned char)((uint32_t(c) * 255 + 0x8000) >> 16);
}

}  // namespace

void GfxImageColorMap::buildByteTables()
{
    // Set before anything else, so that getRGBBytes tries this only once. It stays 0 when no
    // shortcut applies, and pixels then go through getRGB one at a time.
    byteForm = 0;
    if (!ok) {
        return;
    }
    if (nComps == 1) {
        // One sample gives the whole colour, whatever the space.
        byteTable = static_cast<unsigned char*>(gmalloc(kTableSize * 3));
        for (int v = 0; v < kTableSize; ++v) {
            const unsigned char sample = (unsigned char)v;
            GfxRGB rgb;
            getRGB(&sample, &rgb);
            byteTable[v * 3] = color_byte(rgb.r);
            byteTable[v * 3 + 1] = color_byte(rgb.g);
            byteTable[v * 3 + 2] = color_byte(rgb.b);
        }
        byteForm = 1;
        return;
    }
    // Device RGB (and its 4-byte form): each component through its own table, clipped.
    const std::type_info& kind = typeid(*colorSpace);
    if (colorSpace2 == nullptr && nComps >= 3 &&
        (kind == typeid(GfxDeviceRGBColorSpace) || kind == typeid(GfxDeviceRGBXColorSpace))) {
        byteTable = static_cast<unsigned char*>(gmalloc(3 * kTableSize));
        for (int k = 0; k < 3; ++k) {
            for (int v = 0; v < kTableSize; ++v) {
                const GfxColorComp c = lookup[k][v];
                // A Decode array may reach outside 0..1: with [-0.5 1.5] the first entries are
                // negative. The three tables lie one after another, unlike the interleaved triples
                // of form 1.
                byteTable[k * kTableSize + v] =
                    color_byte(c < 0 ? 0 : c > gfxColorComp1 ? gfxColorComp1 : c);
            }
        }
        byteForm = 2;
    }
}

void GfxImageColorMap::getRGBBytes(const unsigned char* samples, int n, unsigned char* out,
                                   int step)
{
    // Converts n pixels. The tables are built on the first call, which therefore changes the
    // object. Output advances by step, and only three bytes of each pixel are written: with a step
    // of 4 the fourth keeps its value.
    if (byteForm < 0) {
        buildByteTables();
    }
    if (byteForm == 1) {
        for (int i = 0; i < n; ++i, out += step) {
            const unsigned char* t = byteTable + samples[i] * 3;
            out[0] = t[0];
            out[1] = t[1];
            out[2] = t[2];
        }
    } else if (byteForm == 2) {
        const unsigned char* r = byteTable;
        const unsigned char* g = byteTable + kTableSize;
        const unsigned char* b = byteTable + 2 * kTableSize;
        // Input advances by nComps, so the fourth byte of an RGBX pixel is skipped unread.
        for (int i = 0; i < n; ++i, out += step, samples += nComps) {
            out[0] = r[samples[0]];
            out[1] = g[samples[1]];
            out[2] = b[samples[2]];
        }
    } else {
        for (int i = 0; i < n; ++i, out += step, samples += nComps) {
            GfxRGB rgb;
            getRGB(samples, &rgb);
            out[0] = color_byte(rgb.r);
            out[1] = color_byte(rgb.g);
            out[2] = color_byte(rgb.b);
        }
    }
}
