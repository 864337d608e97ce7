// PDF fonts as the interpreter and the devices see them: simple fonts (one byte a character),
// simple TrueType fonts treated as composite, and composite fonts decoded through a CMap.
// A font is complete after its constructor and then only read, except for the vertical origin
// of the last decoded character and the CMap-substitution flag. Fonts belong to the
// GfxFontDict that made them.
#pragma once

#include "Object.h"

#include <cstdint>

class CharCodeToUnicode;
class CMap;
class CPTKPDataManager;
class GString;
class TrueTypeFontFile;

using CharCode = uint32_t;
using Unicode = uint32_t;

enum GfxFontType : int32_t {
    fontUnknownType = 0,
    fontType1 = 1,
    fontType1C = 2,
    fontType3 = 3,
    fontTrueType = 4,
    fontCIDType0 = 5,
    fontCIDType0C = 6,
    fontCIDType2 = 7,
    fontCIDType2RKSJ = 255,   // the two vertical Japanese fonts the imager leaves alone
};

// Font descriptor flags.
constexpr int fontFixedWidth = 0x1;
constexpr int fontSerif = 0x2;
constexpr int fontSymbolic = 0x4;
constexpr int fontItalic = 0x40;
constexpr int fontBold = 0x40000;

struct BuiltinFont;

class GfxFont {
public:
    // Always a font; the caller tests isOk.
    static GfxFont* makeFont(const char* tag, Ref id, Dict* fontDict, CPTKPDataManager* dataManager);

    GfxFont(const char* tag, Ref id, GString* name, GfxFontType type, CPTKPDataManager* dataManager);
    virtual ~GfxFont();
    GfxFont(const GfxFont&) = delete;
    GfxFont& operator=(const GfxFont&) = delete;

    virtual int isCIDFont() { return 0; }
    virtual int getWMode() { return 0; }
    // Decodes the character at s (len bytes left); answers the bytes it takes. dx, dy: its
    // advance, ox, oy: its origin shift, in text space for a font size of 1.
    virtual int getNextChar(const char* s, int len, CharCode* code, Unicode* u, int uSize,
                            int* uLen, double* dx, double* dy, double* ox, double* oy) = 0;
    virtual int isMissing() { return mMissing; }

    int isOk() const { return mOk; }
    GString* getTag() const { return mTag; }
    Ref getID() const { return mId; }
    GString* getName() const { return mName; }
    GString* getOrigName() const { return mOrigName; }
    GfxFontType getType() const { return mType; }
    int getFlags() const { return mFlags; }
    bool isFixedWidth() const { return mFlags & fontFixedWidth; }
    bool isSerif() const { return mFlags & fontSerif; }
    bool isSymbolic() const { return mFlags & fontSymbolic; }
    bool isItalic() const { return mFlags & fontItalic; }
    bool isBold() const { return mFlags & fontBold; }
    GString* getEmbeddedFontName() const { return mEmbFontName; }
    GString* getExtFontFile() const { return mExtFontFile; }
    const double* getFontMatrix() const { return mFontMat; }
    double* getFontBBox() { return mFontBBox; }
    double getMissingWidth() const { return mMissingWidth; }
    double getAscent() const { return mAscent; }
    double getDescent() const { return mDescent; }
    double getStemV() const { return mStemV; }
    double getMaxWidth() const { return mMaxWidth; }
    Object* getEmbeddedFontObject() { return &mEmbFontObj; }
    bool hasEmbeddedProgram() const { return mEmbFontObj.isStream(); }
    GString* getEncodingName() const { return mEncodingName; }
    CPTKPDataManager* getDataManager() const { return mDataManager; }
    int isProgramReadable() const { return mProgramReadable; }
    double getVx() const { return mVx; }
    double getVy() const { return mVy; }
    uint8_t getCMapSubstituted() const { return mCMapSubstituted; }
    void setCMapSubstituted(uint8_t flag) { mCMapSubstituted = flag; }
    // The platform dictionary the font was made from: what tells two fonts under one tag
    // apart (null for a font made from a dictionary that is not the document's).
    const void* getFontDictIdentity() const { return mDictIdentity; }

    // The whole embedded program in a new buffer (gfree) and its length; NULL, 0 when empty.
    char* readEmbFontFile(int* len);
    char* readExtFontFile(int* len);

protected:
    CharCodeToUnicode* readToUnicodeCMap(Dict* fontDict, int nBits, CharCodeToUnicode* ctu);
    void readFontDescriptor(Dict* fontDict);

    GString* mTag;
    Ref mId;
    GString* mName;
    GString* mOrigName;
    GfxFontType mType;
    int mFlags;
    GString* mEmbFontName;
    GString* mExtFontFile;
    double mFontMat[6];
    double mFontBBox[4];
    double mMissingWidth;
    double mAscent;
    double mDescent;
    int mOk;
    Object mEmbFontObj;
    double mStemV;
    double mMaxWidth;
    double mVx;
    double mVy;
    GString* mEncodingName;
    uint8_t mCMapSubstituted;
    CPTKPDataManager* mDataManager;
    int mMissing;
    int mProgramReadable;
    const void* mDictIdentity;
};

class Gfx8BitFont : public GfxFont {
public:
    Gfx8BitFont(const char* tag, Ref id, GString* name, GfxFontType type, Dict* fontDict,
                CPTKPDataManager* dataManager);
    ~Gfx8BitFont() override;

    int getNextChar(const char* s, int len, CharCode* code, Unicode* u, int uSize, int* uLen,
                    double* dx, double* dy, double* ox, double* oy) override;

    char** getEncoding() { return mEnc; }
    CharCodeToUnicode* getToUnicode() const { return mCtu; }
    int getHasEncoding() const { return mHasEncoding; }
    int getUsesMacRomanEnc() const { return mUsesMacRomanEnc; }
    double getWidth(uint8_t c) const { return mWidths[c]; }
    const double* getWidths() const { return mWidths; }
    uint8_t getHasDifferences() const { return mHasDifferences; }
    double getLargestWidth() const { return mLargestWidth; }
    const BuiltinFont* getBuiltinFont() const { return mBuiltinFont; }
    // The CharProcs entry of the code's glyph name; a null object when there is none.
    Object* getCharProc(int code, Object* proc);
    Dict* getResources();
    // 256 glyph indices of a TrueType program for the codes (the caller frees the table).
    uint16_t* getCodeToGIDMap(TrueTypeFontFile* ff);

protected:
    uint8_t mCIDFlag;
    char* mEnc[256];
    char mEncFree[256];
    CharCodeToUnicode* mCtu;
    int mHasEncoding;
    int mUsesMacRomanEnc;
    double mWidths[256];
    Object mCharProcs;
    Object mResources;
    uint8_t mHasDifferences;
    double mLargestWidth;
    const BuiltinFont* mBuiltinFont;
};

// A simple TrueType font whose encoding has Differences: composite while its names read as
// numbers (the CID flag).
class Gfx8BitFontCID : public Gfx8BitFont {
public:
    using Gfx8BitFont::Gfx8BitFont;
    int isCIDFont() override { return mCIDFlag; }
};

struct GfxFontCIDWidthExcep {
    uint32_t first;
    uint32_t last;
    double width;
};

struct GfxFontCIDWidthExcepV {
    uint32_t first;
    uint32_t last;
    double height;
    double vx, vy;
};

class GfxCIDFont : public GfxFont {
public:
    GfxCIDFont(const char* tag, Ref id, GString* name, Dict* fontDict,
               CPTKPDataManager* dataManager);
    ~GfxCIDFont() override;

    int isCIDFont() override { return 1; }
    int getWMode() override;
    int getNextChar(const char* s, int len, CharCode* code, Unicode* u, int uSize, int* uLen,
                    double* dx, double* dy, double* ox, double* oy) override;

    CMap* getCMap() const { return mCMap; }
    CharCodeToUnicode* getToUnicode() const { return mCtu; }
    const uint16_t* getCIDToGID() const { return mCidToGID; }
    int getCIDToGIDLen() const { return mCidToGIDLen; }
    double getDefaultWidth() const { return mDefWidth; }
    // The platform text encoding of a CMap name; 0 for none.
    static uint32_t getCFStringEncording(const char* cMapName);

private:
    CMap* mCMap;
    CharCodeToUnicode* mCtu;
    double mDefWidth;
    double mDefHeight;
    double mDefVY;
    GfxFontCIDWidthExcep* mExceps;
    int mNExceps;
    GfxFontCIDWidthExcepV* mExcepsV;
    int mNExcepsV;
    uint16_t* mCidToGID;
    int mCidToGIDLen;
    int64_t mCMapEncoding = -1;  // getCFStringEncording of the CMap's name; -1 until asked
};

// The fonts of one resource Font dictionary, one slot per key in key order (a slot may be
// null: a value that is not a dictionary, or a font that is not usable).
class GfxFontDict {
public:
    GfxFontDict(const Ref* parentRef, Dict* fontDict, CPTKPDataManager* dataManager);
    ~GfxFontDict();
    GfxFontDict(const GfxFontDict&) = delete;
    GfxFontDict& operator=(const GfxFontDict&) = delete;

    GfxFont* lookup(const char* tag);
    int getNumFonts() const { return mNumFonts; }
    GfxFont* getFont(int i) const { return mFonts[i]; }

private:
    GfxFont** mFonts;
    int mNumFonts;
};
