// The PDF colour-space family with conversion to grey, RGB and CMYK. A space owns the spaces,
// functions, names and tables it holds; copy is deep. Parse answers null for anything it
// cannot use, and no conversion reads outside the space's own tables.
#ifndef KV_PDF_GFXCOLORSPACE_H
#define KV_PDF_GFXCOLORSPACE_H

#include "GfxColor.h"
#include "Object.h"

// Turns colour values from a PDF's colour spaces into grey, RGB or CMYK through one abstract
// interface. Parsing builds a space from a PDF object, and callers then pass it a colour plus a
// result struct to fill, without needing to know the concrete kind. Device and calibrated spaces
// stand alone, while the indexed, ICC, separation, DeviceN and pattern kinds wrap another space,
// so a parsed space can be a chain. Ownership runs down that chain: the outer space owns the inner
// one, and the getters lend pointers that stay valid only while the outer space lives.
class Object;
class Function;
class GString;

// Identifies the kind of space, not its component count or pixel layout. The four-byte RGB
// variants report the same mode as their three-component parents, so code that steps through
// pixels must ask getNComps() as well.
enum GfxColorSpaceMode {
    csDeviceGray = 0,
    csCalGray = 1,
    csDeviceRGB = 2,
    csCalRGB = 3,
    csDeviceCMYK = 4,
    csLab = 5,
    csICCBased = 6,
    csIndexed = 7,
    csSeparation = 8,
    csDeviceN = 9,
    csPattern = 10,
    csNegativeRGB = 11
};

// Spaces nest (Indexed, ICCBased, Separation, DeviceN, Pattern); bound the recursion.
constexpr int kColorSpaceMaxDepth = 8;

// Spaces are held and deleted through this type, which is why the destructor is virtual. Duplicate
// one through copy(), since the static type does not tell which concrete kind is behind the
// pointer.
class GfxColorSpace {
public:
    GfxColorSpace();
    virtual ~GfxColorSpace();

    // A new space from a name or an array; null when unusable.
    static GfxColorSpace* parse(Object* csObj);
    // The depth counts how many spaces enclose this one. A nested parse must pass a larger value
    // than it received, otherwise a space that refers back to itself would recurse without end.
    static GfxColorSpace* parse(Object* csObj, int depth);

    // The result is a separate object that the caller must delete. A wrapper has to duplicate the
    // spaces, functions, names and tables it owns, because two objects holding the same pointers
    // would both free them.
    virtual GfxColorSpace* copy() = 0;
    virtual GfxColorSpaceMode getMode() = 0;
    virtual void getGray(GfxColor* color, GfxGray* gray) = 0;
    virtual void getRGB(GfxColor* color, GfxRGB* rgb) = 0;
    virtual void getCMYK(GfxColor* color, GfxCMYK* cmyk) = 0;
    // Says how many entries of a GfxColor this space uses, and so how many the arrays given to
    // getDefaultRanges must hold. It can be 0, as for patterns, so do not divide by it unchecked.
    virtual int getNComps() = 0;
    // The initial colour before any is set. Spaces whose starting colour needs its own rule
    // override this, and the rest, Indexed and Pattern among them, use this version.
    virtual void getDefaultColor(GfxColor* color);
    // Per component: the decode low value and its extent (not the maximum).
    virtual void getDefaultRanges(double* decodeLow, double* decodeRange, int maxImgPixel);
    virtual bool isNonMarking() { return false; }

protected:
    // Protected so that a space cannot be copied through the base type, which would slice off the
    // derived part. The defaulted copy is memberwise, so a derived class with owned pointers must
    // still duplicate those itself.
    GfxColorSpace(const GfxColorSpace&) = default;
    GfxColorSpace& operator=(const GfxColorSpace&) = default;
};

class GfxDeviceGrayColorSpace : public GfxColorSpace {
public:
    GfxDeviceGrayColorSpace();
    ~GfxDeviceGrayColorSpace() override;
    GfxColorSpace* copy() override;
    GfxColorSpaceMode getMode() override { return csDeviceGray; }
    void getGray(GfxColor* color, GfxGray* gray) override;
    void getRGB(GfxColor* color, GfxRGB* rgb) override;
    void getCMYK(GfxColor* color, GfxCMYK* cmyk) override;
    int getNComps() override { return 1; }
};

class GfxCalGrayColorSpace : public GfxColorSpace {
public:
    GfxCalGrayColorSpace();
    ~GfxCalGrayColorSpace() override;
    GfxColorSpace* copy() override;
    // Takes no depth because a calibrated space contains no other space. Declaring it hides the
    // base class parse, so a call qualified with this class reaches this one and not the general
    // entry point.
    static GfxColorSpace* parse(Object* arr);
    GfxColorSpaceMode getMode() override { return csCalGray; }
    void getGray(GfxColor* color, GfxGray* gray) override;
    void getRGB(GfxColor* color, GfxRGB* rgb) override;
    void getCMYK(GfxColor* color, GfxCMYK* cmyk) override;
    int getNComps() override { return 1; }

    double whiteX, whiteY, whiteZ;
    double blackX, blackY, blackZ;
    // Exponent applied to the grey component in PDF's CalGray model, where 1 is linear: with gamma
    // 2, a component of 0.5 stands for 0.25 of full intensity.
    double gamma;
};

class GfxDeviceRGBColorSpace : public GfxColorSpace {
public:
    GfxDeviceRGBColorSpace();
    ~GfxDeviceRGBColorSpace() override;
    GfxColorSpace* copy() override;
    GfxColorSpaceMode getMode() override { return csDeviceRGB; }
    void getGray(GfxColor* color, GfxGray* gray) override;
    void getRGB(GfxColor* color, GfxRGB* rgb) override;
    void getCMYK(GfxColor* color, GfxCMYK* cmyk) override;
    int getNComps() override { return 3; }
};

// DeviceRGB for 4-byte pixels; a copy is the 3-component parent kind.
class GfxDeviceRGBXColorSpace : public GfxDeviceRGBColorSpace {
public:
    GfxDeviceRGBXColorSpace();
    ~GfxDeviceRGBXColorSpace() override;
    int getNComps() override { return 4; }
};

// RGB with every component inverted.
class GfxNegativeRGBColorSpace : public GfxColorSpace {
public:
    GfxNegativeRGBColorSpace();
    ~GfxNegativeRGBColorSpace() override;
    GfxColorSpace* copy() override;
    GfxColorSpaceMode getMode() override { return csNegativeRGB; }
    void getGray(GfxColor* color, GfxGray* gray) override;
    void getRGB(GfxColor* color, GfxRGB* rgb) override;
    void getCMYK(GfxColor* color, GfxCMYK* cmyk) override;
    int getNComps() override { return 3; }
};

// Differs from its parent in the component count alone. The inversion is inherited, and the fourth
// byte of a pixel is padding as far as the mode is concerned.
class GfxNegativeRGBXColorSpace : public GfxNegativeRGBColorSpace {
public:
    GfxNegativeRGBXColorSpace();
    ~GfxNegativeRGBXColorSpace() override;
    int getNComps() override { return 4; }
};

class GfxCalRGBColorSpace : public GfxColorSpace {
public:
    GfxCalRGBColorSpace();
    ~GfxCalRGBColorSpace() override;
    GfxColorSpace* copy() override;
    static GfxColorSpace* parse(Object* arr);
    GfxColorSpaceMode getMode() override { return csCalRGB; }
    void getGray(GfxColor* color, GfxGray* gray) override;
    void getRGB(GfxColor* color, GfxRGB* rgb) override;
    void getCMYK(GfxColor* color, GfxCMYK* cmyk) override;
    int getNComps() override { return 3; }

    double whiteX, whiteY, whiteZ;
    double blackX, blackY, blackZ;
    double gammaR, gammaG, gammaB;
    double mat[9];
};

class GfxDeviceCMYKColorSpace : public GfxColorSpace {
public:
    GfxDeviceCMYKColorSpace();
    ~GfxDeviceCMYKColorSpace() override;
    GfxColorSpace* copy() override;
    GfxColorSpaceMode getMode() override { return csDeviceCMYK; }
    void getGray(GfxColor* color, GfxGray* gray) override;
    void getRGB(GfxColor* color, GfxRGB* rgb) override;
    void getCMYK(GfxColor* color, GfxCMYK* cmyk) override;
    int getNComps() override { return 4; }
    // Zero in all four components means no ink, which is white. PDF starts DeviceCMYK at black, so
    // the initial colour needs 0, 0, 0, 1 and cannot be a plain zero fill.
    void getDefaultColor(GfxColor* color) override;
};

class GfxLabColorSpace : public GfxColorSpace {
public:
    GfxLabColorSpace();
    ~GfxLabColorSpace() override;
    GfxColorSpace* copy() override;
    static GfxColorSpace* parse(Object* arr);
    GfxColorSpaceMode getMode() override { return csLab; }
    void getGray(GfxColor* color, GfxGray* gray) override;
    void getRGB(GfxColor* color, GfxRGB* rgb) override;
    void getCMYK(GfxColor* color, GfxCMYK* cmyk) override;
    int getNComps() override { return 3; }
    // Zero is not always a legal a or b value: with a range of 10 to 50 it lies outside, and PDF
    // then starts from the nearest legal value, here 10.
    void getDefaultColor(GfxColor* color) override;
    void getDefaultRanges(double* decodeLow, double* decodeRange, int maxImgPixel) override;

    // The toRGB matrix depends on this white point, so changing one requires rebuilding the other.
    // Its initial values are the plain D65 matrix without adaptation: white at 0.9505, 1, 1.0888
    // gives about 1 in red, from 3.080 - 1.537 - 0.543.
    double whiteX, whiteY, whiteZ;
    double blackX, blackY, blackZ;
    // Limits of a and b only; L has none here because it runs from 0 to 100 by definition. For a
    // range of -100 to 100 the default decode is low -100 and extent 200.
    double aMin, aMax, bMin, bMax;
    double kr, kg, kb;
    // XYZ under the space's white point to linear sRGB: Bradford adaptation to D65, then the
    // sRGB primaries.
    double toRGB[9] = {3.240449, -1.537136, -0.498531, -0.969265, 1.876011,
                       0.041556, 0.055643, -0.204026, 1.057229};
};


class GfxICCBasedColorSpace : public GfxColorSpace {
public:
    // Takes ownership of altA, while the reference is kept by value in profileRef. PDF requires
    // the alternate to have the same number of components as the profile, so a colour can be
    // handed to it unchanged.
    GfxICCBasedColorSpace(int nCompsA, GfxColorSpace* altA, const Ref* profileRefA);
    ~GfxICCBasedColorSpace() override;
    GfxColorSpace* copy() override;
    static GfxColorSpace* parse(Object* arr, int depth);
    GfxColorSpaceMode getMode() override { return csICCBased; }
    void getGray(GfxColor* color, GfxGray* gray) override;
    void getRGB(GfxColor* color, GfxRGB* rgb) override;
    void getCMYK(GfxColor* color, GfxCMYK* cmyk) override;
    int getNComps() override { return nComps; }
    void getDefaultColor(GfxColor* color) override;
    void getDefaultRanges(double* decodeLow, double* decodeRange, int maxImgPixel) override;

    GfxColorSpace* getAlt() { return alt; }
    Ref getProfileRef() const { return profileRef; }

    int nComps;                            // 1 to gfxColorMaxComps
    GfxColorSpace* alt;                    // owned
    // One range per component: a space of more than four components keeps all of its ranges.
    double rangeMin[gfxColorMaxComps];
    // Only the first nComps entries matter. The decode extent is maximum minus minimum, so limits
    // of -128 and 127 give low -128 and extent 255.
    double rangeMax[gfxColorMaxComps];
    Ref profileRef;
};

class GfxIndexedColorSpace : public GfxColorSpace {
public:
    // Takes ownership of baseA but receives no palette, so lookup must be filled in separately
    // before a colour is converted.
    GfxIndexedColorSpace(GfxColorSpace* baseA, int indexHighA);
    ~GfxIndexedColorSpace() override;
    GfxColorSpace* copy() override;
    static GfxColorSpace* parse(Object* arr, int depth);
    GfxColorSpaceMode getMode() override { return csIndexed; }
    void getGray(GfxColor* color, GfxGray* gray) override;
    void getRGB(GfxColor* color, GfxRGB* rgb) override;
    void getCMYK(GfxColor* color, GfxCMYK* cmyk) override;
    int getNComps() override { return 1; }
    void getDefaultRanges(double* decodeLow, double* decodeRange, int maxImgPixel) override;

    GfxColorSpace* getBase() { return base; }
    int getIndexHigh() const { return indexHigh; }
    unsigned char* getLookup() { return lookup; }
    // Replaces an index by its palette colour, written to baseColor in the base space's
    // components, which the base can then convert.
    GfxColor* mapColorToBase(GfxColor* color, GfxColor* baseColor);

    GfxColorSpace* base;                   // owned
    int indexHigh;                         // 0 to 255
    // Entries are packed one after another, one byte per base component. With an RGB base, index 2
    // starts at byte 6, and an indexHigh of 255 needs 768 bytes. Changing indexHigh or base
    // without resizing the table breaks this rule.
    unsigned char* lookup;                 // owned, (indexHigh + 1) * base components
};

class GfxSeparationColorSpace : public GfxColorSpace {
public:
    GfxSeparationColorSpace(GString* nameA, GfxColorSpace* altA, Function* funcA);
    ~GfxSeparationColorSpace() override;
    GfxColorSpace* copy() override;
    static GfxColorSpace* parse(Object* arr, int depth);
    GfxColorSpaceMode getMode() override { return csSeparation; }
    void getGray(GfxColor* color, GfxGray* gray) override;
    void getRGB(GfxColor* color, GfxRGB* rgb) override;
    void getCMYK(GfxColor* color, GfxCMYK* cmyk) override;
    int getNComps() override { return 1; }
    // A tint of 0 means no colorant, so PDF starts a separation at full tint, 1, and not at zero.
    void getDefaultColor(GfxColor* color) override;
    bool isNonMarking() override { return nonMarking; }

    GString* getName() { return name; }
    GfxColorSpace* getAlt() { return alt; }
    Function* getFunc() { return func; }
    // The alternate colour of a tint.
    void getAltColor(GfxColor* color, GfxColor* altColor);

    GString* name;                         // owned
    GfxColorSpace* alt;                    // owned
    // Maps one tint to as many outputs as alt has components, so func and alt must be replaced
    // together.
    Function* func;                        // owned
    bool nonMarking;
};

class GfxDeviceNColorSpace : public GfxColorSpace {
public:
    // Takes ownership of altA and funcA. Colorant names are not passed in, so they have to be
    // stored in names afterwards.
    GfxDeviceNColorSpace(int nCompsA, GfxColorSpace* altA, Function* funcA);
    ~GfxDeviceNColorSpace() override;
    GfxColorSpace* copy() override;
    static GfxColorSpace* parse(Object* arr, int depth);
    GfxColorSpaceMode getMode() override { return csDeviceN; }
    void getGray(GfxColor* color, GfxGray* gray) override;
    void getRGB(GfxColor* color, GfxRGB* rgb) override;
    void getCMYK(GfxColor* color, GfxCMYK* cmyk) override;
    int getNComps() override { return nComps; }
    void getDefaultColor(GfxColor* color) override;
    bool isNonMarking() override { return nonMarking; }

    // The index is not checked, so it must be from 0 to nComps - 1. The returned string still
    // belongs to the space.
    GString* getColorantName(int i) { return names[i]; }
    GfxColorSpace* getAlt() { return alt; }
    Function* getTintTransformFunc() { return func; }
    void getAltColor(GfxColor* color, GfxColor* altColor);

    int nComps;                            // 0 to gfxColorMaxComps
    GString* names[gfxColorMaxComps];      // owned
    GfxColorSpace* alt;                    // owned
    Function* func;                        // owned
    // In PDF a colorant called None leaves no mark on the page. Painting code can ask through
    // isNonMarking(), which answers false for spaces without this flag.
    bool nonMarking;
};

class GfxPatternColorSpace : public GfxColorSpace {
public:
    explicit GfxPatternColorSpace(GfxColorSpace* underA);
    ~GfxPatternColorSpace() override;
    GfxColorSpace* copy() override;
    static GfxColorSpace* parse(Object* arr, int depth);
    GfxColorSpaceMode getMode() override { return csPattern; }
    void getGray(GfxColor* color, GfxGray* gray) override;
    void getRGB(GfxColor* color, GfxRGB* rgb) override;
    void getCMYK(GfxColor* color, GfxCMYK* cmyk) override;
    // Stays 0 even when an underlying space exists. For an uncoloured pattern, whose colour is
    // supplied separately, take the count from getUnder() after checking it for null.
    int getNComps() override { return 0; }

    GfxColorSpace* getUnder() { return under; }

    GfxColorSpace* under;                  // owned, or null
};

#endif
