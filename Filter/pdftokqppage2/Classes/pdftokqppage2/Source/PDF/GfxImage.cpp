// Images, inline images and forms of the interpreter: each image's colour space, colour map,
// colour-key mask and soft mask are decided here and the device is told how to combine them.
// Whatever is malformed is skipped whole after it was counted.
#include "Gfx.h"

#include "COutputDev.h"
#include "Dict.h"
#include "GfxColorSpace.h"
#include "GfxImageColorMap.h"
#include "GfxObjectUtil.h"
#include "GfxPath.h"
#include "GfxResources.h"
#include "GfxState.h"
#include "ImageStream.h"
#include "Job/CPTKPDataManager.h"
#include "Job/CPTKPPageInfoManager.h"
#include "OutputDev/TwoPass.h"
#include "Parser.h"
#include "gmem.h"
#include "PDFStream.h"
#include "CException.h"

#include <CoreGraphics/KVCGPDFStream.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Looks key up, and its abbreviation when the full key is absent.
void lookup2(Dict* dict, const char* key, const char* abbrev, Object* obj)
{
    // The key's spelled-out form wins over its abbreviation. The first result is freed before obj
    // is filled again, and whatever obj ends up holding, null included, is the caller's to free.
    dict->lookup(key, obj);
    if (obj->isNull() && abbrev != nullptr) {
        obj->free();
        dict->lookup(abbrev, obj);
    }
}

bool is_cmyk_name(Object* obj)
{
    return obj->isName("DeviceCMYK") || obj->isName("CMYK");
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Do

void Gfx::opXObject(Object args[], int)
{
    // The name is resolved through the innermost resources, and the Subtype of the stream found
    // decides who draws it. Unknown names, objects that are no streams and other subtypes paint
    // nothing; each path frees what it looked up.
    if (res == nullptr) {
        return;
    }
    Object obj1;
    if (!res->lookupXObject(args[0].getName(), &obj1)) {
        obj1.free();
        return;
    }
    if (!obj1.isStream()) {
        obj1.free();
        return;
    }
    Object obj2;
    obj1.streamGetDict()->lookup("Subtype", &obj2);
    if (obj2.isName("Image")) {
        // Only image objects take this choice here; an inline image goes straight to doImage from
        // opBeginImage.
        if (paintsThroughMask()) {
            imageThroughMask(&obj1, obj1.getStream());
        } else {
            doImage(&obj1, obj1.getStream(), 0);
        }
    } else if (obj2.isName("Form")) {
        doForm(&obj1);
    } else if (obj2.isName("PS")) {
        Object level1;
        obj1.streamGetDict()->lookup("Level1", &level1);
        // The device gets the main stream and, when Level1 is a stream, that one as well. level1
        // is freed only after the call because the pointer passed comes out of it.
        out->psXObject(obj1.getStream(), level1.isStream() ? level1.getStream() : nullptr);
        level1.free();
    }
    obj2.free();
    obj1.free();
}

// ------------------------------------------------------------------------------------------
// BI ... ID ... EI

bool Gfx::buildImageDict(Object* dictObj)
{
    // Reads key and value pairs up to ID. On true the parser has just consumed ID and the caller
    // owns the dictionary; on false, when the content ended first, the dictionary is already freed
    // and the caller must not touch it.
    dictObj->initDict(new Dict());
    Object obj;
    parser->getObj(&obj);
    while (!obj.isEOF()) {
        if (obj.isCmd("ID")) {
            obj.free();
            return true;
        }
        if (obj.isName()) {
            Object val;
            parser->getObj(&val);
            if (val.isEOF() || val.isError()) {
                // The end-of-file test is kept in a variable because val is freed before the
                // result is used.
                const bool eof = val.isEOF();
                val.free();
                obj.free();
                if (eof) {
                    break;
                }
                // The key is dropped and the dictionary ends; the data still follow ID.
                parser->getObj(&obj);
                while (!obj.isEOF() && !obj.isCmd("ID")) {
                    obj.free();
                    parser->getObj(&obj);
                }
                const bool found = obj.isCmd("ID");
                obj.free();
                if (found) {
                    return true;
                }
                break;
            }
            // The name is copied since obj is freed right below. val is not freed here: the
            // dictionary takes it over.
            dictObj->dictAdd(copyString(obj.getName()), &val);
        }
        // A token that is neither ID nor a name is dropped, and reading goes on with the next one,
        // so a stray value does not end the dictionary.
        obj.free();
        parser->getObj(&obj);
    }
    obj.free();
    dictObj->free();
    return false;
}

void Gfx::opBeginImage(Object*, int)
{
    Object dictObj;
    if (curStream != nullptr && buildImageDict(&dictObj)) {
        // While the image is drawn, the content stream carries the inline dictionary in place of
        // its own. The old one is put back before dictObj is freed, so the stream is not left
        // holding the image's dictionary.
        Dict* kept = curStream->getDict();
        curStream->setDict(dictObj.getDict());
        PDFStream* str = curStream->addFilters(&dictObj);
        if (str != nullptr) {
            // An inline image has no object to refer to, hence the null reference; the 1 marks it
            // as inline for doImage and the device.
            doImage(nullptr, str, 1);
            // The filter chain is reference counted: this gives up our reference and deletes the
            // chain only if nobody else kept one.
            if (str->decRef() == 0) {
                delete str;
            }
        }
        // Whatever the image left unread runs up to EI.
        int prev = -1;
        // Reads up to and including the first E directly followed by I, so parsing resumes behind
        // the operator. A negative result means the stream is exhausted and ends the search as
        // well.
        for (int c = curStream->getChar(); c >= 0; c = curStream->getChar()) {
            if (prev == 'E' && c == 'I') {
                break;
            }
            prev = c;
        }
        curStream->setDict(kept);
        dictObj.free();
    }
    countOp();
}

void Gfx::opImageData(Object*, int)
{
    // The ID that belongs to a BI is consumed by buildImageDict and its EI by the loop in
    // opBeginImage, so these two handlers only see operators left over, and draw nothing.
    countOp();
}

void Gfx::opEndImage(Object*, int) {}

// ------------------------------------------------------------------------------------------
// Images

GfxColorSpace* Gfx::imageColorSpace(Dict* dict, bool jpeg, bool softMask)
{
    // The result belongs to the caller, who hands it to a GfxImageColorMap; null means that no
    // usable space was found. For JPEG data the choice follows the layout of the decoded pixels
    // rather than the space the dictionary declares.
    Object obj;
    lookup2(dict, "ColorSpace", "CS", &obj);
    if (obj.isName() && res != nullptr) {
        Object def;
        res->lookupColorSpace(obj.getName(), &def);
        if (!def.isNull()) {
            obj.free();
            // The resource replaces the name, and def is not freed because obj now holds its
            // contents and is freed at the end.
            obj = def;
        } else {
            def.free();
        }
    }
    GfxColorSpace* space = nullptr;
    if (jpeg) {
        if (softMask) {
            // Only a mask declared as plain grey keeps its own space; any other one, even with no
            // ColorSpace at all, is read as RGBX pixels.
            space = obj.isName("DeviceGray") || obj.isName("G") ? GfxColorSpace::parse(&obj)
                                                                 : new GfxDeviceRGBXColorSpace();
        } else if (obj.isName()) {
            // The stream turns the samples into pixels through the image's Decode array.
            space = new GfxDeviceRGBXColorSpace();
        } else if (obj.isArray()) {
            // alt stays unset for arrays of one or two entries, so only a Separation with a CMYK
            // alternate in third place gets the negative space. For example [/ICCBased stream] has
            // length 2 and takes RGBX. A missing ColorSpace enters neither branch and leaves space
            // null.
            Object first, alt;
            obj.arrayGet(0, &first);
            if (obj.arrayGetLength() > 2) {
                obj.arrayGet(2, &alt);
            }
            if (first.isName("Separation") && is_cmyk_name(&alt)) {
                space = new GfxNegativeRGBXColorSpace();
            } else {
                space = new GfxDeviceRGBXColorSpace();
            }
            first.free();
            alt.free();
        }
    } else if (!obj.isNull()) {
        space = GfxColorSpace::parse(&obj);
    }
    obj.free();
    return space;
}

// False means that the data cannot be decoded and the image must be skipped. True also covers the
// cases where nothing was scanned. As a side effect, the first pixel that is not grey marks the
// page as colour. colorMap must have passed isOk, since the pixel buffer holds gfxColorMaxComps
// samples.
bool Gfx::scanImageColor(PDFStream* str, int width, GfxImageColorMap* colorMap)
{
    const int comps = colorMap->getNumPixelComps();
    ImageStream image(str, width, comps, colorMap->getBits());
    if (!image.IsValid()) {
        return true;
    }
    try {
        if (comps == 1) {
            image.ResetWithComps();
        } else {
            image.Reset();
        }
    } catch (const CException&) {
        // A failing decoder ends here, so that the exception costs one image and not the rest of
        // the page.
        return false;
    }
    if (str->GetKind() != CGPDFDataFormatRaw && !str->IsImageFormatConverted()) {
        return false;  // coded data that give no pixels
    }
    // A page already known to be colour learns nothing from its images' pixels.
    if (dataManager == nullptr || dataManager->GetPageInfoManager() == nullptr ||
        dataManager->GetPageInfoManager()->IsColorPDFPageMarked()) {
        return true;
    }
    Object h;
    int height = 0;
    lookup2(str->getDict(), "Height", "H", &h);
    // Without an integer Height no row is scanned and the image counts as readable.
    height = h.isInt() ? h.getInt() : 0;
    h.free();
    unsigned char pixel[gfxColorMaxComps];
    GfxRGB rgb;
    for (int y = 0; y < height; ++y) {
        // Past the end of the data every row is the same: one more of them tells.
        const bool last = image.AtEnd();
        for (int x = 0; x < width; ++x) {
            image.GetPixel(pixel);
            colorMap->getRGB(pixel, &rgb);
            // Grey means exactly equal components after the colour map, not in the raw samples. An
            // Indexed image whose used entries are all grey therefore leaves the page unmarked.
            // One differing pixel settles the matter and ends the scan.
            if (rgb.r != rgb.g || rgb.g != rgb.b) {
                dataManager->GetPageInfoManager()->SetColorPDFPage(1);
                return true;
            }
        }
        if (last) {
            break;
        }
    }
    return true;
}

// Works in stages: charge the area, read the dictionary, hand stencils to the device at once, then
// build a colour map, an optional colour key and an optional mask map, and finally draw in one to
// three passes. str stays the caller's, while the maps are created and deleted here, so each early
// return has to release what exists by then.
void Gfx::doImage(Object* ref, PDFStream* str, int inlineImg)
{
    // Charged however the drawing ends: the next operator stops a page past its budget.
    struct DecodingCharge {
        Gfx* gfx;
        uint64_t before;
        ~DecodingCharge() { gfx->chargeDecoding(before); }
    } decodingCharge{this, kv_cg::DecodedSamples()};
    countOp();
    if (type3Clip == 2) {
        return;   // a clip-only Type 3 glyph paints nothing
    }
    {
        // An image fills the unit square. i runs over its corners (0,0), (1,0), (0,1) and (1,1),
        // and their transformed positions give an upright bounding box even under rotation. With
        // the matrix [0 200 -100 0 300 0] the box is x 200..300 and y 0..200. This is charged
        // before the dictionary is read, so a malformed image is charged too.
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        for (int i = 0; i < 4; ++i) {
            double x = 0, y = 0;
            state->transform(i & 1, i >> 1, &x, &y);
            xMin = i == 0 ? x : std::min(xMin, x);
            xMax = i == 0 ? x : std::max(xMax, x);
            yMin = i == 0 ? y : std::min(yMin, y);
            yMax = i == 0 ? y : std::max(yMax, y);
        }
        chargeArea(xMin, yMin, xMax, yMax);
    }
    Dict* dict = str->getDict();
    if (dict == nullptr) {
        return;
    }
    Object obj;
    lookup2(dict, "Width", "W", &obj);
    if (!obj.isInt()) {
        obj.free();
        return;
    }
    const int width = obj.getInt();
    obj.free();
    lookup2(dict, "Height", "H", &obj);
    if (!obj.isInt()) {
        obj.free();
        return;
    }
    const int height = obj.getInt();
    obj.free();
    if (width <= 0 || height <= 0) {
        return;
    }
    bool mask = false;
    lookup2(dict, "ImageMask", "IM", &obj);
    if (obj.isBool()) {
        // Absent means no mask, but a value of another type drops the image instead of being taken
        // as false.
        mask = obj.getBool();
    } else if (!obj.isNull()) {
        obj.free();
        return;
    }
    obj.free();
    lookup2(dict, "BitsPerComponent", "BPC", &obj);
    // Only a stencil and JPEG 2000 data may omit the depth. The range is not tested here:
    // GfxImageColorMap refuses anything outside 1..16, and a stencil must have exactly 1.
    int bits = 0;
    if (obj.isInt()) {
        bits = obj.getInt();
    } else if (mask && obj.isNull()) {
        bits = 1;
    } else if (obj.isNull() && str->GetKind() == CGPDFDataFormatJPEG2000) {
        bits = 8;  // optional for JPEG 2000: the codestream's samples come out at 8 bits
    } else {
        obj.free();
        return;
    }
    obj.free();

    if (mask) {
        if (bits != 1) {
            return;
        }
        bool invert = false;
        lookup2(dict, "Decode", "D", &obj);
        if (obj.isArray()) {
            Object first;
            obj.arrayGet(0, &first);
            // Only the first entry counts: [0 1] leaves the stencil as it is, [1 0] inverts it.
            invert = first.isInt() && first.getInt() == 1;
            first.free();
        } else if (!obj.isNull()) {
            obj.free();
            return;
        }
        obj.free();
        // A stencil has no colours of its own but is painted with the current fill, so a pattern
        // fill needs its own routine, chosen by paintType. Stencils end here; everything below
        // deals with images that carry colour samples.
        if (state->patternMode != 1) {
            out->drawImageMask(state, ref, str, width, height, invert ? 1 : 0, inlineImg);
        } else if (paintType == 1) {
            doMaskImagePatternType1(state, str, width, height, invert ? 1 : 0, inlineImg);
        } else {
            doMaskImagePattern(state, str, width, height, invert ? 1 : 0, inlineImg);
        }
        return;
    }

    // The device takes an image's ICC profile from the "ColorSpace" entry of its dictionary:
    // an inline image's space, named by a resource under "CS", is written there resolved, so
    // that its samples are converted as those of an image object are.
    if (inlineImg && res != nullptr) {
        Object full, named;
        // Both entries are read without following references. An existing ColorSpace entry is left
        // alone, and a CS name that does not resolve to an array stays under CS, where
        // imageColorSpace still finds it.
        dict->lookupNF("ColorSpace", &full);
        dict->lookupNF("CS", &named);
        if (full.isNull() && named.isName()) {
            Object def;
            res->lookupColorSpace(named.getName(), &def);
            if (def.isArray()) {
                dict->add(copyString("ColorSpace"), &def);  // the entry owns it now
            } else {
                def.free();
            }
        }
        named.free();
        full.free();
    }

    // JPEG 2000 data are decoded into the same pixels as JPEG data.
    const CGPDFDataFormat kind = str->GetKind();
    const bool jpeg = kind == CGPDFDataFormatJPEGEncoded || kind == CGPDFDataFormatJPEG2000;
    GfxColorSpace* space = imageColorSpace(dict, jpeg, false);
    if (space == nullptr && kind == CGPDFDataFormatJPEG2000) {
        space = new GfxDeviceRGBXColorSpace();  // the data carry their own colour space
    }
    if (space == nullptr) {
        return;
    }
    // JPEG samples come out of the stream with their Decode array applied.
    Object decode;
    if (jpeg) {
        // A null Decode makes the colour map use the default ranges, which keeps the array from
        // being applied twice.
        decode.initNull();
    } else {
        lookup2(dict, "Decode", "D", &decode);
    }
    // The map owns space from here on, even when it turns out not to be ok, so deleting the map is
    // enough.
    auto* colorMap = new GfxImageColorMap(bits, &decode, space);
    decode.free();
    if (!colorMap->isOk()) {
        delete colorMap;
        return;
    }

    // Colour-key mask: at most two entries a component.
    int maskColors[2 * gfxColorMaxComps];
    bool haveMaskColors = false;
    Object maskObj;
    dict->lookup("Mask", &maskObj);
    if (maskObj.isArray()) {
        const int n = colorMap->getNumPixelComps();
        for (int i = 0; i < 2 * gfxColorMaxComps; ++i) {
            // Even places hold a lower bound and odd ones an upper bound. At 8 bits each pair
            // starts as 0..255, which matches any sample. isOk has already limited bits to 16, so
            // the shift cannot overflow.
            maskColors[i] = (i & 1) ? (1 << bits) - 1 : 0;  // missing entries let nothing through
        }
        const int given = maskObj.arrayGetLength();
        for (int i = 0; i < given && i < 2 * n && i < 2 * gfxColorMaxComps; ++i) {
            Object v;
            maskObj.arrayGet(i, &v);
            maskColors[i] = v.isInt() ? v.getInt() : 0;
            v.free();
        }
        if (given < 2 * n) {
            // A short key masks no colour: an empty range on the first missing component.
            const int i = given - given % 2;
            maskColors[i] = 1;
            maskColors[i + 1] = 0;
        }
        haveMaskColors = true;
    }
    maskObj.free();

    // Soft mask.
    Object smask;
    dict->lookup("SMask", &smask);
    GfxImageColorMap* maskMap = nullptr;
    PDFStream* maskStr = nullptr;
    int maskWidth = width, maskHeight = height;
    if (smask.isStream()) {
        // maskStr is only borrowed from smask, which therefore has to live until the drawing is
        // done.
        maskStr = smask.getStream();
        Dict* maskDict = maskStr->getDict();
        const CGPDFDataFormat maskKind = maskStr->GetKind();
        const bool maskJpeg =
            maskKind == CGPDFDataFormatJPEGEncoded || maskKind == CGPDFDataFormatJPEG2000;
        GfxColorSpace* maskSpace = maskDict != nullptr ? imageColorSpace(maskDict, maskJpeg, true)
                                                       : nullptr;
        Object maskBits;
        if (maskDict != nullptr) {
            lookup2(maskDict, "BitsPerComponent", "BPC", &maskBits);
        }
        // A soft mask without a usable space or depth drops the whole image; it is not drawn
        // unmasked. maskSpace is deleted by hand because no map has taken it over yet.
        if (maskSpace == nullptr || !maskBits.isInt()) {
            delete maskSpace;
            maskBits.free();
            smask.free();
            delete colorMap;
            return;
        }
        // The soft mask is read at its own size; the device stretches it over the image.
        Object dim;
        lookup2(maskDict, "Width", "W", &dim);
        // A missing or non-positive size falls back to that of the image itself.
        if (dim.isInt() && dim.getInt() > 0) {
            maskWidth = dim.getInt();
        }
        dim.free();
        lookup2(maskDict, "Height", "H", &dim);
        if (dim.isInt() && dim.getInt() > 0) {
            maskHeight = dim.getInt();
        }
        dim.free();
        Object maskDecode;
        if (maskJpeg) {
            maskDecode.initNull();
        } else {
            lookup2(maskDict, "Decode", "D", &maskDecode);
        }
        maskMap = new GfxImageColorMap(maskBits.getInt(), &maskDecode,
                                       maskSpace);
        maskDecode.free();
        maskBits.free();
        if (!maskMap->isOk()) {
            delete maskMap;
            smask.free();
            delete colorMap;
            return;
        }
    }

    // An explicit stencil mask (a Mask stream) without a soft mask: drawn as a one-bit soft
    // mask of its own size, opaque where the stencil would paint, so that what it hides does
    // not print.
    Object stencil;
    // Mask is looked up again as a stream because the object used for the colour key is already
    // freed. Like smask, it is held until the end, since maskStr may point into it.
    dict->lookup("Mask", &stencil);
    if (maskMap == nullptr && stencil.isStream() && stencil.getStream()->getDict() != nullptr) {
        Dict* stencilDict = stencil.getStream()->getDict();
        Object flag, dim, given;
        lookup2(stencilDict, "ImageMask", "IM", &flag);
        int stencilWidth = 0, stencilHeight = 0;
        lookup2(stencilDict, "Width", "W", &dim);
        stencilWidth = dim.isInt() ? dim.getInt() : 0;
        dim.free();
        lookup2(stencilDict, "Height", "H", &dim);
        stencilHeight = dim.isInt() ? dim.getInt() : 0;
        dim.free();
        // A stencil paints where its sample is 0, or 1 under Decode [1 0].
        lookup2(stencilDict, "Decode", "D", &given);
        Object first;
        // The tests run left to right: first is filled only if Decode is an array with entries,
        // and stays unset otherwise.
        const bool inverted =
            given.isArray() && given.arrayGetLength() > 0 && given.arrayGet(0, &first)->isInt() &&
            first.getInt() == 1;
        first.free();
        given.free();
        if (flag.isBool() && flag.getBool() && stencilWidth > 0 && stencilHeight > 0) {
            Object decode, low, high;
            decode.initArray(new Array());
            // Turns the stencil's sense into opacity. Normally the array is [1 0], so sample 0,
            // which paints, becomes 1 and sample 1 becomes 0. An inverted stencil gets [0 1], and
            // there sample 1 becomes opaque.
            decode.arrayAdd(low.initInt(inverted ? 0 : 1));
            decode.arrayAdd(high.initInt(inverted ? 1 : 0));
            maskMap = new GfxImageColorMap(1, &decode, new GfxDeviceGrayColorSpace());
            decode.free();
            if (maskMap->isOk()) {
                maskStr = stencil.getStream();
                maskWidth = stencilWidth;
                maskHeight = stencilHeight;
            } else {
                delete maskMap;
                maskMap = nullptr;
            }
        }
        flag.free();
    }

    // Undecodable data (a broken JPEG) skip this image, not the page.
    const bool readable = scanImageColor(str, width, colorMap);
    if (readable && state->patternMode == 1) {
        doImagePattern(state, ref, str, width, height, colorMap,
                       haveMaskColors ? maskColors : nullptr, inlineImg, 0);
    } else if (readable) {
        int* keys = haveMaskColors ? maskColors : nullptr;
        // The last argument tells the device which step a call is. With alpha support the mask
        // goes first (5) and the image follows (6); otherwise the image is drawn before and after
        // the mask (2, 1, 2). The calls depend on each other, so neither their order nor their
        // number may change. Without a mask one call is enough, with 4 for a translucent fill and
        // 0 for an opaque one.
        if (maskMap != nullptr && out->isSupportAlphaBlend()) {
            out->drawImage(state, ref, maskStr, maskWidth, maskHeight, maskMap, nullptr, inlineImg, 5);
            out->drawImage(state, ref, str, width, height, colorMap, keys, inlineImg, 6);
        } else if (maskMap != nullptr) {
            out->drawImage(state, ref, str, width, height, colorMap, keys, inlineImg, 2);
            out->drawImage(state, ref, maskStr, maskWidth, maskHeight, maskMap, nullptr, inlineImg,
                           1);
            out->drawImage(state, ref, str, width, height, colorMap, keys, inlineImg, 2);
        } else {
            out->drawImage(state, ref, str, width, height, colorMap, keys, inlineImg,
                           state->fillOpacity != 1.0 ? 4 : 0);
        }
    }
    // The streams behind maskStr are released only now, after the last pass that reads them.
    delete maskMap;
    stencil.free();
    smask.free();
    delete colorMap;
}

// ------------------------------------------------------------------------------------------
// Forms

void Gfx::doForm(Object* stream)
{
    // A form may invoke itself, directly or through others; the counter ends such a recursion. It
    // is raised only around the drawing, so the returns before that need not lower it.
    if (formDepth > kMaxFormDepth) {
        return;
    }
    Dict* dict = stream->streamGetDict();
    if (dict == nullptr) {
        return;
    }
    Object obj;
    dict->lookup("BBox", &obj);
    if (!obj.isArray()) {
        obj.free();
        return;
    }
    double bbox[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        gfxutil::arrayNumber(&obj, i, &bbox[i]);
    }
    obj.free();
    // BBox is required, but Matrix is optional and defaults to the identity.
    double m[6] = {1, 0, 0, 1, 0, 0};
    dict->lookup("Matrix", &obj);
    if (obj.isArray()) {
        for (int i = 0; i < 6; ++i) {
            gfxutil::arrayNumber(&obj, i, &m[i]);
        }
    }
    obj.free();
    Object resObj;
    dict->lookup("Resources", &resObj);
    // resDict points into resObj, which is why resObj is freed only after the form was drawn. Null
    // means that the form has no resources of its own.
    Dict* resDict = resObj.isDict() ? resObj.getDict() : nullptr;
    int group = 0;
    dict->lookup("Group", &obj);
    if (obj.isDict()) {
        Object s;
        obj.dictLookup("S", &s);
        group = s.isName("Transparency") ? 1 : 0;
        s.free();
    }
    obj.free();

    ++formDepth;
    // A transparency group goes through its own bitmap only when groupNeedsOffscreen asks for it;
    // otherwise it is drawn in place, and the flag makes doForm1 bracket it for the device.
    if (group && groupNeedsOffscreen()) {
        groupThroughMask(stream, resDict, m, bbox);
    } else {
        doForm1(stream, resDict, m, bbox, group);
    }
    --formDepth;
    resObj.free();
}

void Gfx::doForm1(Object* stream, Dict* resources, double* matrix, double* bbox,
                  int transparencyGroup)
{
    if (!stream->isStream()) {
        return;
    }
    // Pushes the form's resources in front of the caller's, which stay reachable through getNext.
    // This push and saveState are both undone at the end, so no return may be added in between.
    res = new GfxResources(resources, dataManager, res);
    saveState();
    state->clearPath();
    Parser* oldParser = parser;

    // The matrix has to be in force before the box is built, because BBox is given in the form's
    // own coordinates. State and device are updated together to stay in step.
    state->concatCTM(matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]);
    out->updateCTM(state, matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]);
    // Nothing a form draws may land outside its box; a tile's box is the cell's edge. A cell
    // drawn into its own bitmap is bounded by that bitmap instead.
    if (bbox != nullptr && state->patternMode != 1 && std::isfinite(bbox[0]) &&
        std::isfinite(bbox[1]) && std::isfinite(bbox[2]) && std::isfinite(bbox[3])) {
        // The box becomes a closed path and clips first the state, then the device. The path is
        // cleared afterwards, or it would become part of the first path the form builds.
        GfxPath* p = state->path;
        p->moveTo(bbox[0], bbox[1]);
        p->lineTo(bbox[2], bbox[1]);
        p->lineTo(bbox[2], bbox[3]);
        p->lineTo(bbox[0], bbox[3]);
        p->close();
        state->clip();
        out->clip(state);
        state->clearPath();
    }
    // While the content runs, baseMatrix is the matrix in force on entry, with the form's Matrix
    // already applied. The old values live on the stack, so nested forms unwind one by one.
    double oldBase[6];
    for (int i = 0; i < 6; ++i) {
        oldBase[i] = baseMatrix[i];
        baseMatrix[i] = state->ctm[i];
    }
    if (transparencyGroup) {
        out->beginTransparencyGroup(state);
        display(stream->getStream(), 0);
        out->endTransparencyGroup(state);
    } else {
        display(stream->getStream(), 0);
    }
    for (int i = 0; i < 6; ++i) {
        baseMatrix[i] = oldBase[i];
    }
    // The member is put back so that the caller's content continues with its own parser after the
    // form's stream was displayed.
    parser = oldParser;
    restoreState();
    // The link to the outer resources is read before the object holding it is deleted.
    GfxResources* next = res->getNext();
    delete res;
    res = next;
}
