// Turns image samples into colours through per-component tables built once per image. The
// tables always hold 256 entries, so any one-byte sample indexes inside them whatever the
// image's bits per component; samples above the largest pixel value read as that value.
#ifndef KV_PDF_GFXIMAGECOLORMAP_H
#define KV_PDF_GFXIMAGECOLORMAP_H

#include "GfxColorSpace.h"

class GfxImageColorMap {
public:
    // Takes ownership of colorSpaceA; test isOk afterwards and delete the map when false.
    GfxImageColorMap(int bitsA, Object* decode, GfxColorSpace* colorSpaceA);
    ~GfxImageColorMap();
    GfxImageColorMap(const GfxImageColorMap&) = delete;
    GfxImageColorMap& operator=(const GfxImageColorMap&) = delete;

    bool isOk() const { return ok; }
    GfxColorSpace* getColorSpace() { return colorSpace; }
    int getNumPixelComps() const { return nComps; }
    int getBits() const { return bits; }
    int getMaxPixel() const { return maxPixel; }
    double getDecodeLow(int i) const { return decodeLow[i]; }
    double getDecodeHigh(int i) const { return decodeLow[i] + decodeRange[i]; }

    // samples: one byte per component of the pixel.
    void getRGB(const unsigned char* samples, GfxRGB* rgb);
    // A row at once: n pixels of samples (one byte a component, as ImageStream gives them)
    // into colour bytes (c x 255 + 0x8000) >> 16, red, green and blue at out, a pixel every
    // `step` bytes. Byte for byte what getRGB gives, without a call per pixel where the
    // colour depends on tables alone.
    void getRGBBytes(const unsigned char* samples, int n, unsigned char* out, int step);

    static constexpr int kTableSize = 256;

    GfxColorSpace* colorSpace;             // owned
    int bits;                              // bits per component, 1 to 16
    int nComps;
    GfxColorSpace* colorSpace2;            // base of Indexed or alternate of Separation; borrowed
    int nComps2;
    GfxColorComp* lookup[gfxColorMaxComps];  // owned, kTableSize entries each
    double decodeLow[gfxColorMaxComps];
    double decodeRange[gfxColorMaxComps];
    bool ok;

private:
    void buildByteTables();

    int maxPixel;
    int byteForm = -1;  // -1 not built, 0 a call per pixel, 1 one component, 2 per component
    unsigned char* byteTable = nullptr;  // form 1: 256 x 3 bytes; form 2: 3 x 256 bytes
};

#endif
