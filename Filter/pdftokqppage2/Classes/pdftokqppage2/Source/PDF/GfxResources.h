// One resource dictionary with a link to the enclosing one. Lookups walk from this link outward
// and answer from the first dictionary that has the name. A link owns its copies of the
// entries and its font dictionary, never the enclosing link.
#ifndef KV_PDF_GFXRESOURCES_H
#define KV_PDF_GFXRESOURCES_H

#include "Object.h"

class CPTKPDataManager;
class GfxFont;
class GfxFontDict;
class GfxPattern;
class GfxShading;

class GfxResources {
public:
    GfxResources(Dict* resDict, CPTKPDataManager* dataManager, GfxResources* nextA);
    ~GfxResources();
    GfxResources(const GfxResources&) = delete;
    GfxResources& operator=(const GfxResources&) = delete;

    GfxFont* lookupFont(const char* name);
    bool lookupXObject(const char* name, Object* obj);
    bool lookupGState(const char* name, Object* obj);
    // A null object when the name is unknown.
    void lookupColorSpace(const char* name, Object* obj);
    // A new pattern or shading, owned by the caller, or null.
    GfxPattern* lookupPattern(const char* name);
    GfxShading* lookupShading(const char* name);

    GfxResources* getNext() { return next; }
    // The fonts of this dictionary alone (null without a Font dictionary).
    GfxFontDict* getFonts() { return fonts; }

private:
    static bool LookupIn(Object* dictObj, const char* name, Object* obj);

    GfxFontDict* fonts;                    // owned; made by the font layer
    Object xObjDict;
    Object colorSpaceDict;
    Object patternDict;
    Object shadingDict;
    Object gStateDict;
    GfxResources* next;                    // borrowed
};

#endif
