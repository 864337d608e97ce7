// pdf-fonts: the fonts of each page as the filter's font layer sees them: for every font of
// the page's resources and of the forms it uses, its kind, name, encoding and the embedded or
// installed font actually used, then every character code the page's text shows with it and
// the glyph index that code draws (with the glyph's name where the font names its glyphs).
//
//   pdf-fonts [FILE | -]
//
// Without a file, or with "-", the document is read from standard input, as the filter does.
#include "CPDFDataManager.h"
#include "Dict.h"
#include "EmbeddedFont.h"
#include "GString.h"
#include "GfxFont.h"
#include "GfxResources.h"
#include "Job/CPTKPDataManager.h"
#include "Job/PDFReference.h"
#include "Lexer.h"
#include "Object.h"
#include "PDFCatalog.h"
#include "PDFPage.h"
#include "PDFStream.h"
#include "ToolDocument.h"
#include "Parser.h"

#include <CoreText/CoreText.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

// Limits the recursion between walk_form and walk_content. Page content starts at depth 0 and the
// test is "greater than", so forms nested 33 deep are walked and the next level is dropped. It is
// also what stops a loop when a resource dictionary has no platform identity to remember.
constexpr int kMaxFormDepth = 32;

const char* kind_name(GfxFontType type)
{
    switch (type) {
    case fontType1: return "Type 1";
    case fontType1C: return "Type 1C";
    case fontType3: return "Type 3";
    case fontTrueType: return "TrueType";
    case fontCIDType0: return "CID Type 0";
    case fontCIDType0C: return "CID Type 0C";
    case fontCIDType2: return "CID TrueType";
    case fontCIDType2RKSJ: return "CID TrueType (vertical Japanese)";
    default: return "unknown";
    }
}

// The document reference the font table walks: the platform document's pages.
class ToolReference : public PDFReference {
public:
    // The base class gets no document of its own; the two overrides below answer from the catalog
    // and the platform's page count instead.
    ToolReference(CGPDFDocumentRef document, CPTKPDataManager* dataManager)
        : PDFReference(nullptr), mCatalog(document, dataManager),
          mPages(int(CGPDFDocumentGetNumberOfPages(document)))
    {
    }
    int GetNumPages() const override { return mPages; }
    PDFCatalog* GetCatalog() const override { return &mCatalog; }

private:
    // Mutable because GetCatalog is const yet hands out a pointer through which the catalog can be
    // changed. That pointer lives as long as this object.
    mutable PDFCatalog mCatalog;
    int mPages;
};

// Gives "none" for a null font as well as for a font without a PostScript name. The copied name
// belongs to this function and is released here.
std::string ps_name(CGFontRef font)
{
    CFStringRef n = font ? CGFontCopyPostScriptName(font) : nullptr;
    char buffer[256] = "none";
    if (n != nullptr) {
        CFStringGetCString(n, buffer, sizeof buffer, kCFStringEncodingUTF8);
        CFRelease(n);
    }
    return buffer;
}

// CID fonts answer with the name of their encoding. For 8-bit fonts the MacRoman flag is tested
// before the general one, so a MacRoman font is not reported as "own"; a Differences array adds to
// either, as in "MacRoman with Differences".
std::string encoding_of(GfxFont* font)
{
    if (font->isCIDFont() && dynamic_cast<GfxCIDFont*>(font) != nullptr) {
        return font->getEncodingName() ? font->getEncodingName()->getCString() : "none";
    }
    auto* simple = dynamic_cast<Gfx8BitFont*>(font);
    if (simple == nullptr) {
        return "none";
    }
    std::string s = simple->getUsesMacRomanEnc() ? "MacRoman" : simple->getHasEncoding() ? "own" : "built-in";
    if (simple->getHasDifferences()) {
        s += " with Differences";
    }
    return s;
}

// One font as used on a page: the font object (owned by its dictionary) and the codes shown.
struct UsedFont {
    GfxFont* font;
    std::string where;   // "page" or the form's name
    // The ordered map makes print_font list the codes in ascending order. The Unicode values are
    // those of the latest occurrence, the count is that of all occurrences on the walk.
    std::map<CharCode, std::pair<std::vector<Unicode>, int>> codes;   // code -> Unicode, count
};

// State of the walk over one page, made afresh by main for each page. The entries in fonts point
// at font objects that dicts or the page's own resources keep alive, so the listing must be
// printed before this goes away. The manager and table are borrowed.
struct PageWalk {
    CPTKPDataManager* manager;
    EmbeddedFont* table;
    uint32_t page;
    std::vector<std::unique_ptr<GfxFontDict>> dicts;   // fonts of forms, kept for the listing
    std::vector<UsedFont> fonts;
    // Resource dictionaries of the forms being walked right now, not of all forms seen: walk_form
    // takes its entry out again on leaving, so a form drawn twice in a row is walked twice.
    std::unordered_set<const void*> path;
};

// Compares font objects by address, so two dictionaries that hold separate objects for the same
// font have separate entries and counts.
UsedFont* find_used(PageWalk* walk, GfxFont* font)
{
    for (UsedFont& u : walk->fonts) {
        if (u.font == font) {
            return &u;
        }
    }
    return nullptr;
}

// Has to run before the content using these fonts is walked, since walk_content can record text
// only for fonts already in the list. Fonts that never show text stay listed with no codes. A null
// dictionary adds nothing.
void add_fonts(PageWalk* walk, GfxFontDict* dict, const std::string& where)
{
    for (int i = 0; dict != nullptr && i < dict->getNumFonts(); ++i) {
        if (GfxFont* f = dict->getFont(i)) {
            walk->fonts.push_back(UsedFont{f, where, {}});
        }
    }
}

// Lets the font cut the string into codes, because the number of bytes per code depends on its
// encoding. If getNextChar reports 2 bytes each time, a 4-byte string is counted as two codes,
// with left going 4, 2, 0.
void show_string(UsedFont* used, GString* s)
{
    GfxFont* font = used->font;
    const char* p = s->getCString();
    int left = s->getLength();
    while (left > 0) {
        CharCode code = 0;
        Unicode u[8];
        int uLen = 0;
        double dx, dy, ox, oy;
        int n = font->getNextChar(p, left, &code, u, 8, &uLen, &dx, &dy, &ox, &oy);
        // Forces progress when the font consumes nothing; without it the loop would never end.
        if (n < 1) {
            n = 1;
        }
        auto& entry = used->codes[code];
        entry.first.assign(u, u + uLen);
        ++entry.second;
        p += n;
        left -= n;
    }
}

// Declared ahead because walk_form and walk_content call each other.
void walk_content(PageWalk* walk, PDFStream* stream, GfxFontDict* fonts, Dict* resources,
                  const std::string& where, int depth);

// Walks the content of a form with the form's own resources. A stream without a Resources
// dictionary is left out, which also disposes of images, since the Do branch passes on any stream.
// Each way out frees res.
void walk_form(PageWalk* walk, Object* form, const std::string& name, int depth)
{
    Dict* dict = form->streamGetDict();
    Object res;
    if (depth > kMaxFormDepth || !dict->lookup("Resources", &res)->isDict()) {
        res.free();
        return;
    }
    const void* identity = res.getDict()->GetPlatformDictionary();
    // A failed insert means this dictionary is already being walked further up. The early return
    // must not erase it, as the entry belongs to that outer call.
    if (identity != nullptr && !walk->path.insert(identity).second) {
        res.free();
        return;   // a form that leads back to itself
    }
    GfxFontDict* fonts = nullptr;
    Object fontDict;
    if (res.dictLookup("Font", &fontDict)->isDict()) {
        // Stored in the walk rather than locally: the entries made by add_fonts point into this
        // dictionary and are read by print_font long after this function has returned.
        walk->dicts.emplace_back(new GfxFontDict(nullptr, fontDict.getDict(), walk->manager));
        fonts = walk->dicts.back().get();
        add_fonts(walk, fonts, "form " + name);
    }
    fontDict.free();
    // Without a Font dictionary fonts is still null here, so text in the form is not recorded, but
    // forms nested in it are still followed.
    walk_content(walk, form->getStream(), fonts, res.getDict(), "form " + name, depth + 1);
    if (identity != nullptr) {
        walk->path.erase(identity);
    }
    res.free();
}

// Collects operands until an operator arrives, acts on the few operators that choose a font, show
// text or draw a form, then drops the operands. The caller supplies the font dictionary and
// resources belonging to this stream.
void walk_content(PageWalk* walk, PDFStream* stream, GfxFontDict* fonts, Dict* resources,
                  const std::string& where, int depth)
{
    if (stream == nullptr) {
        return;
    }
    stream->reset();
    Parser parser(new Lexer(stream));
    std::vector<Object> args;
    UsedFont* current = nullptr;
    for (;;) {
        Object obj;
        parser.getObj(&obj);
        // An error object ends the walk just as the end of the data does; what was counted so far
        // is kept.
        if (obj.isEOF() || obj.isError()) {
            obj.free();
            break;
        }
        if (!obj.isCmd()) {
            // The operand passes to args and is freed after the next operator, so it must not be
            // freed here too.
            args.push_back(obj);
            continue;
        }
        const char* op = obj.getCmd();
        // Operands are taken from the end: for "/F1 12 Tf" the name is the last but one, and stray
        // operands in front do no harm.
        if (std::strcmp(op, "Tf") == 0 && args.size() >= 2 && args[args.size() - 2].isName()) {
            GfxFont* f = fonts ? fonts->lookup(args[args.size() - 2].getName()) : nullptr;
            // An unknown font name clears the current font, so the text that follows is not
            // credited to the font before it.
            current = f ? find_used(walk, f) : nullptr;
        } else if ((std::strcmp(op, "Tj") == 0 || std::strcmp(op, "'") == 0 ||
                    std::strcmp(op, "\"") == 0) && !args.empty() && args.back().isString()) {
            if (current != nullptr) {
                show_string(current, args.back().getString());
            }
        } else if (std::strcmp(op, "TJ") == 0 && !args.empty() && args.back().isArray()) {
            // The array mixes strings with spacing numbers, and the numbers are passed over: [(A)
            // -120 (B)] shows A and B.
            for (int i = 0; current != nullptr && i < args.back().arrayGetLength(); ++i) {
                Object item;
                if (args.back().arrayGet(i, &item)->isString()) {
                    show_string(current, item.getString());
                }
                item.free();
            }
        } else if (std::strcmp(op, "Do") == 0 && !args.empty() && args.back().isName() &&
                   resources != nullptr) {
            Object xobjects, x;
            if (resources->lookup("XObject", &xobjects)->isDict() &&
                xobjects.dictLookup(args.back().getName(), &x)->isStream()) {
                walk_form(walk, &x, args.back().getName(), depth);
            }
            x.free();
            xobjects.free();
        }
        // Done for unknown operators as well, so operands never carry over to the next one. The
        // operator object goes last because op points into it.
        for (Object& a : args) {
            a.free();
        }
        args.clear();
        obj.free();
    }
    // Operands at the end of the data that no operator followed.
    for (Object& a : args) {
        a.free();
    }
}

// Prints one line for the font and one for each code. The font comes from the embedded font table
// if it has a unit with a platform font, otherwise from the installed fonts by name; the header,
// the glyph index and the glyph name all make this same choice.
void print_font(PageWalk* walk, UsedFont* used)
{
    GfxFont* font = used->font;
    EmbeddedFontUnit* unit = walk->table->lookupEmbeddedFont(font, walk->page);
    std::string drawnWith;
    CGFontRef installed = nullptr;
    if (unit != nullptr && unit->GetPlatformFont() != nullptr) {
        drawnWith = (unit->IsSystemFont() ? "installed " : "embedded ") +
                    ps_name(unit->GetPlatformFont());
    } else {
        // Without a unit the glyphs come from an installed font of the font's name.
        const char* name = font->getName() ? font->getName()->getCString() : "";
        CFStringRef n = CFStringCreateWithCString(nullptr, name, kCFStringEncodingASCII);
        // Core Text answers with a substitute when no installed font has this name, so the name
        // printed as "drawn with" can differ from the one asked for.
        CTFontRef ct = CTFontCreateWithName(n, 0, nullptr);
        installed = CTFontCopyGraphicsFont(ct, nullptr);
        CFRelease(ct);
        if (n != nullptr) {
            CFRelease(n);
        }
        drawnWith = "installed " + ps_name(installed) + " by name";
    }
    std::printf("  %s (%s): %s, name %s, encoding %s, drawn with %s\n",
                font->getTag()->getCString(), used->where.c_str(), kind_name(font->getType()),
                font->getOrigName() ? font->getOrigName()->getCString() : "none",
                encoding_of(font).c_str(), drawnWith.c_str());
    for (auto& [code, entry] : used->codes) {
        const std::vector<Unicode>& u = entry.first;
        int glyph = 0;
        if (unit != nullptr && unit->GetPlatformFont() != nullptr) {
            glyph = unit->GetIndex(code, u.data(), int(u.size()));
        } else if (installed != nullptr && !u.empty() && u[0] < 0x10000) {
            CTFontRef ct = CTFontCreateWithGraphicsFont(installed, 0, nullptr, nullptr);
            const UniChar c = UniChar(u[0]);
            CGGlyph g = 0;
            CTFontGetGlyphsForCharacters(ct, &c, &g, 1);
            glyph = g;
            CFRelease(ct);
        }
        std::printf("    code %u", unsigned(code));
        if (!u.empty()) {
            std::printf(" U+%04X", unsigned(u[0]));
        }
        std::printf(" -> glyph %d", glyph);
        // The glyph name has to come from the same font as the index, since an index means nothing
        // in another font.
        CGFontRef drawn = (unit != nullptr && unit->GetPlatformFont() != nullptr)
                              ? unit->GetPlatformFont()
                              : installed;
        if (CFStringRef name = drawn ? CGFontCopyGlyphNameForGlyph(drawn, CGGlyph(glyph)) : nullptr) {
            char buffer[128];
            if (CFStringGetCString(name, buffer, sizeof buffer, kCFStringEncodingASCII)) {
                std::printf(" /%s", buffer);
            }
            CFRelease(name);
        }
        std::printf(" (%d times)\n", entry.second);
    }
    // Unlike CFRelease this accepts null, which is what installed still is when a unit was used.
    // The unit's own font is not released here.
    CGFontRelease(installed);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : nullptr;
    if (argc > 2 || (path != nullptr && (std::strcmp(path, "-h") == 0 ||
                                         std::strcmp(path, "--help") == 0))) {
        std::fprintf(stderr, "usage: pdf-fonts [FILE | -]\n");
        // Asking for help succeeds with 0; too many arguments give 2.
        return argc > 2 ? 2 : 0;
    }
    CPDFDataManager data;
    if (!ReadToolDocument("pdf-fonts", path, &data)) {
        return 1;
    }
    CPTKPDataManager manager;
    if (manager.InitializeFont() != 0) {
        std::fprintf(stderr, "pdf-fonts: the font configuration cannot be made\n");
        return 1;
    }
    // The reference and the table keep using the manager and each other, so the order manager,
    // reference, table matters: destruction runs the other way round.
    ToolReference reference(data.GetPDFDocument(), &manager);
    EmbeddedFont table(&reference, &manager);
    PDFCatalog* catalog = reference.GetCatalog();
    for (int n = 1; n <= reference.GetNumPages(); ++n) {
        PDFPage* page = catalog->GetPage(n);
        if (page == nullptr) {
            continue;
        }
        std::printf("page %d\n", n);
        PageWalk walk{&manager, &table, uint32_t(n), {}, {}, {}};
        GfxResources* res = page->GetResources();
        GfxFontDict* fonts = res ? res->getFonts() : nullptr;
        // The page's own fonts go in first, then the walk adds those of forms as it meets them,
        // and printing waits until all counts are complete.
        add_fonts(&walk, fonts, "page");
        walk_content(&walk, page->GetContents(), fonts, page->GetResourceDict(), "page", 0);
        for (UsedFont& used : walk.fonts) {
            print_font(&walk, &used);
        }
    }
    return 0;
}
