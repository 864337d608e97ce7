// Path construction: the cell pool, subpaths and cells, and the IMMD path calls that transform
// user points at once into device space. Arcs, ellipses, pies, chords and rounded corners become
// cubic pieces, or arc cells keeping radius and sweep under a unit-orientation matrix.
#include "GPath.h"

#include "FillDeps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace {

// Builds a page's path from records in a pool that works like a stack. User points pass through
// the current matrix at once, and each subpath keeps its start, its cells and a box around their
// points. Segment and arc calls extend the last subpath while it is open, or begin one at the
// current point, and undo their work on failure; closed figures are built apart and join the path
// when complete. Giving a record back to the pool also gives back those taken after it, so records
// must be released newest first.
constexpr float kPi = 3.1415927f;
// Handle length for a quarter circle of radius 1, 4/3 * (sqrt(2) - 1).
constexpr float kKappa = 0.5522848f;

// Rounds up to a multiple of 8, so that cells of mixed types stay aligned inside a block: 13
// becomes 16.
uint32_t cell_size(uint32_t bytes)
{
    return (bytes + 7u) & ~7u;
}

// Rounds toward zero, so -2.7 gives -2. Values outside the int32 range are clamped and NaN gives
// 0, because casting them directly is undefined in C++.
int32_t trunc_to_int(float v)
{
    if (!(v == v)) {
        return 0;
    }
    if (v >= 2147483648.0f) {
        return std::numeric_limits<int32_t>::max();
    }
    if (v <= -2147483648.0f) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(v);
}

DRPoint transform(gstate* gs, float x, float y)
{
    DRPoint in{x, y};
    DRPoint out{};
    gs->matrix.transformFn(&in, &out, &gs->matrix.ctm);
    return out;
}

// For radii and curve handles, which are differences of points and must not pick up the
// translation.
DRPoint dtransform(GMatrix* m, DRPoint v)
{
    DRPoint out{};
    m->dTransformFn(&v, &out, &m->ctm);
    return out;
}

DRPoint ptransform(GMatrix* m, DRPoint p)
{
    DRPoint out{};
    m->transformFn(&p, &out, &m->ctm);
    return out;
}

DRPoint add(DRPoint a, DRPoint b)
{
    return DRPoint{a.x + b.x, a.y + b.y};
}

DRPoint scale(DRPoint a, float s)
{
    return DRPoint{a.x * s, a.y * s};
}

// Null when there is no context or no open page. The exported calls test this first; the helpers
// below use the result unchecked.
pageres* page_of(unsigned long context)
{
    gglobal* g = ContextOf(context);
    return g != nullptr ? g->page : nullptr;
}

uint16_t link_cell(pathcell* cell, subpath* sp)
{
    // Pool memory is not cleared, so the end of the list must be written here.
    cell->next = nullptr;
    if (sp->lastCell != nullptr) {
        sp->lastCell->next = cell;
    } else {
        sp->firstCell = cell;
    }
    sp->lastCell = cell;
    return 0;
}

// A new cell of `kind` from the pool, its fields and the subpath's box set by `fill`, linked
// last into the subpath.
template <class Cell, class Fill>
uint16_t add_cell(uint32_t kind, subpath* sp, pathstack* pool, Fill fill)
{
    auto* c = static_cast<Cell*>(GetPathCell(sizeof(Cell), pool));
    // The subpath and its box are still untouched at this point, so a failed allocation needs no
    // undoing here.
    if (c == nullptr) {
        return kIMMDNoMemory;
    }
    c->head.kind = kind;
    fill(*c);
    return link_cell(&c->head, sp);
}

// What a call must undo when it fails part-way: the subpath it made, or the cells it added.
struct Target {
    subpath* sp = nullptr;
    bool made = false;
    // Null when the subpath had a start point but no cells yet.
    pathcell* oldLast = nullptr;
    GBox oldBounds{};
    void* firstNew = nullptr;   // first pool record of this call

    // Must be called before a cell is added; the first call sets the mark and later ones change
    // nothing. A subpath made by this call needs no mark, since disposing of it releases its cells
    // as well.
    void Note(pathstack* pool)
    {
        if (firstNew == nullptr && !made && pool->currentBlock != nullptr) {
            // The next cell starts at the current block's used mark, or at a new block.
            firstNew = pool->currentBlock->room + pool->currentBlock->used;
        }
    }
};

uint16_t begin_target(GPath* path, gstate* gs, Target* t)
{
    subpath* last = path->lastSubpath;
    // A closed subpath is not extended. After a close the current point is that subpath's start,
    // so the new one begins there.
    if (last != nullptr && !last->closed) {
        t->sp = last;
        t->oldLast = last->lastCell;
        t->oldBounds = last->bounds;
        return 0;
    }
    subpath* sp = gNewSubPath(path->cellPool);
    if (sp == nullptr) {
        return kIMMDNoMemory;
    }
    // The current point is already in device space and must not be transformed again.
    gMakeMoveto(gs->currentPoint.x, gs->currentPoint.y, sp);
    t->sp = sp;
    // The new subpath stays out of the path until commit, so a failed call leaves the path's list
    // unchanged.
    t->made = true;
    return 0;
}

void rollback(GPath* path, Target* t)
{
    if (t->made) {
        gDisposeSubPath(t->sp, path->cellPool);
        return;
    }
    if (t->oldLast != nullptr) {
        // The list is cut back before the pool takes the memory, so that no link leads into cells
        // that later calls will overwrite.
        t->oldLast->next = nullptr;
        t->sp->lastCell = t->oldLast;
    } else {
        t->sp->firstCell = nullptr;
        t->sp->lastCell = nullptr;
    }
    // The box grew with each added cell and cannot be shrunk by computation, hence the saved copy.
    t->sp->bounds = t->oldBounds;
    if (t->firstNew != nullptr) {
        FreePathCell(t->firstNew, path->cellPool);
    }
}

void commit(GPath* path, Target* t)
{
    if (t->made) {
        gAppendSubPath(path, t->sp);
    } else {
        // An extended subpath is already linked, so the path's box alone has to grow.
        gUnionBox(&path->bounds, t->sp->bounds);
    }
}

// Line and curve points of the segment calls: float cells, or integer cells under integerPath.
uint16_t add_points(const IMMDPoint* points, int count, bool curves, unsigned long context)
{
    pageres* page = page_of(context);
    gstate* gs = page->gstateTop;
    GPath* path = page->path;
    Target t;
    uint16_t status = begin_target(path, gs, &t);
    if (status != 0) {
        return status;
    }
    const bool integers = gs->integerPath != 0;
    DRPoint lastPoint = gs->currentPoint;
    const int step = curves ? 3 : 1;
    // Reads whole groups only: with a step of 3 and a count of 5 the loop runs once. A zero count
    // adds no cells and still succeeds.
    for (int i = 0; i + step <= count && status == 0; i += step) {
        DRPoint d[3];
        for (int k = 0; k < step; ++k) {
            d[k] = transform(gs, float(points[i + k].x), float(points[i + k].y));
        }
        // The current point keeps the float position even when the cell stores integers: a
        // transformed x of 10.7 is stored as 10 but remembered as 10.7.
        lastPoint = d[step - 1];
        t.Note(path->cellPool);
        if (!curves) {
            status = integers ? gMakeI_Lineto(trunc_to_int(d[0].x), trunc_to_int(d[0].y), t.sp, path->cellPool)
                              : gMakeLineto(d[0].x, d[0].y, t.sp, path->cellPool);
        } else if (integers) {
            IMMDPoint ip[3];
            for (int k = 0; k < 3; ++k) {
                ip[k] = IMMDPoint{trunc_to_int(d[k].x), trunc_to_int(d[k].y)};
            }
            status = gMakeI_Bezier3to(ip, t.sp, path->cellPool);
        } else {
            status = gMakeBezier3to(d, t.sp, path->cellPool);
        }
    }
    if (status != 0) {
        rollback(path, &t);
        return status;
    }
    commit(path, &t);
    // Written after success only, so a failed call leaves the current point where it was.
    gs->currentPoint = lastPoint;
    return 0;
}

// Draws the arc of `arc` from its start angle, by circle or ellipse construction.
uint16_t construct_arc(const DRArc& arc, DRPoint startUser, gstate* gs, subpath* sp, DRPoint* out,
                       pathstack* pool)
{
    // Compares the radii in user space; a matrix that stretches the circle is dealt with later by
    // the transformed vectors.
    if (arc.radiusX == arc.radiusY) {
        return Arc_to_Bezier3(arc, startUser, &gs->matrix, sp, out, pool);
    }
    return Ellipse_to_Bezier3(arc, startUser, &gs->matrix, sp, out, pool);
}

// The angle is the ellipse's parameter, as Get_Angle returns it, so cosine and sine are scaled by
// their own radius. With radii 20 and 10, 90 degrees gives the centre plus (0, 10).
DRPoint arc_start_user(const DRArc& arc)
{
    const float s = arc.startAngle * kPi / 180.0f;
    return DRPoint{float(std::cos(double(s))) * arc.radiusX + arc.center.x,
                   float(std::sin(double(s))) * arc.radiusY + arc.center.y};
}

// A closed figure joins the path; on failure its cells go back to the pool.
uint16_t finish_closed(GPath* path, gstate* gs, subpath* sp, uint16_t status,
                       const DRPoint& current)
{
    if (status != 0) {
        // This works because the figure's subpath and cells are the newest records in the pool.
        gDisposeSubPath(sp, path->cellPool);
        return status;
    }
    sp->closed = 1;
    gAppendSubPath(path, sp);
    gs->currentPoint = current;
    return 0;
}

// One arc from startUser closed into a figure (ellipse, chord); a fan closes through the centre.
uint16_t closed_arc(pageres* page, const DRArc& arc, DRPoint startUser, bool fan)
{
    gstate* gs = page->gstateTop;
    GPath* path = page->path;
    subpath* sp = gNewSubPath(path->cellPool);
    if (sp == nullptr) {
        return kIMMDNoMemory;
    }
    const DRPoint start = transform(gs, startUser.x, startUser.y);
    gMakeMoveto(start.x, start.y, sp);
    DRPoint out{};
    uint16_t status = construct_arc(arc, startUser, gs, sp, &out, path->cellPool);
    if (status == 0 && fan) {
        // The line ends at the centre; the closing edge from there to the start follows from the
        // closed flag and takes no cell. Without a fan the closing edge is the chord itself.
        const DRPoint c = transform(gs, arc.center.x, arc.center.y);
        status = gMakeLineto(c.x, c.y, sp, path->cellPool);
    }
    return finish_closed(path, gs, sp, status, start);
}

// 16-bit points widened for the common code; freed on every path.
struct WidePoints {
    // Null after a failed allocation and also for a count of 0 or less, so callers that allow an
    // empty list must tell the two apart.
    IMMDPoint* points = nullptr;
    WidePoints(const IMMDPoint16* in, int count)
    {
        if (count <= 0) {
            return;
        }
        points = static_cast<IMMDPoint*>(IMMDMem_Alloc(static_cast<unsigned int>(count * sizeof(IMMDPoint)), 0));
        if (points == nullptr) {
            return;
        }
        for (int i = 0; i < count; ++i) {
            points[i] = IMMDPoint{in[i].x, in[i].y};
        }
    }
    ~WidePoints() { IMMDMem_Free(points); }
    // A copy would free the same array a second time.
    WidePoints(const WidePoints&) = delete;
    WidePoints& operator=(const WidePoints&) = delete;
};

// Either side being zero is enough, since a radius of 0 would later be divided by.
bool empty_box(const IMMDPoint* p)
{
    return p[0].x == p[1].x || p[0].y == p[1].y;
}

// The first two points are opposite corners: x of 10 and 30 give centre 20 and radius 10. Sums and
// differences are taken in 64 bits so that far-apart coordinates cannot overflow.
void box_arc(const IMMDPoint* p, DRArc* arc)
{
    arc->center = DRPoint{float(int64_t(p[0].x) + p[1].x) * 0.5f, float(int64_t(p[0].y) + p[1].y) * 0.5f};
    arc->radiusX = float(int64_t(p[1].x) - p[0].x) * 0.5f;
    arc->radiusY = float(int64_t(p[1].y) - p[0].y) * 0.5f;
}

}  // namespace

// ---- boxes -------------------------------------------------------------------------------

void gUnionBox(GBox* a, const GBox& b)
{
    a->left = std::min(a->left, b.left);
    a->top = std::min(a->top, b.top);
    a->right = std::max(a->right, b.right);
    a->bottom = std::max(a->bottom, b.bottom);
}

// The box must already hold a point, as gMakeMoveto sees to. Left is then at most right, a point
// can lie beyond one side only, and the else branches lose nothing.
void gEncloseWithBox(float x, float y, GBox* box)
{
    if (x < box->left) {
        box->left = x;
    } else if (x > box->right) {
        box->right = x;
    }
    if (y < box->top) {
        box->top = y;
    } else if (y > box->bottom) {
        box->bottom = y;
    }
}

// ---- cell pool ---------------------------------------------------------------------------

pathstack* InitPathCell()
{
    // GetPathCell takes a null firstBlock to mean that no block exists yet, so the pool has to
    // start zeroed. The first block is allocated with the first cell.
    return static_cast<pathstack*>(IMMDMem_Alloc(sizeof(pathstack), 1));
}

// Hands out memory by moving the current block's used mark. Blocks are chained, not resized, so
// earlier cells keep their addresses. The memory is not cleared, and a size above kPathBlockLimit
// must not be asked for, since a fresh block is not tested again.
void* GetPathCell(uint32_t size, pathstack* pool)
{
    size = cell_size(size);
    if (pool->firstBlock == nullptr) {
        auto* b = static_cast<pathblock*>(IMMDMem_Alloc(sizeof(pathblock), 0));
        if (b == nullptr) {
            return nullptr;
        }
        b->previous = nullptr;
        b->used = 0;
        pool->firstBlock = b;
        pool->currentBlock = b;
    }
    pathblock* cur = pool->currentBlock;
    if (cur->used + size > kPathBlockLimit) {
        auto* b = static_cast<pathblock*>(IMMDMem_Alloc(sizeof(pathblock), 0));
        if (b == nullptr) {
            // The pool is unchanged so far, so the cells it already holds stay usable after the
            // failure.
            return nullptr;
        }
        // What is left of the old block stays unused until a release brings the mark back into it.
        b->previous = cur;
        b->used = 0;
        pool->currentBlock = b;
        cur = b;
    }
    void* cell = cur->room + cur->used;
    cur->used += size;
    ++pool->cellCount;
    return cell;
}

// Moves the pool back to the given address, which drops that record and those taken after it.
// Freeing a cell in the middle of a path therefore takes the later cells with it.
void FreePathCell(void* cell, pathstack* pool)
{
    if (cell == nullptr || pool == nullptr || pool->currentBlock == nullptr) {
        return;
    }
    auto* at = static_cast<unsigned char*>(cell);
    // The upper bound is inclusive because a mark noted before a cell was added equals the block's
    // used end when that cell then went into a new block.
    auto holds = [at](const pathblock* b) { return at >= b->room && at <= b->room + b->used; };
    if (pool->firstBlock == pool->currentBlock) {
        if (holds(pool->currentBlock)) {
            pool->currentBlock->used = static_cast<uint32_t>(at - pool->currentBlock->room);
            pool->cellCount = 0;
        }
        return;
    }
    pathblock* b = pool->currentBlock;
    while (b != nullptr && !holds(b)) {
        if (b == pool->firstBlock) {
            return;   // not a cell of this pool
        }
        pathblock* previous = b->previous;
        // Blocks newer than the one holding the address contain later records only, so they are
        // freed on the way back. The link is read before the block goes.
        IMMDMem_Free(b);
        b = previous;
    }
    if (b == nullptr) {
        return;
    }
    // A later block whose first record is released would be empty, so it is freed and the one
    // before it becomes current. The first block is kept for the next cells.
    if (at == b->room && b != pool->firstBlock) {
        pool->currentBlock = b->previous;
        IMMDMem_Free(b);
        return;
    }
    b->used = static_cast<uint32_t>(at - b->room);
    pool->currentBlock = b;
    pool->cellCount = 0;
}

void EndPathCell(pathstack* pool)
{
    if (pool == nullptr) {
        return;
    }
    // The chain runs backwards from the newest block and ends at the first one, whose previous
    // link is null.
    pathblock* b = pool->currentBlock;
    while (b != nullptr) {
        pathblock* previous = b->previous;
        IMMDMem_Free(b);
        b = previous;
    }
    IMMDMem_Free(pool);
}

// ---- path and subpaths -------------------------------------------------------------------

GPath* gInitPath()
{
    auto* path = static_cast<GPath*>(IMMDMem_Alloc(sizeof(GPath), 1));
    if (path == nullptr) {
        return nullptr;
    }
    path->cellPool = InitPathCell();
    if (path->cellPool == nullptr) {
        // The caller gets either a path with its pool or null, with nothing left allocated.
        IMMDMem_Free(path);
        return nullptr;
    }
    return path;
}

void gFreePath(GPath* path)
{
    if (path == nullptr) {
        return;
    }
    EndPathCell(path->cellPool);
    IMMDMem_Free(path);
}

void gDisposePath(GPath* path)
{
    if (path->firstSubpath != nullptr) {
        // The first subpath is the oldest record of the path, so releasing it empties the pool in
        // one step. The first block stays allocated and serves the next path.
        FreePathCell(path->firstSubpath, path->cellPool);
    }
    path->firstSubpath = nullptr;
    path->lastSubpath = nullptr;
}

subpath* gNewSubPath(pathstack* pool)
{
    auto* sp = static_cast<subpath*>(GetPathCell(sizeof(subpath), pool));
    if (sp != nullptr) {
        // Pool memory may hold earlier cells, so the list pointers and the closed flag have to be
        // cleared here.
        std::memset(sp, 0, sizeof(subpath));
    }
    return sp;
}

// Takes device coordinates. The box starts as this single point, in the order left, right, top,
// bottom; later cells can only widen it.
void gMakeMoveto(float x, float y, subpath* sp)
{
    sp->start = DRPoint{x, y};
    sp->closed = 0;
    sp->bounds = GBox{x, x, y, y};
}

uint16_t gMakeLineto(float x, float y, subpath* sp, pathstack* pool)
{
    return add_cell<pathcell_line>(kCellLine, sp, pool, [&](pathcell_line& c) {
        c.point = DRPoint{x, y};
        gEncloseWithBox(x, y, &sp->bounds);
    });
}

uint16_t gMakeI_Lineto(int32_t x, int32_t y, subpath* sp, pathstack* pool)
{
    return add_cell<pathcell_ilineto>(kCellIntLine, sp, pool, [&](pathcell_ilineto& c) {
        c.point = IMMDPoint{x, y};
        gEncloseWithBox(float(x), float(y), &sp->bounds);
    });
}

uint16_t gMakeBezier3to(const DRPoint points[3], subpath* sp, pathstack* pool)
{
    return add_cell<pathcell_bezier3>(kCellBezier3, sp, pool, [&](pathcell_bezier3& c) {
        for (int i = 0; i < 3; ++i) {
            c.points[i] = points[i];
            // The handles count as well as the end point. A Bezier curve stays within the hull of
            // its points, so the box encloses the curve, though it may be larger than needed.
            gEncloseWithBox(points[i].x, points[i].y, &sp->bounds);
        }
    });
}

uint16_t gMakeI_Bezier3to(const IMMDPoint points[3], subpath* sp, pathstack* pool)
{
    return add_cell<pathcell_ibezier3>(kCellIntBezier3, sp, pool, [&](pathcell_ibezier3& c) {
        for (int i = 0; i < 3; ++i) {
            c.points[i] = points[i];
            gEncloseWithBox(float(points[i].x), float(points[i].y), &sp->bounds);
        }
    });
}

// Stores the curve as s + linear*t + quadratic*t^2 + cubic*t^3. With s, c1, c2 and e at 0, 1, 2
// and 3, linear is 3 and the other two are 0, so t = 1 gives 3. s is not stored, so it must be the
// point where the previous cell ended. sweep is in 16.16 degrees and radius is 16.16 too.
uint16_t gMakeArcto(DRPoint s, const DRPoint points[3], int32_t sweep, int32_t radius, subpath* sp,
                    pathstack* pool)
{
    return add_cell<pathcell3>(kCellArc, sp, pool, [&](pathcell3& c) {
        const DRPoint c1 = points[0], c2 = points[1], e = points[2];
        c.cubic = DRPoint{(e.x - s.x) + 3.0f * (c1.x - c2.x), (e.y - s.y) + 3.0f * (c1.y - c2.y)};
        c.quadratic = DRPoint{3.0f * (s.x - 2.0f * c1.x + c2.x), 3.0f * (s.y - 2.0f * c1.y + c2.y)};
        c.linear = DRPoint{3.0f * (c1.x - s.x), 3.0f * (c1.y - s.y)};
        c.radius = radius;
        c.sweep = sweep;
        for (int i = 0; i < 3; ++i) {
            gEncloseWithBox(points[i].x, points[i].y, &sp->bounds);
        }
    });
}

void gAppendSubPath(GPath* path, subpath* sp)
{
    if (path->lastSubpath == nullptr) {
        // The first subpath replaces the box, because gDisposePath leaves the old path's box in
        // place.
        path->bounds = sp->bounds;
    } else {
        gUnionBox(&path->bounds, sp->bounds);
    }
    // Appending the last subpath again just updates the box; linking it would make it its own
    // successor.
    if (path->lastSubpath == sp) {
        return;
    }
    if (path->firstSubpath == nullptr) {
        path->firstSubpath = sp;
    } else {
        path->lastSubpath->next = sp;
    }
    sp->next = nullptr;
    path->lastSubpath = sp;
}

// Also releases the cells added to the subpath, as they were taken after it. It must be the newest
// subpath in the pool, or later ones would go too.
void gDisposeSubPath(subpath* sp, pathstack* pool)
{
    FreePathCell(sp, pool);
}

void gDisposePathCell(pathcell* cell, pathstack* pool)
{
    if (cell != nullptr) {
        FreePathCell(cell, pool);
    }
}

// ---- arcs --------------------------------------------------------------------------------

float Get_Angle(float rx, float ry, DRPoint v)
{
    const float x = v.x, y = v.y;
    if (x == 0.0f) {
        // A zero vector ends here as well and gives 90.
        return y < 0.0f ? 270.0f : 90.0f;
    }
    if (y == 0.0f) {
        return x < 0.0f ? 180.0f : 0.0f;
    }
    // Axes and diagonals return exact values. Arc_to_Bezier3 cuts the sweep down to tenths of a
    // degree, so an angle computed as 89.99999 could otherwise cost a tenth.
    if (std::fabs(x) == std::fabs(y) && rx == ry) {
        if (x >= 0.0f) {
            return y > 0.0f ? 45.0f : 315.0f;
        }
        return y > 0.0f ? 135.0f : 225.0f;
    }
    if (rx == ry) {
        float a = float(std::atan2(double(y), double(x))) * 180.0f / kPi;
        if (a < 0.0f) {
            a += 360.0f;
        }
        return a;
    }
    // Gives the ellipse's parameter, not the angle seen on the page: for radii 20 and 10 the
    // vector (10, 5) gives atan(1), 45 degrees. atan covers the right half alone, so the left half
    // adds 180 degrees and the lower right quarter 360.
    float t = float(std::atan(double(rx * y / (ry * x))));
    if (x < 0.0f) {
        t += kPi;
    } else if (y < 0.0f) {
        t += 6.2831855f;
    }
    return t * 180.0f / kPi;
}

// Points 0 and 1 span the box; points 2 and 3 just give the directions of start and end and need
// not lie on the curve. Direction 0 makes the arc run through decreasing angles.
void Vector_to_Angle(const IMMDPoint points[4], DRArc* arc)
{
    box_arc(points, arc);
    const DRPoint s{float(points[2].x) - arc->center.x, float(points[2].y) - arc->center.y};
    const DRPoint e{float(points[3].x) - arc->center.x, float(points[3].y) - arc->center.y};
    arc->startAngle = Get_Angle(arc->radiusX, arc->radiusY, s);
    arc->endAngle = Get_Angle(arc->radiusX, arc->radiusY, e);
    arc->direction = 0;
}

// Splits the arc into quarter pieces and one shorter rest: a sweep of 200 degrees gives two
// quarters and a rest of 20. The radii must be equal, and start must be the user-space point at
// startAngle. The end is returned in device space.
uint16_t Arc_to_Bezier3(const DRArc& arc, DRPoint start, GMatrix* m, subpath* sp, DRPoint* end, pathstack* pool)
{
    float sweep = arc.direction == 1 ? arc.endAngle - arc.startAngle : arc.startAngle - arc.endAngle;
    // Brings a negative sweep into range: from 270 to 0 in direction 1 gives -270, then 90. Equal
    // angles stay at 0 and add no cell, while 0 to 360 keeps the full circle.
    while (sweep < 0.0f) {
        sweep += 360.0f;
    }
    // Cutting to tenths drops rounding noise: 90.00001 becomes 90 and leaves no sliver after the
    // quarter.
    sweep = std::floor(sweep * 10.0f) / 10.0f;
    const int n = static_cast<int>(sweep / 90.0f);
    const float r = sweep - 90.0f * float(n);
    const DRPoint v{start.x - arc.center.x, start.y - arc.center.y};
    DRPoint B, Q;
    if (arc.direction == 1) {
        // Q is v turned by a quarter in the arc's direction, and B is the same vector at handle
        // length. For v = (10, 0) and direction 1, Q is (0, 10).
        B = DRPoint{kKappa * -v.y, kKappa * v.x};
        Q = DRPoint{-v.y, v.x};
    } else {
        B = DRPoint{kKappa * v.y, kKappa * -v.x};
        Q = DRPoint{v.y, -v.x};
    }
    const DRPoint C = scale(v, kKappa);
    const bool arcCells = m->unitOrientation != 0;
    const int32_t radius = trunc_to_int(arc.radiusX * 65536.0f);
    // The transform is linear, so these four vectors are sent through it once and the quarters
    // below need no further matrix work. The centre alone takes the translation.
    DRPoint A1 = dtransform(m, v);
    DRPoint B1 = dtransform(m, B);
    DRPoint C1 = dtransform(m, C);
    DRPoint Q1 = dtransform(m, Q);
    const DRPoint M = ptransform(m, arc.center);
    DRPoint S = add(M, A1);
    for (int i = 0; i < n; ++i) {
        const DRPoint E = add(M, Q1);
        const DRPoint pts[3] = {add(S, B1), add(E, C1), E};
        // 0x5A0000 is 90 in 16.16. Arc cells need a matrix under which the circle keeps its
        // radius, since the radius is stored in user units.
        const uint16_t status = arcCells ? gMakeArcto(S, pts, 0x5A0000, radius, sp, pool)
                                         : gMakeBezier3to(pts, sp, pool);
        if (status != 0) {
            return status;
        }
        // Turns the four vectors by a quarter: the old end becomes the start, the negated old
        // start the new end, and the handles follow. From (10, 0) in direction 1 the ends run (0,
        // 10), (-10, 0), (0, -10), (10, 0).
        const DRPoint oldA = A1, oldB = B1;
        A1 = Q1;
        Q1 = DRPoint{-oldA.x, -oldA.y};
        B1 = DRPoint{-C1.x, -C1.y};
        C1 = oldB;
        S = E;
    }
    if (r == 0.0f) {
        *end = S;
        return 0;
    }
    // The rest ends at the exact endAngle, not at the sweep cut to tenths.
    const float e = arc.endAngle * kPi / 180.0f;
    const DRPoint V{float(std::cos(double(e))) * arc.radiusX, float(std::sin(double(e))) * arc.radiusY};
    const float h = r / 2.0f * kPi / 180.0f;
    // Handle length for a piece of r degrees, with h half of it in radians. At r = 90 the formula
    // gives 0.5523, the same as kKappa. r is above 0 and below 90 here, so the sine is not zero.
    const float f = 4.0f * (1.0f - float(std::cos(double(h)))) / (3.0f * float(std::sin(double(h))));
    const DRPoint endHandle = arc.direction == 1 ? DRPoint{V.y * f, -V.x * f} : DRPoint{-V.y * f, V.x * f};
    // B1 already contains kKappa, so dividing by it leaves the tangent at the length f.
    const DRPoint startHandle = scale(B1, f / kKappa);
    const DRPoint E = add(M, dtransform(m, V));
    const DRPoint pts[3] = {add(S, startHandle), add(E, dtransform(m, endHandle)), E};
    const uint16_t status = arcCells ? gMakeArcto(S, pts, trunc_to_int(r * 65536.0f), radius, sp, pool)
                                     : gMakeBezier3to(pts, sp, pool);
    if (status != 0) {
        return status;
    }
    *end = E;
    return 0;
}

// Turns the ellipse into a circle of the larger radius and puts the squeeze into a copy of the
// matrix. With radii 20 and 10, q is 0.5: the y entries of the matrix are halved and the centre's
// and start's y are doubled, so device points stay the same. The caller's matrix is not changed.
uint16_t Ellipse_to_Bezier3(const DRArc& arc, DRPoint start, GMatrix* m, subpath* sp, DRPoint* end,
                            pathstack* pool)
{
    GMatrix copy = *m;
    DRArc circle = arc;
    DRPoint s = start;
    if (arc.radiusX > arc.radiusY) {
        const float q = arc.radiusY / arc.radiusX;
        copy.ctm.c *= q;
        copy.ctm.d *= q;
        circle.radiusY = arc.radiusX;
        circle.center.y = arc.center.y / q;
        s.y = start.y / q;
    } else {
        const float q = arc.radiusX / arc.radiusY;
        copy.ctm.a *= q;
        copy.ctm.b *= q;
        circle.radiusX = arc.radiusY;
        circle.center.x = arc.center.x / q;
        s.x = start.x / q;
    }
    // The squeezed copy has to be classified again before the next two calls. An ellipse that the
    // matrix makes round can still give arc cells: with a = 1, d = 2 and radii 20 and 10, d
    // becomes 1 and the type is 3.
    copy.matrixType = Check_Mat_Type(&copy.ctm);
    copy.determinant = copy.ctm.a * copy.ctm.d - copy.ctm.b * copy.ctm.c;
    CalcCoefficient(&copy);
    SetTransFunc(&copy);
    return Arc_to_Bezier3(circle, s, &copy, sp, end, pool);
}

// ---- exported path calls -----------------------------------------------------------------

extern "C" {

IMMD_EXPORT unsigned short IMMDNewPath(unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    // The current point stays in the graphics state, but line and curve calls refuse to run until
    // a new subpath exists.
    gDisposePath(page_of(context)->path);
    return 0;
}

IMMD_EXPORT unsigned short IMMDMoveTo(int x, int y, unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    pageres* page = page_of(context);
    gstate* gs = page->gstateTop;
    subpath* sp = gNewSubPath(page->path->cellPool);
    if (sp == nullptr) {
        return kIMMDNoMemory;
    }
    // The start is kept in float even under integerPath. A previous open subpath is left open, not
    // closed.
    const DRPoint p = transform(gs, float(x), float(y));
    gMakeMoveto(p.x, p.y, sp);
    gAppendSubPath(page->path, sp);
    gs->currentPoint = p;
    return 0;
}

IMMD_EXPORT unsigned short IMMDMoveTo16(short x, short y, unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    return IMMDMoveTo(x, y, context);
}

IMMD_EXPORT unsigned short IMMDLinesTo(IMMDPoint* points, short count, unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    if (count <= 0 || points == nullptr) {
        return kIMMDBadArgument;
    }
    // The test is for a subpath, not for the stored point, which may be left over from an earlier
    // path.
    if (page_of(context)->path->lastSubpath == nullptr) {
        return kIMMDNoCurrentPoint;
    }
    return add_points(points, count, false, context);
}

IMMD_EXPORT unsigned short IMMDLinesTo16(IMMDPoint16* points, short count, unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    if (count <= 0 || points == nullptr) {
        return kIMMDBadArgument;
    }
    if (page_of(context)->path->lastSubpath == nullptr) {
        return kIMMDNoCurrentPoint;
    }
    // The widened copy can go when this call returns, because the cells hold transformed values
    // and not pointers to it.
    WidePoints wide(points, count);
    if (wide.points == nullptr) {
        return kIMMDNoMemory;
    }
    return add_points(wide.points, count, false, context);
}

IMMD_EXPORT unsigned short IMMDBezier3To(IMMDPoint* points, unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    if (points == nullptr || page_of(context)->path->lastSubpath == nullptr) {
        return kIMMDNoCurrentPoint;
    }
    return add_points(points, 3, true, context);
}

IMMD_EXPORT unsigned short IMMDBezier3To16(IMMDPoint16* points, unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    if (points == nullptr || page_of(context)->path->lastSubpath == nullptr) {
        return kIMMDNoCurrentPoint;
    }
    IMMDPoint wide[3];
    for (int i = 0; i < 3; ++i) {
        wide[i] = IMMDPoint{points[i].x, points[i].y};
    }
    return add_points(wide, 3, true, context);
}

IMMD_EXPORT unsigned short IMMDGroupBezier3To(IMMDPoint* points, unsigned short count, unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    if (count == 0) {
        return kIMMDBadArgument;
    }
    if (points == nullptr || page_of(context)->path->lastSubpath == nullptr) {
        return kIMMDNoCurrentPoint;
    }
    // Only whole groups of three are read: a trailing partial group is ignored.
    return add_points(points, count - count % 3, true, context);
}

IMMD_EXPORT unsigned short IMMDGroupBezier3To16(IMMDPoint16* points, unsigned short count,
                                                unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    if (count == 0) {
        return kIMMDBadArgument;
    }
    if (points == nullptr || page_of(context)->path->lastSubpath == nullptr) {
        return kIMMDNoCurrentPoint;
    }
    // A count of 7 gives 6. Counts of 1 and 2 give 0, in which case the array stays null without
    // that being a shortage.
    const int whole = count - count % 3;
    WidePoints wide(points, whole);
    if (whole > 0 && wide.points == nullptr) {
        return kIMMDNoMemory;
    }
    return add_points(wide.points, whole, true, context);
}

IMMD_EXPORT unsigned short IMMDClosePath(unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    pageres* page = page_of(context);
    subpath* last = page->path->lastSubpath;
    // Closing twice, or with no subpath, does nothing and still returns 0.
    if (last != nullptr && !last->closed) {
        last->closed = 1;
        // A line call after this begins a new subpath at the closed one's start.
        page->gstateTop->currentPoint = last->start;
    }
    return 0;
}

// Makes an open one-line subpath for each pair, on the same user y. If memory runs out, the pairs
// already added stay in the path.
IMMD_EXPORT unsigned short IMMDScanLines(IMMDXPoint* pairs, int y, short count, unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    if (count <= 0 || pairs == nullptr) {
        return kIMMDBadArgument;
    }
    pageres* page = page_of(context);
    gstate* gs = page->gstateTop;
    GPath* path = page->path;
    for (short i = 0; i < count; ++i) {
        subpath* sp = gNewSubPath(path->cellPool);
        if (sp == nullptr) {
            return kIMMDNoMemory;
        }
        const DRPoint a = transform(gs, float(pairs[i].x0), float(y));
        const DRPoint b = transform(gs, float(pairs[i].x1), float(y));
        gMakeMoveto(a.x, a.y, sp);
        if (gMakeLineto(b.x, b.y, sp, path->cellPool) != 0) {
            gDisposeSubPath(sp, path->cellPool);
            return kIMMDNoMemory;
        }
        gAppendSubPath(path, sp);
        // The current point is the left-hand value of the pair as given, x0, not the end of the
        // line.
        gs->currentPoint = sp->start;
    }
    return 0;
}

IMMD_EXPORT unsigned short IMMDScanLines16(IMMDXPoint16* pairs, short y, short count, unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    if (count <= 0 || pairs == nullptr) {
        return kIMMDBadArgument;
    }
    for (short i = 0; i < count; ++i) {
        // One pair is widened at a time on the stack, so no array has to be allocated.
        IMMDXPoint one{pairs[i].x0, pairs[i].x1};
        const uint16_t status = IMMDScanLines(&one, y, 1, context);
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

IMMD_EXPORT unsigned short IMMDRectPath(int x, int y, int w, int h, unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    // Negative sizes are accepted and extend the rectangle to the other side of the start.
    if (w == 0 || h == 0) {
        return kIMMDBadArgument;
    }
    pageres* page = page_of(context);
    gstate* gs = page->gstateTop;
    GPath* path = page->path;
    pathstack* pool = path->cellPool;
    subpath* sp = gNewSubPath(pool);
    if (sp == nullptr) {
        return kIMMDNoMemory;
    }
    const DRPoint p0 = transform(gs, float(x), float(y));
    gMakeMoveto(p0.x, p0.y, sp);
    uint16_t status = 0;
    const GMat_Type type = gs->matrix.matrixType;
    const DRMatrix& m = gs->matrix.ctm;
    if (gs->integerPath && page->dev->pageMode != 3) {
        // Works in 64 bits so that adding a size to a far coordinate cannot overflow; the result
        // is clamped to 32 bits below.
        const int64_t x0 = trunc_to_int(p0.x), y0 = trunc_to_int(p0.y);
        int64_t c[3][2];
        // Sizes are added unscaled, with signs and axes for the unit orientations. Under type -3 a
        // width runs along +y and a height along -x, so from (100, 100) with w = 20 and h = 10 the
        // corners are (100, 120), (90, 120) and (90, 100).
        switch (type) {
        case 2:
            c[0][0] = x0 - w; c[0][1] = y0;
            c[1][0] = x0 - w; c[1][1] = y0 - h;
            c[2][0] = x0;     c[2][1] = y0 - h;
            break;
        case -3:
            c[0][0] = x0;     c[0][1] = y0 + w;
            c[1][0] = x0 - h; c[1][1] = y0 + w;
            c[2][0] = x0 - h; c[2][1] = y0;
            break;
        case -2:
            c[0][0] = x0;     c[0][1] = y0 - w;
            c[1][0] = x0 + h; c[1][1] = y0 - w;
            c[2][0] = x0 + h; c[2][1] = y0;
            break;
        default:
            c[0][0] = x0 + w; c[0][1] = y0;
            c[1][0] = x0 + w; c[1][1] = y0 + h;
            c[2][0] = x0;     c[2][1] = y0 + h;
            break;
        }
        for (int i = 0; i < 3 && status == 0; ++i) {
            const auto cx = static_cast<int32_t>(std::clamp<int64_t>(c[i][0], INT32_MIN, INT32_MAX));
            const auto cy = static_cast<int32_t>(std::clamp<int64_t>(c[i][1], INT32_MIN, INT32_MAX));
            status = gMakeI_Lineto(cx, cy, sp, pool);
        }
    } else {
        DRPoint p[3];
        if (page->dev->pageMode == 3) {
            p[0] = transform(gs, float(x) + float(w), float(y));
            p[1] = transform(gs, float(x) + float(w), float(y) + float(h));
            p[2] = transform(gs, float(x), float(y) + float(h));
        } else if (type > 0) {
            p[0] = DRPoint{p0.x + float(w) * m.a, p0.y};
            p[1] = DRPoint{p0.x + float(w) * m.a, p0.y + float(h) * m.d};
            p[2] = DRPoint{p0.x, p0.y + float(h) * m.d};
        } else if (type < 0) {
            p[0] = DRPoint{p0.x, p0.y + float(w) * m.b};
            p[1] = DRPoint{p0.x + float(h) * m.c, p0.y + float(w) * m.b};
            p[2] = DRPoint{p0.x + float(h) * m.c, p0.y};
        } else {
            p[0] = DRPoint{p0.x + float(w) * m.a, p0.y + float(w) * m.b};
            p[1] = DRPoint{p[0].x + float(h) * m.c, p[0].y + float(h) * m.d};
            // Steps back along the width from the second corner, which makes the figure a
            // parallelogram.
            p[2] = DRPoint{p[1].x - float(w) * m.a, p[1].y - float(w) * m.b};
        }
        for (int i = 0; i < 3 && status == 0; ++i) {
            status = gMakeLineto(p[i].x, p[i].y, sp, pool);
        }
    }
    return finish_closed(path, gs, sp, status, p0);
}

IMMD_EXPORT unsigned short IMMDRoundRectPath(int x, int y, int w, int h, int rx, int ry, unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    // A radius may be at most half the side, in whole units: with w = 21, rx may be 10. The
    // absolute value is taken in 64 bits because the most negative int has no positive
    // counterpart.
    if (w == 0 || h == 0 || rx <= 0 || ry <= 0 || std::abs(int64_t(w)) / 2 < rx || std::abs(int64_t(h)) / 2 < ry) {
        return kIMMDBadArgument;
    }
    pageres* page = page_of(context);
    gstate* gs = page->gstateTop;
    GPath* path = page->path;
    pathstack* pool = path->cellPool;
    subpath* sp = gNewSubPath(pool);
    if (sp == nullptr) {
        return kIMMDNoMemory;
    }
    // The insets take the signs of the sizes, so the corners bend inward for a negative width or
    // height too.
    const int64_t sx = w < 0 ? -int64_t(rx) : rx;
    const int64_t sy = h < 0 ? -int64_t(ry) : ry;
    GMatrix* gm = &gs->matrix;
    const DRPoint W = dtransform(gm, DRPoint{float(w), 0.0f});
    const DRPoint H = dtransform(gm, DRPoint{0.0f, float(h)});
    const DRPoint RX = dtransform(gm, DRPoint{float(sx), 0.0f});
    const DRPoint RY = dtransform(gm, DRPoint{0.0f, float(sy)});
    const DRPoint P0 = transform(gs, float(x), float(y));
    // Equal signs make the outline run through increasing angles, differing signs through
    // decreasing ones; the step and the arc's direction must agree on this.
    const bool sameSign = (w > 0) == (h > 0);
    const float stepAngle = sameSign ? 90.0f : -90.0f;
    DRArc arc{};
    arc.radiusX = float(rx);
    arc.radiusY = float(ry);
    arc.direction = sameSign ? 1 : 0;
    // The first arc starts on the side at y, straight above its centre for a positive h (270
    // degrees) and on the opposite side for a negative one (90 degrees).
    float angle = h >= 0 ? 270.0f : 90.0f;
    const DRPoint startPoint = add(P0, RX);
    gMakeMoveto(startPoint.x, startPoint.y, sp);
    const int64_t X = x, Y = y;
    struct Corner {
        DRPoint lineTo;
        DRPoint center;
        DRPoint arcStart;
    };
    // Mixed spaces: the line ends are already device points, while centres and arc starts are user
    // points that the arc code transforms itself.
    const Corner corners[4] = {
        {DRPoint{P0.x + W.x - RX.x, P0.y + W.y - RX.y}, DRPoint{float(X + w - sx), float(Y + sy)},
         DRPoint{float(X + w - sx), float(Y)}},
        {DRPoint{P0.x + W.x + H.x - RY.x, P0.y + W.y + H.y - RY.y}, DRPoint{float(X + w - sx), float(Y + h - sy)},
         DRPoint{float(X + w), float(Y + h - sy)}},
        {DRPoint{P0.x + H.x + RX.x, P0.y + H.y + RX.y}, DRPoint{float(X + sx), float(Y + h - sy)},
         DRPoint{float(X + sx), float(Y + h)}},
        {DRPoint{P0.x + RY.x, P0.y + RY.y}, DRPoint{float(X + sx), float(Y + sy)}, DRPoint{float(X), float(Y + sy)}},
    };
    uint16_t status = 0;
    for (const Corner& c : corners) {
        status = gMakeLineto(c.lineTo.x, c.lineTo.y, sp, pool);
        if (status != 0) {
            break;
        }
        arc.center = c.center;
        arc.startAngle = angle;
        float next = angle + stepAngle;
        // Keeps angles from 0 up to 360. For positive sizes the first arc runs from 270 to 0,
        // which the arc code turns back into a sweep of 90.
        if (next >= 360.0f) {
            next -= 360.0f;
        } else if (next < 0.0f) {
            next += 360.0f;
        }
        arc.endAngle = next;
        DRPoint out{};
        status = construct_arc(arc, c.arcStart, gs, sp, &out, pool);
        if (status != 0) {
            break;
        }
        angle = next;
    }
    return finish_closed(path, gs, sp, status, add(P0, RY));
}

IMMD_EXPORT unsigned short IMMDArcTo(IMMDPoint* points, unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    // Missing points or a flat box count as nothing to draw, so the call succeeds and leaves the
    // path alone.
    if (points == nullptr || empty_box(points)) {
        return 0;
    }
    pageres* page = page_of(context);
    gstate* gs = page->gstateTop;
    GPath* path = page->path;
    DRArc arc{};
    Vector_to_Angle(points, &arc);
    const bool wasEmpty = path->lastSubpath == nullptr;
    const DRPoint startUser = arc_start_user(arc);
    const DRPoint A = transform(gs, startUser.x, startUser.y);
    Target t;
    uint16_t status = begin_target(path, gs, &t);
    if (status != 0) {
        return status;
    }
    if (wasEmpty) {
        // On an empty path begin_target used whatever current point was left, so the start is
        // moved to the arc's own start and no joining line appears.
        gMakeMoveto(A.x, A.y, t.sp);
    } else if (gs->currentPoint.x != A.x || gs->currentPoint.y != A.y) {
        // The mark goes before the joining line, so a failure in the arc removes that line too.
        t.Note(path->cellPool);
        status = gMakeLineto(A.x, A.y, t.sp, path->cellPool);
    }
    DRPoint out = A;
    if (status == 0) {
        t.Note(path->cellPool);
        status = construct_arc(arc, startUser, gs, t.sp, &out, path->cellPool);
    }
    if (status != 0) {
        rollback(path, &t);
        return status;
    }
    commit(path, &t);
    gs->currentPoint = out;
    return 0;
}

IMMD_EXPORT unsigned short IMMDEllipsePath(IMMDPoint* points, unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    if (points == nullptr || empty_box(points)) {
        return 0;
    }
    DRArc arc{};
    box_arc(points, &arc);
    arc.startAngle = 0.0f;
    // 360 and not 0, because equal angles would mean a sweep of 0 and no cells. The result is four
    // quarter pieces that end at the start.
    arc.endAngle = 360.0f;
    arc.direction = 1;
    return closed_arc(page_of(context), arc, DRPoint{arc.center.x + arc.radiusX, arc.center.y},
                      false);
}

namespace {

// Takes the box in points 0 and 1 and the two directions in 2 and 3, and runs from the first
// direction to the second through decreasing angles. A flat box returns 0 and adds nothing.
uint16_t pie_or_chord(IMMDPoint* points, bool fan, unsigned long context)
{
    if (points == nullptr || empty_box(points)) {
        return 0;
    }
    DRArc arc{};
    Vector_to_Angle(points, &arc);
    return closed_arc(page_of(context), arc, arc_start_user(arc), fan);
}

}  // namespace

IMMD_EXPORT unsigned short IMMDFanPath(IMMDPoint* points, unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    return pie_or_chord(points, true, context);
}

IMMD_EXPORT unsigned short IMMDBowPath(IMMDPoint* points, unsigned long context)
{
    if (page_of(context) == nullptr) {
        return kIMMDBadArgument;   // no open page
    }
    return pie_or_chord(points, false, context);
}

}  // extern "C"
