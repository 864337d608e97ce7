// Fonts over FreeType; installed fonts by PostScript name over fontconfig. The installed fonts
// are listed once per process into a hash table, and every font found by name is kept, so a
// look-up by name after the first costs one hash probe and no fontconfig query.
#include "CGFontInternal.h"
#include "CGPDFInternal.h"

#include <CoreGraphics/KVCGFontEngine.h>

#include <fontconfig/fontconfig.h>
#include FT_CID_H
#include FT_ADVANCES_H

#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>

namespace {

// Builds CGFont objects from two sources, installed files reached by name and font bytes held by a
// data provider, and both end in make_font, which fixes the glyph count, the em size and the
// character maps. Calls that take a glyph reach the FT_Face through LoadIndex, so a CGGlyph is a
// glyph position even where the engine wants a CID. Loading a glyph changes the shared face, so an
// outline must be used up before the next load. Name look-ups borrow from the caches here; Create
// and Copy calls hand out a new reference.
CFTypeID font_type_id()
{
    // The local static registers the type on first use, and TypeID and CGFontGetTypeID then both
    // report that one id.
    static const CFTypeID id = KVCFRegisterType("CGFont");
    return id;
}

// The standard names the driver asks for, onto the installed fonts that take their place.
struct FontAlias {
    const char* name;
    const char* installed;
};
// Consulted only when the requested name is not itself installed, so a real Helvetica wins over
// its substitute. Names on the left must be unique, because alias_table keeps the first of two
// equal keys.
constexpr FontAlias kFontAliases[] = {
    {"Times-Roman", "NimbusRoman-Regular"},
    {"Times-Bold", "NimbusRoman-Bold"},
    {"Times-Italic", "NimbusRoman-Italic"},
    {"Times-BoldItalic", "NimbusRoman-BoldItalic"},
    {"Helvetica", "NimbusSans-Regular"},
    {"Helvetica-Bold", "NimbusSans-Bold"},
    {"Helvetica-Oblique", "NimbusSans-Italic"},
    {"Helvetica-BoldOblique", "NimbusSans-BoldItalic"},
    {"Courier", "NimbusMonoPS-Regular"},
    {"Courier-Bold", "NimbusMonoPS-Bold"},
    {"Courier-Oblique", "NimbusMonoPS-Italic"},
    {"Courier-BoldOblique", "NimbusMonoPS-BoldItalic"},
    {"Symbol", "StandardSymbolsPS"},
    {"ZapfDingbats", "D050000L"},
    {"LucidaGrande", "DejaVuSans"},
    {"LucidaGrande-Bold", "DejaVuSans-Bold"},
    // One CJK family serves the Japanese, Chinese and Korean names the driver uses.
    {"HiraKakuPro-W3", "IPAGothic"},
    {"HiraKakuPro-W6", "IPAGothic"},
    {"HiraKakuProN-W3", "IPAGothic"},
    {"HiraKakuProN-W6", "IPAGothic"},
    {"HiraMinPro-W3", "IPAGothic"},
    {"HiraMinProN-W3", "IPAGothic"},
    {"AppleGothic", "IPAGothic"},
    {"LiGothicMed", "IPAGothic"},
    {"STHeiti", "IPAGothic"},
};
// These go through the same look-up as any other name, so the fallback calls return NULL on a
// machine that lacks the fonts.
constexpr const char* kFallbackName = "DejaVuSans";
constexpr const char* kCJKFallbackName = "IPAGothic";

struct InstalledFont {
    std::string file;
    // Picks the face inside the file, since one collection file can hold several fonts.
    int index = 0;
    int rank = 0;   // lower wins when two files bear one name
};

// Outline formats FreeType reads best come first; bitmap-only faces are left out.
int format_rank(const char* format)
{
    // A face with no reported format ranks behind the named but less favoured formats, which get
    // 2.
    if (format == nullptr) {
        return 3;
    }
    if (std::strcmp(format, "TrueType") == 0 || std::strcmp(format, "CFF") == 0) {
        return 0;
    }
    if (std::strcmp(format, "Type 1") == 0) {
        return 1;
    }
    return 2;
}

// Lists the fonts on the first call and returns the same table afterwards, so fonts installed
// later are not seen. If fontconfig cannot start, the table stays empty and every look-up misses.
const std::unordered_map<std::string, InstalledFont>& installed_fonts()
{
    static const std::unordered_map<std::string, InstalledFont> table = [] {
        std::unordered_map<std::string, InstalledFont> t;
        if (!FcInit()) {
            return t;
        }
        FcPattern* pattern = FcPatternCreate();
        // The empty pattern matches every font, and the object set limits the answer to the
        // properties read below. Its argument list has to end in a null pointer.
        FcObjectSet* objects = FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FILE, FC_INDEX,
                                                FC_FONTFORMAT, FC_OUTLINE, nullptr);
        FcFontSet* set = FcFontList(nullptr, pattern, objects);
        for (int i = 0; set != nullptr && i < set->nfont; ++i) {
            FcChar8* name = nullptr;
            FcChar8* file = nullptr;
            FcChar8* format = nullptr;
            int index = 0;
            FcBool outline = FcTrue;
            // A face without a name cannot be keyed and one without a file cannot be opened, so
            // both are skipped. The other three properties are optional and keep their initial
            // values when absent.
            if (FcPatternGetString(set->fonts[i], FC_POSTSCRIPT_NAME, 0, &name) != FcResultMatch ||
                FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) {
                continue;
            }
            FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
            FcPatternGetBool(set->fonts[i], FC_OUTLINE, 0, &outline);
            FcPatternGetString(set->fonts[i], FC_FONTFORMAT, 0, &format);
            if (!outline) {
                continue;
            }
            // The strings belong to the font set, so they are copied here, before FcFontSetDestroy
            // frees them.
            InstalledFont f{reinterpret_cast<const char*>(file), index,
                            format_rank(reinterpret_cast<const char*>(format))};
            auto [it, added] = t.emplace(reinterpret_cast<const char*>(name), f);
            // On a name clash the lower rank wins, and equal ranks go to the path that sorts
            // first. A CFF file (0) thus replaces a Type 1 file (1) of the same name even when it
            // is listed second.
            if (!added && (f.rank < it->second.rank ||
                           (f.rank == it->second.rank && f.file < it->second.file))) {
                it->second = f;   // the same choice whatever order fontconfig lists files in
            }
        }
        if (set != nullptr) {
            FcFontSetDestroy(set);
        }
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
        return t;
    }();
    return table;
}

// The views point at the string literals of kFontAliases, which live as long as the process, so
// the table needs no copies.
const std::unordered_map<std::string_view, std::string_view>& alias_table()
{
    static const std::unordered_map<std::string_view, std::string_view> table = [] {
        std::unordered_map<std::string_view, std::string_view> t;
        for (const FontAlias& a : kFontAliases) {
            t.emplace(a.name, a.installed);
        }
        return t;
    }();
    return table;
}

// Reads two bytes, high byte first, as compact fonts store numbers: 0x01 0x2C gives 300. The
// caller must have checked that both bytes exist.
uint32_t be16(const uint8_t* p)
{
    return (uint32_t(p[0]) << 8) | p[1];
}

// Skips a compact-font INDEX at `at`; false when it runs past the data.
bool skip_cff_index(const uint8_t* data, size_t size, size_t* at, uint32_t* count,
                    size_t* firstData, size_t* firstEnd)
{
    if (*at + 2 > size) {
        return false;
    }
    *count = be16(data + *at);
    // An empty INDEX is just its two count bytes, with no offset size or offsets after them, so
    // reading on would misread whatever follows.
    if (*count == 0) {
        *at += 2;
        *firstData = *firstEnd = *at;
        return true;
    }
    if (*at + 3 > size) {
        return false;
    }
    // Each offset takes one to four bytes; other values mean the data is not an INDEX.
    const uint32_t offSize = data[*at + 2];
    if (offSize < 1 || offSize > 4) {
        return false;
    }
    const size_t offsets = *at + 3;
    // Offsets count from 1, so the base is the byte before the object data. With *at 0, two
    // objects and one-byte offsets, the offsets fill bytes 3 to 5, dataBase is 5, and offset 1
    // means byte 6.
    const size_t dataBase = offsets + size_t(*count + 1) * offSize - 1;
    // dataBase is also the last byte of the offset array, so this check keeps the reads in
    // offset() within the data.
    if (dataBase >= size) {
        return false;
    }
    auto offset = [&](uint32_t i) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < offSize; ++k) {
            v = (v << 8) | data[offsets + size_t(i) * offSize + k];
        }
        return size_t(v);
    };
    const size_t last = offset(*count);
    const size_t first = offset(0), second = offset(1);
    // The first object must lie inside the object data and its end may not precede its start.
    // Offsets between the second and the last are not examined, since only the first object and
    // the end of the INDEX are used.
    if (last < 1 || dataBase + last > size || first < 1 || second < first || second > last) {
        return false;
    }
    *firstData = dataBase + first;
    *firstEnd = dataBase + second;
    *at = dataBase + last;
    return true;
}

// The CharStrings count of a bare compact font program (the engine reports CID-keyed ones by
// their highest CID instead); 0 when the program cannot be walked that far.
size_t cff_glyph_count(const uint8_t* data, size_t size)
{
    // The first byte is the major version, and only version 1 has the layout walked here. The
    // third byte is the header size, which is where the first INDEX begins.
    if (size < 4 || data[0] != 1) {
        return 0;
    }
    size_t at = data[2];
    uint32_t count = 0;
    size_t dictStart = 0, dictEnd = 0;
    // Two INDEXes follow the header, the font names and then the Top DICTs. The second call
    // overwrites the results of the first, leaving the bounds of the first Top DICT and the number
    // of DICTs in count.
    if (!skip_cff_index(data, size, &at, &count, &dictStart, &dictEnd) ||
        !skip_cff_index(data, size, &at, &count, &dictStart, &dictEnd) || count == 0) {
        return 0;
    }
    // Walk the Top DICT for CharStrings (operator 17), keeping the last integer operand.
    long operand = 0;
    // Operands come before their operator, so the value decoded last is the argument when operator
    // 17 turns up. Every branch moves p forward, which guarantees the loop ends.
    for (size_t p = dictStart; p < dictEnd;) {
        const uint8_t b = data[p];
        // One-byte integers: 139 is 0, 32 is -107 and 246 is 107.
        if (b >= 32 && b <= 246) {
            operand = long(b) - 139;
            p += 1;
        } else if (b >= 247 && b <= 250 && p + 1 < dictEnd) {
            // Two-byte positives carry on from there: 247 0 is 108 and 250 255 is 1131. The next
            // branch mirrors them, so 251 0 is -108.
            operand = (long(b) - 247) * 256 + data[p + 1] + 108;
            p += 2;
        } else if (b >= 251 && b <= 254 && p + 1 < dictEnd) {
            operand = -(long(b) - 251) * 256 - data[p + 1] - 108;
            p += 2;
        } else if (b == 28 && p + 2 < dictEnd) {
            operand = int16_t(be16(data + p + 1));
            p += 3;
        } else if (b == 29 && p + 4 < dictEnd) {
            operand = int32_t((uint32_t(data[p + 1]) << 24) | (uint32_t(data[p + 2]) << 16) |
                              (uint32_t(data[p + 3]) << 8) | data[p + 4]);
            p += 5;
        } else if (b == 30) {
            // A real number is packed two digits to a byte and ends at a nibble of 0xF, so the
            // scan stops at the first byte holding one and then steps past it. Its value is not
            // kept, as no offset is written this way.
            ++p;
            while (p < dictEnd && (data[p] & 0x0F) != 0x0F && (data[p] & 0xF0) != 0xF0) {
                ++p;
            }
            ++p;
        } else if (b == 12) {
            // 12 introduces a two-byte operator. Both bytes are skipped so that a second byte of
            // 17 is not taken for CharStrings.
            p += 2;
        } else if (b == 17) {
            // The operand is an offset from the start of the program, and the two count bytes of
            // the CharStrings INDEX must lie within it.
            if (operand <= 0 || size_t(operand) + 2 > size) {
                return 0;
            }
            return be16(data + operand);
        } else {
            p += 1;
        }
    }
    return 0;
}

// Takes ownership of the face, and closes it even when the allocation fails, so callers must not
// touch it afterwards. Fonts opened from a file pass null for provider and bytes and skip the CID
// step.
CGFont* make_font(FT_Face face, CGDataProviderRef provider, const uint8_t* bytes, size_t size)
{
    CGFont* font = new (std::nothrow) CGFont;
    if (font == nullptr) {
        FT_Done_Face(face);
        return nullptr;
    }
    font->face = face;
    font->provider = CGDataProviderRetain(provider);
    const char* ps = FT_Get_Postscript_Name(face);
    // The family name serves when the face has no PostScript name.
    font->postScriptName = ps ? ps : (face->family_name ? face->family_name : "");
    font->unitsPerEm = face->units_per_EM > 0 ? face->units_per_EM : 1000;
    font->glyphCount = face->num_glyphs > 0 ? size_t(face->num_glyphs) : 0;
    FT_Bool cidKeyed = 0;
    // SFNT-wrapped fonts already load by glyph position and need no translation. For a bare
    // CID-keyed program the table maps position to CID: if position 5 holds CID 840, LoadIndex(5)
    // gives 840.
    if (!FT_IS_SFNT(face) && bytes != nullptr &&
        FT_Get_CID_Is_Internally_CID_Keyed(face, &cidKeyed) == 0 && cidKeyed) {
        const size_t glyphs = cff_glyph_count(bytes, size);
        // Positions stop at 65535 because glyph handles and stored CIDs are 16 bits wide. A failed
        // translation ends the table there, and glyphCount below shrinks to match, so every
        // accepted position has an entry.
        for (size_t g = 0; g < glyphs && g < 65536; ++g) {
            FT_UInt cid = 0;
            if (FT_Get_CID_From_Glyph_Index(face, FT_UInt(g), &cid) != 0) {
                break;
            }
            font->cidOfGlyph.push_back(uint16_t(cid));
        }
        if (!font->cidOfGlyph.empty()) {
            font->glyphCount = font->cidOfGlyph.size();
        }
    }
    for (int i = 0; i < face->num_charmaps; ++i) {
        FT_CharMap map = face->charmaps[i];
        // The first Unicode map is kept, whereas a later (3, 0) map replaces an earlier one.
        if (map->encoding == FT_ENCODING_UNICODE && font->unicodeMap == nullptr) {
            font->unicodeMap = map;
        } else if (map->platform_id == 3 && map->encoding_id == 0) {
            font->symbolMap = map;
        }
    }
    return font;
}

// Fonts found by name, kept for the process (NULL for a name nobody installed). Faces of one
// file are opened once even when several names lead to them.
std::unordered_map<std::string, CGFontRef>& name_cache()
{
    static auto* cache = new std::unordered_map<std::string, CGFontRef>;
    return *cache;
}

// Returns a borrowed font, or NULL, and remembers either answer under the name asked for.
// "AppleGothic" and "STHeiti", when not installed themselves, both lead to IPAGothic and so to one
// shared CGFont.
CGFontRef font_for_name(const std::string& name)
{
    auto& cache = name_cache();
    if (auto it = cache.find(name); it != cache.end()) {
        return it->second;
    }
    // Keyed by file and face index, such as "a.ttc#1", so different names for one face meet here.
    // Both caches hold the same pointer and nothing in them is ever released, which is why callers
    // may borrow it.
    static auto* files = new std::unordered_map<std::string, CGFontRef>;
    CGFontRef result = nullptr;
    std::string target = name;
    const auto& installed = installed_fonts();
    auto found = installed.find(target);
    if (found == installed.end()) {
        if (auto alias = alias_table().find(name); alias != alias_table().end()) {
            target = std::string(alias->second);
            found = installed.find(target);
        }
    }
    if (found != installed.end()) {
        const std::string key = found->second.file + "#" + std::to_string(found->second.index);
        if (auto f = files->find(key); f != files->end()) {
            result = f->second;
        } else {
            FT_Face face = nullptr;
            if (FT_New_Face(kv_cg::FreeTypeLibrary(), found->second.file.c_str(),
                            found->second.index, &face) == 0) {
                result = make_font(face, nullptr, nullptr, 0);
            }
            // A face that failed to open is stored as NULL too, so it is not tried again under
            // another name.
            files->emplace(key, result);
        }
    }
    cache.emplace(name, result);
    return result;
}

// Gives an empty string for a null reference or a failed conversion, so callers cannot tell those
// from an empty name.
std::string utf8_of(CFStringRef s)
{
    if (s == nullptr) {
        return {};
    }
    const CFIndex length = CFStringGetLength(s);
    // The buffer allows for the longest possible encoding plus the terminating zero, and is cut to
    // the real length afterwards.
    std::string out(size_t(CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8)) + 1,
                    '\0');
    if (!CFStringGetCString(s, out.data(), CFIndex(out.size()), kCFStringEncodingUTF8)) {
        return {};
    }
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace

CFTypeID CGFont::TypeID() const
{
    return font_type_id();
}

CGFont::~CGFont()
{
    // The face goes first: FreeType may read a memory face's bytes until FT_Done_Face returns, and
    // the provider keeps those bytes alive.
    if (face != nullptr) {
        FT_Done_Face(face);
    }
    CGDataProviderRelease(provider);
}

namespace kv_cg {

FT_Library FreeTypeLibrary()
{
    // One library for the process, never torn down: faces may live until exit.
    static FT_Library library = [] {
        // A failed start is remembered as null and not retried.
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) {
            l = nullptr;
        }
        return l;
    }();
    return library;
}

// Unscaled loading gives coordinates in font units, whatever size the face is set to. NULL also
// covers glyphs with nothing to draw, such as a space, so it does not by itself mean an error.
FT_Outline* LoadGlyphOutline(CGFontRef font, CGGlyph glyph)
{
    if (font == nullptr || glyph >= font->glyphCount) {
        return nullptr;
    }
    if (FT_Load_Glyph(font->face, font->LoadIndex(glyph),
                      FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
        font->face->glyph->format != FT_GLYPH_FORMAT_OUTLINE ||
        font->face->glyph->outline.n_points == 0) {
        return nullptr;
    }
    return &font->face->glyph->outline;
}

// Adds a reference for the caller on top of the one the cache keeps, so it must be balanced by
// CGFontRelease. The two fallback calls below add none.
CGFontRef FontCopyByName(const char* name)
{
    if (name == nullptr) {
        return nullptr;
    }
    return CGFontRetain(font_for_name(name));
}

CGFontRef FontFallback(void)
{
    return font_for_name(kFallbackName);
}

CGFontRef FontCJKFallback(void)
{
    return font_for_name(kCJKFallbackName);
}

// Tries the Unicode map and then the symbol map, and returns 0, the missing glyph, when neither
// has the character. Each attempt leaves its charmap selected on the face, so no caller may rely
// on which one is current.
CGGlyph FontGlyphForCharacter(CGFontRef font, uint32_t character)
{
    if (font == nullptr) {
        return 0;
    }
    FT_UInt index = 0;
    if (font->unicodeMap != nullptr && FT_Set_Charmap(font->face, font->unicodeMap) == 0) {
        index = FT_Get_Char_Index(font->face, character);
    }
    if (index == 0 && font->symbolMap != nullptr &&
        FT_Set_Charmap(font->face, font->symbolMap) == 0) {
        // Symbol fonts place their codes in a private range, so 0x41 is looked up as 0xF041, while
        // characters from 0x100 up are tried unchanged.
        index = FT_Get_Char_Index(font->face, character < 0x100 ? 0xF000 + character : character);
    }
    if (index == 0 || !font->cidOfGlyph.empty()) {
        // A CID-keyed program has no character map the engine can read.
        return 0;
    }
    return index < font->glyphCount ? CGGlyph(index) : 0;
}

// The result is in font units, as FT_LOAD_NO_SCALE makes FreeType return the raw value instead of
// 16.16 pixels.
int FontGlyphAdvance(CGFontRef font, CGGlyph glyph, bool vertical)
{
    if (font == nullptr || glyph >= font->glyphCount) {
        return 0;
    }
    FT_Fixed advance = 0;
    FT_Int32 flags = FT_LOAD_NO_SCALE | (vertical ? FT_LOAD_VERTICAL_LAYOUT : 0);
    // Without vertical metrics each glyph advances by one full em, the usual step for upright text
    // set in a column.
    if (vertical && !FT_HAS_VERTICAL(font->face)) {
        return font->unitsPerEm;
    }
    if (FT_Get_Advance(font->face, font->LoadIndex(glyph), flags, &advance) != 0) {
        return 0;
    }
    return int(advance);
}

void FontUnderline(CGFontRef font, int* position, int* thickness)
{
    *position = font ? font->face->underline_position : 0;
    *thickness = font ? font->face->underline_thickness : 0;
}

// Turns FreeType's outline callbacks into path calls, with each point sent through glyphToUser.
// The caller owns the path; NULL stands for a blank glyph as well as a failure.
CGMutablePathRef FontCreateGlyphPath(CGFontRef font, CGGlyph glyph,
                                     const CGAffineTransform& glyphToUser)
{
    FT_Outline* outline = LoadGlyphOutline(font, glyph);
    if (outline == nullptr) {
        return nullptr;
    }
    CGMutablePathRef path = CGPathCreateMutable();
    if (path == nullptr) {
        return nullptr;
    }
    // State handed to the callbacks through their user pointer, since they must be capture-free to
    // convert to C function pointers. `open` is true while a contour has been started but not
    // closed.
    struct Walk {
        CGMutablePathRef path;
        const CGAffineTransform* m;
        bool open = false;
    } walk{path, &glyphToUser};
    // Zeroing also sets shift and delta to 0, so points arrive exactly as stored.
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* user) {
        auto* w = static_cast<Walk*>(user);
        // FreeType does not announce the end of a contour, so each new one closes the one before;
        // the last is closed after the walk.
        if (w->open) {
            CGPathCloseSubpath(w->path);
        }
        CGPathMoveToPoint(w->path, w->m, CGFloat(to->x), CGFloat(to->y));
        w->open = true;
        return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* user) {
        auto* w = static_cast<Walk*>(user);
        CGPathAddLineToPoint(w->path, w->m, CGFloat(to->x), CGFloat(to->y));
        return 0;
    };
    funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* user) {
        auto* w = static_cast<Walk*>(user);
        CGPathAddQuadCurveToPoint(w->path, w->m, CGFloat(c->x), CGFloat(c->y), CGFloat(to->x),
                                  CGFloat(to->y));
        return 0;
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to,
                        void* user) {
        auto* w = static_cast<Walk*>(user);
        CGPathAddCurveToPoint(w->path, w->m, CGFloat(c1->x), CGFloat(c1->y), CGFloat(c2->x),
                              CGFloat(c2->y), CGFloat(to->x), CGFloat(to->y));
        return 0;
    };
    if (FT_Outline_Decompose(outline, &funcs, &walk) != 0) {
        CGPathRelease(path);
        return nullptr;
    }
    if (walk.open) {
        CGPathCloseSubpath(path);
    }
    return path;
}

}  // namespace kv_cg

// Opens the first face in the provider's bytes. FreeType reads them in place rather than copying,
// so the font retains the provider through make_font.
CGFontRef CGFontCreateWithDataProvider(CGDataProviderRef provider)
{
    const void* data = nullptr;
    size_t size = 0;
    if (!kv_cg::ProviderBytes(provider, &data, &size) || data == nullptr || size == 0 ||
        kv_cg::FreeTypeLibrary() == nullptr) {
        return nullptr;
    }
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(kv_cg::FreeTypeLibrary(), static_cast<const FT_Byte*>(data),
                           FT_Long(size), 0, &face) != 0) {
        return nullptr;
    }
    // Bitmap-only faces have no outlines to draw or measure in font units.
    if (!FT_IS_SCALABLE(face)) {
        FT_Done_Face(face);
        return nullptr;
    }
    return make_font(face, provider, static_cast<const uint8_t*>(data), size);
}

CGFontRef CGFontCreateWithFontName(CFStringRef name)
{
    return kv_cg::FontCopyByName(utf8_of(name).c_str());
}

CGFontRef CGFontRetain(CGFontRef font)
{
    if (font != nullptr) {
        CFRetain(KVCFRefFromObject(font));
    }
    return font;
}

void CGFontRelease(CGFontRef font)
{
    if (font != nullptr) {
        CFRelease(KVCFRefFromObject(font));
    }
}

CFTypeID CGFontGetTypeID(void)
{
    return font_type_id();
}

size_t CGFontGetNumberOfGlyphs(CGFontRef font)
{
    return font ? font->glyphCount : 0;
}

int CGFontGetUnitsPerEm(CGFontRef font)
{
    return font ? font->unitsPerEm : 0;
}

// Converts FreeType's two corners to an origin and a size, still in font units.
CGRect CGFontGetFontBBox(CGFontRef font)
{
    if (font == nullptr) {
        return CGRect{{0, 0}, {0, 0}};
    }
    const FT_BBox& b = font->face->bbox;
    return CGRect{{CGFloat(b.xMin), CGFloat(b.yMin)},
                  {CGFloat(b.xMax - b.xMin), CGFloat(b.yMax - b.yMin)}};
}

int CGFontGetAscent(CGFontRef font)
{
    return font ? font->face->ascender : 0;
}

int CGFontGetDescent(CGFontRef font)
{
    return font ? font->face->descender : 0;
}

int CGFontGetLeading(CGFontRef font)
{
    if (font == nullptr) {
        return 0;
    }
    // The descender is negative below the baseline, so ascent 900, descent -200 and height 1200
    // leave a gap of 100. A line height smaller than that span reports 0 instead of a negative
    // gap.
    const int leading = font->face->height - (font->face->ascender - font->face->descender);
    return leading > 0 ? leading : 0;
}

CFStringRef CGFontCopyPostScriptName(CGFontRef font)
{
    if (font == nullptr) {
        return nullptr;
    }
    return CFStringCreateWithCString(nullptr, font->postScriptName.c_str(), kCFStringEncodingUTF8);
}

CFStringRef CGFontCopyGlyphNameForGlyph(CGFontRef font, CGGlyph glyph)
{
    if (font == nullptr || glyph >= font->glyphCount || !FT_HAS_GLYPH_NAMES(font->face)) {
        return nullptr;
    }
    char name[256] = {};
    if (FT_Get_Glyph_Name(font->face, font->LoadIndex(glyph), name, sizeof name) != 0 ||
        name[0] == '\0') {
        return nullptr;
    }
    return CFStringCreateWithCString(nullptr, name, kCFStringEncodingASCII);
}

// An unknown name gives 0, the same answer as the missing glyph itself.
CGGlyph CGFontGetGlyphWithGlyphName(CGFontRef font, CFStringRef name)
{
    if (font == nullptr || name == nullptr || !FT_HAS_GLYPH_NAMES(font->face)) {
        return 0;
    }
    std::string n = utf8_of(name);
    const FT_UInt index = FT_Get_Name_Index(font->face, n.c_str());
    return index < font->glyphCount ? CGGlyph(index) : 0;
}

// Fails only on missing arguments; an out-of-range glyph gets an advance of 0 and the rest are
// still filled in. A count of 0 succeeds even with null arrays.
bool CGFontGetGlyphAdvances(CGFontRef font, const CGGlyph* glyphs, size_t count, int* advances)
{
    if (font == nullptr || (count != 0 && (glyphs == nullptr || advances == nullptr))) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        advances[i] = kv_cg::FontGlyphAdvance(font, glyphs[i], false);
    }
    return true;
}

bool CGFontGetGlyphBBoxes(CGFontRef font, const CGGlyph* glyphs, size_t count, CGRect* bboxes)
{
    if (font == nullptr || (count != 0 && (glyphs == nullptr || bboxes == nullptr))) {
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        // Blank and out-of-range glyphs keep this empty box.
        bboxes[i] = CGRect{{0, 0}, {0, 0}};
        if (FT_Outline* o = kv_cg::LoadGlyphOutline(font, glyphs[i])) {
            FT_BBox b;
            // The control box also encloses off-curve control points, so it can be larger than the
            // drawn shape but never smaller.
            FT_Outline_Get_CBox(o, &b);
            bboxes[i] = CGRect{{CGFloat(b.xMin), CGFloat(b.yMin)},
                               {CGFloat(b.xMax - b.xMin), CGFloat(b.yMax - b.yMin)}};
        }
    }
    return true;
}
