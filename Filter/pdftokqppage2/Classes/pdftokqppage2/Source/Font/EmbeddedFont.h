// The job's embedded font programs as platform fonts, each made once, when a page first looks
// for its fonts: the page and the forms it uses are walked, and each font that carries a
// program gets one unit, keyed by its resource tag, its page and the font object itself (a form
// may use a tag of the page for another font). A long document's start-up reads no program. A unit holds the platform font made from the program
// (rebuilt where the platform would refuse it), or an installed replacement, and turns a
// character code into that font's glyph index. The device owns the table; units copy what they
// keep, so they outlive the font objects of forms.
#pragma once

#include "GfxFont.h"

#include <CoreGraphics/CoreGraphics.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CPTKPDataManager;
class Dict;
class GList;
class GString;
class PDFReference;

class EmbeddedFontUnit {
public:
    EmbeddedFontUnit(GfxFont* font, uint32_t page);
    virtual ~EmbeddedFontUnit();
    EmbeddedFontUnit(const EmbeddedFontUnit&) = delete;
    EmbeddedFontUnit& operator=(const EmbeddedFontUnit&) = delete;

    // The platform font's glyph for the character (the code as the imager builds it).
    virtual uint16_t GetIndex(CharCode code, const Unicode* u, int uLen) = 0;
    virtual bool isBitMap() { return false; }
    virtual bool isSeacOp(int /*index*/) { return false; }
    virtual void* GetSeacTable(int /*index*/) { return nullptr; }
    virtual int GetSeacIndex(CharCode /*code*/) { return 0; }
    virtual double GetLeftSideBearing(int /*index*/) { return 0.0; }

    // Replaces a platform font without glyphs or with an empty box by an installed one.
    void checkGlyphsAndSetInternalFont(GfxFont* font);
    // Appends the part of name after its last "+" (all of it without one).
    static void GetTrueName(GString* name, GString* out);

    CGFontRef GetPlatformFont() const { return mPlatformFont; }
    GString* GetTrueNameString() const { return mTrueName; }
    GfxFontType GetType() const { return mType; }
    uint8_t IsSystemFont() const { return mSystemFont; }
    uint8_t IsUsable() const { return mUsable; }
    GString* GetTag() const { return mTag; }
    uint32_t GetPage() const { return mPage; }
    const void* GetFontIdentity() const { return mFontIdentity; }

protected:
    // Makes the platform font from bytes; adopt: the provider frees them (gfree) with the font.
    void MakePlatformFont(char* bytes, int length, bool adopt);
    // An installed font by name (+1) or null.
    static CGFontRef InstalledFont(const char* name);
    // With an installed replacement the code means nothing to it: the glyph comes from the
    // code's glyph name, else from its Unicode value.
    uint16_t InstalledGlyph(CharCode code, const Unicode* u, int uLen) const;

    CGFontRef mPlatformFont;
    GString* mEmbFontName;
    GfxFontType mType;
    GString* mTrueName;
    CFStringRef mTrueNameRef;
    uint8_t mSystemFont;
    uint8_t mUsable;
    GString* mTag;
    uint32_t mPage;
    GString* mProgram;               // rewritten program bytes (TrueType units)
    const void* mFontIdentity;
    std::vector<std::string> mCodeNames;   // the font's encoding, copied (simple fonts)
    std::vector<Unicode> mCodeUnicode;     // each code's first Unicode value (simple fonts)
};

class EmbeddedFontUnitType1 : public EmbeddedFontUnit {
public:
    EmbeddedFontUnitType1(GfxFont* font, uint32_t page);
    uint16_t GetIndex(CharCode code, const Unicode* u, int uLen) override;
    bool isSeacOp(int index) override;
    double GetLeftSideBearing(int index) override;

private:
    std::unordered_map<std::string, uint16_t> mIndexByName;   // every glyph, lowest index
    std::vector<uint8_t> mSeac;
    std::vector<double> mLeftSideBearing;
};

class EmbeddedFontUnitCIDType2 : public EmbeddedFontUnit {
public:
    EmbeddedFontUnitCIDType2(GfxFont* font, uint32_t page);
    ~EmbeddedFontUnitCIDType2() override;
    uint16_t GetIndex(CharCode code, const Unicode* u, int uLen) override;
    bool isBitMap() override { return mBitMap != 0; }

private:
    uint16_t* mCodeToGID;   // type 4 only
    uint8_t mBitMap;
};

class EmbeddedFontUnitCIDType0C : public EmbeddedFontUnit {
public:
    EmbeddedFontUnitCIDType0C(GfxFont* font, uint32_t page);
    ~EmbeddedFontUnitCIDType0C() override;
    uint16_t GetIndex(CharCode code, const Unicode* u, int uLen) override;

    void GetCharsets(char** bytes, int* length);
    void SetCharsets(const char* bytes);
    void ReadStringINDEX(int start, int end);
    // Gives every FDArray dictionary a FontName; may replace the bytes and the length.
    void SetFDSelect(char** bytes, int* length);
    // The DICT operand encoding of value: a new buffer (gfree) and its length.
    static int OperandEncoding(double value, unsigned char** out);

    const double* GetFontBBox() const { return mFontBBox; }
    double* GetFontBBoxForUpdate() { return mFontBBox; }
    int GetGlyphCount() const { return mGlyphCount; }
    const uint16_t* GetGlyphTable() const { return mGlyphs; }
    int GetStringCount() const { return mStringCount; }
    const char* GetString(int i) const { return mStrings[i]; }

protected:
    int mCharsetOffset = 0;
    int mCharStringsOffset = 0;
    int mEncodingOffset = 0;
    int mFDArrayOffset = 0;
    uint16_t* mGlyphs = nullptr;   // from glyph 1 on
    int mGlyphCount = 0;
    double mFontBBox[4] = {0, 0, 0, 0};
    int mProgramLength = 0;
    uint16_t mFontNameSID = 0;
    int mStringCount = 0;
    char** mStrings = nullptr;
    const char* mBytes = nullptr;   // the program, only while GetCharsets reads it
};

class EmbeddedFontUnitType1C : public EmbeddedFontUnitCIDType0C {
public:
    EmbeddedFontUnitType1C(GfxFont* font, uint32_t page);
    uint16_t GetIndex(CharCode code, const Unicode* u, int uLen) override;
    // The current font's 256 encoding names (not owned), given before each string.
    void SetCodeToName(char** names) { mCodeToName = names; }

private:
    const char* GlyphName(uint16_t sid) const;
    char** mCodeToName = nullptr;
    std::unordered_map<std::string, uint16_t> mIndexByName;   // glyph name to p + 1
};

class EmbeddedFont {
public:
    EmbeddedFont(PDFReference* document, CPTKPDataManager* dataManager);
    virtual ~EmbeddedFont();
    EmbeddedFont(const EmbeddedFont&) = delete;
    EmbeddedFont& operator=(const EmbeddedFont&) = delete;

    // The first unit of the tag on the page (whose units are made on its first look-up).
    EmbeddedFontUnit* lookupEmbeddedFont(GString* tag, uint32_t page);
    // The unit made from this very font on the page; the tag's first unit for a font made
    // from a dictionary outside the document.
    EmbeddedFontUnit* lookupEmbeddedFont(GfxFont* font, uint32_t page);
    void AppendEmbeddedFont(GfxFont* font, uint32_t page);
    void SetupXObjectFont(Dict* resources, uint32_t page);

    // The units made so far.
    int GetNumUnits() const;
    EmbeddedFontUnit* GetUnit(int i) const;

private:
    // Makes the units of page n, once.
    void SetupPage(uint32_t n);
    void SetupXObjectFont(Dict* resources, uint32_t page, std::unordered_set<const void*>* path,
                          int depth);
    // The resource dictionaries these resources lead to: forms, tiling patterns, soft-mask
    // groups and the glyph resources of Type 3 fonts.
    void SetupNestedFonts(Dict* resources, uint32_t page, std::unordered_set<const void*>* path,
                          int depth);
    void AddEntry(uint32_t page, EmbeddedFontUnit* unit);

    struct Entry {
        uint32_t page;
        EmbeddedFontUnit* unit;
    };

    GList* mUnits;
    // Every (page, unit) in the order the pages named them: a font dictionary that several
    // pages share is one unit, so that a long document holds each program once.
    std::vector<Entry> mEntries;
    // The same entries by page, in the same order: a string's lookup walks its page's fonts
    // only, not every page's.
    std::unordered_map<uint32_t, std::vector<EmbeddedFontUnit*>> mByPage;
    // The first unit of each (tag, font dictionary), which later pages share.
    std::unordered_map<std::string, EmbeddedFontUnit*> mByFont;
    std::unordered_set<uint32_t> mPagesSetUp;
    PDFReference* mDocument;
    CPTKPDataManager* mDataManager;
};
