// One-line layout: a glyph per character from the character's font, or from a fallback font
// when that font lacks it; runs of one font and one attribute set.
#include <CoreText/CTLine.h>
#include <CoreText/CTStringAttributes.h>

#include <CoreFoundation/CFAttributedString.h>
#include <CoreGraphics/KVCGFontEngine.h>

#include "CTInternal.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Lays out an attributed string as one line by walking its characters, picking a font and glyph
// for each and adding them to the current run, with a new run whenever the font or attribute
// dictionary changes. Each run keeps four parallel arrays (glyphs, positions, advances, string
// indices) that grow together, so one index fits them all. The line owns its runs and each run
// retains its font and attributes, so they outlive the string and the fonts made during layout.
// Measuring and drawing then walk the finished runs through the CTFont functions.
CFTypeID line_type_id()
{
    static const CFTypeID id = KVCFRegisterType("CTLine");
    return id;
}

CFTypeID run_type_id()
{
    static const CFTypeID id = KVCFRegisterType("CTRun");
    return id;
}

// A run's attributes: the characters' own with the font actually used.
CFDictionaryRef run_attributes(CFDictionaryRef own, CTFontRef font)
{
    // The characters' own dictionary belongs to the string and may serve other characters, so the
    // font is set in a copy.
    CFMutableDictionaryRef d =
        own ? CFDictionaryCreateMutableCopy(nullptr, 0, own)
            : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                        &kCFTypeDictionaryValueCallBacks);
    // When no dictionary could be made the run simply has null attributes, which its destructor
    // allows for.
    if (d != nullptr) {
        CFDictionarySetValue(d, kCTFontAttributeName, font);
    }
    return d;
}

// Turns a caller's range into one that lies within count items. With 5 items, {2, 0} becomes {2,
// 3}, while {4, 3} would end at 7 and becomes {0, 0}.
CFRange whole(CFRange range, size_t count)
{
    if (range.length == 0) {
        range.length = CFIndex(count) - range.location;
    }
    // A start past the end with length 0 has got a negative length above, so it is refused here as
    // well.
    if (range.location < 0 || range.length < 0 || size_t(range.location + range.length) > count) {
        return CFRange{0, 0};
    }
    return range;
}

// The range of a run's items (the whole run for a zero length) into buffer.
template <class T>
void copy_items(const std::vector<T>& items, CFRange range, T* buffer)
{
    range = whole(range, items.size());
    // A refused range has length 0 and leaves the buffer untouched. The buffer must have room for
    // the whole resolved range, which for length 0 is the rest of the run.
    std::copy_n(items.begin() + range.location, range.length, buffer);
}

}  // namespace

__CTRun::~__CTRun()
{
    // CFRelease must not be given null, and a run may be destroyed with either field unset.
    if (font != nullptr) {
        CFRelease(font);
    }
    if (attributes != nullptr) {
        CFRelease(attributes);
    }
}

CFTypeID __CTRun::TypeID() const
{
    return run_type_id();
}

__CTLine::~__CTLine()
{
    if (runs != nullptr) {
        CFRelease(runs);
    }
}

CFTypeID __CTLine::TypeID() const
{
    return line_type_id();
}

CFTypeID CTLineGetTypeID(void)
{
    return line_type_id();
}

CFTypeID CTRunGetTypeID(void)
{
    return run_type_id();
}

CTLineRef CTLineCreateWithAttributedString(CFAttributedStringRef string)
{
    if (string == nullptr) {
        return nullptr;
    }
    __CTLine* line = new (std::nothrow) __CTLine;
    CFMutableArrayRef runs = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // Either allocation may have failed, so whichever succeeded is freed. The line does not own
    // the array yet, so deleting it does not release the array twice.
    if (line == nullptr || runs == nullptr) {
        delete line;
        if (runs != nullptr) {
            CFRelease(runs);
        }
        return nullptr;
    }
    // The line takes over the array's only reference; runs stays usable below as a borrowed
    // pointer.
    line->runs = runs;
    CFStringRef text = CFAttributedStringGetString(string);
    const CFIndex length = text ? CFStringGetLength(text) : 0;
    CTFontRef defaultFont = nullptr;
    // Fallback fonts at the size of the font they stand in for, made once per line.
    struct Fallback {
        CTFontRef primary;
        CTFontRef fonts[2];
    };
    // Looked up by the primary font's pointer. The entries own their fallback fonts until the end
    // of the layout.
    std::vector<Fallback> fallbacks;
    __CTRun* run = nullptr;
    CFDictionaryRef runOwn = nullptr;
    double x = 0;
    // Hands the current run to the array, which retains it, and drops the local reference so that
    // the line alone keeps it alive.
    auto finish_run = [&] {
        if (run != nullptr) {
            CFArrayAppendValue(runs, run);
            CFRelease(run);
            run = nullptr;
        }
    };
    for (CFIndex i = 0; i < length;) {
        CFDictionaryRef own = CFAttributedStringGetAttributes(string, i, nullptr);
        CTFontRef font = own ? static_cast<CTFontRef>(
                                   CFDictionaryGetValue(own, kCTFontAttributeName))
                             : nullptr;
        // The value under the font name may be of another type, so its type ID is checked before
        // it is used as a font. The default font is made only when first needed and then shared by
        // the rest of the line.
        if (font == nullptr || CFGetTypeID(font) != CTFontGetTypeID()) {
            if (defaultFont == nullptr) {
                CFStringRef name = CFStringCreateWithCString(nullptr, "Helvetica",
                                                             kCFStringEncodingASCII);
                defaultFont = CTFontCreateWithName(name, 12, nullptr);
                CFRelease(name);
            }
            font = defaultFont;
        }
        UniChar units[2] = {CFStringGetCharacterAtIndex(text, i), 0};
        CFIndex take = 1;
        // A high surrogate is joined only with a low one right after it; a lone surrogate is
        // handled as a single character.
        if (units[0] >= 0xD800 && units[0] < 0xDC00 && i + 1 < length) {
            units[1] = CFStringGetCharacterAtIndex(text, i + 1);
            if (units[1] >= 0xDC00 && units[1] < 0xE000) {
                take = 2;
            }
        }
        CGGlyph glyphs[2] = {0, 0};
        // The result is not needed, since glyphs[0] tells whether the font has the character.
        CTFontGetGlyphsForCharacters(font, units, glyphs, take);
        CTFontRef used = font;
        // Control characters below 0x20, such as tab and newline, are not searched for in the
        // fallback fonts; they keep glyph 0 of their own font.
        if (glyphs[0] == 0 && units[0] >= 0x20) {
            auto fb = std::find_if(fallbacks.begin(), fallbacks.end(),
                                   [&](const Fallback& f) { return f.primary == font; });
            if (fb == fallbacks.end()) {
                const CGFloat size = CTFontGetSize(font);
                fallbacks.push_back(Fallback{font, {kv_ct::MakeFont(kv_cg::FontFallback(), size, nullptr),
                                                    kv_ct::MakeFont(kv_cg::FontCJKFallback(), size, nullptr)}});
                // push_back may move the vector's storage, so the iterator is taken afresh.
                fb = fallbacks.end() - 1;
            }
            for (CTFontRef candidate : fb->fonts) {
                CGGlyph g[2] = {0, 0};
                // The first candidate with a glyph wins. If none has one, the character keeps
                // glyph 0 in its original font.
                if (candidate != nullptr && CTFontGetGlyphsForCharacters(candidate, units, g, take)) {
                    glyphs[0] = g[0];
                    used = candidate;
                    break;
                }
            }
        }
        // Dictionaries are compared by pointer, so equal attributes held in two different
        // dictionaries still start separate runs.
        if (run == nullptr || run->font != used || runOwn != own) {
            finish_run();
            run = new (std::nothrow) __CTRun;
            if (run == nullptr) {
                // Out of memory ends the layout early: the line keeps the runs finished so far,
                // and its width covers just those.
                break;
            }
            // The run needs its own reference because the default and fallback fonts are released
            // when the layout ends.
            run->font = static_cast<CTFontRef>(CFRetain(used));
            run->attributes = run_attributes(own, used);
            runOwn = own;
        }
        CGSize advance{0, 0};
        CTFontGetAdvancesForGlyphs(used, kCTFontOrientationHorizontal, glyphs, &advance, 1);
        run->glyphs.push_back(glyphs[0]);
        // Stored before x moves on, so advances of 7 and 5 put three glyphs at 0, 7 and 12.
        run->positions.push_back(CGPoint{x, 0});
        run->advances.push_back(advance);
        run->indices.push_back(i);
        x += advance.width;
        // A pair moves two places but adds one glyph, so a letter, a pair and a letter get the
        // indices 0, 1 and 3.
        i += take;
    }
    // The last run is still open when the loop ends; without this call it would be missing from
    // the line.
    finish_run();
    for (Fallback& f : fallbacks) {
        for (CTFontRef font : f.fonts) {
            if (font != nullptr) {
                CFRelease(font);
            }
        }
    }
    if (defaultFont != nullptr) {
        CFRelease(defaultFont);
    }
    line->width = x;
    return line;
}

CFArrayRef CTLineGetGlyphRuns(CTLineRef line)
{
    return line ? line->runs : nullptr;
}

CFIndex CTLineGetGlyphCount(CTLineRef line)
{
    if (line == nullptr) {
        return 0;
    }
    CFIndex count = 0;
    for (CFIndex i = 0; i < CFArrayGetCount(line->runs); ++i) {
        count += CTRunGetGlyphCount(static_cast<CTRunRef>(CFArrayGetValueAtIndex(line->runs, i)));
    }
    return count;
}

double CTLineGetTypographicBounds(CTLineRef line, CGFloat* ascent, CGFloat* descent,
                                  CGFloat* leading)
{
    // Starting at zero means that a line without runs reports zeros and that a negative metric
    // never shows.
    CGFloat a = 0, d = 0, l = 0;
    if (line != nullptr) {
        for (CFIndex i = 0; i < CFArrayGetCount(line->runs); ++i) {
            auto run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(line->runs, i));
            a = std::max(a, CTFontGetAscent(run->font));
            d = std::max(d, CTFontGetDescent(run->font));
            l = std::max(l, CTFontGetLeading(run->font));
        }
    }
    if (ascent != nullptr) {
        *ascent = a;
    }
    if (descent != nullptr) {
        *descent = d;
    }
    if (leading != nullptr) {
        *leading = l;
    }
    return line ? line->width : 0;
}

CGRect CTLineGetImageBounds(CTLineRef line, CGContextRef)
{
    if (line == nullptr) {
        return CGRect{{0, 0}, {0, 0}};
    }
    bool any = false;
    CGFloat x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (CFIndex i = 0; i < CFArrayGetCount(line->runs); ++i) {
        auto run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(line->runs, i));
        for (size_t g = 0; g < run->glyphs.size(); ++g) {
            CGRect b;
            CTFontGetBoundingRectsForGlyphs(run->font, kCTFontOrientationHorizontal,
                                            &run->glyphs[g], &b, 1);
            // Glyphs without an extent, such as spaces, are left out, so trailing spaces widen the
            // typographic width but not this box.
            if (b.size.width <= 0 && b.size.height <= 0) {
                continue;
            }
            // The font gives each box relative to its glyph's own origin; adding the position puts
            // it in the line's space.
            b.origin.x += run->positions[g].x;
            b.origin.y += run->positions[g].y;
            if (!any) {
                x0 = b.origin.x, y0 = b.origin.y;
                x1 = x0 + b.size.width, y1 = y0 + b.size.height;
                any = true;
            } else {
                x0 = std::min(x0, b.origin.x), y0 = std::min(y0, b.origin.y);
                x1 = std::max(x1, b.origin.x + b.size.width);
                y1 = std::max(y1, b.origin.y + b.size.height);
            }
        }
    }
    return CGRect{{x0, y0}, {x1 - x0, y1 - y0}};
}

void CTLineDraw(CTLineRef line, CGContextRef context)
{
    if (line == nullptr || context == nullptr) {
        return;
    }
    for (CFIndex i = 0; i < CFArrayGetCount(line->runs); ++i) {
        auto run = static_cast<CTRunRef>(CFArrayGetValueAtIndex(line->runs, i));
        // Positions already count from the line's origin, so the runs are drawn one after another
        // without an offset between them.
        CTFontDrawGlyphs(run->font, run->glyphs.data(), run->positions.data(), run->glyphs.size(),
                         context);
    }
}

CFIndex CTRunGetGlyphCount(CTRunRef run)
{
    return run ? CFIndex(run->glyphs.size()) : 0;
}

CFDictionaryRef CTRunGetAttributes(CTRunRef run)
{
    return run ? run->attributes : nullptr;
}

void CTRunGetGlyphs(CTRunRef run, CFRange range, CGGlyph* buffer)
{
    if (run != nullptr && buffer != nullptr) {
        copy_items(run->glyphs, range, buffer);
    }
}

void CTRunGetPositions(CTRunRef run, CFRange range, CGPoint* buffer)
{
    if (run != nullptr && buffer != nullptr) {
        copy_items(run->positions, range, buffer);
    }
}

void CTRunGetAdvances(CTRunRef run, CFRange range, CGSize* buffer)
{
    if (run != nullptr && buffer != nullptr) {
        copy_items(run->advances, range, buffer);
    }
}

void CTRunGetStringIndices(CTRunRef run, CFRange range, CFIndex* buffer)
{
    if (run != nullptr && buffer != nullptr) {
        copy_items(run->indices, range, buffer);
    }
}

CFRange CTRunGetStringRange(CTRunRef run)
{
    if (run == nullptr || run->indices.empty()) {
        return CFRange{0, 0};
    }
    return CFRange{run->indices.front(), run->indices.back() - run->indices.front() + 1};
}

double CTRunGetTypographicBounds(CTRunRef run, CFRange range, CGFloat* ascent, CGFloat* descent,
                                 CGFloat* leading)
{
    // The outputs are filled before the null check below so that they are set for a null run too.
    // They come from the run's font and do not depend on the range.
    if (ascent != nullptr) {
        *ascent = run ? CTFontGetAscent(run->font) : 0;
    }
    if (descent != nullptr) {
        *descent = run ? CTFontGetDescent(run->font) : 0;
    }
    if (leading != nullptr) {
        *leading = run ? CTFontGetLeading(run->font) : 0;
    }
    if (run == nullptr) {
        return 0;
    }
    // A range outside the run becomes empty and gives a width of 0.
    range = whole(range, run->advances.size());
    double width = 0;
    for (CFIndex i = range.location; i < range.location + range.length; ++i) {
        width += run->advances[size_t(i)].width;
    }
    return width;
}
