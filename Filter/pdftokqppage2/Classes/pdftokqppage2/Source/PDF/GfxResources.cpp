// Resource lookups.
#include "GfxResources.h"

#include "GfxFont.h"
#include "GfxPattern.h"

// nextA is stored and not copied, and the destructor leaves it alone, so the enclosing link has to
// outlive this one. With a null resDict the five entries become null objects and fonts stays null,
// so each lookup passes straight on to the enclosing link.
GfxResources::GfxResources(Dict* resDict, CPTKPDataManager* dataManager, GfxResources* nextA)
    : fonts(nullptr), next(nextA)
{
    if (resDict != nullptr) {
        Object fontDict;
        // A Font entry that is not a dictionary leaves fonts null, which lookupFont skips.
        if (resDict->lookup("Font", &fontDict)->isDict()) {
            fonts = new GfxFontDict(nullptr, fontDict.getDict(), dataManager);
        }
        fontDict.free();
        resDict->lookup("XObject", &xObjDict);
        resDict->lookup("ColorSpace", &colorSpaceDict);
        resDict->lookup("Pattern", &patternDict);
        resDict->lookup("Shading", &shadingDict);
        resDict->lookup("ExtGState", &gStateDict);
    } else {
        xObjDict.initNull();
        colorSpaceDict.initNull();
        patternDict.initNull();
        shadingDict.initNull();
        gStateDict.initNull();
    }
}

GfxResources::~GfxResources()
{
    delete fonts;
    xObjDict.free();
    colorSpaceDict.free();
    patternDict.free();
    shadingDict.free();
    gStateDict.free();
}

// True means that obj holds a non-null object which the caller has to free. A null entry counts as
// absent, so the search goes on outward. When dictObj is no dictionary, obj is not touched at all,
// so callers must not read it after false.
bool GfxResources::LookupIn(Object* dictObj, const char* name, Object* obj)
{
    if (!dictObj->isDict()) {
        return false;
    }
    dictObj->dictLookup(name, obj);
    if (obj->isNull()) {
        obj->free();
        return false;
    }
    return true;
}

GfxFont* GfxResources::lookupFont(const char* name)
{
    for (GfxResources* r = this; r != nullptr; r = r->next) {
        if (r->fonts != nullptr) {
            if (GfxFont* font = r->fonts->lookup(name)) {
                return font;
            }
        }
    }
    return nullptr;
}

bool GfxResources::lookupXObject(const char* name, Object* obj)
{
    for (GfxResources* r = this; r != nullptr; r = r->next) {
        if (LookupIn(&r->xObjDict, name, obj)) {
            return true;
        }
    }
    return false;
}

bool GfxResources::lookupGState(const char* name, Object* obj)
{
    for (GfxResources* r = this; r != nullptr; r = r->next) {
        if (LookupIn(&r->gStateDict, name, obj)) {
            return true;
        }
    }
    return false;
}

void GfxResources::lookupColorSpace(const char* name, Object* obj)
{
    for (GfxResources* r = this; r != nullptr; r = r->next) {
        if (LookupIn(&r->colorSpaceDict, name, obj)) {
            return;
        }
    }
    // A failed LookupIn may have left obj untouched, so it is set to null here to give the caller
    // a defined result.
    obj->initNull();
}

GfxPattern* GfxResources::lookupPattern(const char* name)
{
    for (GfxResources* r = this; r != nullptr; r = r->next) {
        Object obj;
        if (LookupIn(&r->patternDict, name, &obj)) {
            // The first entry found settles the search, even if parse gives null for it; an
            // enclosing pattern of the same name is not tried.
            GfxPattern* pattern = GfxPattern::parse(&obj);
            obj.free();
            return pattern;
        }
    }
    return nullptr;
}

GfxShading* GfxResources::lookupShading(const char* name)
{
    for (GfxResources* r = this; r != nullptr; r = r->next) {
        Object obj;
        if (LookupIn(&r->shadingDict, name, &obj)) {
            GfxShading* shading = GfxShading::parse(&obj);
            obj.free();
            return shading;
        }
    }
    return nullptr;
}
