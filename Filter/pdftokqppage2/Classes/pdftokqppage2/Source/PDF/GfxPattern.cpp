// Pattern and shading objects: parsing, copies and the colour of a shading at a point.
#include "GfxPattern.h"

#include <cstring>

#include "Dict.h"
#include "Function.h"
#include "GfxColorSpace.h"
#include "PDFStream.h"

namespace {

// The returned dictionary is borrowed from obj, with no reference taken. Null means obj is neither
// a dictionary nor a stream.
Dict* dictOf(Object* obj)
{
    if (obj->isDict()) {
        return obj->getDict();
    }
    if (obj->isStream() && obj->getStream() != nullptr) {
        return obj->getStream()->getDict();
    }
    return nullptr;
}

// Reads an array of exactly n numbers into out; elements that are no number keep their value.
bool readNumbers(Dict* dict, const char* key, double* out, int n)
{
    Object arr;
    bool ok = false;
    // A wrong length leaves out untouched and returns false. Unlike gfxutil::numberArray, one
    // element of another kind does not fail the array, so callers fill out with defaults first.
    if (dict->lookup(key, &arr)->isArray() && arr.arrayGetLength() == n) {
        ok = true;
        for (int i = 0; i < n; ++i) {
            Object e;
            if (arr.arrayGet(i, &e)->isNum()) {
                out[i] = e.getNum();
            }
            e.free();
        }
    }
    arr.free();
    return ok;
}

}  // namespace

// The caller owns the result. A missing or unknown PatternType gives null, as does a failure in
// the parser chosen.
GfxPattern* GfxPattern::parse(Object* obj)
{
    Dict* dict = dictOf(obj);
    if (dict == nullptr) {
        return nullptr;
    }
    Object t;
    dict->lookup("PatternType", &t);
    GfxPattern* pattern = nullptr;
    if (t.isInt() && t.getInt() == 1) {
        pattern = GfxTilingPattern::parse(obj);
    } else if (t.isInt() && t.getInt() == 2) {
        pattern = GfxShadingPattern::parse(obj);
    }
    t.free();
    return pattern;
}

// ------------------------------------------------------------------------------------------

GfxPattern* GfxTilingPattern::parse(Object* obj)
{
    // A tiling pattern is painted by running its content, so a plain dictionary is refused.
    if (!obj->isStream() || obj->getStream() == nullptr) {
        return nullptr;
    }
    Dict* dict = obj->getStream()->getDict();
    auto* p = new GfxTilingPattern();
    Object o;
    // An entry that is missing or of another kind leaves the member as the constructor set it. The
    // object o is reused, hence the free after each lookup.
    if (dict->lookup("PaintType", &o)->isInt()) {
        p->paintType = o.getInt();
    }
    o.free();
    if (dict->lookup("TilingType", &o)->isInt()) {
        p->tilingType = o.getInt();
    }
    o.free();
    readNumbers(dict, "BBox", p->bbox, 4);
    if (dict->lookup("XStep", &o)->isNum()) {
        p->xStep = o.getNum();
    }
    o.free();
    if (dict->lookup("YStep", &o)->isNum()) {
        p->yStep = o.getNum();
    }
    o.free();
    // Anything but a dictionary is replaced by a null object, so copy and the destructor have a
    // valid object to work on.
    if (!dict->lookup("Resources", &p->resDict)->isDict()) {
        p->resDict.free();
        p->resDict.initNull();
    }
    readNumbers(dict, "Matrix", p->matrix, 6);
    // The pattern keeps its own object for the stream, so it does not depend on obj; the
    // destructor frees it.
    obj->copy(&p->contentStream);
    return p;
}

GfxTilingPattern::~GfxTilingPattern()
{
    resDict.free();
    contentStream.free();
}

GfxPattern* GfxTilingPattern::copy()
{
    auto* p = new GfxTilingPattern();
    p->paintType = paintType;
    p->tilingType = tilingType;
    std::memcpy(p->bbox, bbox, sizeof(bbox));
    p->xStep = xStep;
    p->yStep = yStep;
    resDict.copy(&p->resDict);
    std::memcpy(p->matrix, matrix, sizeof(matrix));
    contentStream.copy(&p->contentStream);
    return p;
}

GfxPattern* GfxShadingPattern::parse(Object* obj)
{
    if (!obj->isDict()) {
        return nullptr;
    }
    Dict* dict = obj->getDict();
    Object sh;
    dict->lookup("Shading", &sh);
    GfxShading* shading = GfxShading::parse(&sh);
    // The shading object can go at once: a mesh that has to read its stream again later has taken
    // its own reference.
    sh.free();
    // A pattern is made only around a shading that parsed, which is why copy can use shading
    // without a test.
    if (shading == nullptr) {
        return nullptr;
    }
    auto* p = new GfxShadingPattern(shading);
    readNumbers(dict, "Matrix", p->matrix, 6);
    return p;
}

GfxShadingPattern::~GfxShadingPattern()
{
    delete shading;
}

GfxPattern* GfxShadingPattern::copy()
{
    // Each pattern deletes its shading, so the copy needs one of its own.
    auto* p = new GfxShadingPattern(shading->copy());
    std::memcpy(p->matrix, matrix, sizeof(matrix));
    return p;
}

// ------------------------------------------------------------------------------------------

GfxShading::~GfxShading()
{
    delete colorSpace;
}

// Looks only at the type here and leaves the rest to the parser of that kind, which returns a
// finished shading or null.
GfxShading* GfxShading::parse(Object* obj)
{
    Dict* dict = dictOf(obj);
    if (dict == nullptr) {
        return nullptr;
    }
    Object t;
    dict->lookup("ShadingType", &t);
    // A missing or non-integer type becomes 0, which ends in the default branch.
    const int type = t.isInt() ? t.getInt() : 0;
    t.free();
    switch (type) {
    case 1:
        return GfxFunctionShading::parse(dict);
    case 2:
        return GfxAxialShading::parse(dict);
    case 3:
        return GfxRadialShading::parse(dict);
    case 4:
    case 5:
        // Mesh types hold their vertices or patches in the stream data, so a bare dictionary
        // cannot describe them. The types above need only the dictionary.
        return obj->isStream() ? GfxGouraudTriangleShading::parse(type, dict, obj->getStream())
                               : nullptr;
    case 6:
    case 7:
        return obj->isStream() ? GfxPatchMeshShading::parse(type, dict, obj->getStream())
                               : nullptr;
    default:
        return nullptr;
    }
}

// Reads the entries common to all kinds; each parser calls it last, after its functions. Only the
// colour space is required. On false the caller deletes the shading.
bool GfxShading::init(Dict* dict)
{
    Object o;
    dict->lookup("ColorSpace", &o);
    colorSpace = GfxColorSpace::parse(&o);
    o.free();
    if (colorSpace == nullptr) {
        return false;
    }
    background = {};
    hasBackground = false;
    if (dict->lookup("Background", &o)->isArray()) {
        const int n = colorSpace->getNComps();
        // The background counts only if it has one value per component of the colour space: a
        // three-component space ignores an array of four. An element that is no number stays 0.
        if (o.arrayGetLength() == n && n <= gfxColorMaxComps) {
            hasBackground = true;
            for (int i = 0; i < n; ++i) {
                Object e;
                if (o.arrayGet(i, &e)->isNum()) {
                    background.c[i] = dblToCol(e.getNum());
                }
                e.free();
            }
        }
    }
    o.free();
    hasBBox = false;
    // Read into a local array so that bbox changes only when the length is right.
    double box[4] = {0, 0, 0, 0};
    if (readNumbers(dict, "BBox", box, 4)) {
        hasBBox = true;
        std::memcpy(bbox, box, sizeof(bbox));
    }
    return true;
}

// Covers the members that init fills. Geometry, functions and mesh data are left to the copy
// method of each kind.
void GfxShading::copyBase(GfxShading* to)
{
    to->colorSpace = colorSpace->copy();
    to->background = background;
    to->hasBackground = hasBackground;
    std::memcpy(to->bbox, bbox, sizeof(bbox));
    to->hasBBox = hasBBox;
}

// Accepts one function or an array of them. On failure, whatever was parsed is deleted and *nFuncs
// is 0 again, so the destructor of the shading does not delete it a second time.
bool GfxShading::parseFuncs(Dict* dict, Function** funcs, int* nFuncs, bool optional)
{
    *nFuncs = 0;
    Object o;
    dict->lookup("Function", &o);
    bool ok = true;
    if (o.isArray()) {
        const int n = o.arrayGetLength();
        // Checked before anything is parsed, because funcs has room for kShadingMaxFuncs entries.
        if (n > kShadingMaxFuncs) {
            ok = false;
        }
        for (int i = 0; ok && i < n; ++i) {
            Object e;
            o.arrayGet(i, &e);
            Function* f = Function::parse(&e);
            e.free();
            if (f == nullptr) {
                ok = false;
            } else {
                funcs[(*nFuncs)++] = f;
            }
        }
    } else if (o.isNull() && optional) {
        // no functions: the colours are in the data
    } else {
        Function* f = Function::parse(&o);
        if (f == nullptr) {
            ok = false;
        } else {
            funcs[(*nFuncs)++] = f;
        }
    }
    o.free();
    if (!ok) {
        // *nFuncs counts only the functions that were stored, so a failure at the third entry
        // deletes the two before it.
        for (int i = 0; i < *nFuncs; ++i) {
            delete funcs[i];
            funcs[i] = nullptr;
        }
        *nFuncs = 0;
    }
    return ok;
}

void GfxShading::copyFuncs(Function* const* from, int n, Function** to)
{
    for (int i = 0; i < n; ++i) {
        to[i] = from[i]->copy();
    }
}

void GfxShading::deleteFuncs(Function* const* funcs, int n)
{
    for (int i = 0; i < n; ++i) {
        delete funcs[i];
    }
}

// Runs every function on the same input and lays the outputs side by side. Three functions of one
// output fill components 0, 1 and 2, and so does a single function with three outputs.
void GfxShading::evalFuncs(Function* const* funcs, int nFuncs, const double* in, int nIn,
                           GfxColor* color)
{
    // Starts at zero, so components that no function supplies come out as 0.
    double work[gfxColorMaxComps] = {};
    double input[funcMaxInputs] = {};
    for (int i = 0; i < nIn && i < funcMaxInputs; ++i) {
        input[i] = in[i];
    }
    for (int i = 0; i < nFuncs; ++i) {
        // An array of many-output functions would run past the colour: keep what fits.
        double outs[funcMaxOutputs] = {};
        funcs[i]->transform(input, outs);
        const int n = funcs[i]->getOutputSize();
        // Function i writes from component i on. Where several functions have more than one
        // output, a later one overwrites the overlap.
        for (int j = 0; j < n && i + j < gfxColorMaxComps; ++j) {
            work[i + j] = outs[j];
        }
    }
    for (int i = 0; i < gfxColorMaxComps; ++i) {
        // Converts to 16.16, so an output of 0.5 is stored as 32768.
        color->c[i] = dblToCol(work[i]);
    }
}

// ------------------------------------------------------------------------------------------

GfxShading* GfxFunctionShading::parse(Dict* dict)
{
    auto* s = new GfxFunctionShading();
    // The default is the unit square. The array runs x low, x high, y low, y high, which is why
    // the second value goes to x1 and not to y0.
    double domain[4] = {0, 1, 0, 1};
    if (readNumbers(dict, "Domain", domain, 4)) {
        s->x0 = domain[0];
        s->x1 = domain[1];
        s->y0 = domain[2];
        s->y1 = domain[3];
    }
    readNumbers(dict, "Matrix", s->matrix, 6);
    // Functions are required here, as the colours have no other source. init is not run when they
    // fail, and either failure deletes the shading.
    if (!parseFuncs(dict, s->funcs, &s->nFuncs, false) || !s->init(dict)) {
        delete s;
        return nullptr;
    }
    return s;
}

GfxFunctionShading::~GfxFunctionShading()
{
    deleteFuncs(funcs, nFuncs);
}

GfxShading* GfxFunctionShading::copy()
{
    auto* s = new GfxFunctionShading();
    copyBase(s);
    s->x0 = x0;
    s->y0 = y0;
    s->x1 = x1;
    s->y1 = y1;
    std::memcpy(s->matrix, matrix, sizeof(matrix));
    copyFuncs(funcs, nFuncs, s->funcs);
    s->nFuncs = nFuncs;
    return s;
}

// x and y are domain coordinates; the matrix is not applied here, so the caller has to have mapped
// the point already.
void GfxFunctionShading::getColor(double x, double y, GfxColor* color)
{
    const double in[2] = {x, y};
    evalFuncs(funcs, nFuncs, in, 2, color);
}

namespace {

// Coords, Domain, Function and Extend of the axial and radial kinds.
template <class S>
GfxShading* parseAxialLike(S* s, Dict* dict, int nCoords, double* coords)
{
    // Takes charge of s on failure: it is deleted here, and a caller that gets null must not touch
    // or delete it again.
    if (!readNumbers(dict, "Coords", coords, nCoords)) {
        delete s;
        return nullptr;
    }
    double domain[2] = {0, 1};
    if (readNumbers(dict, "Domain", domain, 2)) {
        s->t0 = domain[0];
        s->t1 = domain[1];
    }
    Object ext;
    // Both ends stay as constructed unless the array has exactly two elements; within it, an
    // element that is no boolean counts as false.
    if (dict->lookup("Extend", &ext)->isArray() && ext.arrayGetLength() == 2) {
        Object e;
        s->extend0 = ext.arrayGet(0, &e)->isBool() && e.getBool();
        e.free();
        s->extend1 = ext.arrayGet(1, &e)->isBool() && e.getBool();
        e.free();
    }
    ext.free();
    return s;
}

}  // namespace

GfxShading* GfxAxialShading::parse(Dict* dict)
{
    auto* s = new GfxAxialShading();
    double c[4] = {0, 0, 0, 0};
    // s is already gone when this returns null, so there is nothing to clean up.
    if (parseAxialLike(s, dict, 4, c) == nullptr) {
        return nullptr;
    }
    s->x0 = c[0];
    s->y0 = c[1];
    s->x1 = c[2];
    s->y1 = c[3];
    if (!parseFuncs(dict, s->funcs, &s->nFuncs, false) || !s->init(dict)) {
        delete s;
        return nullptr;
    }
    return s;
}

GfxAxialShading::~GfxAxialShading()
{
    deleteFuncs(funcs, nFuncs);
}

GfxShading* GfxAxialShading::copy()
{
    auto* s = new GfxAxialShading();
    copyBase(s);
    s->x0 = x0;
    s->y0 = y0;
    s->x1 = x1;
    s->y1 = y1;
    s->t0 = t0;
    s->t1 = t1;
    s->extend0 = extend0;
    s->extend1 = extend1;
    copyFuncs(funcs, nFuncs, s->funcs);
    s->nFuncs = nFuncs;
    return s;
}

// t goes to the functions unscaled, so it has to lie on the scale of t0 to t1 and not on 0 to 1.
void GfxAxialShading::getColor(double t, GfxColor* color)
{
    evalFuncs(funcs, nFuncs, &t, 1, color);
}

GfxShading* GfxRadialShading::parse(Dict* dict)
{
    auto* s = new GfxRadialShading();
    double c[6] = {0, 0, 0, 0, 0, 0};
    if (parseAxialLike(s, dict, 6, c) == nullptr) {
        return nullptr;
    }
    // Each circle is given as centre and radius, so the second one starts at index 3.
    s->x0 = c[0];
    s->y0 = c[1];
    s->r0 = c[2];
    s->x1 = c[3];
    s->y1 = c[4];
    s->r1 = c[5];
    if (!parseFuncs(dict, s->funcs, &s->nFuncs, false) || !s->init(dict)) {
        delete s;
        return nullptr;
    }
    return s;
}

GfxRadialShading::~GfxRadialShading()
{
    deleteFuncs(funcs, nFuncs);
}

// The copy duplicates the colour space and the functions, so either shading can be deleted first.
GfxShading* GfxRadialShading::copy()
{
    auto* s = new GfxRadialShading();
    copyBase(s);
    s->x0 = x0;
    s->y0 = y0;
    s->r0 = r0;
    s->x1 = x1;
    s->y1 = y1;
    s->r1 = r1;
    s->t0 = t0;
    s->t1 = t1;
    s->extend0 = extend0;
    s->extend1 = extend1;
    copyFuncs(funcs, nFuncs, s->funcs);
    s->nFuncs = nFuncs;
    return s;
}

// Expects t on the scale of t0 to t1, as the axial kind does; finding t for a point between the
// circles is left to the caller.
void GfxRadialShading::getColor(double t, GfxColor* color)
{
    evalFuncs(funcs, nFuncs, &t, 1, color);
}
