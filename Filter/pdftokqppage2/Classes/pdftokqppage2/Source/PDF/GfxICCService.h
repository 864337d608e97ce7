// The colour-space service the colour operators consult for ICC-based spaces: whether a
// space's profile needs its colours converted, and the conversion of one RGB pixel. The output
// devices supply it; without one, no colour is converted.
#ifndef KV_PDF_GFXICCSERVICE_H
#define KV_PDF_GFXICCSERVICE_H

class Object;

class GfxICCService {
public:
    virtual ~GfxICCService() = default;

    // The colour-space array's profile description asks for conversion (failures to open the
    // profile or read its description count as asking).
    virtual bool IsNeedConversion(Object* colorSpaceArray) = 0;
    // Converts 3 bytes toward sRGB (toSRGB non-zero) or Adobe RGB; 0 on success.
    virtual int ConvertRGBPixel(signed char* source, Object* colorSpaceArray, int toSRGB,
                                signed char* destination) = 0;
};

#endif
