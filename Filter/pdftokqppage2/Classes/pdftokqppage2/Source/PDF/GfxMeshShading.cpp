// Mesh shadings (triangle meshes and patch meshes): their dictionaries and bit-packed data.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "Dict.h"
#include "Function.h"
#include "GfxColorSpace.h"
#include "GfxPattern.h"
#include "PDFStream.h"
#include "gmem.h"

namespace {

// Values of up to 32 bits, most significant bit first, across byte boundaries.
class MeshBitReader {
public:
    explicit MeshBitReader(PDFStream* strA) : str(strA) {}
    bool get(int nBits, uint32_t* value)
    {
        uint64_t v = 0;
        while (nBits > 0) {
            if (nLeft == 0) {
                const int c = str->getChar();
                if (c < 0) {
                    return false;
                }
                cur = static_cast<uint32_t>(c);
                nLeft = 8;
            }
            const int take = nBits < nLeft ? nBits : nLeft;
            v = (v << take) | ((cur >> (nLeft - take)) & ((1u << take) - 1));
            nLeft -= take;
            nBits -= take;
        }
        *value = static_cast<uint32_t>(v);
        return true;
    }
    void flushBits() { nLeft = 0; }

private:
    PDFStream* str;
    uint32_t cur = 0;
    int nLeft = 0;
};

struct MeshParams {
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

bool readInt(Dict* dict, const char* key, int* out, int lo, int hi)
{
    Object o;
    const bool ok = dict->lookup(key, &o)->isInt() && o.getInt() >= lo && o.getInt() <= hi;
    if (ok) {
        *out = o.getInt();
    }
    o.free();
    return ok;
}

// The entries of both mesh kinds; bit widths outside what a value of 32 bits can hold fail.
bool readParams(int type, Dict* dict, MeshParams* p)
{
    if (!readInt(dict, "BitsPerCoordinate", &p->bitsPerCoord, 1, 32) ||
        !readInt(dict, "BitsPerComponent", &p->bitsPerComp, 1, 16)) {
        return false;
    }
    if (type != 5 && !readInt(dict, "BitsPerFlag", &p->bitsPerFlag, 1, 8)) {
        return false;
    }
    if (type == 5 && !readInt(dict, "VerticesPerRow", &p->verticesPerRow, -0x7fffffff,
                              0x7fffffff)) {
        return false;
    }
    Object dec;
    bool ok = dict->lookup("Decode", &dec)->isArray() && dec.arrayGetLength() > 5;
    if (ok) {
        const int n = dec.arrayGetLength();
        double v[4 + 2 * gfxColorMaxComps] = {};
        const int nRead = n < 4 + 2 * gfxColorMaxComps ? n : 4 + 2 * gfxColorMaxComps;
        for (int i = 0; ok && i < nRead; ++i) {
            Object e;
            if (dec.arrayGet(i, &e)->isNum()) {
                v[i] = e.getNum();
            } else {
                ok = false;
            }
            e.free();
        }
        p->xMin = v[0];
        p->xMax = v[1];
        p->yMin = v[2];
        p->yMax = v[3];
        p->nComps = (nRead - 4) / 2;
        for (int i = 0; i < p->nComps; ++i) {
            p->cMin[i] = v[4 + 2 * i];
            p->cMax[i] = v[5 + 2 * i];
        }
    }
    dec.free();
    if (!ok) {
        return false;
    }
    const double coordMax = static_cast<double>((uint64_t{1} << p->bitsPerCoord) - 1);
    const double compMax = static_cast<double>((1u << p->bitsPerComp) - 1);
    p->xMul = (p->xMax - p->xMin) / coordMax;
    p->yMul = (p->yMax - p->yMin) / coordMax;
    for (int i = 0; i < p->nComps; ++i) {
        p->cMul[i] = (p->cMax[i] - p->cMin[i]) / compMax;
    }
    return true;
}

bool readPoint(MeshBitReader& bits, const MeshParams& p, double* x, double* y)
{
    uint32_t vx, vy;
    if (!bits.get(p.bitsPerCoord, &vx) || !bits.get(p.bitsPerCoord, &vy)) {
        return false;
    }
    *x = p.xMin + vx * p.xMul;
    *y = p.yMin + vy * p.yMul;
    return true;
}

bool readColor(MeshBitReader& bits, const MeshParams& p, GfxColor* color)
{
    *color = {};
    for (int i = 0; i < p.nComps; ++i) {
        uint32_t v;
        if (!bits.get(p.bitsPerComp, &v)) {
            return false;
        }
        color->c[i] = dblToCol(p.cMin[i] + v * p.cMul[i]);
    }
    return true;
}

template <class T>
void grow(T*& arr, int n, int* size)
{
    if (n < *size) {
        return;
    }
    *size = *size == 0 ? 16 : *size * 2;
    arr = static_cast<T*>(greallocn(arr, *size, sizeof(T)));
}

}  // namespace

GfxShading* GfxGouraudTriangleShading::parse(int typeA, Dict* dict, PDFStream* str)
{
    MeshParams p;
    if (!readParams(typeA, dict, &p)) {
        return nullptr;
    }
    auto* s = new GfxGouraudTriangleShading(typeA);
    if (!parseFuncs(dict, s->funcs, &s->nFuncs, true)) {
        delete s;
        return nullptr;
    }
    int vSize = 0;
    int tSize = 0;
    int inStrip = 0;
    str->reset();
    MeshBitReader bits(str);
    for (;;) {
        uint32_t flag = 0;
        GfxGouraudVertex v;
        if ((typeA == 4 && !bits.get(p.bitsPerFlag, &flag)) || !readPoint(bits, p, &v.x, &v.y) ||
            !readColor(bits, p, &v.color)) {
            break;
        }
        bits.flushBits();
        grow(s->vertices, s->nVertices, &vSize);
        const int k = s->nVertices;
        s->vertices[s->nVertices++] = v;
        if (typeA != 4) {
            continue;
        }
        if (inStrip < 2) {
            ++inStrip;
            continue;
        }
        int tri[3];
        if (inStrip == 2) {
            tri[0] = k - 2;
            tri[1] = k - 1;
            ++inStrip;
        } else if (flag == 0) {
            inStrip = 1;
            continue;
        } else if (flag == 1) {
            tri[0] = s->triangles[s->nTriangles - 1][1];
            tri[1] = s->triangles[s->nTriangles - 1][2];
        } else {
            tri[0] = s->triangles[s->nTriangles - 1][0];
            tri[1] = s->triangles[s->nTriangles - 1][2];
        }
        tri[2] = k;
        grow(s->triangles, s->nTriangles, &tSize);
        std::memcpy(s->triangles[s->nTriangles++], tri, sizeof(tri));
    }
    str->close();
    if (typeA == 5 && p.verticesPerRow > 1) {
        const int vpr = p.verticesPerRow;
        const int rows = s->nVertices / vpr;
        if (rows >= 2) {
            const int n = 2 * (rows - 1) * (vpr - 1);
            s->triangles = static_cast<int(*)[3]>(gmallocn(n, sizeof(int[3])));
            for (int r = 0; r + 1 < rows; ++r) {
                for (int j = 0; j + 1 < vpr; ++j) {
                    const int k = r * vpr + j;
                    int* t = s->triangles[s->nTriangles++];
                    t[0] = k;
                    t[1] = k + 1;
                    t[2] = k + vpr;
                    t = s->triangles[s->nTriangles++];
                    t[0] = k + 1;
                    t[1] = k + vpr;
                    t[2] = k + vpr + 1;
                }
            }
        }
    }
    if (!s->init(dict)) {
        delete s;
        return nullptr;
    }
    return s;
}

GfxGouraudTriangleShading::~GfxGouraudTriangleShading()
{
    gfree(vertices);
    gfree(triangles);
    deleteFuncs(funcs, nFuncs);
}

GfxShading* GfxGouraudTriangleShading::copy()
{
    auto* s = new GfxGouraudTriangleShading(type);
    copyBase(s);
    if (nVertices > 0) {
        s->vertices = static_cast<GfxGouraudVertex*>(gmallocn(nVertices, sizeof(GfxGouraudVertex)));
        std::memcpy(s->vertices, vertices, nVertices * sizeof(GfxGouraudVertex));
    }
    s->nVertices = nVertices;
    if (nTriangles > 0) {
        s->triangles = static_cast<int(*)[3]>(gmallocn(nTriangles, sizeof(int[3])));
        std::memcpy(s->triangles, triangles, nTriangles * sizeof(int[3]));
    }
    s->nTriangles = nTriangles;
    copyFuncs(funcs, nFuncs, s->funcs);
    s->nFuncs = nFuncs;
    return s;
}

// ------------------------------------------------------------------------------------------

GfxShading* GfxPatchMeshShading::parse(int typeA, Dict* dict, PDFStream* str)
{
    MeshParams p;
    if (!readParams(typeA, dict, &p)) {
        return nullptr;
    }
    auto* s = new GfxPatchMeshShading(typeA);
    if (!parseFuncs(dict, s->funcs, &s->nFuncs, true)) {
        delete s;
        return nullptr;
    }
    static const int edge[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                    {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
    static const int inner[4][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};
    static const int cornerColor[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    int size = 0;
    str->reset();
    MeshBitReader bits(str);
    for (;;) {
        uint32_t flag;
        if (!bits.get(p.bitsPerFlag, &flag)) {
            break;
        }
        GfxPatch patch = {};
        // A patch that shares an edge needs one before it; without one it starts afresh.
        if (flag > 3 || s->nPatches == 0) {
            flag = 0;
        }
        bool ok = true;
        const int first = flag == 0 ? 0 : 4;
        for (int i = first; ok && i < 12; ++i) {
            ok = readPoint(bits, p, &patch.x[edge[i][0]][edge[i][1]],
                           &patch.y[edge[i][0]][edge[i][1]]);
        }
        if (typeA == 7) {
            for (int i = 0; ok && i < 4; ++i) {
                ok = readPoint(bits, p, &patch.x[inner[i][0]][inner[i][1]],
                               &patch.y[inner[i][0]][inner[i][1]]);
            }
        }
        for (int i = flag == 0 ? 0 : 2; ok && i < 4; ++i) {
            ok = readColor(bits, p, &patch.color[cornerColor[i][0]][cornerColor[i][1]]);
        }
        if (!ok) {
            break;
        }
        bits.flushBits();
        if (flag != 0) {
            const GfxPatch& prev = s->patches[s->nPatches - 1];
            static const int from[3][4][2] = {
                {{0, 3}, {1, 3}, {2, 3}, {3, 3}},
                {{3, 3}, {3, 2}, {3, 1}, {3, 0}},
                {{3, 0}, {2, 0}, {1, 0}, {0, 0}}};
            static const int fromColor[3][2][2] = {
                {{0, 1}, {1, 1}}, {{1, 1}, {1, 0}}, {{1, 0}, {0, 0}}};
            const int f = static_cast<int>(flag) - 1;
            for (int j = 0; j < 4; ++j) {
                patch.x[0][j] = prev.x[from[f][j][0]][from[f][j][1]];
                patch.y[0][j] = prev.y[from[f][j][0]][from[f][j][1]];
            }
            patch.color[0][0] = prev.color[fromColor[f][0][0]][fromColor[f][0][1]];
            patch.color[0][1] = prev.color[fromColor[f][1][0]][fromColor[f][1][1]];
        }
        grow(s->patches, s->nPatches, &size);
        s->patches[s->nPatches++] = patch;
    }
    str->close();
    if (typeA == 6) {
        for (int i = 0; i < s->nPatches; ++i) {
            for (double(*q)[4] : {s->patches[i].x, s->patches[i].y}) {
                q[1][1] = (-4 * q[0][0] + 6 * (q[0][1] + q[1][0]) - 2 * (q[0][3] + q[3][0]) +
                           3 * (q[3][1] + q[1][3]) - q[3][3]) / 9;
                q[1][2] = (-4 * q[0][3] + 6 * (q[0][2] + q[1][3]) - 2 * (q[0][0] + q[3][3]) +
                           3 * (q[3][2] + q[1][0]) - q[3][0]) / 9;
                q[2][1] = (-4 * q[3][0] + 6 * (q[3][1] + q[2][0]) - 2 * (q[0][0] + q[3][3]) +
                           3 * (q[0][1] + q[2][3]) - q[0][3]) / 9;
                q[2][2] = (-4 * q[3][3] + 6 * (q[3][2] + q[2][3]) - 2 * (q[0][3] + q[3][0]) +
                           3 * (q[0][2] + q[2][0]) - q[0][0]) / 9;
            }
        }
    }
    if (!s->init(dict)) {
        delete s;
        return nullptr;
    }
    return s;
}

GfxPatchMeshShading::~GfxPatchMeshShading()
{
    gfree(patches);
    deleteFuncs(funcs, nFuncs);
}

GfxShading* GfxPatchMeshShading::copy()
{
    auto* s = new GfxPatchMeshShading(type);
    copyBase(s);
    if (nPatches > 0) {
        s->patches = static_cast<GfxPatch*>(gmallocn(nPatches, sizeof(GfxPatch)));
        std::memcpy(s->patches, patches, nPatches * sizeof(GfxPatch));
    }
    s->nPatches = nPatches;
    copyFuncs(funcs, nFuncs, s->funcs);
    s->nFuncs = nFuncs;
    return s;
}
