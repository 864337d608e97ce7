// Patterns (tiling and shading) held by the graphics state, and the shadings that sh and
// shading patterns paint. The state owns its patterns and duplicates them through copy when it
// is saved; copies are deep. The interpreter reads the fields directly.
#ifndef KV_PDF_GFXPATTERN_H
#define KV_PDF_GFXPATTERN_H

#include "GfxColor.h"
#include <functional>
#include "Object.h"

class Dict;
class Function;
class GfxColorSpace;
class GfxShading;
class PDFStream;

class GfxPattern {
public:
    explicit GfxPattern(int typeA) : type(typeA) {}
    virtual ~GfxPattern() = default;
    GfxPattern(const GfxPattern&) = delete;
    GfxPattern& operator=(const GfxPattern&) = delete;

    // A pattern from a dictionary or stream; null when it is neither kind.
    static GfxPattern* parse(Object* obj);
    virtual GfxPattern* copy() = 0;
    int getType() const { return type; }   // 1 tiling, 2 shading

private:
    int type;
};

class GfxTilingPattern : public GfxPattern {
public:
    // Null unless obj is a stream; missing entries take their defaults.
    static GfxPattern* parse(Object* obj);
    ~GfxTilingPattern() override;
    GfxPattern* copy() override;

    int paintType = 1;                     // 1 coloured, 2 uncoloured
    int tilingType = 1;
    double bbox[4] = {0, 0, 1, 1};
    double xStep = 1;
    double yStep = 1;
    Object resDict;
    double matrix[6] = {1, 0, 0, 1, 0, 0};
    Object contentStream;

private:
    GfxTilingPattern() : GfxPattern(1) {}
};

class GfxShadingPattern : public GfxPattern {
public:
    static GfxPattern* parse(Object* obj);
    ~GfxShadingPattern() override;
    GfxPattern* copy() override;

    GfxShading* shading = nullptr;         // owned
    double matrix[6] = {1, 0, 0, 1, 0, 0};

private:
    explicit GfxShadingPattern(GfxShading* shadingA) : GfxPattern(2), shading(shadingA) {}
};

// Functions of a shading: one slot per colour component at most.
constexpr int kShadingMaxFuncs = 32;

class GfxShading {
public:
    explicit GfxShading(int typeA) : type(typeA) {}
    virtual ~GfxShading();
    GfxShading(const GfxShading&) = delete;
    GfxShading& operator=(const GfxShading&) = delete;

    // A shading from a dictionary or stream (meshes need a stream); null when unusable.
    static GfxShading* parse(Object* obj);
    virtual GfxShading* copy() = 0;
    // The entries every type has; false when the colour space is unusable.
    bool init(Dict* dict);

    int type;
    GfxColorSpace* colorSpace = nullptr;   // owned
    GfxColor background = {};
    bool hasBackground = false;
    double bbox[4] = {0, 0, 0, 0};
    bool hasBBox = false;

protected:
    void copyBase(GfxShading* to);
    // Reads Function: one function or an array of at most kShadingMaxFuncs; absent is allowed
    // only when optional. False when unusable.
    static bool parseFuncs(Dict* dict, Function** funcs, int* nFuncs, bool optional);
    static void copyFuncs(Function* const* from, int n, Function** to);
    static void deleteFuncs(Function* const* funcs, int n);
    // Evaluates the functions at in; function i writes from component i on, inside the colour.
    static void evalFuncs(Function* const* funcs, int nFuncs, const double* in, int nIn,
                          GfxColor* color);
};

class GfxFunctionShading : public GfxShading {
public:
    static GfxShading* parse(Dict* dict);
    ~GfxFunctionShading() override;
    GfxShading* copy() override;
    void getColor(double x, double y, GfxColor* color);

    double x0 = 0, y0 = 0, x1 = 1, y1 = 1;
    double matrix[6] = {1, 0, 0, 1, 0, 0};
    Function* funcs[kShadingMaxFuncs] = {};
    int nFuncs = 0;

private:
    GfxFunctionShading() : GfxShading(1) {}
};

class GfxAxialShading : public GfxShading {
public:
    static GfxShading* parse(Dict* dict);
    ~GfxAxialShading() override;
    GfxShading* copy() override;
    void getColor(double t, GfxColor* color);

    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double t0 = 0, t1 = 1;
    Function* funcs[kShadingMaxFuncs] = {};
    int nFuncs = 0;
    bool extend0 = false, extend1 = false;

private:
    GfxAxialShading() : GfxShading(2) {}
};

class GfxRadialShading : public GfxShading {
public:
    static GfxShading* parse(Dict* dict);
    ~GfxRadialShading() override;
    GfxShading* copy() override;
    void getColor(double t, GfxColor* color);

    double x0 = 0, y0 = 0, r0 = 0, x1 = 0, y1 = 0, r1 = 0;
    double t0 = 0, t1 = 1;
    Function* funcs[kShadingMaxFuncs] = {};
    int nFuncs = 0;
    bool extend0 = false, extend1 = false;

private:
    GfxRadialShading() : GfxShading(3) {}
};

struct GfxGouraudVertex {
    double x, y;
    GfxColor color;
};

// The packed-data layout of a mesh: bit widths and the Decode ranges.
struct GfxMeshLayout {
    int bitsPerCoord = 0;
    int bitsPerComp = 0;
    int bitsPerFlag = 0;
    int verticesPerRow = 0;
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    double cMin[gfxColorMaxComps] = {};
    double cMax[gfxColorMaxComps] = {};
    int nComps = 0;
    double xMul = 0, yMul = 0, cMul[gfxColorMaxComps] = {};
};

class GfxGouraudTriangleShading : public GfxShading {
public:
    // Types 4 (free-form) and 5 (lattice) from the dictionary and the stream's packed data.
    static GfxShading* parse(int typeA, Dict* dict, PDFStream* str);
    ~GfxGouraudTriangleShading() override;
    GfxShading* copy() override;

    // With functions a vertex's first component is the parameter t; its colour is this.
    void getParameterizedColor(double t, GfxColor* color)
    {
        evalFuncs(funcs, nFuncs, &t, 1, color);
    }

    using TriangleProc = std::function<bool(const GfxGouraudVertex&, const GfxGouraudVertex&,
                                            const GfxGouraudVertex&)>;
    // Each triangle in order until `proc` answers false; a streamed mesh reads its data again.
    void forEachTriangle(const TriangleProc& proc);
    // Meshes of more vertices than this are not kept: they are painted as their data are read.
    static constexpr int kMaxKeptVertices = 1 << 16;

    GfxGouraudVertex* vertices = nullptr;  // owned
    int nVertices = 0;
    int (*triangles)[3] = nullptr;         // owned
    int nTriangles = 0;
    Function* funcs[kShadingMaxFuncs] = {};
    int nFuncs = 0;
    // A streamed mesh: its data (one reference) and layout; no vertices or triangles kept.
    PDFStream* meshStream = nullptr;
    GfxMeshLayout layout;

private:
    explicit GfxGouraudTriangleShading(int typeA) : GfxShading(typeA) {}
};

struct GfxPatch {
    double x[4][4];
    double y[4][4];
    GfxColor color[2][2];
};

class GfxPatchMeshShading : public GfxShading {
public:
    // Types 6 (Coons) and 7 (tensor product).
    static GfxShading* parse(int typeA, Dict* dict, PDFStream* str);
    ~GfxPatchMeshShading() override;
    GfxShading* copy() override;

    // With functions a corner's first component is the parameter t; its colour is this.
    void getParameterizedColor(double t, GfxColor* color)
    {
        evalFuncs(funcs, nFuncs, &t, 1, color);
    }

    using PatchProc = std::function<bool(const GfxPatch&)>;
    // Each patch in order until `proc` answers false; a streamed mesh reads its data again.
    void forEachPatch(const PatchProc& proc);
    // Meshes of more patches than this are not kept: they are painted as their data are read.
    static constexpr int kMaxKeptPatches = 1 << 13;

    GfxPatch* patches = nullptr;           // owned
    int nPatches = 0;
    Function* funcs[kShadingMaxFuncs] = {};
    int nFuncs = 0;
    // A streamed mesh: its data (one reference) and layout; no patches kept.
    PDFStream* meshStream = nullptr;
    GfxMeshLayout layout;

private:
    explicit GfxPatchMeshShading(int typeA) : GfxShading(typeA) {}
};

#endif
