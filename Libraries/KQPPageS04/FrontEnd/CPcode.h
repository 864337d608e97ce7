// The per-band display list: entries (CPcode) in blocks of 1000 pointers, kept by a
// CPcodeManager in the band's table. Drawing entries own their payload, which lives until the
// entry is destroyed with its band's list: a replay may run twice over the same list.
// Each entry paints itself through one of three operations: RGBX, grey, and the grey pass over
// a black-and-white colour band.
#pragma once

#include "KQPPageS04/IMMDDevice.h"

#include <cstdint>

class CGBand;

using IMMDColorPosition = uint32_t;   // 0 foreground, 1 background
using PcodeBGtype = uint32_t;         // 0 source, 1 or more pattern

// Pieces of the pending sets (band rows are 8-bit, x 16-bit).
struct PcodeSpan {
    uint8_t row;
    uint16_t x;
    uint16_t width;
};
struct PcodeRun {
    uint8_t row;      // first row
    uint8_t height;   // rows
    uint16_t x;
};
struct PcodeRect {
    uint16_t left;
    uint16_t right;   // inclusive
    uint8_t top;
    uint8_t bottom;   // inclusive
};

struct PcodeSetHead {
    uint8_t unused;
    uint8_t narrowSpans;   // 0xFF while every span is narrower than 256 and flag 0x4 is set
    int16_t count;
};

inline constexpr int kSpanSetRoom = 64;
inline constexpr int kRunSetRoom = 128;
inline constexpr int kRectSetRoom = 64;

struct PcodeLsetBuffer {
    PcodeSetHead head;
    PcodeSpan spans[kSpanSetRoom];
};
struct PcodeVsetBuffer {
    PcodeSetHead head;
    PcodeRun runs[kRunSetRoom];
};
struct PcodeRectsetBuffer {
    PcodeSetHead head;
    PcodeRect rects[kRectSetRoom];
};

// Payloads handed to the fill spreads.
struct IMCPolyRaster {
    uint16_t count;
    const PcodeSpan* spans;
};
struct IMCVerticalLine {
    uint8_t count;
    const PcodeRun* runs;
};
struct IMCPolyRectangle {
    uint16_t count;
    const PcodeRect* rects;
};
struct IMCCMPPolyRaster {
    uint8_t firstRow;
    uint16_t count;   // rows
    const PcodeCMPLsetData* pairs;
};
struct IMCRectangle {
    uint8_t top;
    uint16_t left;
    uint8_t bottom;   // inclusive
    uint16_t right;   // inclusive
};

// Position of an entry within its band; scaled image entries also carry the image's and the
// piece's device origin.
struct PcodeSetsBBA {
    uint8_t row;
    uint16_t x;
    int32_t originX = 0;
    int32_t originY = 0;
    int32_t pieceX = 0;
    int32_t pieceY = 0;
};

using PcodeDataType = uint8_t;   // high nibble: 0x00 1-bit, 0x20 grey, 0x40 RGBX, 0x80 indexed...
using IMMDCMPType = uint8_t;     // compression, low nibble; always 0

// The block an image, scaled-image or bitmap entry hands to its spread.
struct SPImage {
    uint32_t row;   // band row of the block's first row
    uint32_t x;     // device column of its first pixel
    uint32_t srcX;  // scaled blocks: source column and row of the first pixel
    uint32_t srcY;
    const uint8_t* data;   // first source byte (unscaled, bitmaps) or the image's first byte
    uint32_t rows;
    uint32_t width;
    uint32_t srcRows;
    uint32_t srcWidth;
    uint32_t rowBytes;     // in samples
    uint8_t sourceKind;    // 224 or 32
    int32_t originX;
    int32_t originY;
    int32_t pieceX;
    int32_t pieceY;
    // Source rows, counted from the block's first, that may hold set bits (bitmap blocks).
    int32_t inkFirst = 0;
    int32_t inkLast = INT32_MAX;
};

// The rows of a bitmap block's source, from its first, that may hold set bits.
struct PcodeInkRows {
    int32_t first = 0;
    int32_t last = INT32_MAX;
};

// Colour-key alpha: three channel ranges and the alpha of a keyed pixel.
struct CTableAlpha {
    IMMDColorMask red;
    IMMDColorMask green;
    IMMDColorMask blue;
    uint8_t alpha;

    void InitTableAlpha();
    void SetTableAlpha(const CTableAlpha* other);
    void SetTableAlpha(const IMMDColorMask* r, const IMMDColorMask* g, const IMMDColorMask* b,
                       uint8_t a);
    int CompareTableAlpha(const CTableAlpha* other) const;
};

class CPcode : public CIMMDObject {
public:
    virtual ~CPcode() = default;
    virtual uint8_t GetOPcode() const = 0;
    virtual uint32_t GetSize() const { return 0; }
    // 0 go on, 0xFFFF end the list without error, other values end it with that result.
    virtual uint16_t SpreadCode(CGBand* band) = 0;
    virtual uint16_t SpreadCodeGray(CGBand* band) = 0;
    virtual uint16_t PseudoSpreadCode(CGBand* band) = 0;
};

inline constexpr int kPcodeBlockEntries = 1000;

struct CPcodeBlock : CIMMDObject {
    CPcodeBlock* next = nullptr;
    CPcode* entries[kPcodeBlockEntries];
    uint16_t count = 0;

    CPcodeBlock() = default;
    ~CPcodeBlock();
    CPcodeBlock(const CPcodeBlock&) = delete;
    CPcodeBlock& operator=(const CPcodeBlock&) = delete;
    CPcode* GetPcode(unsigned short index) const { return entries[index]; }
};

struct CPcodeBlockControl {
    CPcodeBlock* first = nullptr;
    CPcodeBlock* current = nullptr;

    [[nodiscard]] uint16_t RegistPcode(CPcode* entry);
    void FreeAll();
};

class CPcodeRectangle;

class CPcodeManager : public CIMMDObject {
public:
    explicit CPcodeManager(uint32_t* targetType);
    virtual ~CPcodeManager();
    CPcodeManager(const CPcodeManager&) = delete;
    CPcodeManager& operator=(const CPcodeManager&) = delete;

    [[nodiscard]] uint16_t InitPcodeManager(IMMDPageMode mode, IMMDPageSpace space,
                                            unsigned short bandNumber);

    // Each maker takes over its payload on success; on failure the payload stays the caller's.
    [[nodiscard]] uint16_t MakePcodeLogicalFunc(IMMDLogicalFunc rop);
    [[nodiscard]] uint16_t MakePcodeBackground(PcodeBGtype type, unsigned char value);
    [[nodiscard]] uint16_t MakePcodeLset(unsigned short count, void* payload);
    [[nodiscard]] uint16_t MakePcodeVset(unsigned short count, void* payload);
    [[nodiscard]] uint16_t MakePcodeCMPLset(unsigned char firstRow, short rows,
                                            PcodeCMPLsetData* pairs);
    [[nodiscard]] uint16_t MakePcodeRectset(unsigned short count, void* payload);
    [[nodiscard]] uint16_t MakePcodeTermination();
    [[nodiscard]] uint16_t MakePcodeCodeSeparator();
    [[nodiscard]] uint16_t MakePcodePageSpace();
    [[nodiscard]] uint16_t MakePcodePutPattern(unsigned short patternNumber, unsigned short phase);
    [[nodiscard]] uint16_t MakePcodePatternColor(IMMDColor* colour, IMMDColorPosition position,
                                                 unsigned char withAlpha);
    [[nodiscard]] uint16_t MakePcodeImageColor(IMMDColor* colour, IMMDColorPosition position,
                                               unsigned char withAlpha);
    [[nodiscard]] uint16_t MakePcodePutIndexColor(unsigned short number);
    [[nodiscard]] uint16_t MakePcodeAlphaBlend(unsigned char mode);
    [[nodiscard]] uint16_t MakePcodeConstAlphaBlend(unsigned char alpha);
    [[nodiscard]] uint16_t MakePcodeAlphaBlendTable(unsigned short target, CTableAlpha* table);
    [[nodiscard]] uint16_t MakePcodeRectangle(PcodeSetsBBA* position, unsigned short width,
                                              unsigned char height, unsigned short bandHeight,
                                              unsigned int flags);
    [[nodiscard]] uint16_t MakePcodeBandEnd();
    [[nodiscard]] uint16_t MakePcodeImage(PcodeSetsBBA* position, unsigned short width,
                                          unsigned char rows, unsigned short srcWidth,
                                          unsigned char srcRows, unsigned short rowBytes,
                                          PcodeDataType dataType, IMMDCMPType compression,
                                          unsigned char imageKind, void* pixels);
    [[nodiscard]] uint16_t MakePcodeScaledImage(PcodeSetsBBA* position, int srcX, int srcY,
                                                int width, int rows, int srcWidth, int srcRows,
                                                int rowBytes, PcodeDataType dataType,
                                                IMMDCMPType compression, int scaleX, int scaleY,
                                                void* pixels);
    [[nodiscard]] uint16_t MakePcodeBitmap(PcodeSetsBBA* position, unsigned short width,
                                           unsigned char rows, unsigned short srcWidth,
                                           unsigned char srcRows, unsigned short rowBytes,
                                           IMMDCMPType compression, void* pixels,
                                           PcodeInkRows ink = {});
    [[nodiscard]] uint16_t MakePcodeByteMask(unsigned short value);
    [[nodiscard]] uint16_t MakePcodeOffsetMask(int a, int b);
    // Registers an entry made elsewhere (image and bitmap entries); destroys it on failure.
    [[nodiscard]] uint16_t AddPcode(CPcode* entry, bool draws);

    [[nodiscard]] uint16_t SpreadCode(CGBand* band, CFontCache* glyphs,
                                      CPatternControl* patterns, CIndexTableControl* tables);
    [[nodiscard]] uint16_t SpreadCodeGray(CGBand* band, CFontCache* glyphs,
                                          CPatternControl* patterns, CIndexTableControl* tables);
    [[nodiscard]] uint16_t PseudoSpreadCode(CGBand* band, CFontCache* glyphs,
                                            CPatternControl* patterns, CIndexTableControl* tables);

    uint32_t EntryCount() const;
    CPcode* EntryAt(uint32_t index) const;   // slow walk; for tests and tools

    CPcodeBlockControl blocks;
    uint16_t bandNumber = 0;
    uint32_t sizeTotal = 0;
    uint32_t* separatorWord = nullptr;
    CPcodeRectangle* lastRectangle = nullptr;
    uint32_t* targetType;
    uint8_t drawsSomething = 0;

private:
    [[nodiscard]] uint16_t Add(CPcode* entry, bool draws);
    enum class Pass { kRGBX, kGray, kPseudo };
    [[nodiscard]] uint16_t Replay(Pass pass, CGBand* band, CFontCache* glyphs,
                                  CPatternControl* patterns, CIndexTableControl* tables);
};

// Entry codes.
enum : uint8_t {
    kOpLogicalFunc = 0xA0,
    kOpPutPattern = 0xA3,
    kOpBackground = 0xA5,
    kOpSourceFG = 0xA6,
    kOpSourceBG = 0xA7,
    kOpPatternFG = 0xA8,
    kOpPatternBG = 0xA9,
    kOpPutIndexColor = 0xAB,
    kOpPageSpace = 0xAE,
    kOpByteMask = 0xB4,
    kOpOffsetMask = 0xB5,
    kOpSourceFGA = 0xB7,
    kOpSourceBGA = 0xB8,
    kOpPatternFGA = 0xB9,
    kOpPatternBGA = 0xBA,
    kOpAlphaBlend = 0xBB,
    kOpConstAlphaBlend = 0xBC,
    kOpPatternKeyTable = 0xBD,
    kOpSourceKeyTable = 0xBE,
    kOpLset6 = 0x84,
    kOpLset4 = 0x8D,
    kOpVset = 0x8B,
    kOpCMPLset4 = 0x94,
    kOpCMPLset3 = 0x9D,
    kOpRectset = 0x8E,
    kOpRectangle8 = 0x85,
    kOpRectangle4 = 0x95,
    kOpImage = 0x82,
    kOpBitmap = 0x83,
    kOpScaledImage = 0x92,
    kOpBandEnd = 0x87,
    kOpCodeSeparator = 0xD0,
    kOpTermination = 0xFF,
    kOpLineArt = 0x40,   // added to the drawing codes of the line-art forms
};

// Kind bits a drawing entry adds to the band.
inline constexpr uint32_t kKindImage = 1;
inline constexpr uint32_t kKindGraphics = 2;
inline constexpr uint32_t kKindText = 4;
inline constexpr uint32_t kKindGray = 8;
inline constexpr uint32_t kKindLineArt = 16;

// The rectangle entry is visible so that rectangle merging and the tests can read it.
class CPcodeRectangle : public CPcode {
public:
    CPcodeRectangle(PcodeSetsBBA* position, unsigned short width, unsigned char height,
                    unsigned short bandHeight, unsigned int flags, bool lineArt);
    uint8_t GetOPcode() const override { return code; }
    uint32_t GetSize() const override { return (code & ~kOpLineArt) == kOpRectangle4 ? 4 : 8; }
    uint16_t SpreadCode(CGBand* band) override;
    uint16_t SpreadCodeGray(CGBand* band) override;
    uint16_t PseudoSpreadCode(CGBand* band) override;
    // 0xFFFF when the new rectangle was merged into this one.
    uint16_t CheckRectangle(PcodeSetsBBA* position, unsigned short newWidth,
                            unsigned char newHeight, unsigned short bandHeight);

    uint8_t top;
    uint16_t x;
    uint16_t width;
    uint8_t height;   // rows; the short form covers the band
    uint32_t kindBits;
    uint8_t code;
};
