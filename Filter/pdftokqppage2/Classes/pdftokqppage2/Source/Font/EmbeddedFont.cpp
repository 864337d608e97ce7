// Embedded font programs made into platform fonts, and glyph look-up in them.
#include "EmbeddedFont.h"

#include "CharCodeToUnicode.h"
#include "Dict.h"
#include "FontProgramTables.h"
#include "GList.h"
#include "GString.h"
#include "GfxResources.h"
#include "Job/CPTKPCancelManager.h"
#include "Job/PDFReference.h"
#include "PDFCatalog.h"
#include "PDFPage.h"
#include "TrueTypeFontFile.h"
#include "cff.h"
#include "gmem.h"

#include <CoreText/CoreText.h>

#include "UEnv.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// From this system version the data provider owns the program bytes.
constexpr int32_t kProviderOwnsBytesVersion = 100900;
// Forms nested deeper than this are not walked for fonts.
constexpr int kMaxFormDepth = 32;

// Called by the data provider when it no longer needs the program bytes. It frees with gfree, so a
// buffer handed over this way must come from the gmalloc family.
void release_program_bytes(void*, const void* data, size_t)
{
    gfree(const_cast<void*>(data));
}

// Reads n bytes with the high byte first, so 0x01 0x02 gives 258. There is no bounds check: the
// caller has to make sure that p[0] to p[n-1] lie in the buffer, and n must not exceed 4 or the
// high bytes are shifted out.
uint32_t be(const unsigned char* p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// A font object can exist and still draw nothing. No glyphs, or a bounding box without width or
// height, counts as unusable, just like a null font.
bool platform_font_usable(CGFontRef font)
{
    if (font == nullptr || CGFontGetNumberOfGlyphs(font) == 0) {
        return false;
    }
    const CGRect box = CGFontGetFontBBox(font);
    return box.size.width > 0 && box.size.height > 0;
}

}  // namespace

//------------------------------------------------------------------------ EmbeddedFontUnit

EmbeddedFontUnit::EmbeddedFontUnit(GfxFont* font, uint32_t page)
    : mPlatformFont(nullptr), mEmbFontName(nullptr), mType(font->getType()),
      mTrueName(new GString()), mTrueNameRef(nullptr), mSystemFont(0), mUsable(1),
      mTag(new GString(font->getTag())), mPage(page), mProgram(nullptr),
      mFontIdentity(font->getFontDictIdentity())
{
    // Without an embedded name mTrueName stays empty. InstalledFont returns null for an empty
    // name, so the callers then go on to their substitute fonts.
    if (font->getEmbeddedFontName() != nullptr) {
        mEmbFontName = new GString(font->getEmbeddedFontName());
        GetTrueName(mEmbFontName, mTrueName);
    }
    // The result is null when the name cannot be expressed in ASCII, which is why the destructor
    // tests it before CFRelease.
    mTrueNameRef =
        CFStringCreateWithCString(nullptr, mTrueName->getCString(), kCFStringEncodingASCII);
    // Simple fonts get two tables of 256 entries, one with glyph names and one with Unicode
    // values. For other fonts both stay empty, so the size tests in InstalledGlyph and the
    // GetIndex methods reject every code.
    if (auto* simple = dynamic_cast<Gfx8BitFont*>(font)) {
        mCodeNames.resize(256);
        mCodeUnicode.assign(256, 0);
        for (int i = 0; i < 256; ++i) {
            if (const char* n = simple->getEncoding()[i]) {
                mCodeNames[size_t(i)] = n;
            }
            Unicode u[8];
            // Only the first value of a mapping is kept, so a code that stands for several
            // characters is looked up by its first one. A stored 0 means that no value is known.
            if (simple->getToUnicode() != nullptr &&
                simple->getToUnicode()->mapToUnicode(uint32_t(i), u, 8) > 0) {
                mCodeUnicode[size_t(i)] = u[0];
            }
        }
    }
}

EmbeddedFontUnit::~EmbeddedFontUnit()
{
    // The platform font goes first: its provider may read straight from the bytes in mProgram,
    // which therefore have to outlive it. CGFontRelease accepts null.
    CGFontRelease(mPlatformFont);
    delete mEmbFontName;
    delete mTrueName;
    if (mTrueNameRef != nullptr) {
        CFRelease(mTrueNameRef);
    }
    delete mTag;
    delete mProgram;
}

// Cuts off a subset prefix by taking what follows the last plus sign: "ABCDEF+Name" gives "Name",
// and a name without a plus is taken whole. The text is appended, so out has to be empty on entry.
void EmbeddedFontUnit::GetTrueName(GString* name, GString* out)
{
    if (name == nullptr) {
        return;
    }
    const char* s = name->getCString();
    const char* plus = std::strrchr(s, '+');
    out->append(plus != nullptr ? plus + 1 : s);
}

// Asks the system for an installed font by name. The caller owns the returned reference; null
// comes back for a null or empty name, a name that is not ASCII, or a font the system does not
// have.
CGFontRef EmbeddedFontUnit::InstalledFont(const char* name)
{
    if (name == nullptr || *name == '\0') {
        return nullptr;
    }
    CFStringRef n = CFStringCreateWithCString(nullptr, name, kCFStringEncodingASCII);
    if (n == nullptr) {
        return nullptr;
    }
    CGFontRef font = CGFontCreateWithFontName(n);
    CFRelease(n);
    return font;
}

// Builds mPlatformFont from a font program, replacing an earlier one. With adopt set, the buffer
// belongs to this method on every path: it is freed by the provider's callback, freed here after a
// copy, or freed here when no provider can be made. The caller must not touch it afterwards.
// Without adopt the caller has to keep the bytes alive as long as the font.
void EmbeddedFontUnit::MakePlatformFont(char* bytes, int length, bool adopt)
{
    CGFontRelease(mPlatformFont);
    mPlatformFont = nullptr;
    // The callback is installed only when both conditions hold. In the other adopting case the
    // provider gets no callback, and the buffer is freed by hand further down.
    const bool providerOwns = adopt && UEnv::GetOSVersion() >= kProviderOwnsBytesVersion;
    CGDataProviderRef provider = CGDataProviderCreateWithData(
        nullptr, bytes, size_t(length), providerOwns ? release_program_bytes : nullptr);
    if (provider == nullptr) {
        if (adopt) {
            gfree(bytes);
        }
        return;
    }
    mPlatformFont = CGFontCreateWithDataProvider(provider);
    CGDataProviderRelease(provider);   // the font keeps it while it needs the bytes
    if (adopt && !providerOwns) {
        // Older systems: the caller frees once the font exists. Our engine reads the bytes
        // for the font's life, so keep them with the unit instead.
        delete mProgram;
        // The second font reads from the copy in mProgram, not from bytes, so it has to be created
        // anew; the font made from bytes is dropped. mProgram must not be changed while this font
        // exists, because the provider holds a plain pointer into it.
        mProgram = new GString(bytes, length);
        gfree(bytes);
        CGFontRelease(mPlatformFont);
        provider = CGDataProviderCreateWithData(nullptr, mProgram->getCString(),
                                                size_t(mProgram->getLength()), nullptr);
        mPlatformFont = provider ? CGFontCreateWithDataProvider(provider) : nullptr;
        CGDataProviderRelease(provider);
    }
}

// Keeps the embedded font if it is usable, otherwise puts an installed one in its place: first by
// the font's true name, then a Japanese font chosen by name and style. From then on mSystemFont is
// 1 and the GetIndex methods stop using the tables of the embedded program, whose glyph numbers
// mean nothing in another font.
void EmbeddedFontUnit::checkGlyphsAndSetInternalFont(GfxFont* font)
{
    if (platform_font_usable(mPlatformFont)) {
        return;
    }
    // The rejected font may be non-null, for example one with an empty box, so it has to be
    // released before the pointer is overwritten.
    CGFontRelease(mPlatformFont);
    mPlatformFont = InstalledFont(mTrueName->getCString());
    if (mPlatformFont == nullptr) {
        const char* name = font->getName() ? font->getName()->getCString() : "";
        const char* installed;
        // Names are compared without regard to case. A name with both "Kaku" and "W6" gets the
        // heavy HiraKakuPro-W6; "Gothic" without "W6" gets HiraKakuPro-W3. The serif flag is
        // consulted only when the name gives no hint.
        if (strcasestr(name, "Gothic") != nullptr || strcasestr(name, "Kaku") != nullptr) {
            installed = strcasestr(name, "W6") != nullptr ? "HiraKakuPro-W6" : "HiraKakuPro-W3";
        } else {
            installed = font->isSerif() ? "HiraMinPro-W3" : "HiraKakuPro-W3";
        }
        mPlatformFont = InstalledFont(installed);
    }
    // Set even if no installed font was found. InstalledGlyph then sees a null font and gives
    // glyph 0.
    mSystemFont = 1;
}

// Finds a glyph in mPlatformFont by the code's glyph name first and by Unicode second; 0 means not
// found. The caller's Unicode value takes precedence over the one stored for the code. A caller
// that wants to skip both tables passes code 0x100, which lies just beyond their 256 entries.
uint16_t EmbeddedFontUnit::InstalledGlyph(CharCode code, const Unicode* u, int uLen) const
{
    if (mPlatformFont == nullptr) {
        return 0;
    }
    if (code < mCodeNames.size() && !mCodeNames[code].empty()) {
        CFStringRef name = CFStringCreateWithCString(nullptr, mCodeNames[code].c_str(),
                                                     kCFStringEncodingASCII);
        const CGGlyph g = name ? CGFontGetGlyphWithGlyphName(mPlatformFont, name) : 0;
        if (name != nullptr) {
            CFRelease(name);
        }
        // Glyph 0 is the missing glyph, so a name the font does not know falls through to the
        // Unicode search instead of ending here.
        if (g != 0) {
            return g;
        }
    }
    Unicode value = (u != nullptr && uLen > 0) ? u[0] : 0;
    if (value == 0 && code < mCodeUnicode.size()) {
        value = mCodeUnicode[code];
    }
    if (value != 0) {
        UniChar chars[2];
        CFIndex n = 1;
        // Values above 0xFFFF need a surrogate pair in UTF-16. For 0x1F600 the remainder is
        // 0xF600: its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
        if (value >= 0x10000 && value <= 0x10FFFF) {
            chars[0] = UniChar(0xD800 + ((value - 0x10000) >> 10));
            chars[1] = UniChar(0xDC00 + ((value - 0x10000) & 0x3FF));
            n = 2;
        } else {
            chars[0] = UniChar(value);
        }
        // Size 0 selects Core Text's default size, which has no effect on glyph numbers. The
        // temporary CTFont is needed because the character look-up is a Core Text call, not a
        // CGFont one.
        CTFontRef font = CTFontCreateWithGraphicsFont(mPlatformFont, 0, nullptr, nullptr);
        CGGlyph glyphs[2] = {0, 0};
        CTFontGetGlyphsForCharacters(font, chars, glyphs, n);
        CFRelease(font);
        // For a surrogate pair Core Text puts the glyph in the first slot and 0 in the second, so
        // the first slot is the answer in both cases. It stays 0 if the font lacks the character.
        return glyphs[0];
    }
    return 0;
}

//------------------------------------------------------------------------ Type 1

EmbeddedFontUnitType1::EmbeddedFontUnitType1(GfxFont* font, uint32_t page)
    : EmbeddedFontUnit(font, page)
{
    int length = 0;
    char* bytes = font->readEmbFontFile(&length);
    if (bytes != nullptr) {
        // The buffer is handed over here, so this constructor has no gfree of its own.
        MakePlatformFont(bytes, length, true);
        if (mPlatformFont != nullptr) {
            const size_t glyphs = CGFontGetNumberOfGlyphs(mPlatformFont);
            // Both tables are sized by the platform font's glyph count. With an installed
            // substitute they stay empty, and the range checks in isSeacOp and GetLeftSideBearing
            // then answer false and 0.0.
            mSeac.assign(glyphs, 0);
            mLeftSideBearing.assign(glyphs, 0.0);
            // Every glyph's name, not only the first 256: programs with more glyphs exist.
            for (size_t g = 0; g < glyphs && g <= 0xFFFF; ++g) {
                CFStringRef name = CGFontCopyGlyphNameForGlyph(mPlatformFont, CGGlyph(g));
                if (name == nullptr) {
                    continue;
                }
                char buffer[256];
                // The conversion fails for names that are not ASCII or do not fit the buffer; such
                // glyphs get no entry and cannot be found by name.
                if (CFStringGetCString(name, buffer, sizeof buffer, kCFStringEncodingASCII)) {
                    // emplace keeps the first entry, so if two glyphs share a name the lower glyph
                    // number wins.
                    mIndexByName.emplace(buffer, uint16_t(g));
                }
                CFRelease(name);
            }
        }
    } else {
        mPlatformFont = InstalledFont(mTrueName->getCString());
        if (mPlatformFont == nullptr) {
            // Bold and italic together have to be tested before either one alone, or a bold italic
            // font would end up as plain bold. The symbolic flag comes before them all and selects
            // a Japanese font whatever the style.
            const bool bi = font->isBold() && font->isItalic();
            const char* name;
            if (font->isSerif()) {
                name = font->isSymbolic() ? "HiraMinPro-W3"
                       : bi               ? "Times-BoldItalic"
                       : font->isBold()   ? "Times-Bold"
                       : font->isItalic() ? "Times-Italic"
                                          : "Times-Roman";
            } else {
                name = font->isSymbolic() ? "HiraKakuPro-W3"
                       : bi               ? "Helvetica-BoldOblique"
                       : font->isBold()   ? "Helvetica-Bold"
                       : font->isItalic() ? "Helvetica-Oblique"
                                          : "Helvetica";
            }
            mPlatformFont = InstalledFont(name);
        }
        mSystemFont = 1;
    }
}

// Goes from code to glyph name to glyph number. The name comes from the font's encoding, the
// number from the names read out of the program in the constructor. A code without a name, or a
// name the program lacks, gives 0.
uint16_t EmbeddedFontUnitType1::GetIndex(CharCode code, const Unicode* u, int uLen)
{
    if (mSystemFont) {
        return InstalledGlyph(code, u, uLen);
    }
    if (code >= mCodeNames.size() || mCodeNames[code].empty()) {
        return 0;
    }
    auto it = mIndexByName.find(mCodeNames[code]);
    return it != mIndexByName.end() ? it->second : 0;
}

bool EmbeddedFontUnitType1::isSeacOp(int index)
{
    return index >= 0 && size_t(index) < mSeac.size() && mSeac[size_t(index)] != 0;
}

double EmbeddedFontUnitType1::GetLeftSideBearing(int index)
{
    return (index >= 0 && size_t(index) < mLeftSideBearing.size())
               ? mLeftSideBearing[size_t(index)]
               : 0.0;
}

//------------------------------------------------------------------------ TrueType

EmbeddedFontUnitCIDType2::EmbeddedFontUnitCIDType2(GfxFont* font, uint32_t page)
    : EmbeddedFontUnit(font, page), mCodeToGID(nullptr), mBitMap(0)
{
    int length = 0;
    char* bytes = font->readEmbFontFile(&length);
    // Unlike the Type 1 unit, no installed font is tried here: the unit is marked unusable and
    // keeps a null platform font.
    if (bytes == nullptr) {
        mUsable = 0;
        return;
    }
    auto* program = new TrueTypeFontFile(bytes, length);
    if (!program->isOk()) {
        mUsable = 0;
    } else {
        mBitMap = program->isBitMap() ? 1 : 0;
        auto* simple = dynamic_cast<Gfx8BitFont*>(font);
        // Only a simple TrueType font with at least one cmap gets a code table. It is worked out
        // from the parsed program, so this has to happen before program is deleted. The unit owns
        // the table and frees it in its destructor.
        if (mType == fontTrueType && simple != nullptr && program->getNumCmaps() > 0) {
            mCodeToGID = simple->getCodeToGIDMap(program);
        }
        // The platform gets the program as written out by the parser, not the bytes from the
        // document. The provider has no release callback and points into mProgram, so that string
        // must stay unchanged for the font's life.
        mProgram = new GString();
        program->writeTTF(mProgram);
        CGDataProviderRef provider = CGDataProviderCreateWithData(
            nullptr, mProgram->getCString(), size_t(mProgram->getLength()), nullptr);
        mPlatformFont = provider ? CGFontCreateWithDataProvider(provider) : nullptr;
        CGDataProviderRelease(provider);
        // May swap in an installed font. GetIndex tests mSystemFont first, so a code table built
        // above is then ignored.
        checkGlyphsAndSetInternalFont(font);
    }
    // The parser is deleted before the buffer it was given, so the bytes are there for as long as
    // it exists.
    delete program;
    gfree(bytes);
}

EmbeddedFontUnitCIDType2::~EmbeddedFontUnitCIDType2()
{
    gfree(mCodeToGID);
}

// Four sources in order: the installed font, the code itself as glyph number for CIDType2, the
// code table for simple fonts, and last the Unicode value. The order matters, because the code and
// the table refer to the embedded program and would pick wrong glyphs in an installed font.
uint16_t EmbeddedFontUnitCIDType2::GetIndex(CharCode code, const Unicode* u, int uLen)
{
    if (mSystemFont) {
        return InstalledGlyph(code, u, uLen);
    }
    if (mType == fontCIDType2) {
        return uint16_t(code);
    }
    if (mCodeToGID != nullptr) {
        return code < 256 ? mCodeToGID[code] : 0;
    }
    // Without a table the Unicode value goes through the program's own character map.
    return InstalledGlyph(0x100, u, uLen);
}

//------------------------------------------------------------------------ compact programs

EmbeddedFontUnitCIDType0C::EmbeddedFontUnitCIDType0C(GfxFont* font, uint32_t page)
    : EmbeddedFontUnit(font, page)
{
    int length = 0;
    char* bytes = font->readEmbFontFile(&length);
    if (bytes == nullptr) {
        return;
    }
    mProgramLength = length;
    // Both arguments are passed by address because the call may free the program, leaving null, or
    // replace it with a rebuilt one of another length. What comes back is what MakePlatformFont
    // takes over.
    GetCharsets(&bytes, &length);
    if (bytes == nullptr) {
        return;   // a program that does not parse leaves no platform font
    }
    MakePlatformFont(bytes, length, true);
    checkGlyphsAndSetInternalFont(font);
}

// mStringCount counts the strings really copied, which can be fewer than the slots allocated, so
// the loop must not run to the INDEX's own count.
EmbeddedFontUnitCIDType0C::~EmbeddedFontUnitCIDType0C()
{
    gfree(mGlyphs);
    for (int i = 0; i < mStringCount; ++i) {
        gfree(mStrings[i]);
    }
    gfree(mStrings);
}

// Collects from the compact program what GetIndex needs later. The steps depend on each other:
// ReadStringINDEX reads through mBytes, SetCharsets needs the offsets stored just before it, and
// SetFDSelect comes last because it may free the buffer that the others read.
void EmbeddedFontUnitCIDType0C::GetCharsets(char** bytes, int* length)
{
    mProgramLength = *length;
    Cff reader(*bytes, *length);
    if (!reader.initialCffRead()) {
        gfree(*bytes);
        *bytes = nullptr;
        *length = 0;
        return;
    }
    double box[4];
    // mFontBBox keeps its earlier value when the program gives no box.
    if (reader.getFontBBox(box)) {
        std::copy_n(box, 4, mFontBBox);
    }
    mBytes = *bytes;
    ReadStringINDEX(reader.getStringIdxBase(), *length);
    mCharsetOffset = reader.getCharsetBase();
    mCharStringsOffset = reader.getCharStrBase();
    mEncodingOffset = reader.getEncodingBase();
    mFDArrayOffset = reader.getFontDictBase();
    SetCharsets(*bytes);
    SetFDSelect(bytes, length);
    // mBytes was only borrowed for these steps. The buffer may already be freed by SetFDSelect,
    // and otherwise passes to MakePlatformFont, so the pointer must not survive this method.
    mBytes = nullptr;
}

// Copies the program's own strings into mStrings, each with a closing zero. An INDEX is a two-byte
// count, a byte giving the offset size, count + 1 offsets and then the data. A damaged one yields
// the strings before the first bad entry, so positions in mStrings still match the numbering.
void EmbeddedFontUnitCIDType0C::ReadStringINDEX(int start, int end)
{
    for (int i = 0; i < mStringCount; ++i) {
        gfree(mStrings[i]);
    }
    gfree(mStrings);
    mStrings = nullptr;
    mStringCount = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(mBytes);
    if (data == nullptr || start < 0 || end > mProgramLength || start + 2 > end) {
        return;
    }
    const int count = int(be(data + start, 2));
    if (count == 0 || start + 3 > end) {
        return;
    }
    const int offSize = data[start + 2];
    if (offSize < 1 || offSize > 4) {
        return;
    }
    const int64_t offsets = start + 3;
    // Offsets in an INDEX count from 1, so the base is one byte before the data. With start 100,
    // two strings and one-byte offsets, the offsets occupy 103 to 105, dataBase is 105 and the
    // first string begins at 106.
    const int64_t dataBase = offsets + int64_t(count + 1) * offSize - 1;
    mStrings = static_cast<char**>(gmallocn(count, sizeof(char*)));
    // The first offset is 1 by definition and is not read; the loop reads the end of each string,
    // which is also the start of the next.
    int64_t previous = 1;
    for (int i = 0; i < count; ++i) {
        const int64_t at = offsets + int64_t(i + 1) * offSize;
        if (at + offSize > end) {
            break;
        }
        const int64_t next = be(data + at, offSize);
        // Only strings that lie wholly before the end.
        if (next < previous || dataBase + next > end) {
            break;
        }
        const int length = int(next - previous);
        char* copy = static_cast<char*>(gmalloc(length + 1));
        std::memcpy(copy, data + dataBase + previous, size_t(length));
        copy[length] = '\0';
        mStrings[mStringCount++] = copy;
        previous = next;
    }
}

// Fills mGlyphs so that entry p holds the string or character identifier of glyph p + 1. Glyph 0,
// .notdef, is left out, and the look-ups add the 1 back.
void EmbeddedFontUnitCIDType0C::SetCharsets(const char* bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    const int length = mProgramLength;
    if (mCharStringsOffset <= 0 || mCharStringsOffset + 2 > length) {
        return;
    }
    // The glyph count is the count field at the head of the CharStrings INDEX; a charset does not
    // state its own length.
    const int glyphs = int(be(data + mCharStringsOffset, 2));
    gfree(mGlyphs);
    mGlyphs = nullptr;
    mGlyphCount = 0;
    auto predefined = [&](const uint16_t* table, int size) {
        mGlyphCount = size - 1;   // without .notdef
        mGlyphs = static_cast<uint16_t*>(gmallocn(std::max(1, mGlyphCount), sizeof(uint16_t)));
        std::copy_n(table + 1, mGlyphCount, mGlyphs);
    };
    // In this format charset offsets 0, 1 and 2 name the predefined charsets and are not positions
    // in the file.
    if (mCharsetOffset == 0) {
        predefined(type1CISOAdobeCharset, kType1CISOAdobeCharsetSize);
        return;
    }
    if (mCharsetOffset == 1) {
        predefined(type1CExpertCharset, kType1CExpertCharsetSize);
        return;
    }
    if (mCharsetOffset == 2) {
        predefined(type1CExpertSubsetCharset, kType1CExpertSubsetCharsetSize);
        return;
    }
    if (glyphs < 2 || mCharsetOffset >= length) {
        return;
    }
    const int wanted = glyphs - 1;
    mGlyphs = static_cast<uint16_t*>(gmallocn(wanted, sizeof(uint16_t)));
    int64_t at = mCharsetOffset + 1;
    const int format = data[mCharsetOffset];
    int filled = 0;
    if (format == 0) {
        for (; filled < wanted && at + 2 <= length; ++filled, at += 2) {
            mGlyphs[filled] = uint16_t(be(data + at, 2));
        }
    } else if (format == 1 || format == 2) {
        // Formats 1 and 2 differ only in the width of the range's count. That count leaves out the
        // first identifier: first 34 with further 2 stands for three glyphs, 34, 35 and 36, hence
        // k <= further below.
        const int countBytes = format == 1 ? 1 : 2;
        while (filled < wanted && at + 2 + countBytes <= length) {
            const uint32_t first = be(data + at, 2);
            const uint32_t further = be(data + at + 2, countBytes);
            at += 2 + countBytes;
            for (uint32_t k = 0; k <= further && filled < wanted; ++k) {
                mGlyphs[filled++] = uint16_t(first + k);
            }
        }
    }
    // A table cut short or of another format leaves fewer entries than wanted, and the rest of the
    // array is uninitialised, so the count must be what was filled.
    mGlyphCount = filled;
}

namespace {

// One operand or operator of a DICT: its start, its length and, for an operand, its value.
struct DictToken {
    int start = 0;
    int length = 0;
    bool op = false;
    int opCode = 0;      // 12 x as 1200 + x
    double value = 0;
};

// Splits a DICT into tokens that follow one another without gaps, so a token's start and length
// can be used to cut it out of the bytes. Returns false if an operand or a two-byte operator runs
// past the end; out then holds the tokens found so far.
bool dict_tokens(const unsigned char* d, int length, std::vector<DictToken>* out)
{
    for (int p = 0; p < length;) {
        DictToken t;
        t.start = p;
        const int b = d[p];
        if (b == 28) {
            if (p + 3 > length) return false;
            // The cast restores the sign: bytes 0xFF 0xFE are -2, not 65534.
            t.value = int16_t(be(d + p + 1, 2));
            t.length = 3;
        } else if (b == 29) {
            if (p + 5 > length) return false;
            t.value = int32_t(be(d + p + 1, 4));
            t.length = 5;
        } else if (b == 30) {
            // A real number is packed two digits to a byte and ends with a nibble 0xF. Only its
            // length is worked out and value stays 0. The bytes 30, 0x0A, 0x5F are 0.5 and give
            // length 3.
            int q = p + 1;
            while (q < length && (d[q] & 0x0F) != 0x0F && (d[q] >> 4) != 0x0F) {
                ++q;
            }
            if (q >= length) return false;
            t.length = q - p + 1;
        } else if (b >= 32 && b <= 246) {
            // One byte covers -107 to 107; byte 139 is 0.
            t.value = b - 139;
            t.length = 1;
        } else if (b >= 247 && b <= 250) {
            if (p + 2 > length) return false;
            // Covers 108 to 1131: bytes 247, 0 give 108, and 250, 255 give 3 * 256 + 255 + 108 =
            // 1131. The next branch mirrors this for -108 to -1131.
            t.value = (b - 247) * 256 + d[p + 1] + 108;
            t.length = 2;
        } else if (b >= 251 && b <= 254) {
            if (p + 2 > length) return false;
            t.value = -(b - 251) * 256 - d[p + 1] - 108;
            t.length = 2;
        } else if (b == 12) {
            if (p + 2 > length) return false;
            t.op = true;
            t.opCode = 1200 + d[p + 1];
            t.length = 2;
        } else {
            t.op = true;
            t.opCode = b;
            t.length = 1;
        }
        out->push_back(t);
        p += t.length;
    }
    return true;
}

}  // namespace

// Gives each font dictionary of a CID-keyed program a FontName if it lacks one. Added bytes move
// the Private DICTs behind the FDArray, so the array and all Private offsets are rebuilt in a new
// buffer. The new program replaces the old one only at the very end; every earlier return leaves
// the bytes and length as they were.
void EmbeddedFontUnitCIDType0C::SetFDSelect(char** bytes, int* length)
{
    // Only CID-keyed programs have an FDArray; a Type 1C program (offset 0) is never touched.
    if (mType != fontCIDType0C || mFDArrayOffset <= 0) {
        return;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(*bytes);
    const int len = *length;
    const int at = mFDArrayOffset;
    if (at + 3 > len) {
        return;
    }
    const int count = int(be(data + at, 2));
    if (count == 0 || count >= 256) {
        return;
    }
    const int offSize = data[at + 2];
    if (offSize < 1 || offSize > 4 || at + 3 + int64_t(count + 1) * offSize > len) {
        return;
    }
    const int64_t dataBase = at + 3 + int64_t(count + 1) * offSize - 1;
    // What is kept of one font dictionary: its bytes, whether it has a FontName, and its Private
    // size and offset. offsetToken marks where the Private offset stands within bytes, so that it
    // can be cut out and replaced.
    struct FontDict {
        std::vector<unsigned char> bytes;
        bool named = false;
        int privateSize = 0, privateOffset = 0;
        DictToken offsetToken;
    };
    std::vector<FontDict> dicts(static_cast<size_t>(count));
    int64_t indexEnd = 0;
    for (int i = 0; i < count; ++i) {
        const int64_t s = be(data + at + 3 + int64_t(i) * offSize, offSize);
        const int64_t e = be(data + at + 3 + int64_t(i + 1) * offSize, offSize);
        // Offsets must begin at 1 or more, not run backwards and stay inside the program, or the
        // copy below would read outside the buffer.
        if (s < 1 || e < s || dataBase + e > len) {
            return;
        }
        FontDict& fd = dicts[size_t(i)];
        fd.bytes.assign(data + dataBase + s, data + dataBase + e);
        // After the loop this is the end of the last dictionary, the place where the first Private
        // DICT is expected.
        indexEnd = dataBase + e;
        std::vector<DictToken> tokens;
        if (!dict_tokens(fd.bytes.data(), int(fd.bytes.size()), &tokens)) {
            return;
        }
        bool havePrivate = false;
        for (size_t k = 0; k < tokens.size(); ++k) {
            if (!tokens[k].op) {
                continue;
            }
            // 1238 is the operator 12 38, FontName. 18 is Private, whose two operands come before
            // it: the size, then the offset.
            if (tokens[k].opCode == 1238) {
                fd.named = true;
            } else if (tokens[k].opCode == 18 && k >= 2 && !tokens[k - 1].op && !tokens[k - 2].op) {
                fd.privateSize = int(tokens[k - 2].value);
                fd.privateOffset = int(tokens[k - 1].value);
                fd.offsetToken = tokens[k - 1];
                havePrivate = true;
            }
        }
        // One dictionary without a proper Private entry makes the whole rebuild impossible, since
        // its data could not be placed.
        if (!havePrivate || fd.privateSize < 0 || fd.privateOffset < 0 ||
            int64_t(fd.privateOffset) + fd.privateSize > len) {
            return;
        }
    }
    // The layout the rebuild handles: the Private DICTs, in dictionary order, directly after
    // the FDArray and nothing after them. Anything else (subroutines placed there, shared or
    // reordered Private DICTs) would be lost or misplaced: leave such a program unchanged.
    int64_t expect = indexEnd;
    // For an array ending at 5000 with Private sizes 40 and 50, the offsets must be 5000 and 5040
    // and the program must be 5090 bytes long.
    for (const FontDict& fd : dicts) {
        if (fd.privateOffset != expect) {
            return;
        }
        expect += fd.privateSize;
    }
    if (expect != len) {
        return;
    }
    int unnamed = 0;
    for (const FontDict& fd : dicts) {
        unnamed += fd.named ? 0 : 1;
    }
    mFontNameSID = mFontNameSID == 0 ? 0xF81B : uint16_t(mFontNameSID + 1);
    // With a FontName in every dictionary there is nothing to add, and the program stays byte for
    // byte as it is.
    if (unnamed == 0) {
        return;
    }
    // New dictionaries: FontName first where missing, the Private offset as a 5-byte operand.
    // Their sizes then no longer depend on the offsets, which are computed exactly.
    std::vector<std::vector<unsigned char>> rebuilt(dicts.size());
    int64_t dictBytes = 0;
    for (size_t i = 0; i < dicts.size(); ++i) {
        const FontDict& fd = dicts[i];
        std::vector<unsigned char>& out = rebuilt[i];
        if (!fd.named) {
            // The bytes 0xF8 0x1B are the operand 256 + 27 + 108 = 391, the first identifier after
            // the standard strings, so it refers to the program's own first string. 0x0C 0x26 is
            // the operator 12 38, FontName. Each unnamed dictionary gets the same identifier.
            out.insert(out.end(), {0xF8, 0x1B, 0x0C, 0x26});
        }
        out.insert(out.end(), fd.bytes.begin(), fd.bytes.begin() + fd.offsetToken.start);
        out.insert(out.end(), {29, 0, 0, 0, 0});   // filled below
        out.insert(out.end(), fd.bytes.begin() + fd.offsetToken.start + fd.offsetToken.length,
                   fd.bytes.end());
        dictBytes += int64_t(out.size());
    }
    // The last offset of the new array is dictBytes + 1 and has to fit in one byte, so the
    // dictionaries may take 254 bytes together at most.
    if (dictBytes + 1 > 255) {
        return;   // one-byte offsets
    }
    // The new array takes three header bytes, count + 1 one-byte offsets and the dictionaries.
    // With the array at 1000, two dictionaries and 50 bytes of them, the Private DICTs begin at
    // 1000 + 3 + 3 + 50 = 1056.
    const int64_t privateBase = at + 3 + (count + 1) + dictBytes;
    int64_t privateAt = privateBase;
    for (size_t i = 0; i < dicts.size(); ++i) {
        // Finds the four bytes left at zero: past the four FontName bytes if they were inserted,
        // past what preceded the old offset, and past the leading 29.
        const size_t where = (dicts[i].named ? 0 : 4) + size_t(dicts[i].offsetToken.start) + 1;
        for (int k = 0; k < 4; ++k) {
            rebuilt[i][where + size_t(k)] = uint8_t(uint32_t(privateAt) >> (24 - 8 * k));
        }
        privateAt += dicts[i].privateSize;
    }
    const int64_t newLength = privateAt;
    if (newLength > 0x7FFFFFFF) {
        return;
    }
    char* out = static_cast<char*>(gmalloc(int(newLength)));
    // Everything before the array is copied unchanged and the array keeps its position, so the
    // offsets in the top dictionary remain right.
    std::memcpy(out, data, size_t(at));
    auto* o = reinterpret_cast<unsigned char*>(out) + at;
    *o++ = uint8_t(count >> 8);
    *o++ = uint8_t(count);
    *o++ = 1;
    int offset = 1;
    *o++ = uint8_t(offset);
    // Writes the end offset of each dictionary. Sizes 20 and 30 give the offsets 1, 21 and 51.
    for (const auto& d : rebuilt) {
        offset += int(d.size());
        *o++ = uint8_t(offset);
    }
    for (const auto& d : rebuilt) {
        std::memcpy(o, d.data(), d.size());
        o += d.size();
    }
    // The Private DICTs are read from the old buffer at their old offsets, so this has to come
    // before that buffer is freed. Their order matches the offsets written above.
    for (const FontDict& fd : dicts) {
        std::memcpy(o, data + fd.privateOffset, size_t(fd.privateSize));
        o += fd.privateSize;
    }
    gfree(*bytes);
    *bytes = out;
    *length = int(newLength);
    mProgramLength = int(newLength);
}

// Writes a number as a DICT operand in the shortest form that holds it, the reverse of what
// dict_tokens reads. Returns the byte count and puts a new buffer in out, which the caller has to
// release with gfree.
int EmbeddedFontUnitCIDType0C::OperandEncoding(double value, unsigned char** out)
{
    unsigned char buffer[32];
    int n = 0;
    if (std::floor(value) == value && value >= -2147483648.0 && value <= 2147483647.0) {
        const int32_t v = int32_t(value);
        if (v >= -107 && v <= 107) {
            buffer[n++] = uint8_t(v + 139);
        } else if (v >= 108 && v <= 1131) {
            // For 1000 the remainder is 892 = 3 * 256 + 124, giving the bytes 250, 124. The
            // negative branch gives 254, 124 for -1000.
            buffer[n++] = uint8_t(247 + (v - 108) / 256);
            buffer[n++] = uint8_t((v - 108) % 256);
        } else if (v >= -1131 && v <= -108) {
            buffer[n++] = uint8_t(251 + (-v - 108) / 256);
            buffer[n++] = uint8_t((-v - 108) % 256);
        } else if (v >= -32768 && v <= 32767) {
            buffer[n++] = 28;
            buffer[n++] = uint8_t(uint16_t(v) >> 8);
            buffer[n++] = uint8_t(v);
        } else {
            buffer[n++] = 29;
            for (int s = 24; s >= 0; s -= 8) {
                buffer[n++] = uint8_t(uint32_t(v) >> s);
            }
        }
    } else {
        char text[32];
        // Fractions, and whole numbers outside 32 bits, are written as text with six significant
        // digits, so further digits are lost. 0.5 becomes the nibbles 0, A, 5, F and the bytes 30,
        // 0x0A, 0x5F.
        std::snprintf(text, sizeof text, "%.6g", value);
        uint8_t nibbles[40];
        int k = 0;
        for (const char* p = text; *p != '\0' && k < 36; ++p) {
            const char c = *p;
            if (c >= '0' && c <= '9') {
                nibbles[k++] = uint8_t(c - '0');
            } else if (c == '.') {
                nibbles[k++] = 0xA;
            } else if (c == 'e' || c == 'E') {
                // A negative exponent has a nibble of its own, so the minus sign is skipped here;
                // otherwise it would also be written as a sign nibble. "1e-05" becomes 1, C, 5.
                if (p[1] == '-') {
                    nibbles[k++] = 0xC;
                    ++p;
                } else {
                    nibbles[k++] = 0xB;
                    if (p[1] == '+') {
                        ++p;
                    }
                }
                if (p[1] == '0' && p[2] != '\0') {
                    ++p;   // "%g" writes two exponent digits; the first 0 says nothing
                }
            } else if (c == '-') {
                nibbles[k++] = 0xE;
            }
        }
        // 0xF ends the number. A second one fills the last byte when the count is odd, since
        // nibbles are written in pairs.
        nibbles[k++] = 0xF;
        if (k % 2 != 0) {
            nibbles[k++] = 0xF;
        }
        buffer[n++] = 30;
        for (int i = 0; i < k; i += 2) {
            buffer[n++] = uint8_t((nibbles[i] << 4) | nibbles[i + 1]);
        }
    }
    *out = static_cast<unsigned char*>(gmalloc(n));
    std::memcpy(*out, buffer, size_t(n));
    return n;
}

// Here the code is a character identifier, and its position in the charset gives the glyph.
// Position p is glyph p + 1, as .notdef is not stored. An identifier that is not listed gives 0.
uint16_t EmbeddedFontUnitCIDType0C::GetIndex(CharCode code, const Unicode* u, int uLen)
{
    if (mSystemFont) {
        // Code 0x100 bypasses the name and code tables, leaving the caller's Unicode value as the
        // way to the glyph.
        return InstalledGlyph(0x100, u, uLen);
    }
    for (int p = 0; p < mGlyphCount; ++p) {
        if (mGlyphs[p] == code) {
            return uint16_t(p + 1);
        }
    }
    return 0;
}

EmbeddedFontUnitType1C::EmbeddedFontUnitType1C(GfxFont* font, uint32_t page)
    : EmbeddedFontUnitCIDType0C(font, page)
{
    // The base constructor has already read the charset and the strings, so each glyph's
    // identifier can be turned into a name here. If a name occurs twice, the lower glyph number is
    // kept.
    for (int p = 0; p < mGlyphCount; ++p) {
        if (const char* name = GlyphName(mGlyphs[p])) {
            mIndexByName.emplace(name, uint16_t(p + 1));
        }
    }
}

// Low identifiers mean the standard strings; the others, less the number of standard strings,
// index the program's own. Null is returned for one beyond the strings that could be read. The
// pointer belongs to the table or the unit, not to the caller.
const char* EmbeddedFontUnitType1C::GlyphName(uint16_t sid) const
{
    if (sid < kType1CStdStringCount) {
        return type1CStdStrings[sid];
    }
    const int own = int(sid) - kType1CStdStringCount;
    return own < mStringCount ? mStrings[own] : nullptr;
}

uint16_t EmbeddedFontUnitType1C::GetIndex(CharCode code, const Unicode* u, int uLen)
{
    if (mSystemFont) {
        return InstalledGlyph(code, u, uLen);
    }
    const char* name = nullptr;
    // If mCodeToName exists it decides alone for codes below 256: a null entry there gives glyph 0
    // and does not fall back to the encoding's names.
    if (mCodeToName != nullptr && code < 256) {
        name = mCodeToName[code];
    } else if (code < mCodeNames.size() && !mCodeNames[code].empty()) {
        name = mCodeNames[code].c_str();
    }
    if (name == nullptr) {
        return 0;
    }
    auto it = mIndexByName.find(name);
    return it != mIndexByName.end() ? it->second : 0;
}

//------------------------------------------------------------------------ EmbeddedFont

EmbeddedFont::EmbeddedFont(PDFReference* document, CPTKPDataManager* dataManager)
    : mUnits(new GList()), mDocument(document), mDataManager(dataManager)
{
}

// Loads the fonts of page n, counted from 1, the first time the page is asked for. Cancellation is
// tested before the page is marked as done, so a page refused for that reason is not recorded as
// set up.
void EmbeddedFont::SetupPage(uint32_t n)
{
    // A page's programs may take seconds: a cancelled job loads no more of them.
    if (CPTKPCancelManager::IsAbort() || !mPagesSetUp.insert(n).second) {
        return;
    }
    PDFCatalog* catalog = mDocument != nullptr ? mDocument->GetCatalog() : nullptr;
    // The count may exceed the pages the page tree gave: such a page has nothing.
    PDFPage* page = catalog != nullptr && n >= 1 && n <= uint32_t(mDocument->GetNumPages())
                        ? catalog->GetPage(int(n))
                        : nullptr;
    if (page == nullptr) {
        return;
    }
    // The page's own fonts first, then those of what it draws, so that a page's font keeps its
    // tag against a form's.
    GfxResources* res = page->GetResources();
    GfxFontDict* fonts = res != nullptr ? res->getFonts() : nullptr;
    for (int i = 0; fonts != nullptr && i < fonts->getNumFonts(); ++i) {
        if (GfxFont* font = fonts->getFont(i)) {
            AppendEmbeddedFont(font, n);
        }
    }
    // The page's dictionary goes on the path first, so a form that shares it is not walked again.
    // The nested walk is called directly, because the page's own fonts were added above.
    if (Dict* resDict = page->GetResourceDict()) {
        std::unordered_set<const void*> path;
        path.insert(resDict->GetPlatformDictionary());
        SetupNestedFonts(resDict, n, &path, 0);
    }
}

EmbeddedFont::~EmbeddedFont()
{
    // mUnits is the owner and holds each unit once, while the per-page lists and the font index
    // may point to the same unit several times. Deleting through those would free shared units
    // repeatedly.
    for (int i = 0; i < mUnits->getLength(); ++i) {
        delete static_cast<EmbeddedFontUnit*>(mUnits->get(i));
    }
    delete mUnits;
}

int EmbeddedFont::GetNumUnits() const
{
    return mUnits->getLength();
}

// The index follows the order in which units were created, and a unit shared by several pages
// appears once. The pointer stays owned by this object.
EmbeddedFontUnit* EmbeddedFont::GetUnit(int i) const
{
    return static_cast<EmbeddedFontUnit*>(mUnits->get(i));
}

// Loads the page if needed, then returns the first unit with this tag. Units stand in the order
// they were added, so a page's own font is found before a form's font of the same tag.
EmbeddedFontUnit* EmbeddedFont::lookupEmbeddedFont(GString* tag, uint32_t page)
{
    SetupPage(page);
    const auto found = mByPage.find(page);
    if (found == mByPage.end()) {
        return nullptr;
    }
    for (EmbeddedFontUnit* unit : found->second) {
        if (unit->GetTag()->cmp(tag) == 0) {
            return unit;
        }
    }
    return nullptr;
}

// More exact than the look-up by tag: the dictionary must be the same too, which separates two
// different fonts that a page and a form both call F1. A font without a dictionary identity can be
// found by its tag alone.
EmbeddedFontUnit* EmbeddedFont::lookupEmbeddedFont(GfxFont* font, uint32_t page)
{
    if (font->getFontDictIdentity() == nullptr) {
        return lookupEmbeddedFont(font->getTag(), page);
    }
    SetupPage(page);
    const auto found = mByPage.find(page);
    if (found == mByPage.end()) {
        return nullptr;
    }
    for (EmbeddedFontUnit* unit : found->second) {
        if (unit->GetFontIdentity() == font->getFontDictIdentity() &&
            unit->GetTag()->cmp(font->getTag()) == 0) {
            return unit;
        }
    }
    return nullptr;
}

namespace {

// The index key of a font: its tag's bytes and its dictionary's identity.
std::string font_key(const GString* tag, const void* identity)
{
    // The pointer's raw bytes come first and have a fixed length, so the tag that follows cannot
    // blur the border between the two parts. The key may contain zero bytes and must not be
    // handled as a C string.
    std::string key(reinterpret_cast<const char*>(&identity), sizeof identity);
    if (tag != nullptr) {
        key.append(tag->getCString(), size_t(tag->getLength()));
    }
    return key;
}

}  // namespace

// Records that a page uses a unit, in the overall list and in the page's own. Both have to grow
// together, and neither owns the unit.
void EmbeddedFont::AddEntry(uint32_t page, EmbeddedFontUnit* unit)
{
    mEntries.push_back({page, unit});
    mByPage[page].push_back(unit);
}

// Adds a font to a page in three steps: stop if the page already has it, share the unit if another
// page made one, otherwise create one. Loading a program is costly, so the cheap searches come
// first. Fonts without an embedded program get no unit.
void EmbeddedFont::AppendEmbeddedFont(GfxFont* font, uint32_t page)
{
    if (!font->hasEmbeddedProgram() || CPTKPCancelManager::IsAbort()) {
        return;
    }
    // One unit per font object on a page: a form's /F1 that is another font gets its own.
    const auto onPage = mByPage.find(page);
    if (onPage != mByPage.end()) {
        for (EmbeddedFontUnit* unit : onPage->second) {
            if (unit->GetTag()->cmp(font->getTag()) == 0 &&
                unit->GetFontIdentity() == font->getFontDictIdentity()) {
                return;
            }
        }
    }
    // The same font dictionary under the same name on another page: the same unit.
    const std::string key = font_key(font->getTag(), font->getFontDictIdentity());
    // Without an identity the key would hold just the tag, and unrelated fonts with the same tag
    // would be taken for one.
    if (font->getFontDictIdentity() != nullptr) {
        const auto same = mByFont.find(key);
        if (same != mByFont.end()) {
            AddEntry(page, same->second);
            return;
        }
    }
    EmbeddedFontUnit* unit = nullptr;
    switch (font->getType()) {
    case fontType1:
        unit = new EmbeddedFontUnitType1(font, page);
        break;
    case fontType1C:
        unit = new EmbeddedFontUnitType1C(font, page);
        break;
    case fontTrueType:
    case fontCIDType2:
        unit = new EmbeddedFontUnitCIDType2(font, page);
        break;
    case fontCIDType0C:
        unit = new EmbeddedFontUnitCIDType0C(font, page);
        break;
    default:
        return;
    }
    // From here the list owns the unit. Shared uses on later pages add entries but no second item
    // here.
    mUnits->append(unit);
    AddEntry(page, unit);
    mByFont.emplace(key, unit);
}

// Entry point for a single resource dictionary: starts with an empty path at depth 0.
void EmbeddedFont::SetupXObjectFont(Dict* resources, uint32_t page)
{
    std::unordered_set<const void*> path;
    SetupXObjectFont(resources, page, &path, 0);
}

void EmbeddedFont::SetupXObjectFont(Dict* resources, uint32_t page,
                                    std::unordered_set<const void*>* path, int depth)
{
    // A form whose resources lead back to one on the current path would be walked for ever.
    const void* identity = resources->GetPlatformDictionary();
    if (depth > kMaxFormDepth || (identity != nullptr && !path->insert(identity).second)) {
        return;
    }
    Object obj;
    if (resources->lookup("Font", &obj)->isDict()) {
        // This font list lives only for the block. A unit copies the tag, names and code tables it
        // needs in its constructor.
        GfxFontDict fonts(nullptr, obj.getDict(), mDataManager);
        for (int i = 0; i < fonts.getNumFonts(); ++i) {
            if (GfxFont* font = fonts.getFont(i)) {
                AppendEmbeddedFont(font, page);
            }
        }
    }
    obj.free();
    SetupNestedFonts(resources, page, path, depth);
    // The path holds just the dictionaries between the start and here. Removing this one lets a
    // sibling with the same resources be walked too, which adds nothing twice because
    // AppendEmbeddedFont drops repeats.
    if (identity != nullptr) {
        path->erase(identity);
    }
}

// Looks for resource dictionaries one level down and passes each to SetupXObjectFont, which adds
// its fonts and calls back here. The two recurse together, with path and depth to end the descent.
void EmbeddedFont::SetupNestedFonts(Dict* resources, uint32_t page,
                                    std::unordered_set<const void*>* path, int depth)
{
    // Forms and tiling patterns are streams with resources of their own.
    for (const char* kind : {"XObject", "Pattern"}) {
        Object obj;
        if (resources->lookup(kind, &obj)->isDict()) {
            for (int i = 0; i < obj.dictGetLength(); ++i) {
                Object x, r;
                // The chain stops at the first test that fails, so r may not have been looked up;
                // it is freed all the same. When it was found, it must stay until the walk
                // returns, since its dictionary is in use.
                if (obj.dictGetVal(i, &x)->isStream() &&
                    x.streamGetDict()->lookup("Resources", &r)->isDict()) {
                    SetupXObjectFont(r.getDict(), page, path, depth + 1);
                }
                r.free();
                x.free();
            }
        }
        obj.free();
    }
    // The glyphs of a Type 3 font are content streams, which may show text in other fonts from the
    // font's own Resources.
    Object obj;
    if (resources->lookup("Font", &obj)->isDict()) {
        for (int i = 0; i < obj.dictGetLength(); ++i) {
            Object f, type, r;
            if (obj.dictGetVal(i, &f)->isDict() && f.dictLookup("Subtype", &type)->isName() &&
                std::strcmp(type.getName(), "Type3") == 0 &&
                f.dictLookup("Resources", &r)->isDict()) {
                SetupXObjectFont(r.getDict(), page, path, depth + 1);
            }
            r.free();
            type.free();
            f.free();
        }
    }
    // obj is used again for the next look-up, so its present value has to be released first.
    obj.free();
    // A soft mask's group is a form drawn from the graphics state.
    if (resources->lookup("ExtGState", &obj)->isDict()) {
        for (int i = 0; i < obj.dictGetLength(); ++i) {
            Object gs, mask, group, r;
            // SMask may also be the name None, which is not a dictionary and ends the chain here.
            if (obj.dictGetVal(i, &gs)->isDict() && gs.dictLookup("SMask", &mask)->isDict() &&
                mask.dictLookup("G", &group)->isStream() &&
                group.streamGetDict()->lookup("Resources", &r)->isDict()) {
                SetupXObjectFont(r.getDict(), page, path, depth + 1);
            }
            r.free();
            group.free();
            mask.free();
            gs.free();
        }
    }
    obj.free();
}
