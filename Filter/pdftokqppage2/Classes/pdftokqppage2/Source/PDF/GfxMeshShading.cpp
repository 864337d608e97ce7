// Mesh shadings (triangle meshes and patch meshes): their dictionaries and bit-packed data.
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <initializer_list>
#include <vector>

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
    // Borrows the stream: the reader neither rewinds nor closes it, so the caller resets it first
    // and closes it afterwards.
    explicit MeshBitReader(PDFStream* strA) : str(strA) {}
    // Collects nBits by taking what is left of the current byte and then fetching more. A 12-bit
    // read over the bytes 0xAB 0xCD gives 0xAB after the first pass and 0xABC after the second,
    // and leaves the 4 bits 0xD for the next call. When the data end, it returns false, *value is
    // not written, and bits taken so far are lost.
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
            // The shift drops the bits of cur still to come and the mask drops those already
            // handed out, so cur itself never has to be changed.
            v = (v << take) | ((cur >> (nLeft - take)) & ((1u << take) - 1));
            nLeft -= take;
            nBits -= take;
        }
        *value = static_cast<uint32_t>(v);
        return true;
    }
    // Forgets the unread bits of the current byte. Each vertex or patch record starts on a byte
    // boundary, so without this the padding would be read as the start of the next record.
    void flushBits() { nLeft = 0; }

private:
    PDFStream* str;
    uint32_t cur = 0;
    int nLeft = 0;
};

using MeshParams = GfxMeshLayout;

// Treats a missing entry, another kind of object and a value outside lo to hi alike: false, with
// *out left as it was.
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
    // Each failure before the Decode lookup can return at once because readInt has already
    // released its object; from the lookup on, dec has to be freed first.
    if (!readInt(dict, "BitsPerCoordinate", &p->bitsPerCoord, 1, 32) ||
        !readInt(dict, "BitsPerComponent", &p->bitsPerComp, 1, 16)) {
        return false;
    }
    if (type != 5 && !readInt(dict, "BitsPerFlag", &p->bitsPerFlag, 1, 8)) {
        return false;
    }
    // Type 5 has a row length where the other types have a flag width. Values of 1 or less pass
    // here and simply give no triangles later.
    if (type == 5 && !readInt(dict, "VerticesPerRow", &p->verticesPerRow, -0x7fffffff,
                              0x7fffffff)) {
        return false;
    }
    Object dec;
    // Six entries are the least that works: four coordinate bounds and one pair for a colour
    // component, so nComps is at least 1 afterwards.
    bool ok = dict->lookup("Decode", &dec)->isArray() && dec.arrayGetLength() > 5;
    if (ok) {
        const int n = dec.arrayGetLength();
        double v[4 + 2 * gfxColorMaxComps] = {};
        // Stops at 4 + 2 x 32 = 68 entries, which bounds both v and the per-component arrays;
        // further entries are ignored.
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
        // Ten entries give three components. An odd entry at the end is dropped by the division:
        // seven entries give one component.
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
    // The shift is done in 64 bits because bitsPerCoord may be 32, and shifting a 32-bit value
    // that far is undefined. Components have at most 16 bits, so plain unsigned is enough for
    // them.
    const double coordMax = static_cast<double>((uint64_t{1} << p->bitsPerCoord) - 1);
    const double compMax = static_cast<double>((1u << p->bitsPerComp) - 1);
    // The multipliers map the largest raw value onto the upper bound. With 8 bits and a range of 0
    // to 1 the step is 1/255, so raw 255 gives 1.
    p->xMul = (p->xMax - p->xMin) / coordMax;
    p->yMul = (p->yMax - p->yMin) / coordMax;
    for (int i = 0; i < p->nComps; ++i) {
        p->cMul[i] = (p->cMax[i] - p->cMin[i]) / compMax;
    }
    return true;
}

// Takes both raw values before writing either result, so a point cut off by the end of the data
// leaves *x and *y alone.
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

// Clears the whole colour first, so components past nComps are zero. With 8 bits and a range of 0
// to 1, raw 128 becomes 128/255 x 65536 = 32896.5, stored as 32896.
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

// Makes room for one more element after n; capacities run 0, 16, 32, 64. Call it before each
// append, as one call grows by one step only. Elements are moved as raw memory, so T has to be
// trivially copyable, and pointers into the old array are stale afterwards.
template <class T>
void grow(T*& arr, int n, int* size)
{
    if (n < *size) {
        return;
    }
    *size = *size == 0 ? 16 : *size * 2;
    arr = static_cast<T*>(greallocn(arr, *size, sizeof(T)));
}

// Each vertex of a triangle mesh in order, with its flag (0 for type 5), to `take`, until the
// data end or `take` answers false. A vertex cut short by the end of the data is dropped.
template <class Take>
void read_vertices(int type, const MeshParams& p, PDFStream* str, Take take)
{
    // Rewinding matters because the same stream may be read once while parsing and again at every
    // painting.
    str->reset();
    MeshBitReader bits(str);
    for (;;) {
        uint32_t flag = 0;
        GfxGouraudVertex v;
        // The order of the tests is the order of the fields in the data: flag, point, colour. The
        // first failing read skips the rest.
        if ((type == 4 && !bits.get(p.bitsPerFlag, &flag)) || !readPoint(bits, p, &v.x, &v.y) ||
            !readColor(bits, p, &v.color)) {
            break;
        }
        bits.flushBits();
        if (!take(v, flag)) {
            break;
        }
    }
    str->close();
}

// Each patch of a patch mesh in order, its shared edge taken from the one before and (type 6)
// its inner points made from its boundary, to `take`, until the data end or `take` answers
// false. A patch cut short by the end of the data is dropped.
template <class Take>
void read_patches(int type, const MeshParams& p, PDFStream* str, Take take)
{
    // The twelve boundary points of the 4 x 4 grid in data order, walking once round the edge from
    // (0,0). The first four form row 0, the edge that a patch can share with its predecessor.
    static const int edge[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                    {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
    // The order in which type 7 data supply the four inner points, after the boundary.
    static const int inner[4][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};
    // The corner colours follow the same walk: grid corners (0,0), (0,3), (3,3) and (3,0).
    static const int cornerColor[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    GfxPatch prev = {};
    bool havePrev = false;
    str->reset();
    MeshBitReader bits(str);
    for (;;) {
        uint32_t flag;
        if (!bits.get(p.bitsPerFlag, &flag)) {
            break;
        }
        GfxPatch patch = {};
        // A patch that shares an edge needs one before it; without one it starts afresh.
        if (flag > 3 || !havePrev) {
            // This also decides how much is read: a fresh patch has 12 boundary points and 4
            // colours, a sharing one 8 and 2.
            flag = 0;
        }
        bool ok = true;
        const int first = flag == 0 ? 0 : 4;
        for (int i = first; ok && i < 12; ++i) {
            ok = readPoint(bits, p, &patch.x[edge[i][0]][edge[i][1]],
                           &patch.y[edge[i][0]][edge[i][1]]);
        }
        if (type == 7) {
            for (int i = 0; ok && i < 4; ++i) {
                ok = readPoint(bits, p, &patch.x[inner[i][0]][inner[i][1]],
                               &patch.y[inner[i][0]][inner[i][1]]);
            }
        }
        for (int i = flag == 0 ? 0 : 2; ok && i < 4; ++i) {
            ok = readColor(bits, p, &patch.color[cornerColor[i][0]][cornerColor[i][1]]);
        }
        if (!ok) {
            // Leaving here keeps the incomplete patch away from both prev and `take`.
            break;
        }
        bits.flushBits();
        if (flag != 0) {
            // The edge of the previous patch that becomes row 0 of this one, by flag. Flag 1 takes
            // its column 3 downwards, flag 2 its row 3 from right to left, and flag 3 its column 0
            // upwards. The direction continues the boundary walk, so the twisted result of a
            // reversed edge is avoided.
            static const int from[3][4][2] = {
                {{0, 3}, {1, 3}, {2, 3}, {3, 3}},
                {{3, 3}, {3, 2}, {3, 1}, {3, 0}},
                {{3, 0}, {2, 0}, {1, 0}, {0, 0}}};
            // The colours at the two ends of the same edge, in the same direction; they have to
            // change together with the table above.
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
        // The inner points depend on this patch's boundary alone; shared edges are boundary.
        if (type == 6) {
            // Runs once for the x grid and once for the y grid. It has to follow the copying of
            // the shared edge, since row 0 enters every formula. The weights add up to 9 (-4 + 12
            // - 4 + 6 - 1), so after the division a boundary with one value throughout gives that
            // value inside too.
            for (double(*q)[4] : {patch.x, patch.y}) {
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
        // Set only once row 0 and its colours are filled in, because the next patch may share an
        // edge that touches them.
        prev = patch;
        havePrev = true;
        if (!take(patch)) {
            break;
        }
    }
    str->close();
}

// Gives up one reference and deletes the stream if it was the last. Copies of a shading share the
// stream, so it may well live on.
void release_stream(PDFStream*& str)
{
    if (str != nullptr && str->decRef() == 0) {
        delete str;
    }
    str = nullptr;
}

// Lattice rows of at most this many vertices are painted from a streamed mesh.
constexpr int kMaxStreamedRow = 1 << 16;

}  // namespace

// Type 4 triangles are formed from the flags while the vertices arrive; type 5 triangles are laid
// out afterwards, once the number of rows is known. On failure the result is null and the partly
// built shading has been deleted.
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
    // 0 to 2 counts the vertices gathered for a new triangle; 3 means a triangle exists that the
    // next vertex can extend.
    int inStrip = 0;
    bool tooMany = false;
    read_vertices(typeA, p, str, [&](const GfxGouraudVertex& v, uint32_t flag) {
        // Tested before storing, so a mesh of exactly kMaxKeptVertices is still kept; one further
        // complete vertex switches to streaming.
        if (s->nVertices >= kMaxKeptVertices) {
            tooMany = true;
            return false;
        }
        grow(s->vertices, s->nVertices, &vSize);
        const int k = s->nVertices;
        s->vertices[s->nVertices++] = v;
        if (typeA != 4) {
            return true;
        }
        // The flags of the second and third vertex of a new triangle are not looked at.
        if (inStrip < 2) {
            ++inStrip;
            return true;
        }
        int tri[3];
        if (inStrip == 2) {
            tri[0] = k - 2;
            tri[1] = k - 1;
            ++inStrip;
        } else if (flag == 0) {
            // Flag 0 begins a new triangle, and this vertex is already its first corner.
            inStrip = 1;
            return true;
        } else if (flag == 1) {
            // After triangle (0,1,2), vertex 3 with flag 1 gives (1,2,3), and with flag 2 or more
            // (0,2,3). Entry nTriangles - 1 exists because inStrip reaches 3 only when a first
            // triangle is stored.
            tri[0] = s->triangles[s->nTriangles - 1][1];
            tri[1] = s->triangles[s->nTriangles - 1][2];
        } else {
            tri[0] = s->triangles[s->nTriangles - 1][0];
            tri[1] = s->triangles[s->nTriangles - 1][2];
        }
        tri[2] = k;
        // The corners were copied into tri beforehand, so moving the array here does not disturb
        // them.
        grow(s->triangles, s->nTriangles, &tSize);
        std::memcpy(s->triangles[s->nTriangles++], tri, sizeof(tri));
        return true;
    });
    if (tooMany) {
        // Kept, the mesh would cost 144 bytes a vertex for as long as the shading lives: its
        // data are read again when it is painted, a triangle at a time.
        gfree(s->vertices);
        gfree(s->triangles);
        s->vertices = nullptr;
        s->triangles = nullptr;
        s->nVertices = 0;
        s->nTriangles = 0;
        // A non-null meshStream is what tells forEachTriangle to read the data again. The shading
        // needs its own reference, as the caller may release the stream after parsing, and the
        // layout to decode it without the dictionary.
        s->meshStream = str;
        str->incRef();
        s->layout = p;
    }
    if (typeA == 5 && p.verticesPerRow > 1 && !tooMany) {
        const int vpr = p.verticesPerRow;
        // An incomplete last row is dropped. With 8 vertices and 3 per row there are 2 rows, hence
        // 2 x 1 x 2 = 4 triangles, and vertices 6 and 7 stay unused.
        const int rows = s->nVertices / vpr;
        if (rows >= 2) {
            const int n = 2 * (rows - 1) * (vpr - 1);
            s->triangles = static_cast<int(*)[3]>(gmallocn(n, sizeof(int[3])));
            for (int r = 0; r + 1 < rows; ++r) {
                for (int j = 0; j + 1 < vpr; ++j) {
                    // k is the upper left corner of a lattice cell, which is split along the
                    // diagonal from k + 1 to k + vpr. With 3 per row, cell 0 gives (0,1,3) and
                    // (1,3,4).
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

// Hands over the triangles in the same order whether they are kept or streamed, until proc returns
// false. A streamed walk moves the read position of a stream that copies share, so one walk has to
// end before another starts.
void GfxGouraudTriangleShading::forEachTriangle(const TriangleProc& proc)
{
    if (meshStream == nullptr) {
        for (int t = 0; t < nTriangles; ++t) {
            const int* k = triangles[t];
            if (k[0] < 0 || k[0] >= nVertices || k[1] < 0 || k[1] >= nVertices || k[2] < 0 ||
                k[2] >= nVertices) {
                // A triangle with an index outside the vertex array is passed over; the ones after
                // it are still delivered.
                continue;
            }
            if (!proc(vertices[k[0]], vertices[k[1]], vertices[k[2]])) {
                return;
            }
        }
        return;
    }
    if (type == 4) {
        // The last triangle's corners and the strip's first two vertices, as values.
        GfxGouraudVertex last[3] = {};
        // Holds corners by value because no vertex array exists in this mode. inStrip goes through
        // the same states as in parse, and the two have to stay in step for both modes to draw the
        // same mesh.
        GfxGouraudVertex start[2] = {};
        int inStrip = 0;
        read_vertices(4, layout, meshStream, [&](const GfxGouraudVertex& v, uint32_t flag) {
            if (inStrip < 2) {
                start[inStrip++] = v;
                return true;
            }
            if (inStrip == 2) {
                last[0] = start[0];
                last[1] = start[1];
                ++inStrip;
            } else if (flag == 0) {
                start[0] = v;
                inStrip = 1;
                return true;
            } else if (flag == 1) {
                // Turns corners (a,b,c) into (b,c,v) for flag 1; the other branch makes (a,c,v).
                last[0] = last[1];
                last[1] = last[2];
            } else {
                last[1] = last[2];
            }
            last[2] = v;
            return proc(last[0], last[1], last[2]);
        });
        return;
    }
    const int vpr = layout.verticesPerRow;
    // Two rows are held in memory, and at 144 bytes a vertex the limit of 65536 means about 9.4
    // million bytes for each. Longer rows paint nothing.
    if (vpr <= 1 || vpr > kMaxStreamedRow) {
        return;
    }
    // Two rows at a time: the one before and the one being read.
    std::vector<GfxGouraudVertex> above, row;
    // The first reservation is capped, so a long row length in the dictionary costs memory only as
    // vertices really arrive.
    row.reserve(std::min(vpr, 4096));
    bool go = true;
    read_vertices(5, layout, meshStream, [&](const GfxGouraudVertex& v, uint32_t) {
        row.push_back(v);
        if (int(row.size()) < vpr) {
            return true;
        }
        // The first complete row has nothing above it and gives no triangles. Each later one forms
        // the same two triangles per cell as parse does.
        for (int j = 0; go && !above.empty() && j + 1 < vpr; ++j) {
            go = proc(above[size_t(j)], above[size_t(j) + 1], row[size_t(j)]) &&
                 proc(above[size_t(j) + 1], row[size_t(j)], row[size_t(j) + 1]);
        }
        // Swapping keeps both buffers allocated, so rows after the second need no new memory.
        above.swap(row);
        row.clear();
        return go;
    });
}

GfxGouraudTriangleShading::~GfxGouraudTriangleShading()
{
    gfree(vertices);
    gfree(triangles);
    release_stream(meshStream);
    deleteFuncs(funcs, nFuncs);
}

// The vertex and triangle arrays and the functions are duplicated, while a streamed mesh is shared
// by taking another reference. Each copy can therefore be deleted on its own.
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
    if (meshStream != nullptr) {
        s->meshStream = meshStream;
        meshStream->incRef();
        s->layout = layout;
    }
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
    // Functions may be absent, since the mesh data carry the colours. Reading them before the mesh
    // means a bad Function entry fails without decoding any patch.
    if (!parseFuncs(dict, s->funcs, &s->nFuncs, true)) {
        delete s;
        return nullptr;
    }
    int size = 0;
    bool tooMany = false;
    read_patches(typeA, p, str, [&](const GfxPatch& patch) {
        // A mesh of exactly kMaxKeptPatches is still kept; the next complete patch ends the
        // reading and sets up streaming below.
        if (s->nPatches >= kMaxKeptPatches) {
            tooMany = true;
            return false;
        }
        grow(s->patches, s->nPatches, &size);
        s->patches[s->nPatches++] = patch;
        return true;
    });
    if (tooMany) {
        // 768 bytes a patch for the shading's life: read again, a patch at a time, instead.
        gfree(s->patches);
        s->patches = nullptr;
        s->nPatches = 0;
        // From here on forEachPatch decodes from the stream, which the shading keeps alive through
        // its own reference.
        s->meshStream = str;
        str->incRef();
        s->layout = p;
    }
    if (!s->init(dict)) {
        delete s;
        return nullptr;
    }
    return s;
}

// read_patches serves both parsing and streaming, so the patches come out equal either way: shared
// edges resolved and type 6 inner points computed. proc ends the walk by returning false.
void GfxPatchMeshShading::forEachPatch(const PatchProc& proc)
{
    if (meshStream == nullptr) {
        for (int i = 0; i < nPatches; ++i) {
            if (!proc(patches[i])) {
                return;
            }
        }
        return;
    }
    read_patches(type, layout, meshStream, proc);
}

GfxPatchMeshShading::~GfxPatchMeshShading()
{
    gfree(patches);
    release_stream(meshStream);
    deleteFuncs(funcs, nFuncs);
}

// Patches held in memory are duplicated; a stream is shared with an added reference, including its
// single read position.
GfxShading* GfxPatchMeshShading::copy()
{
    auto* s = new GfxPatchMeshShading(type);
    copyBase(s);
    if (nPatches > 0) {
        s->patches = static_cast<GfxPatch*>(gmallocn(nPatches, sizeof(GfxPatch)));
        std::memcpy(s->patches, patches, nPatches * sizeof(GfxPatch));
    }
    s->nPatches = nPatches;
    if (meshStream != nullptr) {
        s->meshStream = meshStream;
        meshStream->incRef();
        s->layout = layout;
    }
    copyFuncs(funcs, nFuncs, s->funcs);
    s->nFuncs = nFuncs;
    return s;
}
