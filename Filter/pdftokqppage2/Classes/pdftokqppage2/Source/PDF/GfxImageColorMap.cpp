// Image colour maps.
#include "GfxImageColorMap.h"

#include "Function.h"
#include "GfxObjectUtil.h"
#include "Object.h"
#include "gmem.h"

GfxImageColorMap::GfxImageColorMap(int bitsA, Object* decode, GfxColorSpace* colorSpaceA)
    : colorSpace(colorSpaceA), bits(bitsA), nComps(0), colorSpace2(nullptr), nComps2(0),
      lookup(), decodeLow(), decodeRange(), ok(true), maxPixel(0)
{
    // A depth outside 1..16 gives no usable largest pixel value (and 0 divides below).
    if (bits < 1 || bits > 16) {
        ok = false;
        return;
    }
    maxPixel = bits <= 8 ? (1 << bits) - 1 : 255;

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
            decodeLow[i] = lo;
            decodeRange[i] = hi - lo;
        }
    }

    // Entries above maxPixel repeat the last one: a sample byte never leaves its table.
    const auto sampleOf = [this](int i) { return i > maxPixel ? maxPixel : i; };

    if (colorSpace->getMode() == csIndexed) {
        GfxIndexedColorSpace* indexed = static_cast<GfxIndexedColorSpace*>(colorSpace);
        colorSpace2 = indexed->getBase();
        nComps2 = colorSpace2->getNComps();
        const int indexHigh = indexed->getIndexHigh();
        const unsigned char* table = indexed->getLookup();
        double low2[gfxColorMaxComps], range2[gfxColorMaxComps];
        colorSpace2->getDefaultRanges(low2, range2, indexHigh);
        for (int k = 0; k < nComps2; ++k) {
            lookup[k] = static_cast<GfxColorComp*>(gmallocn(kTableSize, sizeof(GfxColorComp)));
            for (int i = 0; i < kTableSize; ++i) {
                int x = gfxutil::truncToInt(decodeLow[0] + sampleOf(i) * decodeRange[0] / maxPixel +
                                            0.5);
                x = x < 0 ? 0 : x > indexHigh ? indexHigh : x;
                lookup[k][i] = dblToCol(table[x * nComps2 + k] / 255.0 * range2[k] + low2[k]);
            }
        }
    } else if (colorSpace->getMode() == csSeparation) {
        GfxSeparationColorSpace* sep = static_cast<GfxSeparationColorSpace*>(colorSpace);
        colorSpace2 = sep->getAlt();
        nComps2 = colorSpace2->getNComps();
        Function* func = sep->getFunc();
        for (int k = 0; k < nComps2; ++k) {
            lookup[k] = static_cast<GfxColorComp*>(gmallocn(kTableSize, sizeof(GfxColorComp)));
        }
        for (int i = 0; i < kTableSize; ++i) {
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
                lookup[k][i] = dblToCol(decodeLow[k] + sampleOf(i) * decodeRange[k] / maxPixel);
            }
        }
    }
}

GfxImageColorMap::~GfxImageColorMap()
{
    delete colorSpace;
    for (int k = 0; k < gfxColorMaxComps; ++k) {
        gfree(lookup[k]);
    }
}

void GfxImageColorMap::getRGB(const unsigned char* samples, GfxRGB* rgb)
{
    GfxColor color = {};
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
