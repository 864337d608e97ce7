// Trapezoids to spans: the pixel rule of the page's orientation, the digital lines of edges, and the
// hand-over of rows to the page device's emitters (rectangles, spans, or whole bands of spans).
#include "Trapezoid.h"

#include "FillDeps.h"
#include "TrapezoidClip.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

using Wide = __int128;

// A zero remainder means that the line passes exactly through a sample point. Rules 1 and 2 then
// move on to the next column. dSetDigitalLineParms and DLineWalker::Start must both ask here, or a
// walked line would disagree with its own first column.
bool includes_zero_remainder(DGDIRule rule)
{
    return rule == 1 || rule == 2;   // the left edge's own sample column is outside
}

int32_t clamp_to_int32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// x of a trapezoid's side at y: on its edge's line when it has one with height (truncated, as the
// clip's polygon corners are), else between its own corners.
int32_t corner_x(const trapezoid& t, bool left, int32_t y)
{
    // The edge's own ends are preferred because they describe the whole line; a piece's corners
    // may already have been truncated by an earlier cut.
    const edge* e = left ? t.leftEdge : t.rightEdge;
    double x0 = left ? t.leftTop : t.rightTop, y0 = t.top;
    double x1 = left ? t.leftBottom : t.rightBottom, y1 = t.bottom;
    if (e != nullptr && e->yBottom != e->yTop) {
        x0 = e->xTop, y0 = e->yTop, x1 = e->xBottom, y1 = e->yBottom;
    }
    // Without height there is no slope to follow, and this return also keeps the division below
    // from having a zero divisor.
    if (y1 == y0) {
        return static_cast<int32_t>(x0);
    }
    // The value is limited while still a double, since converting one outside the int32 range is
    // undefined.
    const double x = x0 + (double(y) - y0) * (x1 - x0) / (y1 - y0);
    return static_cast<int32_t>(std::clamp(x, -2147483648.0, 2147483647.0));
}

// Needs a positive d. C++ division truncates towards zero, so a negative remainder is corrected to
// fall in 0 to d - 1: -7 over 3 first gives -2 and -1, then -3 and 2.
int64_t floor_div(Wide n, int64_t d, int64_t* mod)
{
    Wide q = n / d;
    Wide m = n % d;
    if (m < 0) {
        --q;
        m += d;
    }
    *mod = static_cast<int64_t>(m);
    return static_cast<int64_t>(q);
}

// A line set up by dSetDigitalLineParms has both values zero only when it took the one-column
// path: a slanted edge has a nonzero remainder or a nonzero step.
bool is_vertical(const edge* e)
{
    return e->step == 0 && e->remainder == 0;
}

uint16_t flush_cmpl(int32_t band, int32_t rows, device* dev)
{
    // The area is detached from the device before anything else, so whatever happens next, only
    // this function's local pointer still refers to it and no caller frees it again.
    auto* pairs = dev->cmplArea;
    dev->cmplArea = nullptr;
    dev->cmplCount = -1;
    if (rows == 0) {
        IMMDMem_Free(pairs);
        return 0;
    }
    // Without capability bit 0x8 the comparison is skipped and the rows go out as a compressed
    // set, even if they are all alike.
    bool equal = (dev->capabilityFlags & 0x8) != 0;
    for (int32_t i = 1; equal && i < rows; ++i) {
        equal = pairs[i].x == pairs[0].x && pairs[i].width == pairs[0].width;
    }
    if (equal) {
        // The values are copied out before the area is freed. Rows are counted from the top of the
        // band, and both ends are inclusive: x = 10 with width 5 covers columns 10 to 14.
        const int32_t x = pairs[0].x;
        const int32_t w = pairs[0].width;
        IMMDMem_Free(pairs);
        return SetPCodeRectsetBlock(x, x + w - 1, 0, rows - 1, static_cast<uint16_t>(band), dev);
    }
    const uint16_t status = SetPCodeCMPLset(band, 0, pairs,
                                            static_cast<int16_t>(rows), dev);
    // Only a failed call leaves the area to be freed here; after a success it is not touched
    // again.
    if (status != 0) {
        IMMDMem_Free(pairs);
    }
    return status;
}

}  // namespace

void DLineWalker::Start(const edge* e, int32_t row, DGDIRule rule)
{
    zeroAdjusts = includes_zero_remainder(rule);
    // An edge that keeps one column needs no arithmetic per row: its bound is firstX on whichever
    // row the walk begins.
    fixed = is_vertical(e) || e->dy == 0;
    if (fixed) {
        bound = e->firstX;
        step = add = 0;
        error = -1;
        den = 1;
        return;
    }
    step = e->step;
    // The stored error is counted in parts of 16 * dy but the remainder in parts of dy, so the
    // remainder is scaled by 16 to share one denominator.
    add = 16 * e->remainder;
    den = 16 * e->dy;
    // Clipping can start a walk away from the edge's first row. The position is computed in one
    // jump instead of k steps, and k may be negative, which is why the division has to be a floor.
    const int64_t k = int64_t(row) - e->firstRow;
    int64_t m = 0;
    const int64_t fl = floor_div(Wide(16) * k * e->remainder + e->error, den, &m);
    int64_t c;
    // This turns the floor into the first column at or past the line, or strictly past it for
    // rules 1 and 2. With den = 48, remainder 1, error -16 and k = 2 the numerator is 16, so fl =
    // 0, m = 16, c = 1 and the new error is -32. For k = 0 the stored firstX and error come back
    // unchanged.
    if (zeroAdjusts) {
        c = fl + 1;
        error = m - den;
    } else if (m > 0) {
        c = fl + 1;
        error = m - den;
    } else {
        c = fl;
        error = 0;
    }
    // The sum is formed in 128 bits and then limited, so a steeply slanted line far from its start
    // saturates instead of wrapping, and dEdgeBoundAt can narrow the result.
    const Wide b = Wide(e->firstX) + Wide(step) * k + c;
    bound = static_cast<int64_t>(std::clamp<Wide>(b, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Coordinates are in sixteenths of a pixel. A top exactly on a sample row excludes that row for
// rules 2 and 3 and includes it otherwise: top = 32 gives row 3 or row 2, while 33 gives 3 for
// both.
int32_t dFirstRow(int32_t top, DGDIRule rule)
{
    if (rule == 2 || rule == 3) {
        return clamp_to_int32((int64_t(top) >> 4) + 1);
    }
    return clamp_to_int32((int64_t(top) + 15) >> 4);
}

// The counterpart of dFirstRow: two pieces that meet at y = 32 never share a row. For rules 2 and
// 3 the upper one ends with row 2 and the lower starts at 3; otherwise they split at 1 and 2.
int32_t dLastRow(int32_t bottom, DGDIRule rule)
{
    if (rule == 2 || rule == 3) {
        return bottom >> 4;
    }
    return clamp_to_int32((int64_t(bottom) - 1) >> 4);
}

void dSetDigitalLineParms(int32_t xt, int32_t yt, int32_t xb, int32_t yb, edge* e, DGDIRule rule)
{
    const int64_t dx = int64_t(xb) - xt;
    const int64_t dy = int64_t(yb) - yt;
    e->firstRow = dFirstRow(yt, rule);
    e->lastRow = dLastRow(yb, rule);
    e->dy = dy;
    if (dx == 0 || dy == 0) {
        // Vertical (and, defensively, horizontal) edges keep one column.
        const int64_t bias = includes_zero_remainder(rule) ? 16 : 15;
        // The two biases settle the exact hit: xt = 32 gives column 3 with 16 and column 2 with
        // 15. Any x between two columns gives the same result with both.
        e->firstX = clamp_to_int32((int64_t(xt) + bias) >> 4);
        e->remainder = 0;
        e->step = 0;
        e->error = -1;
        return;
    }
    // R is the multiple of 16 nearest to xt. Taking it out first keeps the numerator small, and R
    // >> 4 puts it back. For (4, 0) to (20, 32) under rule 0, R = 0, den = 512 and N = 128, so the
    // line is a quarter pixel past column 0 on row 0.
    const int64_t R = (int64_t(xt) + 8) & ~int64_t(15);
    const int64_t den = 16 * dy;
    const int64_t N = (int64_t(xt) - R) * dy + dx * (16 * int64_t(e->firstRow) - yt);
    const int64_t q = N / den;
    int64_t rem = N % den;
    int64_t first = (R >> 4) + q;
    // A negative remainder needs no correction, since truncation has already rounded up. In the
    // example above rem = 128 is positive, so the first column becomes 1 and the error -384. The
    // stored error is thus zero or below.
    if (rem > 0 || (rem == 0 && includes_zero_remainder(rule))) {
        ++first;
        rem -= den;
    }
    e->firstX = clamp_to_int32(first);
    e->error = rem;
    if (dx >= 0) {
        e->step = dx / dy;
        e->remainder = dx % dy;
    } else {
        // The step is rounded down so that the remainder stays from 0 to dy - 1 for lines leaning
        // left too: dx = -5, dy = 3 gives step -2 and remainder 1.
        e->step = (dx + 1 - dy) / dy;
        e->remainder = dx - e->step * dy;
    }
}

void dSetStrokeLineParms(int32_t x0, int32_t y0, int32_t x1, int32_t y1, strokeedge* s, DGDIRule rule)
{
    s->x0 = x0;
    s->y0 = y0;
    s->x1 = x1;
    s->y1 = y1;
    edge e{};
    // The ends are kept in 16.16 in the record, while the line is computed from copies reduced to
    // sixteenths of a pixel.
    const int32_t xt = x0 >> 12, yt = y0 >> 12, xb = x1 >> 12, yb = y1 >> 12;
    dSetDigitalLineParms(xt, yt, xb, yb, &e, rule);
    if (rule == 2 || rule == 3) {
        e.lastRow = y1 >> 16;
    }
    s->firstRow = e.firstRow;
    s->lastRow = e.lastRow;
    // A line that crosses no sample row gets its ends and its row range, but the stepping fields
    // keep their former contents. Readers must check firstRow against lastRow before using them.
    if (e.firstRow > e.lastRow) {
        return;
    }
    s->error = e.error;
    s->remainder = e.remainder;
    s->dy = e.dy;
    s->step = e.step;
    s->firstX = e.firstX;
}

// Finds the bound of a single row through the walker's starting jump, so the cost does not depend
// on how far the row is from the edge's first one.
int32_t dEdgeBoundAt(const edge* e, int32_t row, DGDIRule rule)
{
    DLineWalker w{};
    w.Start(e, row, rule);
    return static_cast<int32_t>(w.bound);
}

uint16_t dOutputTrapezoid2(trapezoid* t, int32_t top, int32_t bottom, GDFillType type, device* dev)
{
    if (type == 2) {
        // A collected piece is a clip trapezoid later clips read by its corners: limited to
        // fewer rows, it takes the corners of those rows on its own edges.
        trapezoid copy = *t;
        // The new corners are computed from *t, not from the copy, so that cutting the top does
        // not disturb the line used for cutting the bottom. An end that was not moved keeps its
        // exact corners.
        if (top != t->top) {
            copy.leftTop = corner_x(*t, true, top);
            copy.rightTop = corner_x(*t, false, top);
        }
        if (bottom != t->bottom) {
            copy.leftBottom = corner_x(*t, true, bottom);
            copy.rightBottom = corner_x(*t, false, bottom);
        }
        copy.top = top;
        copy.bottom = bottom;
        // The copy may live on the stack because AppendTrapezoid stores its own; the edges are
        // still shared by pointer.
        return AppendTrapezoid(&copy, dev);
    }
    if (type > 1) {
        return 0;
    }
    const DGDIRule rule = dev->orientation;
    const int32_t first = dFirstRow(top, rule);
    const int32_t last = dLastRow(bottom, rule);
    // A piece lying between two sample rows paints nothing: under rule 0, top = 33 and bottom = 47
    // give first = 3 and last = 2.
    if (first > last) {
        return 0;
    }
    if (first < last) {
        return GDIFill(t, first, last, dev);
    }
    const edge* le = t->leftEdge;
    const edge* re = t->rightEdge;
    if (le == nullptr || re == nullptr) {
        return 0;
    }
    int32_t left = is_vertical(le) ? le->firstX : dEdgeBoundAt(le, first, rule);
    // On a single row the line's bound may fall outside the piece itself, so the left column is
    // held at or beyond the corner that the sign of the slope selects. The right side below is
    // held in the mirrored way.
    if (le->slope != 0) {
        const int32_t m = le->slope > 0 ? t->leftTop : t->leftBottom;
        left = std::max(left, m >> 4);
    }
    // A right edge's bound is the first column no longer painted, hence the subtraction of one.
    int32_t right = (is_vertical(re) ? re->firstX : dEdgeBoundAt(re, first, rule)) - 1;
    if (re->slope != 0) {
        const int32_t m = re->slope > 0 ? t->rightBottom : t->rightTop;
        right = std::min(right, m >> 4);
    }
    const int32_t width = dev->pageWidth;
    if (left > right || left > width - 1 || right < 0) {
        return 0;
    }
    return dev->spanEmitter(std::max(left, 0), std::min(right, width - 1), first, dev);
}

uint16_t dOutputTrapezoid(trapezoid* t, GDFillType type, device* dev)
{
    return dOutputTrapezoid2(t, t->top, t->bottom, type, dev);
}

uint16_t dOutputTrapezoid64(DLTrapez* t, GDFillType type, device* dev)
{
    const DGDIRule rule = dev->orientation;
    int64_t first, last;
    // Here y is in 16.16, and the rows are taken from it before it is reduced to sixteenths. Under
    // rule 0 a top of 65537 gives row 2, while its reduced value 16 would give row 1.
    if (rule == 2 || rule == 3) {
        first = (t->top + 65536) >> 16;
        last = t->bottom >> 16;
    } else {
        first = (t->top + 65535) >> 16;
        last = (t->bottom - 1) >> 16;
    }
    trapezoid piece{};
    piece.top = clamp_to_int32(t->top >> 12);
    piece.bottom = clamp_to_int32(t->bottom >> 12);
    piece.leftTop = t->leftTop;
    piece.leftBottom = t->leftBottom;
    piece.rightTop = t->rightTop;
    piece.rightBottom = t->rightBottom;
    piece.leftEdge = t->leftEdge;
    piece.rightEdge = t->rightEdge;
    // Collecting comes before the row and edge tests, so a piece that covers no sample row is
    // still added to the list.
    if (type == 2) {
        return AppendTrapezoid(&piece, dev);
    }
    if (type > 1 || first > last || piece.leftEdge == nullptr || piece.rightEdge == nullptr) {
        return 0;
    }
    return GDIFill(&piece, clamp_to_int32(first), clamp_to_int32(last), dev);
}

uint16_t GDIFill(trapezoid* t, int32_t firstRow, int32_t lastRow, device* dev)
{
    const edge* le = t->leftEdge;
    const edge* re = t->rightEdge;
    if (le == nullptr || re == nullptr || firstRow > lastRow) {
        return 0;
    }
    const int32_t width = dev->pageWidth;
    const DGDIRule rule = dev->orientation;
    const bool lv = is_vertical(le), rv = is_vertical(re);
    // Two upright sides make a rectangle, which is emitted in one call without walking the rows.
    // It is cut to the page's columns first, and one that lies wholly beside the page is a success
    // with nothing painted.
    if (lv && rv) {
        int32_t left = le->firstX;
        int32_t right = re->firstX - 1;
        if (left > right || left > width - 1 || re->firstX < 1) {
            return 0;
        }
        left = std::max(left, 0);
        right = std::min(right, width - 1);
        if (firstRow == lastRow) {
            return dev->spanEmitter(left, right, firstRow, dev);
        }
        return dev->rectangleEmitter(left, right, firstRow, lastRow, dev);
    }
    // Both walkers start at the requested row, which may differ from the first row of either edge,
    // and from then on they must advance together once per row.
    DLineWalker lw{}, rw{};
    lw.Start(le, firstRow, rule);
    rw.Start(re, firstRow, rule);
    const int32_t bandHeight = dev->bandHeight;
    // Whole bands of a tall slanted trapezoid go out as one compressed set (the area holds
    // bandHeight rows).
    const bool batching = !lv && !rv && int64_t(lastRow) - firstRow >= 128 &&
                          dev->spanEmitter == SetPCodeLset && bandHeight > 0;
    int32_t band = -1;
    int32_t collected = 0;
    bool inBatch = false;
    for (int32_t row = firstRow;; ++row) {
        // A batch starts only on a band boundary with a full band still ahead. With bandHeight =
        // 128 and rows 100 to 400, rows 128 to 255 and 256 to 383 are batched; the rows before and
        // after go out as single spans.
        if (batching && !inBatch && row >= 0 && row % bandHeight == 0 &&
            int64_t(lastRow) - row >= bandHeight - 1) {
            // Failing to get the area is not an error here: the rows are simply emitted one by
            // one.
            if (CMPLsetInitArea(dev) == 0) {
                inBatch = true;
                band = row / bandHeight;
                collected = 0;
            }
        }
        const int64_t L = lw.bound, Rx = rw.bound;
        // A right bound of 0 ends the span before column 0: nothing to paint (not column 0).
        const bool paint = L <= Rx - 1 && L <= width - 1 && Rx >= 1;
        uint16_t status = 0;
        if (inBatch) {
            if (paint) {
                auto* pairs = dev->cmplArea;
                const int32_t x = static_cast<int32_t>(std::max<int64_t>(L, 0));
                const int32_t right = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(Rx, 1), width) - 1);
                pairs[collected].x = static_cast<uint16_t>(x);
                pairs[collected].width = static_cast<uint16_t>(right - x + 1);
                ++collected;
                dev->cmplCount = static_cast<int16_t>(collected);
                // The area holds exactly one band, so it is sent off as soon as it is full; the
                // next row can then open a new batch.
                if (collected == bandHeight) {
                    inBatch = false;
                    status = flush_cmpl(band, collected, dev);
                }
            } else {
                // Entry i of the area stands for row i of the band, so a row without paint cannot
                // be skipped inside it. The rows collected so far are sent, and the rest of the
                // band goes out as single spans.
                inBatch = false;
                status = flush_cmpl(band, collected, dev);
            }
        } else if (paint) {
            const int32_t x = static_cast<int32_t>(std::max<int64_t>(L, 0));
            const int32_t right = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(Rx, 1), width) - 1);
            status = dev->spanEmitter(x, right, row, dev);
        }
        if (status != 0) {
            if (inBatch) {
                IMMDMem_Free(dev->cmplArea);
                dev->cmplArea = nullptr;
            }
            return status;
        }
        // The test comes before the advance, so neither the walkers nor the row counter move past
        // the last row, even when that is the largest int32.
        if (row == lastRow) {
            break;
        }
        lw.Next();
        rw.Next();
    }
    if (inBatch) {
        return flush_cmpl(band, collected, dev);
    }
    return 0;
}

// Only resets the fields. Pieces still linked in the list are not freed, so a used list has to go
// through dUnlinkTrapezList first.
void dInitTrapezList(DTrapezList* list)
{
    list->head = nullptr;
    list->tail = nullptr;
    list->bounds = GDBox{};
    list->pending = nullptr;
}

// Frees the pieces but not the edges they point to. The link is read before its piece is freed.
void dUnlinkTrapezList(trapezoid* head)
{
    while (head != nullptr) {
        trapezoid* next = head->next;
        IMMDMem_Free(head);
        head = next;
    }
}

namespace {

// A strict order: for two pieces with equal top and bottom it is false both ways round, and the
// merges below rely on this to decide ties.
bool before(const trapezoid* a, const trapezoid* b)
{
    return a->top < b->top || (a->top == b->top && a->bottom < b->bottom);
}

// Stable merge sort by top, then bottom: n log n steps however the pieces arrived (a clip of
// many glyphs meets its pieces far out of order, and sorted insertion took n^2 steps).
trapezoid* sort_pieces(trapezoid* list, size_t n)
{
    // The list is split by counting, not by cutting links, so a single piece still points at its
    // old neighbour and has to be ended here.
    if (n < 2) {
        if (list != nullptr) {
            list->next = nullptr;
        }
        return list;
    }
    // The second half must be found before the first is sorted, because sorting relinks the
    // pieces. Five pieces split into two and three.
    trapezoid* second = list;
    for (size_t i = 0; i < n / 2; ++i) {
        second = second->next;
    }
    trapezoid* a = sort_pieces(list, n / 2);
    trapezoid* b = sort_pieces(second, n - n / 2);
    trapezoid head{};
    trapezoid* at = &head;
    while (a != nullptr && b != nullptr) {
        // The second half wins only when strictly smaller; on a tie the first half goes first,
        // which keeps the sort stable.
        if (before(b, a)) {
            at->next = b;
            b = b->next;
        } else {
            at->next = a;
            a = a->next;
        }
        at = at->next;
    }
    at->next = a != nullptr ? a : b;
    return head.next;
}

}  // namespace

void dSettleTrapezList(DTrapezList* list)
{
    // With nothing pending, the main chain is already in order and its tail is correct.
    if (list->pending == nullptr) {
        return;
    }
    size_t n = 0;
    for (const trapezoid* t = list->pending; t != nullptr; t = t->next) {
        ++n;
    }
    // Newest first, kept so by the stable sort: among equal pieces the later comes first.
    trapezoid* waiting = sort_pieces(list->pending, n);
    list->pending = nullptr;
    // A waiting piece came after every sorted piece it equals (those went on at the tail only
    // while strictly after everything before them), so it goes first among them.
    trapezoid head{};
    trapezoid* at = &head;
    trapezoid* sorted = list->head;
    while (sorted != nullptr && waiting != nullptr) {
        // Only a strictly earlier sorted piece goes first, so ties go to the waiting one.
        if (before(sorted, waiting)) {
            at->next = sorted;
            sorted = sorted->next;
        } else {
            at->next = waiting;
            waiting = waiting->next;
        }
        at = at->next;
    }
    at->next = sorted != nullptr ? sorted : waiting;
    list->head = head.next;
    // The merge may have put a different piece last, and AppendTrapezoid compares new pieces with
    // the tail, so it is looked up again.
    trapezoid* last = list->head;
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    list->tail = last;
}

uint16_t AppendTrapezoid(trapezoid* t, device* dev)
{
    DTrapezList* list = &dev->trapezList;
    auto* copy = static_cast<trapezoid*>(IMMDMem_Alloc(sizeof(trapezoid), 0));
    // Running out of memory drops the whole collection, both chains included, and leaves an empty
    // list instead of a clip with a hole in it.
    if (copy == nullptr) {
        dUnlinkTrapezList(list->head);
        dUnlinkTrapezList(list->pending);
        dInitTrapezList(list);
        return kGDNoMemory;
    }
    *copy = *t;
    const int32_t l = std::min(t->leftTop, t->leftBottom);
    const int32_t r = std::max(t->rightTop, t->rightBottom);
    // An empty list has bounds of zero, which must not be merged in: a first piece with left = 160
    // would otherwise give a left bound of 0.
    if (list->head == nullptr && list->pending == nullptr) {
        list->bounds = GDBox{l, r, t->top, t->bottom};
    } else {
        list->bounds.left = std::min(list->bounds.left, l);
        list->bounds.right = std::max(list->bounds.right, r);
        list->bounds.top = std::min(list->bounds.top, t->top);
        list->bounds.bottom = std::max(list->bounds.bottom, t->bottom);
    }
    trapezoid* tail = list->tail;
    // A piece strictly after the tail is linked on directly. Others, equal ones included, are put
    // at the front of the pending chain without a search, so dSettleTrapezList must run before the
    // list is read in order from head.
    if (tail == nullptr || before(tail, t)) {
        copy->next = nullptr;
        if (tail == nullptr) {
            list->head = copy;
        } else {
            tail->next = copy;
        }
        list->tail = copy;
        return 0;
    }
    copy->next = list->pending;
    list->pending = copy;
    return 0;
}

trapezoid* GDSetDefaultClipTrapez(int32_t left, int32_t right, int32_t top, int32_t bottom, DGDIRule rule)
{
    struct Block {
        trapezoid t;
        edge leftEdge;
        edge rightEdge;
    };
    // The trapezoid and its two edges share one allocation. The trapezoid is the first member, so
    // freeing the returned pointer releases all three.
    auto* b = static_cast<Block*>(IMMDMem_Alloc(sizeof(Block), 1));
    if (b == nullptr) {
        return nullptr;
    }
    // Pixel coordinates become sixteenths. The left edge is given from top to bottom and the right
    // one from bottom to top, so they run in opposite directions.
    dSetEdgeMember4(16 * left, 16 * top, 16 * left, 16 * bottom, &b->leftEdge, rule);
    dSetEdgeMember4(16 * right, 16 * bottom, 16 * right, 16 * top, &b->rightEdge, rule);
    b->t.next = nullptr;
    b->t.top = 16 * top;
    b->t.bottom = 16 * bottom;
    b->t.leftTop = b->leftEdge.xTop;
    b->t.leftBottom = b->leftEdge.xBottom;
    b->t.rightTop = b->rightEdge.xTop;
    b->t.rightBottom = b->rightEdge.xBottom;
    b->t.leftEdge = &b->leftEdge;
    b->t.rightEdge = &b->rightEdge;
    return &b->t;
}

uint16_t GDRoundLset(GDPoint centre, const _roundshape* shape, device* dev)
{
    // The rows are pairs of half width and height above the centre, and a slice needs two
    // neighbouring pairs: three pairs make two slices.
    if (shape == nullptr || shape->rowCount < 2) {
        return 0;
    }
    const DGDIRule rule = dev->orientation;
    for (uint32_t i = 0; i + 1 < shape->rowCount; ++i) {
        const int32_t hx0 = shape->rows[2 * i], y0 = shape->rows[2 * i + 1];
        const int32_t hx1 = shape->rows[2 * i + 2], y1 = shape->rows[2 * i + 3];
        const int32_t yT = centre.y - y0, yB = centre.y - y1;
        const int32_t row = dFirstRow(yT, rule);
        if (row > dLastRow(yB, rule)) {
            continue;
        }
        // Only the slice's first row: its bounds as the first bounds of the two side lines.
        edge l{}, r{};
        // The two sides mirror each other about the centre. Only the line parameters are needed
        // for a single bound, so no full edge is set up as in the clipped version.
        dSetDigitalLineParms(centre.x - hx0, yT, centre.x - hx1, yB, &l, rule);
        dSetDigitalLineParms(centre.x + hx0, yT, centre.x + hx1, yB, &r, rule);
        const int32_t left = l.firstX, right = r.firstX - 1;
        if (left <= right) {
            const uint16_t status = dev->spanEmitter(left, right, row, dev);
            if (status != 0) {
                return status;
            }
        }
    }
    return 0;
}

uint16_t GDClipedRoundLset(GDPoint centre, const _roundshape* shape, GClip* clip, device* dev)
{
    if (shape == nullptr || shape->rowCount < 2) {
        return 0;
    }
    const DGDIRule rule = dev->orientation;
    for (uint32_t i = 0; i + 1 < shape->rowCount; ++i) {
        const int32_t hx0 = shape->rows[2 * i], y0 = shape->rows[2 * i + 1];
        const int32_t hx1 = shape->rows[2 * i + 2], y1 = shape->rows[2 * i + 3];
        const int32_t yT = centre.y - y0, yB = centre.y - y1;
        // Slices that cross no sample row are dropped before any edge is built or clipped.
        if (dFirstRow(yT, rule) > dLastRow(yB, rule)) {
            continue;
        }
        edge l{}, r{};
        dSetEdgeMember4(centre.x - hx0, yT, centre.x - hx1, yB, &l, rule);
        dSetEdgeMember4(centre.x + hx0, yT, centre.x + hx1, yB, &r, rule);
        // Unlike GDRoundLset, the clipper gets the whole slice as a trapezoid with all its rows.
        // The trapezoid and its edges live on the stack for one turn of the loop; type 0 asks for
        // painting, not for collecting.
        trapezoid t{};
        t.top = yT;
        t.bottom = yB;
        t.leftTop = centre.x - hx0;
        t.leftBottom = centre.x - hx1;
        t.rightTop = centre.x + hx0;
        t.rightBottom = centre.x + hx1;
        t.leftEdge = &l;
        t.rightEdge = &r;
        const uint16_t status = dClipTrapezoid(&t, clip, 0, dev);
        if (status != 0) {
            return status;
        }
    }
    return 0;
}
