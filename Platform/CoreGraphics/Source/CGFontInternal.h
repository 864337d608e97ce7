// The font object behind CGFontRef, shared by the font calls and the context's text drawing.
#pragma once

#include <CoreGraphics/CGFont.h>

#include <CoreFoundation/KVCFRuntime.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <string>
#include <vector>

struct CGFont : KVCFObject {
    CFTypeID TypeID() const override;
    ~CGFont() override;

    FT_Face face = nullptr;
    CGDataProviderRef provider = nullptr;   // retained: a memory face reads its bytes for life
    std::string postScriptName;
    int unitsPerEm = 1000;
    size_t glyphCount = 0;
    // A bare CID-keyed compact program is loaded by CID; the platform addresses it by glyph
    // position, so positions are turned into CIDs here. Empty for every other program.
    std::vector<uint16_t> cidOfGlyph;
    FT_CharMap unicodeMap = nullptr;
    FT_CharMap symbolMap = nullptr;   // (3, 0): characters sit at 0xF000 + code

    FT_UInt LoadIndex(CGGlyph glyph) const
    {
        if (!cidOfGlyph.empty()) {
            return glyph < cidOfGlyph.size() ? cidOfGlyph[glyph] : 0;
        }
        return glyph;
    }
};

namespace kv_cg {

FT_Library FreeTypeLibrary();
// The glyph's outline in font units (valid until the face loads another glyph), or NULL.
FT_Outline* LoadGlyphOutline(CGFontRef font, CGGlyph glyph);

}  // namespace kv_cg
