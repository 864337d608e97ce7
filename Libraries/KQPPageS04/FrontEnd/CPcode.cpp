// Display-list entries, their blocks and the list manager: adding entries (with rectangle
// merging) and replaying a list through one of the three spread operations.
#include "FrontEnd/CPcode.h"

#include "FrontEnd/CPatternControl.h"
#include "Raster/CGBand.h"
#include "Raster/FillSpread.h"

namespace {

// Drawing commands become a list of entry objects that is later played onto a band. The manager's
// Make methods build entries and register them in a chain of blocks while adding up their sizes; a
// rectangle may be merged into the one before it instead. Replay prepares the band and then calls,
// entry after entry, the spread method of the chosen pass: colour, grey or pseudo. State entries
// change the band's environment and drawing entries read it, so the order of the list decides the
// picture. Drawing entries also mark the band as drawn, and white fills use such marks to tell
// whether they can be left out.
uint32_t round4_plus4(uint32_t p)
{
    return ((p + 3u) & ~3u) + 4u;
}

// In these two print modes the colour pass carries out white fills that it would otherwise leave
// out. The grey tests do not ask for the mode.
bool print_mode_keeps_white(const CGBand* band)
{
    return band->printMode == 4 || band->printMode == 5;
}

// True for a fill that lays down nothing but plain white: no tile, a white foreground, operation
// 0xF0 and no alpha. The mask leaves the top byte of patFG out of the test. Callers must still
// check what has been drawn before they skip the fill.
bool rgbx_white_fill(const CGBand* band, const CRGBXEnvironment* e)
{
    return e->patternData == nullptr && (e->patFG & 0xFFFFFFu) == 0xFFFFFFu && e->ropCode == 0xF0 &&
           e->alphaMode == 0 && !print_mode_keeps_white(band);
}

// The pseudo pass gives testAlpha as false, because it draws without alpha whatever alphaMode
// holds.
bool gray_white_fill(const CGrayEnvironment* e, bool testAlpha)
{
    return e->patternData == nullptr && e->patFG == 255 && e->ropCode == 0xF0 &&
           (!testAlpha || e->alphaMode == 0);
}

// All edges are inclusive, so areas that share a single row and column meet: a right edge of 10
// meets a box whose left edge is 10. An empty box meets nothing.
bool meets(const CBoundingBox& b, int32_t left, int32_t right, int32_t top, int32_t bottom)
{
    return !b.IsEmpty() && left <= b.right && right >= b.left && top <= b.bottom &&
           bottom >= b.top;
}

// A line-art entry draws with the line-art tag; the band keeps the kinds it has been given.
template <class Draw>
void spread_tagged(CGBand* b, CRGBXEnvironment* e, uint32_t kindBits, Draw draw)
{
    // The tag is changed for this one draw and then put back, so that the next entry finds the
    // environment as the state entries left it.
    const uint32_t saved = e->currentTag;
    if ((kindBits & kKindLineArt) != 0) {
        e->currentTag = e->tagWords[3];
    }
    draw();
    e->currentTag = saved;
    b->drawn = 1;
    // The bits are gathered with or, so a band that receives both graphics and line art ends up
    // with both.
    b->kinds |= kindBits;
}

// --- state entries -------------------------------------------------------------------------

class CPcodeLogicalFunc : public CPcode {
public:
    explicit CPcodeLogicalFunc(uint8_t r) : rop(r) {}
    uint8_t GetOPcode() const override { return kOpLogicalFunc; }
    // These sizes feed the manager's sizeTotal. They are list sizes, not the memory that the C++
    // object takes.
    uint32_t GetSize() const override { return 4; }
    uint16_t SpreadCode(CGBand* b) override
    {
        b->RGBXEnv()->SetRop(rop);
        return 0;
    }
    uint16_t SpreadCodeGray(CGBand* b) override
    {
        b->GrayEnv()->SetRop(rop);
        return 0;
    }
    // Replay prepares the pseudo pass with PrepareGraySpread, so its state belongs in the grey
    // environment.
    uint16_t PseudoSpreadCode(CGBand* b) override { return SpreadCodeGray(b); }
    uint8_t rop;
};

// Selects the tile for the fills that follow. The entry holds just the number; the tile is looked
// up in the band's pattern cache at replay, so the cache that gave the number must still be there.
class CPcodePutPattern : public CPcode {
public:
    CPcodePutPattern(uint16_t ph, uint16_t n) : phase(ph), number(n) {}
    uint8_t GetOPcode() const override { return kOpPutPattern; }
    uint32_t GetSize() const override { return phase > 255 ? 8 : 4; }
    uint16_t Select(CGBand* b, int pass)
    {
        CEnvironment* e = b->Env();
        // Number 0 means no tile. Clearing patternData is what lets the white fill tests treat the
        // following fills as solid.
        if (number == 0) {
            e->patternData = nullptr;
            e->patternWidth = e->patternHeight = e->patternPitch = 0;
            e->patternKind = 0;
            e->patternPhase = 0;
            return 0;
        }
        CColorPattern* tile = b->patternCache != nullptr ? b->patternCache->GetPattern(number)
                                                          : nullptr;
        // A number that the cache does not know is no error: the pattern selected before stays in
        // force.
        if (tile == nullptr) {
            return 0;
        }
        const IMMDImage& im = tile->image;
        // The environment borrows the cached pixels and does not own them.
        e->patternData = im.data;
        e->patternWidth = im.width;
        e->patternHeight = im.height;
        e->patternKind = im.kind;
        e->patternPhase = phase;
        if (pass == 0) {
            // The colour pass counts the pitch in 32-bit words. Numbers below 0x4000 carry no kind
            // mark and are 1-bit tiles with 32 columns a word; the others have a word for each
            // pixel. A width of 64 gives 2 or 64.
            e->patternPitch = number < 0x4000 ? im.width / 32 : im.width;
        } else if (pass == 1) {
            // The grey pass counts in bytes: for a width of 64 that is 128 with alpha, 8 for a
            // 1-bit tile and 64 for plain grey.
            e->patternPitch = im.kind == 254 ? 2 * im.width : im.kind == 1 ? im.width / 8 : im.width;
        } else {
            e->patternPitch = im.kind == 1 ? im.width / 8 : im.width;
        }
        return 0;
    }
    uint16_t SpreadCode(CGBand* b) override { return Select(b, 0); }
    uint16_t SpreadCodeGray(CGBand* b) override { return Select(b, 1); }
    uint16_t PseudoSpreadCode(CGBand* b) override { return Select(b, 2); }
    uint16_t phase;
    uint16_t number;
};

// Sets whether the background is opaque, for the pattern when target is 255 and for the source
// otherwise. MakePcodeBackground passes just 255 or 0 as target.
class CPcodeBackground : public CPcode {
public:
    CPcodeBackground(uint8_t t, uint16_t v) : target(t), value(v) {}
    uint8_t GetOPcode() const override { return kOpBackground; }
    uint32_t GetSize() const override { return 4; }
    uint16_t SpreadCode(CGBand* b) override
    {
        CEnvironment* e = b->Env();
        if (target == 255) {
            e->patBackOpaque = value != 0 ? 1 : 0;
        } else {
            e->srcBackOpaque = value != 0 ? 1 : 0;
        }
        return 0;
    }
    uint16_t SpreadCodeGray(CGBand* b) override { return SpreadCode(b); }
    uint16_t PseudoSpreadCode(CGBand* b) override { return SpreadCode(b); }
    uint8_t target;
    uint16_t value;
};

// Source and pattern colours, plain and with alpha.
class CPcodeColour : public CPcode {
public:
    CPcodeColour(uint8_t c, IMMDColor col) : code(c), colour(col) {}
    uint8_t GetOPcode() const override { return code; }
    // The test depends on the opcodes with alpha being numbered from kOpSourceFGA upwards and the
    // plain ones below it. PseudoSpreadCode relies on the same order.
    uint32_t GetSize() const override { return code >= kOpSourceFGA ? 8 : 4; }
    uint16_t SpreadCode(CGBand* b) override
    {
        CRGBXEnvironment* e = b->RGBXEnv();
        // Red goes into the lowest byte: red 0x11, green 0x22 and blue 0x33 give 0x00332211, and
        // an alpha of 0x80 makes it 0x80332211.
        const uint32_t rgb = uint32_t(colour.red) | uint32_t(colour.green) << 8 |
                             uint32_t(colour.blue) << 16;
        const uint32_t rgba = rgb | uint32_t(colour.alpha) << 24;
        switch (code) {
        case kOpSourceFG: e->srcFG = rgb; break;
        case kOpSourceBG: e->srcBG = rgb; break;
        case kOpPatternFG: e->patFG = rgb; break;
        case kOpPatternBG: e->patBG = rgb; break;
        case kOpSourceFGA: e->srcFGA = rgba; break;
        case kOpSourceBGA: e->srcBGA = rgba; break;
        case kOpPatternFGA: e->patFGA = rgba; break;
        case kOpPatternBGA: e->patBGA = rgba; break;
        default: break;
        }
        return 0;
    }
    uint16_t SpreadCodeGray(CGBand* b) override
    {
        CGrayEnvironment* e = b->GrayEnv();
        // The red component serves as the grey level, just as ConvertRGBtoGRAY takes the red byte
        // of a tile.
        const uint8_t g = colour.red;
        switch (code) {
        case kOpSourceFG: e->srcFG = g; break;
        case kOpSourceBG: e->srcBG = g; break;
        case kOpPatternFG: e->patFG = g; break;
        case kOpPatternBG: e->patBG = g; break;
        case kOpSourceFGA: e->srcFGA = g; e->srcFGAlpha = 255; break;
        case kOpSourceBGA: e->srcBGA = g; e->srcBGAlpha = colour.alpha; break;
        case kOpPatternFGA: e->patFGA = g; e->patFGAlpha = 255; break;
        case kOpPatternBGA: e->patBGA = g; e->patBGAlpha = colour.alpha; break;
        default: break;
        }
        return 0;
    }
    uint16_t PseudoSpreadCode(CGBand* b) override
    {
        // Colours with alpha have no place in the pseudo pass. The error is not passed over:
        // Replay stops at it and returns it.
        if (code >= kOpSourceFGA) {
            return kIMMDBadArgument;
        }
        return SpreadCodeGray(b);
    }
    uint8_t code;
    IMMDColor colour;
};

class CPcodePutIndexColor : public CPcode {
public:
    explicit CPcodePutIndexColor(uint16_t n) : number(n) {}
    uint8_t GetOPcode() const override { return kOpPutIndexColor; }
    uint32_t GetSize() const override { return 4; }
    uint16_t SpreadCode(CGBand* b) override
    {
        if (b->indexTableCache != nullptr) {
            // Hands over the cache's own 256 words, so an index beyond the table's entry count
            // still falls inside the palette.
            b->Env()->SetColorPalette(b->indexTableCache->GetIndexTable(number));
        }
        return 0;
    }
    uint16_t SpreadCodeGray(CGBand* b) override { return SpreadCode(b); }
    uint16_t PseudoSpreadCode(CGBand*) override { return 0; }
    uint16_t number;
};

class CPcodePageSpace : public CPcode {
public:
    uint8_t GetOPcode() const override { return kOpPageSpace; }
    uint32_t GetSize() const override { return 4; }
    // The colour pass fails here, so a list that begins with this entry cannot be replayed as
    // colour; the two grey passes go on past it. InitPcodeManager adds the entry right behind the
    // separator when the page space is 1.
    uint16_t SpreadCode(CGBand*) override { return kIMMDBadArgument; }
    uint16_t SpreadCodeGray(CGBand*) override { return 0; }
    uint16_t PseudoSpreadCode(CGBand*) override { return 0; }
};

class CPcodeByteMask : public CPcode {
public:
    explicit CPcodeByteMask(uint16_t v) : value(v) {}
    uint8_t GetOPcode() const override { return kOpByteMask; }
    uint32_t GetSize() const override { return 4; }
    uint16_t SpreadCode(CGBand* b) override
    {
        b->Env()->byteMask = value;
        return 0;
    }
    uint16_t SpreadCodeGray(CGBand* b) override { return SpreadCode(b); }
    uint16_t PseudoSpreadCode(CGBand* b) override { return SpreadCode(b); }
    uint16_t value;
};

class CPcodeOffsetMask : public CPcode {
public:
    CPcodeOffsetMask(int a0, int b0) : a(a0), b(b0) {}
    uint8_t GetOPcode() const override { return kOpOffsetMask; }
    uint32_t GetSize() const override { return 12; }
    uint16_t SpreadCode(CGBand* band) override
    {
        band->Env()->SetMask2(a, b);
        return 0;
    }
    uint16_t SpreadCodeGray(CGBand* band) override { return SpreadCode(band); }
    uint16_t PseudoSpreadCode(CGBand* band) override { return SpreadCode(band); }
    int a;
    int b;
};

// The mode holds for the drawing entries that follow, until another such entry changes it. A value
// other than 0 sends them to the spread functions ending in _A.
class CPcodeAlphaBlend : public CPcode {
public:
    explicit CPcodeAlphaBlend(uint8_t m) : mode(m) {}
    uint8_t GetOPcode() const override { return kOpAlphaBlend; }
    uint32_t GetSize() const override { return 4; }
    uint16_t SpreadCode(CGBand* b) override
    {
        b->Env()->alphaMode = mode;
        return 0;
    }
    uint16_t SpreadCodeGray(CGBand* b) override { return SpreadCode(b); }
    uint16_t PseudoSpreadCode(CGBand*) override { return kIMMDBadArgument; }
    uint8_t mode;
};

class CPcodeConstAlphaBlend : public CPcode {
public:
    explicit CPcodeConstAlphaBlend(uint8_t a) : alpha(a) {}
    uint8_t GetOPcode() const override { return kOpConstAlphaBlend; }
    uint32_t GetSize() const override { return 4; }
    uint16_t SpreadCode(CGBand* b) override
    {
        b->Env()->constAlpha = alpha;
        return 0;
    }
    uint16_t SpreadCodeGray(CGBand* b) override { return SpreadCode(b); }
    uint16_t PseudoSpreadCode(CGBand*) override { return kIMMDBadArgument; }
    uint8_t alpha;
};

class CPcodeAlphaBlendTable : public CPcode {
public:
    // The table is copied into the entry, so the caller's may change or go away before the replay.
    CPcodeAlphaBlendTable(uint8_t c, const CTableAlpha& t) : code(c), table(t) {}
    uint8_t GetOPcode() const override { return code; }
    uint32_t GetSize() const override { return 8; }
    uint16_t SpreadCode(CGBand* b) override
    {
        CRGBXEnvironment* e = b->RGBXEnv();
        CTableAlpha& dst = code == kOpPatternKeyTable ? e->patternKeyTable : e->sourceKeyTable;
        dst.SetTableAlpha(&table.red, &table.green, &table.blue, table.alpha);
        return 0;
    }
    uint16_t SpreadCodeGray(CGBand* b) override
    {
        CGrayEnvironment* e = b->GrayEnv();
        if (code == kOpPatternKeyTable) {
            // A grey pixel has one component, so the red range alone serves as the key range.
            e->patternKeyAlpha = table.alpha;
            e->patternKeyRange = table.red;
        } else {
            e->sourceKeyAlpha = table.alpha;
            e->sourceKeyRange = table.red;
        }
        return 0;
    }
    uint16_t PseudoSpreadCode(CGBand*) override { return kIMMDBadArgument; }
    uint8_t code;
    CTableAlpha table;
};

// --- drawing entries -----------------------------------------------------------------------

// The span-like entries share their white skip and kind bookkeeping.
template <class Derived>
class CPcodeSetBase : public CPcode {
public:
    // Derived has to be the deriving class itself, for the spread methods below cast this to it
    // and call its Rgbx or Gray. That gives the shared steps one home without further virtual
    // calls.
    CPcodeSetBase(void* p, uint8_t c, uint32_t k) : payload(p), code(c), kindBits(k) {}
    ~CPcodeSetBase() override { IMMDMem_Free(payload); }
    // A copy would hold the same payload pointer, and the payload would be freed twice.
    CPcodeSetBase(const CPcodeSetBase&) = delete;
    CPcodeSetBase& operator=(const CPcodeSetBase&) = delete;
    uint8_t GetOPcode() const override { return code; }

    uint16_t SpreadCode(CGBand* b) override
    {
        CRGBXEnvironment* e = b->RGBXEnv();
        // White on a band with nothing drawn yet changes nothing, so the entry returns without
        // setting drawn. Once something is drawn, white fills of this sort are carried out
        // wherever they lie; CPcodeRectangle compares areas instead.
        if (b->drawn == 0 && rgbx_white_fill(b, e)) {
            return 0;
        }
        spread_tagged(b, e, kindBits,
                      [&] { static_cast<Derived*>(this)->Rgbx(b, e, e->alphaMode != 0); });
        return 0;
    }
    uint16_t SpreadCodeGray(CGBand* b) override
    {
        CGrayEnvironment* e = b->GrayEnv();
        if (b->drawn == 0 && gray_white_fill(e, true)) {
            return 0;
        }
        static_cast<Derived*>(this)->Gray(b, e, e->alphaMode != 0);
        b->drawn = 1;
        // The grey pass records the one grey bit, not the entry's own graphics or line-art bit.
        b->kinds |= kKindGray;
        return 0;
    }
    // Draws like the grey pass but passes false for alpha, and leaves the band's kinds alone.
    uint16_t PseudoSpreadCode(CGBand* b) override
    {
        CGrayEnvironment* e = b->GrayEnv();
        if (b->drawn == 0 && gray_white_fill(e, false)) {
            return 0;
        }
        static_cast<Derived*>(this)->Gray(b, e, false);
        b->drawn = 1;
        return 0;
    }

    void* payload;   // owned; freed with the entry, never after a spread
    uint8_t code;
    uint32_t kindBits;
};

class CPcodeLset : public CPcodeSetBase<CPcodeLset> {
public:
    CPcodeLset(uint16_t n, void* p, bool lineArt)
        : CPcodeSetBase(p, 0, lineArt ? kKindLineArt : kKindGraphics), count(n)
    {
        // The head of the payload tells whether the spans take four or six bytes, so the payload
        // must be filled in before the entry is made.
        code = static_cast<PcodeSetHead*>(p)->narrowSpans == 0xFF ? kOpLset4 : kOpLset6;
        if (lineArt) code += kOpLineArt;
    }
    uint32_t GetSize() const override
    {
        // The line-art offset is taken out again before the forms are compared. Three spans make
        // 12 bytes in the short form, 12 + 4 = 16 in all; in the long form 18 is rounded up to 20
        // and gives 24.
        return round4_plus4(((code & ~kOpLineArt) == kOpLset4 ? 4u : 6u) * count);
    }
    // Wraps the count and a pointer to the entry's own spans; nothing is copied, and the payload
    // stays whole for another replay.
    IMCPolyRaster Payload() const
    {
        return {count, static_cast<PcodeLsetBuffer*>(payload)->spans};
    }
    void Rgbx(CGBand* b, CRGBXEnvironment* e, bool alpha)
    {
        const IMCPolyRaster p = Payload();
        alpha ? imPolyRasterSpread_A(b, e, &p) : imPolyRasterSpread(b, e, &p);
    }
    void Gray(CGBand* b, CGrayEnvironment* e, bool alpha)
    {
        const IMCPolyRaster p = Payload();
        alpha ? imPolyRasterSpreadGray_A(b, e, &p) : imPolyRasterSpreadGray(b, e, &p);
    }
    uint16_t count;
};

class CPcodeVset : public CPcodeSetBase<CPcodeVset> {
public:
    CPcodeVset(uint16_t n, void* p, bool lineArt)
        : CPcodeSetBase(p, lineArt ? kOpVset + kOpLineArt : kOpVset,
                        lineArt ? kKindLineArt : kKindGraphics),
          count(n)
    {
    }
    uint32_t GetSize() const override { return round4_plus4(4u * count); }
    IMCVerticalLine Payload() const
    {
        // The count is handed on as a single byte, so an entry must hold at most 255 runs.
        return {static_cast<uint8_t>(count), static_cast<PcodeVsetBuffer*>(payload)->runs};
    }
    void Rgbx(CGBand* b, CRGBXEnvironment* e, bool alpha)
    {
        const IMCVerticalLine p = Payload();
        alpha ? imVerticalSpread_A(b, e, &p) : imVerticalSpread(b, e, &p);
    }
    void Gray(CGBand* b, CGrayEnvironment* e, bool alpha)
    {
        const IMCVerticalLine p = Payload();
        alpha ? imVerticalSpreadGray_A(b, e, &p) : imVerticalSpreadGray(b, e, &p);
    }
    uint16_t count;
};

class CPcodeCMPLset : public CPcodeSetBase<CPcodeCMPLset> {
public:
    CPcodeCMPLset(uint8_t first, int16_t signedRows, PcodeCMPLsetData* p, bool lineArt)
        : CPcodeSetBase(p, 0, lineArt ? kKindLineArt : kKindGraphics), firstRow(first)
    {
        // The sign of the row count chooses the form and is then dropped: -20 means 20 rows of
        // three bytes, a size of 64, and 20 means 20 rows of four bytes, a size of 84.
        if (signedRows < 1) {
            rows = static_cast<uint16_t>(-signedRows);
            code = kOpCMPLset3;
        } else {
            rows = static_cast<uint16_t>(signedRows);
            code = kOpCMPLset4;
        }
        if (lineArt) code += kOpLineArt;
    }
    uint32_t GetSize() const override
    {
        return round4_plus4(((code & ~kOpLineArt) == kOpCMPLset3 ? 3u : 4u) * rows);
    }
    IMCCMPPolyRaster Payload() const
    {
        return {firstRow, rows, static_cast<PcodeCMPLsetData*>(payload)};
    }
    void Rgbx(CGBand* b, CRGBXEnvironment* e, bool alpha)
    {
        const IMCCMPPolyRaster p = Payload();
        alpha ? imCmpPolyRasterSpread_A(b, e, &p) : imCmpPolyRasterSpread(b, e, &p);
    }
    void Gray(CGBand* b, CGrayEnvironment* e, bool alpha)
    {
        const IMCCMPPolyRaster p = Payload();
        alpha ? imCmpPolyRasterSpreadGray_A(b, e, &p) : imCmpPolyRasterSpreadGray(b, e, &p);
    }
    uint8_t firstRow;
    uint16_t rows = 0;
};

class CPcodeRectset : public CPcodeSetBase<CPcodeRectset> {
public:
    CPcodeRectset(uint16_t n, void* p, bool lineArt)
        : CPcodeSetBase(p, lineArt ? kOpRectset + kOpLineArt : kOpRectset,
                        lineArt ? kKindLineArt : kKindGraphics),
          count(n)
    {
    }
    uint32_t GetSize() const override { return round4_plus4(6u * count); }
    IMCPolyRectangle Payload() const
    {
        // The count must match the rectangles filled into the payload, since the entry does not
        // check it.
        return {count, static_cast<PcodeRectsetBuffer*>(payload)->rects};
    }
    void Rgbx(CGBand* b, CRGBXEnvironment* e, bool alpha)
    {
        const IMCPolyRectangle p = Payload();
        alpha ? imPolyRectangleSpread_A(b, e, &p) : imPolyRectangleSpread(b, e, &p);
    }
    void Gray(CGBand* b, CGrayEnvironment* e, bool alpha)
    {
        const IMCPolyRectangle p = Payload();
        alpha ? imPolyRectangleSpreadGray_A(b, e, &p) : imPolyRectangleSpreadGray(b, e, &p);
    }
    uint16_t count;
};

class CPcodeBandEnd : public CPcode {
public:
    uint8_t GetOPcode() const override { return kOpBandEnd; }
    uint32_t GetSize() const override { return 4; }
    // The result of closing the band becomes the entry's status, so a failure there ends the
    // replay with that error.
    uint16_t SpreadCode(CGBand* b) override { return b->EndBand(); }
    uint16_t SpreadCodeGray(CGBand* b) override { return b->EndGrayBand(); }
    uint16_t PseudoSpreadCode(CGBand* b) override { return b->EndPseudoGrayBand(); }
};

class CPcodeCodeSeparator : public CPcode {
public:
    uint8_t GetOPcode() const override { return kOpCodeSeparator; }
    uint16_t SpreadCode(CGBand*) override { return 0; }
    uint16_t SpreadCodeGray(CGBand*) override { return 0; }
    uint16_t PseudoSpreadCode(CGBand*) override { return 0; }
    // The manager keeps a pointer to this word in separatorWord. It holds as long as the list
    // does, because entries are not moved once registered.
    uint32_t word = 0;
};

// Ends a replay early but successfully: Replay turns kIMMDEndOfList into 0 and does not run what
// stands behind this entry.
class CPcodeTermination : public CPcode {
public:
    uint8_t GetOPcode() const override { return kOpTermination; }
    uint16_t SpreadCode(CGBand*) override { return kIMMDEndOfList; }
    uint16_t SpreadCodeGray(CGBand*) override { return kIMMDEndOfList; }
    uint16_t PseudoSpreadCode(CGBand*) override { return kIMMDEndOfList; }
};

}  // namespace

// --- CTableAlpha ---------------------------------------------------------------------------

void CTableAlpha::InitTableAlpha()
{
    // The starting ranges cover all values of a component, 0 to 255, and the alpha is full.
    red = green = blue = IMMDColorMask{0, 255};
    alpha = 255;
}

void CTableAlpha::SetTableAlpha(const CTableAlpha* other)
{
    if (other != nullptr) {
        *this = *other;
    }
}

void CTableAlpha::SetTableAlpha(const IMMDColorMask* r, const IMMDColorMask* g,
                                const IMMDColorMask* b, uint8_t a)
{
    // A null range leaves that component as it was, so a caller can change one alone. The alpha
    // has no such way out and is overwritten on each call.
    if (r != nullptr) red = *r;
    if (g != nullptr) green = *g;
    if (b != nullptr) blue = *b;
    alpha = a;
}

// Equal means that all three ranges and the alpha agree. A null table counts as different.
int CTableAlpha::CompareTableAlpha(const CTableAlpha* o) const
{
    if (o == nullptr) {
        return 0;
    }
    return red.min == o->red.min && red.max == o->red.max && green.min == o->green.min &&
                   green.max == o->green.max && blue.min == o->blue.min &&
                   blue.max == o->blue.max && alpha == o->alpha
               ? 1
               : 0;
}

// --- rectangle entry -----------------------------------------------------------------------

CPcodeRectangle::CPcodeRectangle(PcodeSetsBBA* position, unsigned short w, unsigned char h,
                                 unsigned short bandHeight, unsigned int flags, bool lineArt)
    : top(position->row), x(position->x), width(w), height(h),
      kindBits(lineArt ? kKindLineArt : kKindGraphics)
{
    // The short form stores no row, so it is open to rectangles that fill the band's height, are
    // at most 255 wide, and are allowed by the flag. A rectangle 200 wide and 128 high in a band
    // of 128 qualifies; at a width of 256 it takes the long form.
    const bool shortForm = w < 256 && h == bandHeight && (flags & kCapShortRect) != 0;
    code = shortForm ? kOpRectangle4 : kOpRectangle8;
    if (shortForm) {
        top = 0;
    }
    if (lineArt) code += kOpLineArt;
}

// Tries to take the new rectangle into this entry. The result is kIMMDEndOfList when the entry now
// covers both and 0 when the caller must add a new one. Long-form merges need a union that is
// itself a rectangle: one holds the other, or they share columns or rows and leave no gap. State
// changes in between are not tested here; the manager rules them out by clearing lastRectangle.
uint16_t CPcodeRectangle::CheckRectangle(PcodeSetsBBA* pos, unsigned short nw, unsigned char nh,
                                         unsigned short bandHeight)
{
    // The sums below are formed in 32 bits, so that row plus height or column plus width cannot
    // wrap in the narrow fields.
    const int32_t nt = pos->row, nx = pos->x, nwi = nw, nhi = nh;
    int32_t lt = top, lx = x, lw = width, lh = height;
    if ((code & ~kOpLineArt) == kOpRectangle4) {
        // A rectangle that could not take the short form itself must not be merged into one.
        if (nwi > 255 || nhi != bandHeight) {
            return 0;
        }
        lt = 0;
        lh = bandHeight;
        // Growth to the right: an entry at 100 with width 50 and a new one at 140 with width 40
        // join to 100 with width 80. The ends are exclusive, so a new rectangle starting at 150
        // just touches and still joins.
        if (lx <= nx && nx <= lx + lw && lx + lw < nx + nwi) {
            // The joined width must still fit the short form, otherwise the two stay separate
            // entries.
            if (nx + nwi - lx > 255) return 0;
            width = static_cast<uint16_t>(nx + nwi - lx);
            return kIMMDEndOfList;
        }
        // Growth to the left moves x as well: a new one at 80 with width 30 turns 100 with width
        // 50 into 80 with width 70.
        if (nx <= lx && lx <= nx + nwi && nx + nwi <= lx + lw) {
            if (lx + lw - nx > 255) return 0;
            width = static_cast<uint16_t>(lx + lw - nx);
            x = static_cast<uint16_t>(nx);
            return kIMMDEndOfList;
        }
        return 0;
    }
    // The new rectangle lies inside this one, so the entry already covers it and nothing changes.
    if (lt <= nt && lx <= nx && lt + lh >= nt + nhi && lx + lw >= nx + nwi) {
        return kIMMDEndOfList;
    }
    // The reverse case: this entry lies inside the new rectangle and takes over its position and
    // size.
    if (nt <= lt && nx <= lx && nt + nhi >= lt + lh && nx + nwi >= lx + lw) {
        top = static_cast<uint8_t>(nt);
        x = static_cast<uint16_t>(nx);
        width = static_cast<uint16_t>(nwi);
        height = static_cast<uint8_t>(nhi);
        return kIMMDEndOfList;
    }
    if (lx == nx && lw == nwi) {
        // Same columns, growth downwards: rows 10 to 29 and a new rectangle at row 30 with height
        // 5 give row 10 with height 25. A start at row 31 would leave a gap and fail the test.
        if (lt <= nt && nt <= lt + lh && lt + lh < nt + nhi) {
            height = static_cast<uint8_t>(nt + nhi - lt);
            return kIMMDEndOfList;
        }
        if (nt <= lt && lt <= nt + nhi && nt + nhi <= lt + lh) {
            height = static_cast<uint8_t>(lt + lh - nt);
            top = static_cast<uint8_t>(nt);
            return kIMMDEndOfList;
        }
        return 0;
    }
    // Same rows: the widths join by the rule just used for heights.
    if (lt == nt && lh == nhi) {
        if (lx <= nx && nx <= lx + lw && lx + lw < nx + nwi) {
            width = static_cast<uint16_t>(nx + nwi - lx);
            return kIMMDEndOfList;
        }
        if (nx <= lx && lx <= nx + nwi && nx + nwi <= lx + lw) {
            width = static_cast<uint16_t>(lx + lw - nx);
            x = static_cast<uint16_t>(nx);
            return kIMMDEndOfList;
        }
    }
    return 0;
}

namespace {

// What a rectangle entry covers of the band: the short form covers every row.
struct rect_area {
    int32_t top, bottom, left, right;

    // Bottom and right are the last row and column covered, so a width or height of 0 puts them
    // before left or top and shows up here as empty.
    bool Empty() const { return right < left || bottom < top; }
    // A white fill over pixels already drawn must still be drawn.
    bool MeetsDrawn(const CEnvironment& e) const
    {
        return meets(e.drawnBox, left, right, top, bottom) ||
               meets(e.drawnBox2, left, right, top, bottom);
    }
    // Narrows the edges to the field sizes of IMCRectangle. The spread methods rule out empty
    // areas first, whose bottom or right could be -1.
    IMCRectangle Rect() const
    {
        return {static_cast<uint8_t>(top), static_cast<uint16_t>(left),
                static_cast<uint8_t>(bottom), static_cast<uint16_t>(right)};
    }
};

rect_area area_of(const CPcodeRectangle& r, const CGBand* b)
{
    // For the short form the band's present number of lines sets the last row, not the height
    // stored in the entry. In the long form, row 10 with height 5 ends at row 14.
    const bool full = (r.code & ~kOpLineArt) == kOpRectangle4;
    return {full ? 0 : r.top, full ? b->lines - 1 : r.top + r.height - 1, r.x,
            int32_t(r.x) + r.width - 1};
}

}  // namespace

uint16_t CPcodeRectangle::SpreadCode(CGBand* b)
{
    CRGBXEnvironment* e = b->RGBXEnv();
    const rect_area a = area_of(*this, b);
    // White is left out when it misses both boxes of drawn pixels, even if the band has drawings
    // elsewhere. A skipped or empty rectangle does not mark the band as drawn.
    if ((rgbx_white_fill(b, e) && !a.MeetsDrawn(*e)) || a.Empty()) {
        return 0;
    }
    const IMCRectangle r = a.Rect();
    spread_tagged(b, e, kindBits, [&] {
        e->alphaMode != 0 ? imRectangleSpread_A(b, e, &r) : imRectangleSpread(b, e, &r);
    });
    return 0;
}

uint16_t CPcodeRectangle::SpreadCodeGray(CGBand* b)
{
    CGrayEnvironment* e = b->GrayEnv();
    const rect_area a = area_of(*this, b);
    if ((gray_white_fill(e, true) && !a.MeetsDrawn(*e)) || a.Empty()) {
        return 0;
    }
    const IMCRectangle r = a.Rect();
    e->alphaMode != 0 ? imRectangleSpreadGray_A(b, e, &r) : imRectangleSpreadGray(b, e, &r);
    b->drawn = 1;
    b->kinds |= kKindGray;
    return 0;
}

uint16_t CPcodeRectangle::PseudoSpreadCode(CGBand* b)
{
    CGrayEnvironment* e = b->GrayEnv();
    const rect_area a = area_of(*this, b);
    // The same test without regard to alphaMode, since this pass draws the rectangle without alpha
    // in any case.
    if ((gray_white_fill(e, false) && !a.MeetsDrawn(*e)) || a.Empty()) {
        return 0;
    }
    const IMCRectangle r = a.Rect();
    imRectangleSpreadGray(b, e, &r);
    b->drawn = 1;
    return 0;
}

// --- blocks and manager --------------------------------------------------------------------

CPcodeBlock::~CPcodeBlock()
{
    for (uint16_t i = 0; i < count; ++i) {
        delete entries[i];
    }
}

// On success the block owns the entry and deletes it later. On failure the entry stays with the
// caller, which is why Add and add_set both clean up after an error.
uint16_t CPcodeBlockControl::RegistPcode(CPcode* entry)
{
    if (current == nullptr || current->count == kPcodeBlockEntries) {
        auto* block = new CPcodeBlock();
        if (block == nullptr) {
            return kIMMDNoMemory;
        }
        if (current == nullptr) {
            first = block;
        } else {
            current->next = block;
        }
        current = block;
    }
    current->entries[current->count++] = entry;
    return 0;
}

// The link is read before its block is deleted. Clearing current as well lets a later RegistPcode
// start a new chain instead of writing to a freed block.
void CPcodeBlockControl::FreeAll()
{
    while (first != nullptr) {
        CPcodeBlock* next = first->next;
        delete first;
        first = next;
    }
    current = nullptr;
}

// Keeps the pointer, not the value: the target type is read afresh when a drawing entry is made,
// so the variable must outlive the manager.
CPcodeManager::CPcodeManager(uint32_t* type) : targetType(type) {}

CPcodeManager::~CPcodeManager()
{
    blocks.FreeAll();
}

uint16_t CPcodeManager::InitPcodeManager(IMMDPageMode mode, IMMDPageSpace space,
                                         unsigned short band)
{
    bandNumber = band;
    sizeTotal = 0;
    lastRectangle = nullptr;
    separatorWord = nullptr;
    // Modes 2 to 7 start without a separator, and then get no page-space entry either, whatever
    // the space is.
    if (mode <= 1 || mode >= 8) {
        auto* sep = new CPcodeCodeSeparator();
        if (sep == nullptr) {
            return kIMMDNoMemory;
        }
        const uint16_t status = Add(sep, false);
        if (status != 0) {
            return status;
        }
        // Points into an entry owned by the list, so it must not be used after the list has been
        // freed.
        separatorWord = &sep->word;
        if (space == 1) {
            return MakePcodePageSpace();
        }
    }
    return 0;
}

// Owns the entry from the call on and deletes it when it cannot be registered. A null entry counts
// as a failed allocation, so the Make methods can pass the result of new straight in.
uint16_t CPcodeManager::Add(CPcode* entry, bool draws)
{
    if (entry == nullptr) {
        return kIMMDNoMemory;
    }
    const uint16_t status = blocks.RegistPcode(entry);
    if (status != 0) {
        delete entry;
        return status;
    }
    const uint8_t op = entry->GetOPcode();
    // The separator and the termination add no size and do not disturb merging. Other entries end
    // the chance to merge: growing an older rectangle across a change of colour or another drawing
    // would paint it with the wrong state or in the wrong order.
    if (op != kOpTermination && op != kOpCodeSeparator) {
        sizeTotal += entry->GetSize();
        lastRectangle = nullptr;
    }
    if (draws) {
        drawsSomething = 1;
    }
    return 0;
}

uint16_t CPcodeManager::AddPcode(CPcode* entry, bool draws)
{
    return Add(entry, draws);
}

namespace {

bool line_art(const uint32_t* targetType)
{
    return targetType != nullptr && *targetType == kTargetLineArt;
}

// A span-set entry takes over its payload only once registered: on failure it stays the caller's.
template <class Entry>
uint16_t add_set(CPcodeManager& list, Entry* e)
{
    if (e == nullptr) {
        return kIMMDNoMemory;
    }
    const uint16_t status = list.blocks.RegistPcode(e);
    if (status != 0) {
        // The destructor would free the payload, but after a failure it still belongs to the
        // caller. Clearing the pointer first keeps it alive.
        e->payload = nullptr;
        delete e;
        return status;
    }
    list.sizeTotal += e->GetSize();
    list.lastRectangle = nullptr;
    // These entries draw by their nature, so there is no draws argument as in Add.
    list.drawsSomething = 1;
    return 0;
}

}  // namespace

uint16_t CPcodeManager::MakePcodeLogicalFunc(IMMDLogicalFunc rop)
{
    return Add(new CPcodeLogicalFunc(static_cast<uint8_t>(rop)), false);
}

uint16_t CPcodeManager::MakePcodeBackground(PcodeBGtype type, unsigned char value)
{
    return Add(new CPcodeBackground(type >= 1 ? 255 : 0, value != 0 ? 0xFFFF : 0), false);
}

uint16_t CPcodeManager::MakePcodeLset(unsigned short count, void* payload)
{
    return add_set(*this, new CPcodeLset(count, payload, line_art(targetType)));
}

uint16_t CPcodeManager::MakePcodeVset(unsigned short count, void* payload)
{
    return add_set(*this, new CPcodeVset(count, payload, line_art(targetType)));
}

uint16_t CPcodeManager::MakePcodeCMPLset(unsigned char firstRow, short rows,
                                         PcodeCMPLsetData* pairs)
{
    return add_set(*this, new CPcodeCMPLset(firstRow, rows, pairs, line_art(targetType)));
}

uint16_t CPcodeManager::MakePcodeRectset(unsigned short count, void* payload)
{
    return add_set(*this, new CPcodeRectset(count, payload, line_art(targetType)));
}

uint16_t CPcodeManager::MakePcodeTermination()
{
    return Add(new CPcodeTermination(), false);
}

uint16_t CPcodeManager::MakePcodeCodeSeparator()
{
    auto* sep = new CPcodeCodeSeparator();
    const uint16_t status = Add(sep, false);
    // The word may be taken from sep just on success, because Add has deleted the entry otherwise.
    if (status == 0) {
        separatorWord = &sep->word;
    }
    return status;
}

uint16_t CPcodeManager::MakePcodePageSpace()
{
    return Add(new CPcodePageSpace(), false);
}

uint16_t CPcodeManager::MakePcodePutPattern(unsigned short patternNumber, unsigned short phase)
{
    return Add(new CPcodePutPattern(phase, patternNumber), false);
}

uint16_t CPcodeManager::MakePcodePatternColor(IMMDColor* colour, IMMDColorPosition position,
                                              unsigned char withAlpha)
{
    // Position 0 is the foreground and other positions are the background. The colour is copied
    // into the entry, so the caller's need not last until the replay.
    uint8_t code = position == 0 ? kOpPatternFG : kOpPatternBG;
    if (withAlpha != 0) {
        code = position == 0 ? kOpPatternFGA : kOpPatternBGA;
    }
    return Add(new CPcodeColour(code, *colour), false);
}

uint16_t CPcodeManager::MakePcodeImageColor(IMMDColor* colour, IMMDColorPosition position,
                                            unsigned char withAlpha)
{
    uint8_t code = position == 0 ? kOpSourceFG : kOpSourceBG;
    if (withAlpha != 0) {
        code = position == 0 ? kOpSourceFGA : kOpSourceBGA;
    }
    return Add(new CPcodeColour(code, *colour), false);
}

uint16_t CPcodeManager::MakePcodePutIndexColor(unsigned short number)
{
    return Add(new CPcodePutIndexColor(number), false);
}

uint16_t CPcodeManager::MakePcodeAlphaBlend(unsigned char mode)
{
    return Add(new CPcodeAlphaBlend(mode), false);
}

uint16_t CPcodeManager::MakePcodeConstAlphaBlend(unsigned char alpha)
{
    return Add(new CPcodeConstAlphaBlend(alpha), false);
}

uint16_t CPcodeManager::MakePcodeAlphaBlendTable(unsigned short target, CTableAlpha* table)
{
    // Target 0 stands for the pattern's key table and other values for the source's.
    return Add(new CPcodeAlphaBlendTable(target == 0 ? kOpPatternKeyTable : kOpSourceKeyTable,
                                         *table),
               false);
}

uint16_t CPcodeManager::MakePcodeRectangle(PcodeSetsBBA* position, unsigned short width,
                                           unsigned char height, unsigned short bandHeight,
                                           unsigned int flags)
{
    // A merged rectangle adds no entry and no size, and drawsSomething was already set when the
    // earlier one was added.
    if (lastRectangle != nullptr &&
        lastRectangle->CheckRectangle(position, width, height, bandHeight) == kIMMDEndOfList) {
        return 0;
    }
    auto* e = new CPcodeRectangle(position, width, height, bandHeight, flags,
                                  line_art(targetType));
    const uint16_t status = Add(e, true);
    if (status == 0) {
        // This has to follow Add, which clears lastRectangle, and must not happen after a failure,
        // when e has been deleted.
        lastRectangle = e;
    }
    return status;
}

uint16_t CPcodeManager::MakePcodeBandEnd()
{
    return Add(new CPcodeBandEnd(), false);
}

uint16_t CPcodeManager::MakePcodeByteMask(unsigned short value)
{
    return Add(new CPcodeByteMask(value), false);
}

uint16_t CPcodeManager::MakePcodeOffsetMask(int a, int b)
{
    return Add(new CPcodeOffsetMask(a, b), false);
}

uint32_t CPcodeManager::EntryCount() const
{
    uint32_t n = 0;
    for (const CPcodeBlock* b = blocks.first; b != nullptr; b = b->next) {
        n += b->count;
    }
    return n;
}

// Takes each block's count off the index until it falls inside a block. Separators and
// terminations are counted like other entries, and an index past the end gives null.
CPcode* CPcodeManager::EntryAt(uint32_t index) const
{
    for (const CPcodeBlock* b = blocks.first; b != nullptr; b = b->next) {
        if (index < b->count) {
            return b->entries[index];
        }
        index -= b->count;
    }
    return nullptr;
}

// Runs the entries in the order they were added. A list that reaches its end without a termination
// entry succeeds too.
uint16_t CPcodeManager::Replay(Pass pass, CGBand* band, CFontCache* glyphs,
                               CPatternControl* patterns, CIndexTableControl* tables)
{
    band->bandNumber = bandNumber;
    // A list that draws nothing needs no prepared raster, unless the band has a layer and the pass
    // is not the pseudo one.
    const bool prepare = drawsSomething == 1 ||
                         (pass != Pass::kPseudo && (band->capabilityFlags & kCapBandLayer) != 0);
    if (prepare) {
        if (pass == Pass::kRGBX) {
            band->PrepareSpread(glyphs, patterns, tables);
        } else {
            band->PrepareGraySpread(glyphs, patterns, tables);
        }
    } else {
        // Without preparation the mark left by the band replayed before has to be cleared here, or
        // this band would pass as drawn.
        band->drawn = 0;
    }
    for (CPcodeBlock* b = blocks.first; b != nullptr; b = b->next) {
        // Once a block: a band of a hostile page may hold millions of entries.
        if (band->cancelFlag != nullptr && *band->cancelFlag != 0) {
            // Entries replayed before the cancel have already changed the band, and nothing is
            // undone.
            return kIMMDCancelled;
        }
        for (uint16_t i = 0; i < b->count; ++i) {
            CPcode* e = b->entries[i];
            uint16_t status = 0;
            switch (pass) {
            case Pass::kRGBX: status = e->SpreadCode(band); break;
            case Pass::kGray: status = e->SpreadCodeGray(band); break;
            case Pass::kPseudo: status = e->PseudoSpreadCode(band); break;
            }
            // Must be tested before the general status check, which would otherwise report the
            // regular end of a list as an error.
            if (status == kIMMDEndOfList) {
                return 0;
            }
            if (status != 0) {
                return status;
            }
        }
    }
    return 0;
}

uint16_t CPcodeManager::SpreadCode(CGBand* band, CFontCache* glyphs, CPatternControl* patterns,
                                   CIndexTableControl* tables)
{
    return Replay(Pass::kRGBX, band, glyphs, patterns, tables);
}

uint16_t CPcodeManager::SpreadCodeGray(CGBand* band, CFontCache* glyphs,
                                       CPatternControl* patterns, CIndexTableControl* tables)
{
    return Replay(Pass::kGray, band, glyphs, patterns, tables);
}

uint16_t CPcodeManager::PseudoSpreadCode(CGBand* band, CFontCache* glyphs,
                                         CPatternControl* patterns, CIndexTableControl* tables)
{
    return Replay(Pass::kPseudo, band, glyphs, patterns, tables);
}
