// PDF font objects: kinds, descriptors, encodings, widths, CID metrics and character decoding.
#include "GfxFont.h"

#include "BuiltinFontTables.h"
#include "CFont.h"
#include "CMap.h"
#include "Job/CPTKPDataManager.h"
#include "CharCodeToUnicode.h"
#include "Dict.h"
#include "FontEncodingTables.h"
#include "GString.h"
#include "PDFStream.h"
#include "GHash.h"
#include "TrueTypeFontFile.h"
#include "Type1CFontFile.h"
#include "Type1FontFile.h"
#include "gmem.h"

#include <CoreText/CoreText.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <map>
#include <string>
#include <tuple>

namespace {

struct StdFontMapEntry {
    const char* altName;
    const char* properName;
};

// Sorted by alias in byte order: searched by halves.
constexpr StdFontMapEntry kStdFontMap[] = {
    {"Arial", "Helvetica"},
    {"Arial,Bold", "Helvetica-Bold"},
    {"Arial,BoldItalic", "Helvetica-BoldOblique"},
    {"Arial,Italic", "Helvetica-Oblique"},
    {"Arial-Bold", "Helvetica-Bold"},
    {"Arial-BoldItalic", "Helvetica-BoldOblique"},
    {"Arial-BoldItalicMT", "Helvetica-BoldOblique"},
    {"Arial-BoldMT", "Helvetica-Bold"},
    {"Arial-Italic", "Helvetica-Oblique"},
    {"Arial-ItalicMT", "Helvetica-Oblique"},
    {"ArialMT", "Helvetica"},
    {"Courier,Bold", "Courier-Bold"},
    {"Courier,BoldItalic", "Courier-BoldOblique"},
    {"Courier,Italic", "Courier-Oblique"},
    {"CourierNew", "Courier"},
    {"CourierNew,Bold", "Courier-Bold"},
    {"CourierNew,BoldItalic", "Courier-BoldOblique"},
    {"CourierNew,Italic", "Courier-Oblique"},
    {"CourierNew-Bold", "Courier-Bold"},
    {"CourierNew-BoldItalic", "Courier-BoldOblique"},
    {"CourierNew-Italic", "Courier-Oblique"},
    {"CourierNewPS-BoldItalicMT", "Courier-BoldOblique"},
    {"CourierNewPS-BoldMT", "Courier-Bold"},
    {"CourierNewPS-ItalicMT", "Courier-Oblique"},
    {"CourierNewPSMT", "Courier"},
    {"Helvetica,Bold", "Helvetica-Bold"},
    {"Helvetica,BoldItalic", "Helvetica-BoldOblique"},
    {"Helvetica,Italic", "Helvetica-Oblique"},
    {"Helvetica-BoldItalic", "Helvetica-BoldOblique"},
    {"Helvetica-Italic", "Helvetica-Oblique"},
    {"Symbol,Bold", "Symbol"},
    {"Symbol,BoldItalic", "Symbol"},
    {"Symbol,Italic", "Symbol"},
    {"TimesNewRoman", "Times-Roman"},
    {"TimesNewRoman,Bold", "Times-Bold"},
    {"TimesNewRoman,BoldItalic", "Times-BoldItalic"},
    {"TimesNewRoman,Italic", "Times-Italic"},
    {"TimesNewRoman-Bold", "Times-Bold"},
    {"TimesNewRoman-BoldItalic", "Times-BoldItalic"},
    {"TimesNewRoman-Italic", "Times-Italic"},
    {"TimesNewRomanPS", "Times-Roman"},
    {"TimesNewRomanPS-Bold", "Times-Bold"},
    {"TimesNewRomanPS-BoldItalic", "Times-BoldItalic"},
    {"TimesNewRomanPS-BoldItalicMT", "Times-BoldItalic"},
    {"TimesNewRomanPS-BoldMT", "Times-Bold"},
    {"TimesNewRomanPS-Italic", "Times-Italic"},
    {"TimesNewRomanPS-ItalicMT", "Times-Italic"},
    {"TimesNewRomanPSMT", "Times-Roman"},
    {"TimesNewRomanPSMT,Bold", "Times-Bold"},
    {"TimesNewRomanPSMT,BoldItalic", "Times-BoldItalic"},
    {"TimesNewRomanPSMT,Italic", "Times-Italic"},
};
// The assertion checks the count but not the order. A new alias must go in at its strcmp position,
// where "," sorts before "-" and both before letters, or the search can miss it.
static_assert(sizeof kStdFontMap / sizeof kStdFontMap[0] == 51);

// Returns a string literal, which nobody frees, or null when the name is no alias. "ArialMT" gives
// "Helvetica", while "Helvetica" itself gives null and the caller keeps the name it has.
const char* std_font_for(const char* name)
{
    const auto* end = std::end(kStdFontMap);
    const auto* it = std::lower_bound(std::begin(kStdFontMap), end, name,
                                      [](const StdFontMapEntry& e, const char* n) {
                                          return std::strcmp(e.altName, n) < 0;
                                      });
    return (it != end && std::strcmp(it->altName, name) == 0) ? it->properName : nullptr;
}

CFont* font_config(CPTKPDataManager* dataManager)
{
    return dataManager != nullptr ? dataManager->GetFont() : nullptr;
}

// The 0 returned without a configuration is read by the callers as "no Unicode value", so a font
// can still be built without a data manager.
uint32_t map_name_to_unicode(CPTKPDataManager* dataManager, const char* name)
{
    CFont* font = font_config(dataManager);
    return font != nullptr ? font->mapNameToUnicode(name) : 0;
}

bool is_hex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Only a letter shows that a numeric glyph name is hexadecimal, since "41" could be either. The
// Gfx8BitFont constructor uses this to choose the base for the whole font.
bool is_hex_letter(char c)
{
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The number of the numeric-name rules (-1 when none fits).
long numeric_name_value(const char* name, bool hexNames)
{
    const size_t n = std::strlen(name);
    // In the hexadecimal form "g2F" and "2F" both give 47. The name must have exactly that length,
    // so longer names give -1.
    if (hexNames) {
        if (n == 3 && std::isalpha(static_cast<unsigned char>(name[0])) && is_hex(name[1]) &&
            is_hex(name[2])) {
            return std::strtol(name + 1, nullptr, 16);
        }
        if (n == 2 && is_hex(name[0]) && is_hex(name[1])) {
            return std::strtol(name, nullptr, 16);
        }
        return -1;
    }
    // The decimal forms allow none, one or two characters before the digits: "65", "a65" and
    // "ch65" all give 65. Two digits are required at the expected place, and strtol then stops at
    // the first character that is not a digit, so "12ab" gives 12.
    if (n >= 2 && n <= 4 && is_digit(name[0]) && is_digit(name[1])) {
        return std::strtol(name, nullptr, 10);
    }
    if (n >= 3 && n <= 5 && is_digit(name[1]) && is_digit(name[2])) {
        return std::strtol(name + 1, nullptr, 10);
    }
    if (n >= 4 && n <= 6 && is_digit(name[2]) && is_digit(name[3])) {
        return std::strtol(name + 2, nullptr, 10);
    }
    return -1;
}

// A stream's whole decoded text.
GString* read_stream_text(Object* stream)
{
    // The text is gathered in blocks of 4096 so that the string grows once a block and not once a
    // character. The caller owns the string and deletes it.
    GString* text = new GString();
    stream->streamReset();
    char buffer[4096];
    int n = 0, c;
    while ((c = stream->streamGetChar()) != EOF) {
        buffer[n++] = char(c);
        if (n == int(sizeof buffer)) {
            text->append(buffer, n);
            n = 0;
        }
    }
    text->append(buffer, n);
    stream->streamClose();
    return text;
}

// A CMap stream: its UseCMap (a predefined name, or another stream, a few deep) first, then
// its own text; WMode from the dictionary unless the text sets it.
CMap* read_cmap_stream(Object* stream, GString* collection, CFont* config, int depth)
{
    // config must not be null, which the GfxCIDFont constructor checks before calling. The result
    // carries a reference that the caller gives back with decRefCnt.
    Dict* dict = stream->streamGetDict();
    CMap* base = nullptr;
    int wMode = 0;
    GString name;
    if (dict != nullptr) {
        Object obj;
        if (dict->lookup("UseCMap", &obj)->isName()) {
            GString used(obj.getName());
            base = config->getCMap(collection, &used);
        } else if (obj.isStream() && depth < 4) {
            // The depth starts at 0 and a stream is followed while it is below 4, so at most five
            // streams are read in a chain. A CMap that names itself in UseCMap therefore still
            // comes to an end.
            base = read_cmap_stream(&obj, collection, config, depth + 1);
        }
        obj.free();
        if (dict->lookup("WMode", &obj)->isInt()) {
            wMode = obj.getInt() == 1 ? 1 : 0;
        }
        obj.free();
        if (dict->lookup("CMapName", &obj)->isName()) {
            name.append(obj.getName());
        }
        obj.free();
    }
    GString* text = read_stream_text(stream);
    CMap* cmap = config->parseCMapText(collection, &name, text, base, wMode);
    delete text;
    // The reference obtained on base above is given back only now, because the parser needs base
    // while it reads the text.
    if (base != nullptr) {
        base->decRefCnt();
    }
    return cmap;
}

// Only the start of a range is compared. Together with the stable sort this leaves ranges with the
// same start in the order of the array, and the lookup in getNextChar then picks the later one.
bool cmpWidthExcep(const GfxFontCIDWidthExcep& a, const GfxFontCIDWidthExcep& b)
{
    return a.first < b.first;
}

bool cmpWidthExcepV(const GfxFontCIDWidthExcepV& a, const GfxFontCIDWidthExcepV& b)
{
    return a.first < b.first;
}

}  // namespace

//------------------------------------------------------------------------ GfxFont

GfxFont* GfxFont::makeFont(const char* tag, Ref id, Dict* fontDict, CPTKPDataManager* dataManager)
{
    // Picks the class from Subtype and always returns an object, even when the dictionary could
    // not be used, so the caller has to test isOk(). The name string made here passes to the font,
    // which deletes it.
    Object obj;
    GString* name = nullptr;
    fontDict->lookup("BaseFont", &obj);
    if (obj.isName()) {
        name = new GString(obj.getName());
    }
    obj.free();

    GfxFont* font;
    fontDict->lookup("Subtype", &obj);
    if (!obj.isName()) {
        font = new Gfx8BitFont(tag, id, name, fontUnknownType, fontDict, dataManager);
    } else if (obj.isName("Type1") || obj.isName("MMType1")) {
        font = new Gfx8BitFont(tag, id, name, fontType1, fontDict, dataManager);
    } else if (obj.isName("Type1C")) {
        font = new Gfx8BitFont(tag, id, name, fontType1C, fontDict, dataManager);
    } else if (obj.isName("Type3")) {
        font = new Gfx8BitFont(tag, id, name, fontType3, fontDict, dataManager);
    } else if (obj.isName("TrueType")) {
        // A TrueType font needs a look into its Encoding before it is built, because a Differences
        // array there selects a different class.
        Object enc, diffs;
        fontDict->lookup("Encoding", &enc);
        bool differences = false;
        if (enc.isDict()) {
            enc.dictLookup("Differences", &diffs);
            differences = diffs.isArray();
            diffs.free();
        }
        enc.free();
        if (differences) {
            font = new Gfx8BitFontCID(tag, id, name, fontTrueType, fontDict, dataManager);
        } else {
            font = new Gfx8BitFont(tag, id, name, fontTrueType, fontDict, dataManager);
        }
    } else if (obj.isName("Type0")) {
        font = new GfxCIDFont(tag, id, name, fontDict, dataManager);
    } else {
        font = new Gfx8BitFont(tag, id, name, fontUnknownType, fontDict, dataManager);
    }
    obj.free();
    // The identity is set after the constructor has run, so a constructor still sees null in
    // mDictIdentity.
    font->mDictIdentity = fontDict->GetPlatformDictionary();
    return font;
}

GfxFont::GfxFont(const char* tag, Ref id, GString* name, GfxFontType type,
                 CPTKPDataManager* dataManager)
    : mTag(new GString(tag)), mId(id), mName(name), mOrigName(name), mType(type), mFlags(fontSerif),
      mEmbFontName(nullptr), mExtFontFile(nullptr), mFontMat{1, 0, 0, 1, 0, 0},
      mFontBBox{0, 0, 0, 0}, mMissingWidth(0), mAscent(0), mDescent(0), mOk(0), mStemV(0),
      mMaxWidth(0), mVx(0), mVy(0), mEncodingName(nullptr), mCMapSubstituted(0),
      mDataManager(dataManager), mMissing(1), mProgramReadable(1), mDictIdentity(nullptr)
{
    // mName and mOrigName begin as one string owned by the font. mOk begins at 0 and is set at the
    // end of the Gfx8BitFont and GfxCIDFont constructors, so one that returns early leaves a font
    // marked as unusable.
    mEmbFontObj.initNull();
}

GfxFont::~GfxFont()
{
    delete mTag;
    // The two names are separate strings only when an alias was replaced by a standard name.
    // Otherwise they are one pointer, and deleting both would free it twice.
    if (mOrigName != mName) {
        delete mOrigName;
    }
    delete mName;
    delete mEmbFontName;
    delete mExtFontFile;
    delete mEncodingName;
    mEmbFontObj.free();
}

void GfxFont::readFontDescriptor(Dict* fontDict)
{
    // Flags, program and missing width are reset here, but ascent, descent and bounding box keep
    // what the constructor put there when the descriptor lacks them. The constructor must
    // therefore set its defaults before this call. The call can also change mType.
    mFlags = fontSerif;
    mEmbFontObj.free();
    mEmbFontObj.initNull();
    mMissingWidth = 0;
    mStemV = 0;
    mMaxWidth = 0;

    Object desc;
    fontDict->lookup("FontDescriptor", &desc);
    if (!desc.isDict()) {
        desc.free();
        return;
    }
    Object obj;
    if (desc.dictLookup("Flags", &obj)->isInt()) {
        mFlags = obj.getInt();
    }
    obj.free();
    if (desc.dictLookup("FontName", &obj)->isName()) {
        delete mEmbFontName;
        mEmbFontName = new GString(obj.getName());
    }
    obj.free();

    // The key that is looked up depends on the kind of font, and a later key is tried only while
    // no program has been taken. The stream object is copied and not read yet; readEmbFontFile
    // reads it later.
    if (mType == fontType1 && desc.dictLookup("FontFile", &obj)->isStream()) {
        obj.copy(&mEmbFontObj);
    }
    obj.free();
    if (mEmbFontObj.isNull() && (mType == fontTrueType || mType == fontCIDType2) &&
        desc.dictLookup("FontFile2", &obj)->isStream()) {
        obj.copy(&mEmbFontObj);
    }
    obj.free();
    if (mEmbFontObj.isNull() && desc.dictLookup("FontFile3", &obj)->isStream()) {
        Object subtype;
        // The Subtype of FontFile3 has to agree with the kind of font. Type1C turns a Type 1 font
        // into fontType1C, and CIDFontType0C turns fontCIDType0 into fontCIDType0C, since the
        // bytes then need another reader. With any other disagreement the stream is not taken and
        // mEmbFontObj stays null.
        obj.streamGetDict()->lookup("Subtype", &subtype);
        bool take = false;
        if (subtype.isName("Type1")) {
            take = mType == fontType1;
        } else if (subtype.isName("Type1C")) {
            if (mType == fontType1) {
                mType = fontType1C;
            }
            take = mType == fontType1C;
        } else if (subtype.isName("TrueType")) {
            take = mType == fontTrueType;
        } else if (subtype.isName("CIDFontType0C")) {
            if (mType == fontCIDType0) {
                mType = fontCIDType0C;
            }
            take = mType == fontCIDType0C;
        }
        subtype.free();
        if (take) {
            obj.copy(&mEmbFontObj);
        }
    }
    obj.free();

    // This value stays in thousandths, unlike the ones below. The Gfx8BitFont constructor
    // multiplies it by 0.001 when it fills the widths.
    if (desc.dictLookup("MissingWidth", &obj)->isNum()) {
        mMissingWidth = obj.getNum();
    }
    obj.free();
    if (desc.dictLookup("Ascent", &obj)->isNum()) {
        const double t = 0.001 * obj.getNum();
        // An Ascent of 0 counts as not given, so the default of the constructor stays.
        if (t != 0) {
            mAscent = t;
        }
    }
    obj.free();
    if (desc.dictLookup("Descent", &obj)->isNum()) {
        double t = 0.001 * obj.getNum();
        // Descent is kept negative whichever sign the document uses: 250 and -250 both become
        // -0.25. As with Ascent, 0 leaves the default.
        if (t > 0) {
            t = -t;
        }
        if (t != 0) {
            mDescent = t;
        }
    }
    obj.free();
    if (desc.dictLookup("FontBBox", &obj)->isArray()) {
        // A short array, or an element that is no number, leaves the matching default in place.
        // For a Type 3 font the constructor later reads the font's own box over this one, without
        // the factor 0.001.
        for (int i = 0; i < 4 && i < obj.arrayGetLength(); ++i) {
            Object x;
            if (obj.arrayGet(i, &x)->isNum()) {
                mFontBBox[i] = 0.001 * x.getNum();
            }
            x.free();
        }
    }
    obj.free();
    if (desc.dictLookup("StemV", &obj)->isNum()) {
        mStemV = 0.001 * obj.getNum();
    }
    obj.free();
    if (desc.dictLookup("MaxWidth", &obj)->isNum()) {
        mMaxWidth = 0.001 * obj.getNum();
    }
    obj.free();
    desc.free();
}

// Given a map, the stream's entries are merged into it and the same map comes back; given null, a
// new map is made. Without a ToUnicode stream the result is null even when a map was passed in, so
// a caller that passes one must go on using its own pointer.
CharCodeToUnicode* GfxFont::readToUnicodeCMap(Dict* fontDict, int nBits, CharCodeToUnicode* ctu)
{
    Object obj;
    if (!fontDict->lookup("ToUnicode", &obj)->isStream()) {
        obj.free();
        return nullptr;
    }
    GString* text = read_stream_text(&obj);
    obj.free();
    if (ctu != nullptr) {
        ctu->mergeCMap(text, nBits, font_config(mDataManager));
    } else {
        ctu = CharCodeToUnicode::parseCMap(text, nBits, font_config(mDataManager));
    }
    delete text;
    return ctu;
}

char* GfxFont::readEmbFontFile(int* len)
{
    *len = 0;
    if (!mEmbFontObj.isStream()) {
        return nullptr;
    }
    char* buf = nullptr;
    int size = 0, n = 0, c;
    mEmbFontObj.streamReset();
    while ((c = mEmbFontObj.streamGetChar()) != EOF) {
        // The buffer grows by 4096 bytes, and the limit is tested before adding so that the int
        // cannot overflow. The caller frees the result with gfree. An empty stream gives null and
        // a length of 0, the same as no stream.
        if (n == size) {
            if (size > 0x7FFFFFFF - 4096) {
                break;   // an int length cannot say more
            }
            size += 4096;
            buf = static_cast<char*>(grealloc(buf, size));
        }
        buf[n++] = char(c);
    }
    mEmbFontObj.streamClose();
    if (n == 0) {
        gfree(buf);
        return nullptr;
    }
    *len = n;
    return buf;
}

char* GfxFont::readExtFontFile(int* len)
{
    *len = 0;
    if (mExtFontFile == nullptr) {
        return nullptr;
    }
    FILE* f = std::fopen(mExtFontFile->getCString(), "rb");
    if (f == nullptr) {
        return nullptr;
    }
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // This also catches the -1 that ftell returns on failure. The upper bound keeps the conversion
    // to int below exact.
    if (size <= 0 || size > 0x7FFFFFFF) {
        std::fclose(f);
        return nullptr;
    }
    char* buf = static_cast<char*>(gmalloc(int(size)));
    *len = int(std::fread(buf, 1, size_t(size), f));
    std::fclose(f);
    return buf;
}

//------------------------------------------------------------------------ Gfx8BitFont

Gfx8BitFont::Gfx8BitFont(const char* tag, Ref id, GString* name, GfxFontType type,
                         Dict* fontDict, CPTKPDataManager* dataManager)
    : GfxFont(tag, id, name, type, dataManager), mCIDFlag(1), mEnc{}, mEncFree{}, mCtu(nullptr),
      mHasEncoding(0), mUsesMacRomanEnc(0), mWidths{}, mHasDifferences(0), mLargestWidth(0),
      mBuiltinFont(nullptr)
{
    // The steps below depend on their order. The name gives the default metrics, the descriptor
    // overrides them and settles the type, the type decides whether a program is read for its
    // encoding, and the finished encoding gives the Unicode values and, without a Widths array,
    // the widths.
    mCharProcs.initNull();
    mResources.initNull();

    // An alias names a standard font; the name as read stays the original string.
    if (mName != nullptr) {
        if (const char* proper = std_font_for(mName->getCString())) {
            mName = new GString(proper);
        }
        // The search uses the name after alias replacement, so a font called "ArialMT" finds the
        // built-in entry for "Helvetica". mBuiltinFont points into the static table and is not
        // freed.
        for (const BuiltinFont& f : builtinFonts) {
            if (mName->cmp(f.name) == 0) {
                mBuiltinFont = &f;
                break;
            }
        }
    }
    if (mBuiltinFont != nullptr) {
        mCIDFlag = 0;
        mAscent = 0.001 * mBuiltinFont->ascent;
        mDescent = 0.001 * mBuiltinFont->descent;
        for (int i = 0; i < 4; ++i) {
            mFontBBox[i] = 0.001 * mBuiltinFont->bbox[i];
        }
    } else {
        // These defaults serve fonts outside the built-in table until the descriptor gives better
        // ones.
        mAscent = 0.95;
        mDescent = -0.35;
    }

    // This has to follow the defaults above, because it writes only the metrics it finds, and has
    // to come before the encoding, which needs the final mType and mEmbFontObj.
    readFontDescriptor(fontDict);

    Object obj;
    // Elements that are missing keep the identity matrix of the base constructor. For Type 3 fonts
    // the first element becomes the factor for the widths further down.
    if (fontDict->lookup("FontMatrix", &obj)->isArray()) {
        for (int i = 0; i < 6 && i < obj.arrayGetLength(); ++i) {
            Object x;
            if (obj.arrayGet(i, &x)->isNum()) {
                mFontMat[i] = x.getNum();
            }
            x.free();
        }
    }
    obj.free();

    if (mType == fontType3) {
        // Type 3 boxes are in the font's own glyph space, so they are stored without the factor
        // 0.001 used for the descriptor's box.
        if (fontDict->lookup("FontBBox", &obj)->isArray()) {
            for (int i = 0; i < 4 && i < obj.arrayGetLength(); ++i) {
                Object x;
                if (obj.arrayGet(i, &x)->isNum()) {
                    mFontBBox[i] = x.getNum();
                }
                x.free();
            }
        }
        obj.free();
        // Anything but a dictionary is turned into a null object, which getCharProc and
        // getResources test for before they use it.
        if (!fontDict->lookup("CharProcs", &mCharProcs)->isDict()) {
            mCharProcs.free();
            mCharProcs.initNull();
        }
        if (!fontDict->lookup("Resources", &mResources)->isDict()) {
            mResources.free();
            mResources.initNull();
        }
    }

    // Base encoding.
    const char* const* baseEnc = nullptr;
    bool baseEncFromFontFile = false;
    fontDict->lookup("Encoding", &obj);
    Object baseName;
    // Encoding may be a name or a dictionary with a BaseEncoding. The name is copied out because
    // obj itself must stay alive until the Differences have been read from it.
    if (obj.isDict()) {
        obj.dictLookup("BaseEncoding", &baseName);
    } else if (obj.isName()) {
        obj.copy(&baseName);
    }
    // mHasEncoding records that an encoding was chosen and steers getCodeToGIDMap later. A name
    // that is not one of these four leaves baseEnc null, so the font program or the defaults below
    // decide.
    if (baseName.isName("MacRomanEncoding")) {
        mHasEncoding = 1;
        mUsesMacRomanEnc = 1;
        baseEnc = macRomanEncoding;
    } else if (baseName.isName("MacExpertEncoding")) {
        mHasEncoding = 1;
        baseEnc = macExpertEncoding;
    } else if (baseName.isName("WinAnsiEncoding")) {
        mHasEncoding = 1;
        baseEnc = winAnsiEncoding;
    } else if (baseName.isName("StandardEncoding")) {
        mHasEncoding = 1;
        baseEnc = standardEncoding;
    }
    baseName.free();

    // Types 1 and 1C: the program's bytes. A Type 1C program that is really Type 1 text
    // becomes a Type 1 font; the program's own name and encoding are read by the font-program
    // readers when they are present.
    if (mType == fontType1 || mType == fontType1C) {
        int len = 0;
        char* buf = mExtFontFile != nullptr ? readExtFontFile(&len)
                    : mEmbFontObj.isStream() ? readEmbFontFile(&len)
                                             : nullptr;
        if (buf != nullptr) {
            // Text that starts with "%!" is a PostScript program, whatever the descriptor says, so
            // the type is corrected before a reader is chosen.
            if (mType == fontType1C && len >= 2 && buf[0] == '%' && buf[1] == '!') {
                mType = fontType1;
            }
            FontFile* program = nullptr;
            if (mType == fontType1) {
                program = new Type1FontFile(buf, len);
            } else {
                auto* cff = new Type1CFontFile(buf, len);
                if (cff->isOk()) {
                    program = cff;
                } else {
                    delete cff;   // a program that does not parse gives nothing
                }
            }
            if (program != nullptr) {
                if (const char* programName = program->getName()) {
                    delete mEmbFontName;
                    mEmbFontName = new GString(programName);
                }
                // An encoding named by the document wins over the one inside the program.
                if (baseEnc == nullptr) {
                    if (char** programEnc = program->getEncoding()) {
                        for (int i = 0; i < 256; ++i) {
                            // The reader owns its names and is deleted below, so they are copied.
                            // mEncFree marks the copies, because the other names in mEnc point
                            // into static tables.
                            mEnc[i] = programEnc[i] ? copyString(programEnc[i]) : nullptr;
                            mEncFree[i] = programEnc[i] != nullptr;
                        }
                        baseEncFromFontFile = true;
                    }
                }
            }
            gfree(buf);
            delete program;
        } else {
            // Reached both when the program could not be read and when the font has none. Fonts of
            // other types keep the 1 set by the base constructor.
            mProgramReadable = 0;
        }
    }

    // With no encoding from the document or the program, the built-in font's own table comes
    // first, then WinAnsi for TrueType and Standard for the rest. Only the built-in table sets
    // mHasEncoding, so getCodeToGIDMap treats the other two as having no encoding.
    if (baseEnc == nullptr && !baseEncFromFontFile) {
        if (mBuiltinFont != nullptr && mBuiltinFont->defaultBaseEnc != nullptr) {
            baseEnc = mBuiltinFont->defaultBaseEnc;
            mHasEncoding = 1;
        } else if (mType == fontTrueType) {
            baseEnc = winAnsiEncoding;
        } else {
            baseEnc = standardEncoding;
        }
    }
    if (!baseEncFromFontFile) {
        for (int i = 0; i < 256; ++i) {
            // The entries point into static tables and must not be freed or written to, which is
            // why mEncFree is 0. The cast is there only because mEnc holds char pointers.
            mEnc[i] = const_cast<char*>(baseEnc[i]);
            mEncFree[i] = 0;
        }
    }

    // Differences.
    if (obj.isDict()) {
        Object diffs;
        obj.dictLookup("Differences", &diffs);
        if (diffs.isArray()) {
            mHasEncoding = 1;
            // A number sets the code and each name after it takes the next one: [65 /A /B 97 /a]
            // puts A at 65, B at 66 and a at 97. Names before the first number start at 0. Codes
            // outside 0 to 255 are counted but not stored.
            long code = 0;
            for (int i = 0; i < diffs.arrayGetLength(); ++i) {
                Object x;
                diffs.arrayGet(i, &x);
                if (x.isInt()) {
                    code = x.getInt();
                } else if (x.isName()) {
                    if (code >= 0 && code < 256) {
                        // The old name is freed only when it was a copy, since it may belong to a
                        // static table. The same code can appear twice, and the last name stays.
                        if (mEncFree[code]) {
                            gfree(mEnc[code]);
                        }
                        mEnc[code] = copyString(x.getName());
                        mEncFree[code] = 1;
                        mHasDifferences = 1;
                    }
                    ++code;
                }
                x.free();
            }
        }
        diffs.free();
    }
    obj.free();

    // Unicode values of the names, then the numeric names.
    uint32_t toUnicode[256] = {};
    bool missing = false, hexNames = false;
    // The first pass looks up the names and also learns how numeric names are written. A single
    // unknown name with a hexadecimal letter, such as "g2F", sets hexNames for the whole font, so
    // that "g41" means 0x41 = 65 and not 41. All names must be seen before the second pass
    // converts any.
    for (int code = 0; code < 256; ++code) {
        const char* n = mEnc[code];
        if (n == nullptr) {
            continue;
        }
        toUnicode[code] = map_name_to_unicode(mDataManager, n);
        if (toUnicode[code] == 0 && std::strcmp(n, ".notdef") != 0) {
            missing = true;
            const size_t l = std::strlen(n);
            if ((l == 3 && std::isalpha(static_cast<unsigned char>(n[0])) && is_hex(n[1]) &&
                 is_hex(n[2]) && (is_hex_letter(n[1]) || is_hex_letter(n[2]))) ||
                (l == 2 && is_hex(n[0]) && is_hex(n[1]) &&
                 (is_hex_letter(n[0]) || is_hex_letter(n[1])))) {
                hexNames = true;
            }
        }
    }
    CFont* config = font_config(mDataManager);
    if (missing && config != nullptr && config->getMapNumericCharNames()) {
        for (int code = 0; code < 256; ++code) {
            const char* n = mEnc[code];
            if (n == nullptr || toUnicode[code] != 0 || std::strcmp(n, ".notdef") == 0) {
                continue;
            }
            const long v = numeric_name_value(n, hexNames);
            // With Differences a number up to 0xFFFF is accepted, and a name that yields none
            // clears mCIDFlag for the font. Without them only values that fit one byte are used
            // and the flag is left alone.
            if (mHasDifferences) {
                if (v >= 0 && v <= 0xFFFF) {
                    toUnicode[code] = uint32_t(v);
                } else {
                    mCIDFlag = 0;
                }
            } else if (v >= 0 && v <= 255) {
                toUnicode[code] = uint32_t(v);
            }
        }
    }
    mCtu = CharCodeToUnicode::make8BitToUnicode(toUnicode);
    // Merged after the names, so the document's ToUnicode entries are laid over the values derived
    // from them. The result is ignored because mCtu is changed in place and null only means that
    // there was no stream.
    readToUnicodeCMap(fontDict, 8, mCtu);

    if (mName != nullptr && config != nullptr) {
        // The map for this font name translates Unicode to Unicode, so the two steps are joined:
        // the code gives its first value, and that value gives the new ones. Only codes that pass
        // both steps are set in the new map, which then replaces mCtu. The references to the old
        // map and to utu are given back.
        if (CharCodeToUnicode* utu = config->getUnicodeToUnicode(mName)) {
            uint32_t empty[256] = {};
            CharCodeToUnicode* mapped = CharCodeToUnicode::make8BitToUnicode(empty);
            for (uint32_t code = 0; code < 256; ++code) {
                uint32_t u[8], uu[8];
                if (mCtu->mapToUnicode(code, u, 8) > 0) {
                    const int n = utu->mapToUnicode(u[0], uu, 8);
                    if (n > 0) {
                        mapped->setMapping(code, uu, n);
                    }
                }
            }
            mCtu->decRefCnt();
            mCtu = mapped;
            utu->decRefCnt();
        }
    }

    // Widths.
    for (double& w : mWidths) {
        // Codes that the Widths array does not cover keep this value.
        w = mMissingWidth * 0.001;
    }
    int firstChar = 0, lastChar = 255;
    if (fontDict->lookup("FirstChar", &obj)->isInt()) {
        firstChar = obj.getInt();
    }
    obj.free();
    if (fontDict->lookup("LastChar", &obj)->isInt()) {
        lastChar = obj.getInt();
    }
    obj.free();
    // A LastChar outside one byte is read as 255. An out-of-range FirstChar becomes 0 below, so
    // the indexes into mWidths stay within the array.
    if (lastChar < 0 || lastChar > 255) {
        lastChar = 255;
    }
    // Type 3 widths are in glyph space and are scaled by the font matrix: with a first element of
    // 0.01, a width of 50 becomes 0.5. The other types use thousandths.
    const double mul = mType == fontType3 ? mFontMat[0] : 0.001;
    fontDict->lookup("Widths", &obj);
    if (obj.isArray()) {
        mLargestWidth = 0;
        const int first = (firstChar >= 0 && firstChar <= 255) ? firstChar : 0;
        Object x;
        // A single width says nothing about whether the font is fixed-width, so this case leaves
        // the flag from the descriptor as it is.
        if (first == lastChar) {
            if (obj.arrayGet(0, &x)->isNum()) {
                mWidths[first] = x.getNum() * mul;
                mLargestWidth = std::max(mLargestWidth, mWidths[first]);
            }
            x.free();
        } else {
            // The flag is set on the assumption that all widths agree and is cleared at the first
            // one that differs from the first code's: 500, 500, 600 clears it at the third.
            mFlags |= fontFixedWidth;
            // A short array ends the range early. FirstChar 32 with LastChar 126 needs 95 widths;
            // given 90, the last code becomes 32 + 90 - 1 = 121. An empty array gives a last code
            // below the first, and the loop does not run.
            if (obj.arrayGetLength() < lastChar - first + 1) {
                lastChar = first + obj.arrayGetLength() - 1;
            }
            for (int code = first; code <= lastChar; ++code) {
                if (obj.arrayGet(code - first, &x)->isNum()) {
                    mWidths[code] = x.getNum() * mul;
                    if (mWidths[code] != mWidths[first]) {
                        mFlags &= ~fontFixedWidth;
                    }
                    mLargestWidth = std::max(mLargestWidth, mWidths[code]);
                }
                x.free();
            }
        }
    } else {
        const BuiltinFont* widthsFrom = mBuiltinFont;
        if (widthsFrom == nullptr) {
            // The index selects a family in steps of four, 0 for fixed, 4 for sans and 8 for
            // serif, then adds 2 for bold and 1 for italic. A bold italic serif font gets 8 + 2 +
            // 1 = 11. The values come from the font's flags and name tests, as there are no widths
            // to judge by.
            const int k = (isFixedWidth() ? 0 : isSerif() ? 8 : 4) + (isBold() ? 2 : 0) +
                          (isItalic() ? 1 : 0);
            widthsFrom = builtinFontSubst[k];
        }
        if (widthsFrom != nullptr && widthsFrom->widths != nullptr) {
            uint16_t w = 0;
            // Code 32 gets the width of a space first, so it has one even if the encoding gives it
            // no name or a name without a width. The loop below can still replace it.
            if (widthsFrom->widths->getWidth("space", &w)) {
                mWidths[32] = 0.001 * w;
            }
            for (int code = 0; code < 256; ++code) {
                if (mEnc[code] != nullptr && widthsFrom->widths->getWidth(mEnc[code], &w)) {
                    mWidths[code] = 0.001 * w;
                }
            }
        }
    }
    obj.free();

    mOk = 1;
}

Gfx8BitFont::~Gfx8BitFont()
{
    for (int i = 0; i < 256; ++i) {
        // Names without the mark belong to static tables and must not reach gfree.
        if (mEncFree[i]) {
            gfree(mEnc[i]);
        }
    }
    if (mCtu != nullptr) {
        mCtu->decRefCnt();
    }
    mCharProcs.free();
    mResources.free();
}

int Gfx8BitFont::getNextChar(const char* s, int /*len*/, CharCode* code, Unicode* u, int uSize,
                             int* uLen, double* dx, double* dy, double* ox, double* oy)
{
    // The cast to unsigned keeps bytes from 0x80 up from becoming negative indexes into mWidths.
    // Each character is one byte and len is not looked at, so the caller must have at least one
    // byte left. The advance is horizontal with no origin shift.
    const CharCode c = static_cast<unsigned char>(s[0]);
    *code = c;
    *uLen = mCtu != nullptr ? mCtu->mapToUnicode(c, u, uSize) : 0;
    *dx = mWidths[c];
    *dy = *ox = *oy = 0;
    return 1;
}

Object* Gfx8BitFont::getCharProc(int code, Object* proc)
{
    // The code leads to the drawing procedure by way of its glyph name, so Differences take effect
    // here as well. A code out of range, a code without a name or a font without CharProcs gives a
    // null object.
    if (code >= 0 && code < 256 && mEnc[code] != nullptr && mCharProcs.isDict()) {
        mCharProcs.dictLookup(mEnc[code], proc);
    } else {
        proc->initNull();
    }
    return proc;
}

uint16_t* Gfx8BitFont::getCodeToGIDMap(TrueTypeFontFile* ff)
{
    // The caller receives the array and frees it with gfree. Codes that no step below can place
    // stay at glyph 0.
    auto* map = static_cast<uint16_t*>(gmallocn(256, sizeof(uint16_t)));
    std::fill(map, map + 256, uint16_t(0));
    int unicodeCmap = -1, macRomanCmap = -1, symbolCmap = -1;
    for (int i = 0; i < ff->getNumCmaps(); ++i) {
        const int platform = ff->getCmapPlatform(i), encoding = ff->getCmapEncoding(i);
        // The tables are recognised by platform and encoding number, and when several fit the same
        // kind, the last one is used.
        if ((platform == 3 && encoding == 1) || platform == 0) {
            unicodeCmap = i;
        } else if (platform == 1 && encoding == 0) {
            macRomanCmap = i;
        } else if (platform == 3 && encoding == 0) {
            symbolCmap = i;
        }
    }
    // Looks the code itself up. The second try adds 0xF000, because symbol fonts often place their
    // characters there: code 0x41 is then sought as 0xF041.
    auto directly = [&](int cmap) {
        for (int code = 0; code < 256; ++code) {
            int gid = ff->mapCodeToGID(cmap, code);
            if (gid == 0) {
                gid = ff->mapCodeToGID(cmap, 0xF000 + code);
            }
            map[code] = uint16_t(gid);
        }
    };
    // Goes from the glyph name to its Mac Roman code and from there to the glyph. A document
    // encoding may put a name at another code than Mac Roman does, so the code cannot be used
    // directly. Without a configuration nothing is mapped.
    auto by_mac_roman = [&] {
        CFont* config = font_config(mDataManager);
        for (int code = 0; code < 256; ++code) {
            if (mEnc[code] != nullptr && config != nullptr) {
                const uint32_t m = config->getMacRomanCharCode(mEnc[code]);
                if (m != 0) {
                    map[code] = uint16_t(ff->mapCodeToGID(macRomanCmap, int(m)));
                }
            }
        }
    };
    // When an encoding was chosen, glyphs are sought through their names where a suitable table
    // exists, and the raw code is the way out for symbolic fonts or missing tables. Without an
    // encoding the raw code is used at once.
    if (mHasEncoding) {
        if (mUsesMacRomanEnc && macRomanCmap >= 0) {
            by_mac_roman();
        } else if (unicodeCmap >= 0) {
            for (int code = 0; code < 256; ++code) {
                uint32_t u = mEnc[code] ? map_name_to_unicode(mDataManager, mEnc[code]) : 0;
                // A name without a Unicode value falls back to the font's ToUnicode map, of which
                // only the first value counts.
                if (u == 0 && mCtu != nullptr) {
                    uint32_t values[8];
                    if (mCtu->mapToUnicode(uint32_t(code), values, 8) > 0) {
                        u = values[0];
                    }
                }
                if (u != 0) {
                    map[code] = uint16_t(ff->mapCodeToGID(unicodeCmap, int(u)));
                }
            }
        } else if (isSymbolic() && symbolCmap >= 0) {
            directly(symbolCmap);
        } else if (macRomanCmap < 0) {
            directly(0);
        } else if (!isSymbolic()) {
            by_mac_roman();
        } else {
            directly(macRomanCmap);
        }
    } else {
        directly(macRomanCmap >= 0 ? macRomanCmap : symbolCmap >= 0 ? symbolCmap : 0);
    }
    // Names from the font program fill the codes still at glyph 0. The table stores each glyph
    // index in the pointer value itself, so a null result comes out as glyph 0 again. The table is
    // made for this call and deleted here.
    if (GHash* names = ff->getNameToGID()) {
        for (int code = 0; code < 256; ++code) {
            if (map[code] == 0 && mEnc[code] != nullptr) {
                map[code] = uint16_t(reinterpret_cast<intptr_t>(names->lookup(mEnc[code])));
            }
        }
        delete names;
    }
    return map;
}

Dict* Gfx8BitFont::getResources()
{
    // The dictionary still belongs to the font, so the pointer must not be used after the font is
    // gone.
    return mResources.isDict() ? mResources.getDict() : nullptr;
}

//------------------------------------------------------------------------ GfxCIDFont

GfxCIDFont::GfxCIDFont(const char* tag, Ref id, GString* name, Dict* fontDict,
                       CPTKPDataManager* dataManager)
    : GfxFont(tag, id, name, fontUnknownType, dataManager), mCMap(nullptr), mCtu(nullptr),
      mDefWidth(1.0), mDefHeight(-1.0), mDefVY(0.88), mExceps(nullptr), mNExceps(0),
      mExcepsV(nullptr), mNExcepsV(0), mCidToGID(nullptr), mCidToGIDLen(0)
{
    // From here on each early return leaves mOk at 0, and GfxFontDict then drops the font. The
    // objects read so far have to be freed at each of those returns.
    mAscent = 0.95;
    mDescent = -0.35;
    Object desc, obj;
    GString* collection = nullptr;

    // Only the first descendant is used. It holds the type, descriptor and metrics, while
    // ToUnicode and Encoding are read from the outer font dictionary.
    if (!fontDict->lookup("DescendantFonts", &obj)->isArray() || obj.arrayGetLength() < 1 ||
        !obj.arrayGet(0, &desc)->isDict()) {
        desc.free();
        obj.free();
        return;
    }
    obj.free();
    if (!desc.dictLookup("Subtype", &obj)->isName()) {
        obj.free();
        desc.free();
        return;
    }
    if (obj.isName("CIDFontType0")) {
        mType = fontCIDType0;
    } else if (obj.isName("CIDFontType2")) {
        mType = fontCIDType2;
        // Seven characters are skipped, the length of a subset prefix:
        // "ABCDEF+Ryumin-Light-83pv-RKSJ-H" matches the first name. A font without a prefix does
        // not match, as its first seven letters are cut off.
        if (mName != nullptr && mName->getLength() > 7) {
            const char* rest = mName->getCString() + 7;
            if (std::strcmp(rest, "Ryumin-Light-83pv-RKSJ-H") == 0 ||
                std::strcmp(rest, "GothicBBB-Medium-83pv-RKSJ-H") == 0) {
                mType = fontCIDType2RKSJ;
            }
        }
    } else {
        obj.free();
        desc.free();
        return;
    }
    obj.free();

    // The descriptor belongs to the descendant. mType must be set first, because it decides which
    // program key is looked up, and the call may turn fontCIDType0 into fontCIDType0C.
    readFontDescriptor(desc.getDict());

    Object info, registry, ordering;
    if (!desc.dictLookup("CIDSystemInfo", &info)->isDict() ||
        !info.dictLookup("Registry", &registry)->isString() ||
        !info.dictLookup("Ordering", &ordering)->isString()) {
        registry.free();
        ordering.free();
        info.free();
        desc.free();
        return;
    }
    // The parts are joined as in "Adobe-Japan1", the form in which the configuration is asked for
    // its maps.
    collection = new GString(registry.getString());
    collection->append('-')->append(ordering.getString());
    registry.free();
    ordering.free();
    info.free();

    // The document's own map comes first. Otherwise the collection supplies one from CID to
    // Unicode, except for Adobe-Identity and Adobe-UCS, for which none is requested.
    mCtu = readToUnicodeCMap(fontDict, 16, nullptr);
    CFont* config = font_config(mDataManager);
    if (mCtu == nullptr && collection->cmp("Adobe-Identity") != 0 &&
        collection->cmp("Adobe-UCS") != 0 && config != nullptr) {
        mCtu = config->getCIDToUnicode(collection);
    }

    if (fontDict->lookup("Encoding", &obj)->isStream()) {
        // An embedded CMap: read as a CMap file, under the name it gives itself.
        Object name;
        Dict* streamDict = obj.streamGetDict();
        if (streamDict != nullptr && streamDict->lookup("CMapName", &name)->isName()) {
            mEncodingName = new GString(name.getName());
        } else {
            // An embedded CMap without a name gets an empty string, so mEncodingName is not null
            // for a font that finishes construction.
            mEncodingName = new GString();
        }
        name.free();
        mCMap = config != nullptr ? read_cmap_stream(&obj, collection, config, 0) : nullptr;
        obj.free();
    } else if (obj.isName()) {
        mEncodingName = new GString(obj.getName());
        obj.free();
        mCMap = config != nullptr ? config->getCMap(collection, mEncodingName) : nullptr;
    } else {
        obj.free();
        delete collection;
        desc.free();
        return;
    }
    delete collection;
    // Without a CMap no code can be turned into a CID, so the font stays unusable.
    if (mCMap == nullptr) {
        desc.free();
        return;
    }

    if (mType == fontCIDType2 || mType == fontCIDType2RKSJ) {
        // Only a stream is read; a name such as Identity leaves mCidToGID null, and getNextChar
        // then takes the CID as the code.
        if (desc.dictLookup("CIDToGIDMap", &obj)->isStream()) {
            int size = 64;
            mCidToGID = static_cast<uint16_t*>(gmallocn(size, sizeof(uint16_t)));
            obj.streamReset();
            int c1, c2;
            while ((c1 = obj.streamGetChar()) != EOF && (c2 = obj.streamGetChar()) != EOF) {
                if (mCidToGIDLen == size) {
                    if (size >= 0x10000 * 4) {
                        break;   // CIDs stop far below this
                    }
                    size *= 2;
                    mCidToGID =
                        static_cast<uint16_t*>(greallocn(mCidToGID, size, sizeof(uint16_t)));
                }
                // Each entry is two bytes, high byte first: 0x01 0x2C gives glyph 300. The
                // position in the stream is the CID, and a single byte left over at the end is
                // dropped.
                mCidToGID[mCidToGIDLen++] = uint16_t((c1 << 8) | c2);
            }
            obj.streamClose();
        }
        obj.free();
    }

    // Horizontal widths.
    if (desc.dictLookup("DW", &obj)->isInt()) {
        mDefWidth = obj.getInt() * 0.001;
    }
    obj.free();
    if (desc.dictLookup("W", &obj)->isArray()) {
        int size = 0;
        int i = 0;
        const int n = obj.arrayGetLength();
        auto add = [&](uint32_t first, uint32_t last, double width) {
            // Both counters start at 0, so the first call allocates the array, which then grows by
            // 16 entries at a time.
            if (mNExceps == size) {
                size += 16;
                mExceps = static_cast<GfxFontCIDWidthExcep*>(
                    greallocn(mExceps, size, sizeof(GfxFontCIDWidthExcep)));
            }
            mExceps[mNExceps++] = GfxFontCIDWidthExcep{first, last, width};
        };
        // Two forms are mixed in the array. "10 20 500" gives CIDs 10 to 20 the width 0.5, and "30
        // [400 600]" gives CID 30 the width 0.4 and CID 31 the width 0.6. Anything else moves on
        // by one element until a form fits again.
        while (i + 1 < n) {
            Object a, b;
            obj.arrayGet(i, &a);
            obj.arrayGet(i + 1, &b);
            if (a.isInt() && b.isInt() && i + 2 < n) {
                Object w;
                if (obj.arrayGet(i + 2, &w)->isNum() && a.getInt() >= 0 && b.getInt() >= 0) {
                    add(uint32_t(a.getInt()), uint32_t(b.getInt()), w.getNum() * 0.001);
                }
                w.free();
                i += 3;
            } else if (a.isInt() && b.isArray()) {
                uint32_t cid = uint32_t(std::max(0, a.getInt()));
                for (int k = 0; k < b.arrayGetLength(); ++k, ++cid) {
                    Object w;
                    // An element that is no number adds no entry, but the CID still advances, so
                    // the widths after it stay with the right characters.
                    if (b.arrayGet(k, &w)->isNum()) {
                        add(cid, cid, w.getNum() * 0.001);
                    }
                    w.free();
                }
                i += 2;
            } else {
                ++i;
            }
            a.free();
            b.free();
        }
        // getNextChar searches this array by halves and depends on the order by first CID.
        std::stable_sort(mExceps, mExceps + mNExceps, cmpWidthExcep);
    }
    obj.free();

    // Vertical metrics.
    if (desc.dictLookup("DW2", &obj)->isArray() && obj.arrayGetLength() == 2) {
        Object x;
        // The first number is the height of the vertical origin and the second the advance: [880
        // -1000] gives 0.88 and -1.0, the same as the defaults. Each is replaced on its own.
        if (obj.arrayGet(0, &x)->isNum()) {
            mDefVY = x.getNum() * 0.001;
        }
        x.free();
        if (obj.arrayGet(1, &x)->isNum()) {
            mDefHeight = x.getNum() * 0.001;
        }
        x.free();
    }
    obj.free();
    if (desc.dictLookup("W2", &obj)->isArray()) {
        int size = 0;
        int i = 0;
        const int n = obj.arrayGetLength();
        auto add = [&](uint32_t first, uint32_t last, double h, double vx, double vy) {
            if (mNExcepsV == size) {
                size += 16;
                mExcepsV = static_cast<GfxFontCIDWidthExcepV*>(
                    greallocn(mExcepsV, size, sizeof(GfxFontCIDWidthExcepV)));
            }
            mExcepsV[mNExcepsV++] =
                GfxFontCIDWidthExcepV{first, last, h * 0.001, vx * 0.001, vy * 0.001};
        };
        // As with W there are two forms, but with three numbers per entry: advance, origin x and
        // origin y. "100 [-1000 500 880 -900 450 800]" describes CIDs 100 and 101. In the range
        // form five elements are used up at once.
        while (i + 1 < n) {
            Object a, b;
            obj.arrayGet(i, &a);
            obj.arrayGet(i + 1, &b);
            if (a.isInt() && b.isInt() && i + 4 < n) {
                Object h, vx, vy;
                obj.arrayGet(i + 2, &h);
                obj.arrayGet(i + 3, &vx);
                obj.arrayGet(i + 4, &vy);
                if (h.isNum() && vx.isNum() && vy.isNum() && a.getInt() >= 0 && b.getInt() >= 0) {
                    add(uint32_t(a.getInt()), uint32_t(b.getInt()), h.getNum(), vx.getNum(),
                        vy.getNum());
                }
                h.free();
                vx.free();
                vy.free();
                i += 5;
            } else if (a.isInt() && b.isArray()) {
                uint32_t cid = uint32_t(std::max(0, a.getInt()));
                // Only complete groups of three are read, so one or two numbers left at the end
                // are ignored.
                for (int k = 0; k + 2 < b.arrayGetLength(); k += 3, ++cid) {
                    Object h, vx, vy;
                    b.arrayGet(k, &h);
                    b.arrayGet(k + 1, &vx);
                    b.arrayGet(k + 2, &vy);
                    if (h.isNum() && vx.isNum() && vy.isNum()) {
                        add(cid, cid, h.getNum(), vx.getNum(), vy.getNum());
                    }
                    h.free();
                    vx.free();
                    vy.free();
                }
                i += 2;
            } else {
                ++i;
            }
            a.free();
            b.free();
        }
        std::stable_sort(mExcepsV, mExcepsV + mNExcepsV, cmpWidthExcepV);
    }
    obj.free();
    desc.free();
    // Reached only when the descendant, its collection and the CMap were all usable.
    mOk = 1;
}

GfxCIDFont::~GfxCIDFont()
{
    if (mCMap != nullptr) {
        // Both maps are counted references that other fonts may share, so they are released and
        // not deleted.
        mCMap->decRefCnt();
    }
    if (mCtu != nullptr) {
        mCtu->decRefCnt();
    }
    gfree(mExceps);
    gfree(mExcepsV);
    gfree(mCidToGID);
}

int GfxCIDFont::getWMode()
{
    return mCMap != nullptr ? mCMap->getWMode() : 0;
}

int GfxCIDFont::getNextChar(const char* s, int len, CharCode* code, Unicode* u, int uSize,
                            int* uLen, double* dx, double* dy, double* ox, double* oy)
{
    // Without a CMap one byte is still used up, so a loop over the string moves on.
    if (mCMap == nullptr) {
        *code = 0;
        *uLen = 0;
        *dx = *dy = *ox = *oy = 0;
        return 1;
    }
    int used = 0;
    const uint32_t cid = mCMap->getCID(s, len, &used);
    // A result of at least 1 is promised even when the CMap consumed nothing, since a caller that
    // adds it to its position would otherwise stand still.
    if (used < 1) {
        used = 1;
    }
    *uLen = 0;
    // For these types the code handed back is meant as a glyph selector and no Unicode is given,
    // so *uLen stays 0. The remaining types return the CID and its Unicode values.
    if (mType == fontCIDType0C || mType == fontCIDType2 || mType == fontCIDType2RKSJ) {
        *code = cid;
        // A CID beyond the end of the map selects glyph 0.
        if (mCidToGID != nullptr) {
            *code = cid < uint32_t(mCidToGIDLen) ? mCidToGID[cid] : 0;
        } else if (mType == fontCIDType2 && mName != nullptr) {
            // The CMap's text encoding, found once: without one (Identity) the code is the
            // CID and no installed font need be asked.
            if (mCMapEncoding < 0) {
                // A negative value means not looked up yet. The 64-bit field can hold that mark
                // beside the whole range of 32-bit encodings, and the result stays valid because
                // the font's CMap does not change here.
                mCMapEncoding = int64_t(getCFStringEncording(mCMap->getCMapName()->getCString()));
            }
            const uint32_t encoding = uint32_t(mCMapEncoding);
            CFStringRef fontName =
                encoding != 0 ? CFStringCreateWithCString(nullptr, mName->getCString(),
                                                          kCFStringEncodingMacRoman)
                              : nullptr;
            // Without an embedded map the glyph comes from an installed font of the same name.
            // When there is none, or the bytes do not convert, *code keeps the CID set above.
            CGFontRef installed = fontName ? CGFontCreateWithFontName(fontName) : nullptr;
            if (installed != nullptr && encoding != 0) {
                CFStringRef text = CFStringCreateWithBytes(
                    nullptr, reinterpret_cast<const UInt8*>(s), len, encoding, false);
                if (text != nullptr && CFStringGetLength(text) > 0) {
                    CTFontRef font = CTFontCreateWithGraphicsFont(installed, 0, nullptr, nullptr);
                    // The conversion covers len bytes from s, but only the first UTF-16 unit is
                    // this character's. A font without a glyph for it leaves glyph at 0.
                    const UniChar first = CFStringGetCharacterAtIndex(text, 0);
                    CGGlyph glyph = 0;
                    CTFontGetGlyphsForCharacters(font, &first, &glyph, 1);
                    *code = glyph;
                    CFRelease(font);
                }
                if (text != nullptr) {
                    CFRelease(text);
                }
            }
            // CGFontRelease accepts null but CFRelease does not, so only the other objects are
            // tested first.
            CGFontRelease(installed);
            if (fontName != nullptr) {
                CFRelease(fontName);
            }
        }
    } else {
        *code = cid;
        if (mCtu != nullptr) {
            *uLen = mCtu->mapToUnicode(cid, u, uSize);
        }
    }

    double w = mDefWidth;
    const auto* end = mExceps + mNExceps;
    const GfxFontCIDWidthExcep* begin = mExceps;
    // Finds the first range that starts after the CID, so the one before it is the only candidate.
    // With ranges 10 to 20 and 30 to 30, CID 15 lands in the first, while CID 25 also reaches it
    // but lies past its end and keeps the default width.
    const auto* it = std::upper_bound(begin, end, cid,
                                      [](uint32_t c, const GfxFontCIDWidthExcep& e) {
                                          return c < e.first;
                                      });
    if (it != begin && (it - 1)->last >= cid) {
        w = (it - 1)->width;
    }
    if (getWMode() == 0) {
        *dx = w;
        *dy = *ox = *oy = 0;
    } else {
        // Without a vertical entry the origin sits half the glyph's own width across.
        double h = mDefHeight, vx = w / 2, vy = mDefVY;
        const auto* end = mExcepsV + mNExcepsV;
        const GfxFontCIDWidthExcepV* begin = mExcepsV;
        const auto* it = std::upper_bound(begin, end, cid,
                                          [](uint32_t c, const GfxFontCIDWidthExcepV& e) {
                                              return c < e.first;
                                          });
        // Works like the width search above, on the vertical entries. A hit replaces all three
        // values together, so a width from W no longer affects the origin.
        if (it != begin && (it - 1)->last >= cid) {
            h = (it - 1)->height;
            vx = (it - 1)->vx;
            vy = (it - 1)->vy;
        }
        *dx = 0;
        *dy = h;
        *ox = vx;
        *oy = vy;
        // These keep the origin of the latest vertical character. Horizontal text does not change
        // them.
        mVx = vx;
        mVy = vy;
    }
    return used;
}

uint32_t GfxCIDFont::getCFStringEncording(const char* cMapName)
{
    if (cMapName == nullptr) {
        return 0;
    }
    // The test ignores case and finds the text anywhere in the name, so the order of the lines
    // matters: a specific name has to come before a shorter one that it contains. A result of 0
    // tells getNextChar to keep the CID.
    auto has = [&](const char* text) { return strcasestr(cMapName, text) != nullptr; };
    if (has("83pv-RKSJ")) return 0;
    if (has("90ms-RKSJ") || has("90msp-RKSJ")) return 0x0420;
    if (has("90pv-RKSJ")) return 0;
    if (has("Add-RKSJ")) return 0x0A01;
    if (has("KSC-EUC")) return 0x0940;
    if (has("KSCpc-EUC")) return 3;
    if (has("GB-EUC")) return 0x0421;
    if (has("GBpc-EUC")) return 25;
    if (has("GBK-EUC")) return 0x0421;
    if (has("CNS-EUC")) return 0x0931;
    // "EUC" is contained in the Korean and Chinese names tested above, so it must stay below them.
    // Only names such as "EUC-H" get this far.
    if (has("EUC")) return 0x0920;
    if (has("Ext-RKSJ")) return 0x0A01;
    if (has("UniJIS")) return 0x0100;
    // These two are compared whole, because a search for a single letter would match nearly any
    // name.
    if (std::strcmp(cMapName, "H") == 0 || std::strcmp(cMapName, "V") == 0) return 0x0820;
    if (has("KSCms")) return 0x0422;
    if (has("UniKS-UCS2")) return 0x0100;
    if (has("UniGB-UCS2")) return 0x0100;
    if (has("B5pc")) return 2;
    if (has("ETen-B5") || has("ETenms-B5")) return 0x0423;
    if (has("UniCNS")) return 0x0100;
    // Identity-H and Identity-V end here, as does any name not listed.
    return 0;
}

//------------------------------------------------------------------------ GfxFontDict

namespace {

// Fonts made from one font object under one name are one GfxFont for every page's font
// dictionary that names them, counted: a long document makes each font once, not once a page.
using shared_font_key = std::tuple<const void*, const void*, std::string>;

// byKey finds the font for a dictionary entry, and uses leads from the font back to its key and
// count. release_font has only the font to go by and needs the second map to clear the first. A
// font must be in both maps or in neither.
struct shared_fonts {
    std::map<shared_font_key, GfxFont*> byKey;
    std::map<const GfxFont*, std::pair<shared_font_key, int>> uses;
};

shared_fonts& font_table()
{
    // The table is created on first use and not deleted, so fonts released while the process is
    // shutting down still find it.
    static auto* table = new shared_fonts;
    return *table;
}

void release_font(GfxFont* font)
{
    shared_fonts& table = font_table();
    auto it = table.uses.find(font);
    // A font missing from the table has a single owner and is deleted at once. For a shared font
    // the count falls, and only the last release goes on to delete it.
    if (it != table.uses.end()) {
        if (--it->second.second > 0) {
            return;
        }
        // byKey goes first, because the key is read from the entry that the next line destroys.
        table.byKey.erase(it->second.first);
        table.uses.erase(it);
    }
    delete font;
}

}  // namespace

GfxFontDict::GfxFontDict(const Ref* parentRef, Dict* fontDict, CPTKPDataManager* dataManager)
    : mFonts(nullptr), mNumFonts(0)
{
    mNumFonts = fontDict->getLength();
    // At least one slot is requested, so an empty dictionary does not ask for zero bytes.
    mFonts = static_cast<GfxFont**>(gmallocn(std::max(1, mNumFonts), sizeof(GfxFont*)));
    for (int i = 0; i < mNumFonts; ++i) {
        mFonts[i] = nullptr;
        Object ref, obj;
        // The entry is read twice: unresolved for the object number that identifies the font, and
        // resolved for the dictionary itself.
        fontDict->getValNF(i, &ref);
        fontDict->getVal(i, &obj);
        if (obj.isDict()) {
            Ref id;
            if (ref.isRef()) {
                id = ref.getRef();
            } else {
                // A font written directly into the dictionary has no number, so one is made from
                // its index and its parent: the third entry in parent object 12 gets num 2 and gen
                // 100012. The generation 999999 stands for no parent.
                id.num = i;
                id.gen = parentRef != nullptr ? 100000 + parentRef->num : 999999;
            }
            const void* identity = obj.getDict()->GetPlatformDictionary();
            // The tag is part of the key because a GfxFont stores its tag, so the same font object
            // under two tags needs two fonts.
            const shared_font_key key{identity, dataManager, fontDict->getKey(i)};
            shared_fonts& table = font_table();
            auto known = identity != nullptr ? table.byKey.find(key) : table.byKey.end();
            // The id must match as well. If it differs, a separate font is made and, since the key
            // is already taken, not entered in the table, which leaves it owned by this dictionary
            // alone.
            if (known != table.byKey.end() && known->second->getID().num == id.num &&
                known->second->getID().gen == id.gen) {
                ++table.uses[known->second].second;
                mFonts[i] = known->second;
            } else {
                GfxFont* font =
                    GfxFont::makeFont(fontDict->getKey(i), id, obj.getDict(), dataManager);
                // A font that failed to build is deleted and its slot stays null, so lookup does
                // not find it and the destructor passes over it.
                if (font->isOk()) {
                    mFonts[i] = font;
                    if (identity != nullptr && known == table.byKey.end()) {
                        table.byKey.emplace(key, font);
                        table.uses.emplace(font, std::make_pair(key, 1));
                    }
                } else {
                    delete font;
                }
            }
        }
        obj.free();
        ref.free();
    }
}

GfxFontDict::~GfxFontDict()
{
    for (int i = 0; i < mNumFonts; ++i) {
        if (mFonts[i] != nullptr) {
            // Other dictionaries may hold the same font, so it is given back through the count and
            // not deleted here.
            release_font(mFonts[i]);
        }
    }
    gfree(mFonts);
}

GfxFont* GfxFontDict::lookup(const char* tag)
{
    for (int i = 0; i < mNumFonts; ++i) {
        // The font returned still belongs to the dictionary. Null means that the tag is unknown or
        // that its font could not be built.
        if (mFonts[i] != nullptr && mFonts[i]->getTag()->cmp(tag) == 0) {
            return mFonts[i];
        }
    }
    return nullptr;
}
