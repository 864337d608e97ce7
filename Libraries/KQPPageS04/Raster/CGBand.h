// The one band raster of a library context, the two spread environments every display-list
// entry paints through, and the end of each band's replay: white test or run marks, then the
// hand-over to the host's callback. The raster is allocated at the first page that replays and
// reallocated only when its width, height or page space changes.
//
// The band handed to the output callback belongs to the library and is valid only during the
// call: the host copies what it keeps.
#pragma once

#include "KQPPageS04/IMMDDevice.h"
#include "FrontEnd/CPcode.h"
#include "Raster/CBlend.h"
#include "Raster/LogicalFunc.h"

#include <cstdint>

class CBandLayer;

using IMRgbColor = uint32_t;   // RGBX word 0xTTBBGGRR

struct CBoundingBox {
    int32_t left;
    int32_t right;
    int32_t top;
    int32_t bottom;

    void SetBBox(int32_t l, int32_t r, int32_t t, int32_t b)
    {
        left = l;
        right = r;
        top = t;
        bottom = b;
    }
    bool IsEmpty() const { return right < left || bottom < top; }
    void Widen(int32_t l, int32_t r, int32_t t, int32_t b)
    {
        if (l < left) left = l;
        if (r > right) right = r;
        if (t < top) top = t;
        if (b > bottom) bottom = b;
    }
};

// What both environments share. No constructor of its own: InitEnvironment sets every field.
struct CEnvironment {
    const void* patternData;
    int32_t patternWidth;
    int32_t patternHeight;
    int32_t patternPitch;   // RGBX: 32-bit words; grey: bytes
    uint8_t patternKind;
    int32_t patternPhase;
    int32_t srcBackOpaque;
    int32_t patBackOpaque;
    int32_t scaleX;   // 16.16
    int32_t scaleY;
    int32_t offsetMask2;
    int32_t offsetMask1;
    uint32_t byteMask;
    const IMRgbColor* palette;
    CBoundingBox drawnBox;
    CBoundingBox drawnBox2;
    uint8_t alphaMode;
    uint8_t constAlpha;
    uint16_t quantization;
    int32_t tolerance;

    void InitCommon(int32_t width, int32_t lines, int32_t tol);
    void SetColorPalette(const IMRgbColor* p)
    {
        if (p != nullptr) palette = p;
    }
    void SetMask2(int a, int b)
    {
        offsetMask2 = b;
        offsetMask1 = a;
    }
};

struct CRGBXEnvironment : CEnvironment, CIMMDObject {
    uint32_t tagWords[5];   // tag byte << 24: image, graphics, text, line art, fifth
    uint32_t backgroundWord;
    uint32_t currentTag;
    RopFunc rop;
    uint8_t ropCode;        // the code of rop, for choosing a worker
    CTableAlpha patternKeyTable;
    CTableAlpha sourceKeyTable;
    IMRgbColor srcFG, srcBG, patFG, patBG;
    IMRgbColor srcFGA, srcBGA, patFGA, patBGA;

    CRGBXEnvironment(const unsigned char* tags, int count);
    void SetParamEx(const unsigned char* tags, int count);
    void InitEnvironment(int32_t width, int32_t lines);
    void SetRop(uint8_t code)
    {
        ropCode = code;
        rop = logicalFuncTable[code];
    }
    void SetSrcFGColor(const IMRgbColor* c) { if (c) srcFG = *c; }
    void SetSrcBGColor(const IMRgbColor* c) { if (c) srcBG = *c; }
    void SetPatFGColor(const IMRgbColor* c) { if (c) patFG = *c; }
    void SetPatBGColor(const IMRgbColor* c) { if (c) patBG = *c; }
    void SetSrcFGColorA(const IMRgbColor* c) { if (c) srcFGA = *c; }
    void SetSrcBGColorA(const IMRgbColor* c) { if (c) srcBGA = *c; }
    void SetPatFGColorA(const IMRgbColor* c) { if (c) patFGA = *c; }
    void SetPatBGColorA(const IMRgbColor* c) { if (c) patBGA = *c; }
};

// Allocated zero-filled and set up by InitEnvironment.
struct CGrayEnvironment : CEnvironment, CIMMDObject {
    GrayRopFunc rop;
    uint8_t ropCode;
    uint8_t sourceKeyAlpha;
    uint8_t patternKeyAlpha;
    IMMDColorMask sourceKeyRange;
    IMMDColorMask patternKeyRange;
    uint8_t srcFG, srcBG, patFG, patBG;
    uint8_t srcFGA, srcBGA, patFGA, patBGA;
    uint8_t srcFGAlpha, srcBGAlpha, patFGAlpha, patBGAlpha;

    void InitEnvironment(int32_t width, int32_t lines);
    void SetRop(uint8_t code)
    {
        ropCode = code;
        rop = graylogicalFuncTable[code];
    }
    void SetIGrayMask(const IMMDColorMask* m) { if (m) sourceKeyRange = *m; }
    void SetPGrayMask(const IMMDColorMask* m) { if (m) patternKeyRange = *m; }
};

// Run marks written into the tag bytes of a finished RGBX band.
class CContinuity : public CIMMDObject {
public:
    virtual ~CContinuity() = default;
    virtual void WriteCount(int count) = 0;
    // 0 when no pixel of the box differs from white, else -1.
    int CountContiLen(int rowWords, int lines, uint32_t* pixels, uint32_t white, int top,
                      int bottom, int left, int right);

    uint8_t blankMark = 0x20;
    uint8_t longMark = 0x10;
    uint32_t* runStart = nullptr;
    uint32_t runValue = 0;
    int32_t runCount = 0;
    int32_t found = 0;
    int32_t rowState = 0;

protected:
    void WriteLong(int count);
};

class CContinuity1Bit : public CContinuity {
public:
    void WriteCount(int count) override;
};

class CContinuity2Bit : public CContinuity {
public:
    void WriteCount(int count) override;
};

class CColorHBOutput : public CIMMDObject {
public:
    CColorHBOutput(uint64_t context, IMMDOutputProc proc) : outputContext(context), outputProc(proc)
    {
    }
    // 0xFF07 when the host asks for the page again, else 0.
    [[nodiscard]] uint16_t OutputData(unsigned short type, unsigned short band, unsigned char* data,
                                      unsigned int size, Rect* box);

    uint64_t outputContext;
    IMMDOutputProc outputProc;
};

// Band type codes handed to the callback.
inline constexpr uint16_t kBandMixed = 0x500;
inline constexpr uint16_t kBandText = 0x600;
inline constexpr uint16_t kBandGraphics = 0x700;
inline constexpr uint16_t kBandImage = 0x800;
inline constexpr uint16_t kBandPseudoGray = 0x900;
inline constexpr uint16_t kBandLineArt = 0xA00;
inline constexpr uint16_t kBandRaw = 0x1000;

class CGBand {
public:
    CGBand() = default;
    ~CGBand();
    CGBand(const CGBand&) = delete;
    CGBand& operator=(const CGBand&) = delete;
    static void* operator new(std::size_t size) noexcept
    {
        return IMMDMem_Alloc(static_cast<unsigned int>(size), 0);
    }
    static void operator delete(void* p) noexcept { IMMDMem_Free(p); }

    [[nodiscard]] uint16_t InitGBand(uint64_t outputContext, IMMDOutputProc proc, uint32_t flags,
                                     uint32_t printModeValue);
    int IsInitState() const { return width == 0 ? 1 : 0; }
    [[nodiscard]] uint16_t AllocBuffer(int32_t w, int32_t l, IMMDPageSpace space, uint32_t mode,
                                       const unsigned char* tags, int tagCount);
    [[nodiscard]] uint16_t ResetBuffer(int32_t w, int32_t l, IMMDPageSpace space, uint32_t mode,
                                       const unsigned char* tags, int tagCount);
    static uint8_t getAlpha(int, int) { return 255; }
    static void setAlpha(int, int, uint8_t) {}

    [[nodiscard]] uint16_t ChangeToPseudoGrayEnv();
    void RecoverToColorEnv();
    void PrepareSpread(CFontCache* glyphs, CPatternControl* patterns, CIndexTableControl* tables);
    void PrepareGraySpread(CFontCache* glyphs, CPatternControl* patterns,
                           CIndexTableControl* tables);

    // The band-end entry's three operations.
    [[nodiscard]] uint16_t EndBand();
    [[nodiscard]] uint16_t EndGrayBand();
    [[nodiscard]] uint16_t EndPseudoGrayBand();

    [[nodiscard]] uint16_t OutputImage(unsigned short type);
    [[nodiscard]] uint16_t OutputImage(unsigned short type, Rect* box);
    [[nodiscard]] uint16_t OutputImageDirectly(unsigned short type, Rect* box);
    [[nodiscard]] uint16_t OutputGrayImage();
    [[nodiscard]] uint16_t OutputPseudoGrayImage();

    static int CheckWHITE(int count, const uint32_t* pixels);

    // Work rows of the interpolating spreads, kept from block to block; null without memory.
    unsigned char* WorkBuffer(uint32_t bytes)
    {
        if (bytes > workBytes) {
            IMMDMem_Free(workBuffer);
            workBuffer = static_cast<unsigned char*>(IMMDMem_Alloc(bytes, 0));
            workBytes = workBuffer != nullptr ? bytes : 0;
        }
        return workBuffer;
    }
    static int CheckWHITEGray(int count, const uint32_t* pixels);

    CRGBXEnvironment* RGBXEnv() const { return static_cast<CRGBXEnvironment*>(env); }
    CGrayEnvironment* GrayEnv() const { return static_cast<CGrayEnvironment*>(env); }
    CEnvironment* Env() const;

    CContinuity* continuity = nullptr;
    int32_t width = 0;   // pixels; 0 until set up
    int32_t lines = 0;
    int32_t rowBytes = 0;
    int32_t rowWords = 0;
    uint16_t bandNumber = 0;
    // The host's cancel flag (JobInfo), or none: the replay of a long display list looks at it.
    const volatile uint8_t* cancelFlag = nullptr;
    uint8_t* pixels = nullptr;
    uint32_t bufferBytes = 0;
    IMMDPageSpace pageSpace = 0;
    uint32_t pageMode = 0;
    uint32_t capabilityFlags = 0;
    uint32_t printMode = 0;
    void* env = nullptr;          // CRGBXEnvironment or CGrayEnvironment, by envIsGray
    bool envIsGray = false;
    CRGBXEnvironment* parkedEnv = nullptr;
    CColorHBOutput* output = nullptr;
    uint8_t drawn = 0;
    uint32_t kinds = 0;
    CFontCache* glyphCache = nullptr;
    CPatternControl* patternCache = nullptr;
    CIndexTableControl* indexTableCache = nullptr;
    CBlend blend;
    CBandLayer* layer = nullptr;
    unsigned char* workBuffer = nullptr;
    uint32_t workBytes = 0;

private:
    // Width, lines, mode and row pitch of the page space in force; the bytes the rows take.
    uint64_t SetBandSize(int32_t w, int32_t l, uint32_t mode);
    void FreeEnvironment();
    [[nodiscard]] uint16_t MakeEnvironment(const unsigned char* tags, int tagCount);
    uint16_t SendOrSkip(uint16_t type);
};
