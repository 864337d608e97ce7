// Dashes: the pattern walked along each straight segment in user-space lengths, painting the on
// pieces with their caps; the state runs on from segment to segment within a subpath.
#include "GClip.h"
#include "StrokeShapes.h"

#include <algorithm>
#include <cmath>

namespace {

// User-space length of a device displacement.
double user_length(const gstate* gs, double dx, double dy)
{
    // The device displacement is sent through the inverse of the 2x2 matrix without building it:
    // p, q and r are the coefficients of the squared length times the squared determinant. With a
    // = 2, d = 3, b = c = 0 and displacement (2, 3), the user vector is (1, 1) and the result
    // sqrt(9 * 4 + 4 * 9) / 6 = sqrt(2).
    const GMatrix& m = gs->matrix;
    const double a = m.ctm.a, b = m.ctm.b, c = m.ctm.c, d = m.ctm.d;
    const double p = b * b + d * d, q = a * b + c * d, r = a * a + c * c;
    const double det = std::fabs(double(m.determinant));
    if (m.matrixType == 0) {
        return std::sqrt(std::max(0.0, p * dx * dx - 2 * q * dx * dy + r * dy * dy)) / det;
    }
    if (m.unitOrientation == 1) {
        return dx == 0 ? std::fabs(dy) : dy == 0 ? std::fabs(dx) : std::hypot(dx, dy);
    }
    // A negative type divides dy by b and dx by c, the terms that are left when the axes are
    // swapped; otherwise d and a do it. In both layouts q is zero, which is why the last formula
    // has no cross term.
    const bool negative = m.matrixType < 0;
    if (dx == 0) {
        return std::fabs(dy / (negative ? std::fabs(b) : std::fabs(d)));
    }
    if (dy == 0) {
        return std::fabs(dx / (negative ? std::fabs(c) : std::fabs(a)));
    }
    return std::sqrt(p * dx * dx + r * dy * dy) / det;
}

// Parameter range [t0, t1] of the segment that can reach the clip; false when none can.
bool visible_range(const gstate* gs, const _st_work* w, double sx, double sy, double ex, double ey, double* t0,
                   double* t1)
{
    // The clip box grows by the pen's largest extent plus 2 device units, so a segment running
    // just outside the clip still counts if its width or caps could reach in.
    const double pen = std::max({std::fabs(w->penBox[0]), std::fabs(w->penBox[1]), std::fabs(w->penBox[2]),
                                 std::fabs(w->penBox[3])}) + 2.0;
    const GBox& c = gs->clip.floatBox;
    const double lo[2] = {double(c.left) - pen, double(c.top) - pen};
    const double hi[2] = {double(c.right) + pen, double(c.bottom) + pen};
    const double s[2] = {sx, sy}, d[2] = {ex - sx, ey - sy};
    *t0 = 0;
    *t1 = 1;
    for (int k = 0; k < 2; ++k) {
        // No movement on this axis means there is nothing to divide by: the segment lies wholly
        // inside the slab or wholly outside it.
        if (d[k] == 0) {
            if (s[k] < lo[k] || s[k] > hi[k]) {
                return false;
            }
            continue;
        }
        // Parameters where the segment crosses the two slab edges, swapped when it runs backwards.
        // For x from 0 to 100 and a widened box of 15 to 65 they are 0.15 and 0.65. Intersecting
        // both axes gives the result, empty when t0 passes t1.
        double a = (lo[k] - s[k]) / d[k], b = (hi[k] - s[k]) / d[k];
        if (a > b) {
            std::swap(a, b);
        }
        *t0 = std::max(*t0, a);
        *t1 = std::min(*t1, b);
    }
    return *t0 <= *t1;
}

// Walks one segment. The pattern position lives in the work record, so it outlasts this object;
// length and total start at 0 and Run must fill them before Walk. dashIndex is one past the entry
// in progress, or the next entry to fetch when dashRemainder is 0. Cap codes: 0 near end, 1 far
// end, 2 both, 3 none.
struct DashWalk {
    RectAngle* r;
    _st_work* w;
    gstate* gs;
    device* dev;
    bool fixedForm;
    double length;   // user units
    double total;    // one period of the pattern

    double Entry(uint32_t i) const
    {
        return fixedForm ? double(w->dashLengthsFixed[i]) / 65536.0 : double(w->dashLengths[i]);
    }

    // Paints the piece from a to b (user distances from the segment start).
    uint16_t Paint(const RectAngle& whole, double a, double b, uint32_t code)
    {
        RectAngle piece = whole;
        // A zero-length segment maps to its start point, avoiding a division by zero.
        const double ta = length > 0 ? a / length : 0, tb = length > 0 ? b / length : 0;
        if (fixedForm) {
            FixedGParallelo& p = piece.fixed;
            const GDPoint s = whole.fixed.start, e = whole.fixed.end;
            const double dx = double(e.x) - s.x, dy = double(e.y) - s.y;
            p.start = GDPoint{int32_t(s.x + std::trunc(dx * ta)), int32_t(s.y + std::trunc(dy * ta))};
            p.end = GDPoint{int32_t(s.x + std::trunc(dx * tb)), int32_t(s.y + std::trunc(dy * tb))};
            // The offset across the line stays that of the whole segment; the corners must be
            // rebuilt from it because the copied ones still span the full length.
            const GDPoint o = p.offset;
            p.corners[0] = {p.start.x + o.x, p.start.y + o.y};
            p.corners[1] = {p.end.x + o.x, p.end.y + o.y};
            p.corners[2] = {p.end.x - o.x, p.end.y - o.y};
            p.corners[3] = {p.start.x - o.x, p.start.y - o.y};
        } else {
            GParallelo& p = piece.flt;
            const DRPoint s = whole.flt.start, e = whole.flt.end;
            const double dx = double(e.x) - s.x, dy = double(e.y) - s.y;
            p.start = DRPoint{float(s.x + dx * ta), float(s.y + dy * ta)};
            p.end = DRPoint{float(s.x + dx * tb), float(s.y + dy * tb)};
            const DRPoint o = p.offset;
            p.corners[0] = {p.start.x + o.x, p.start.y + o.y};
            p.corners[1] = {p.end.x + o.x, p.end.y + o.y};
            p.corners[2] = {p.end.x - o.x, p.end.y - o.y};
            p.corners[3] = {p.start.x - o.x, p.start.y - o.y};
        }
        uint16_t status = StrokePaintPiece(&piece, gs, dev);
        if (status == 0 && (code == 0 || code == 2)) {
            status = gMakeCap(&piece, 0, w, gs, dev);
        }
        if (status == 0 && (code == 1 || code == 2)) {
            status = gMakeCap(&piece, 1, w, gs, dev);
        }
        return status;
    }

    // Walks the pattern over [from, to] of the segment; paints when asked. `closing` applies only
    // to the walk that reaches the segment's true end.
    uint16_t Walk(const RectAngle& whole, double from, double to, bool paint, bool closing)
    {
        const uint32_t count = w->dashCount;
        double entry;
        // A remainder means the previous walk stopped inside an entry, already counted in
        // dashIndex, so only what is left of it is used.
        if (w->dashRemainder == 0) {
            entry = Entry(w->dashIndex);
            ++w->dashIndex;
        } else {
            entry = w->dashRemainder;
        }
        uint32_t code = w->dashCapCode;
        // The pattern restarts with an on entry, so a last entry that is on runs straight into it
        // and loses its far cap.
        if (w->dashOn && w->dashIndex == count) {
            code = (code == 0 || code == 2) ? 0 : 3;
        }
        double pos = from;
        double left = to - from;
        for (;;) {
            const double piece = std::min(left, entry);
            const bool on = w->dashOn != 0;
            bool last = false;
            // The walk ends inside the entry. A dash cut here drops its far cap and resumes
            // without a near one (code 1). With pattern 10 5 and a walk of 12, the gap has used 2
            // and leaves a remainder of 3.
            if (left < entry) {
                if (on) {
                    code = (code == 0 || code == 2) ? 0 : 3;
                }
                w->joinNext = w->dashOn;
                w->dashCapCode = on ? 1 : 3;
                w->dashRemainder = float(entry - left);
                last = true;
            } else if (left == entry) {
                // The entry ends exactly with the walk. The far cap goes only if the subpath
                // closes here; the state then moves on to the following entry, and the zero
                // remainder makes the next walk fetch it.
                if (on && closing) {
                    code = (code == 0 || code == 2) ? 0 : 3;
                }
                if (w->dashIndex == count) {
                    w->joinNext = w->dashOn;
                    w->dashCapCode = on ? 1 : 2;
                    w->dashIndex = 0;
                    w->dashOn = 1;
                } else {
                    w->joinNext = (on && closing) ? 1 : 0;
                    w->dashCapCode = on ? 3 : 2;
                    w->dashOn = on ? 0 : 1;
                }
                w->dashRemainder = 0;
                last = true;
            }
            if (on && paint) {
                const uint16_t status = Paint(whole, pos, pos + piece, code);
                if (status != 0) {
                    return status;
                }
            }
            if (last) {
                return 0;
            }
            pos += piece;
            left -= piece;
            if (w->dashIndex == count) {
                w->dashIndex = 0;
                w->dashOn = 1;
                // Whole periods that paint nothing are skipped at once.
                if (!paint && total > 0 && left > 2 * total) {
                    // Skipping is done just after a wrap, where whole periods leave index and on
                    // state unchanged. At least one period is kept for the normal loop to finish:
                    // with total 15 and left 100, 5 periods go and 25 remains.
                    const double cycles = std::floor(left / total) - 1;
                    pos += cycles * total;
                    left -= cycles * total;
                }
            } else {
                w->dashOn = w->dashOn ? 0 : 1;
            }
            entry = Entry(w->dashIndex);
            ++w->dashIndex;
            if (w->dashOn) {
                // With an odd count the last and first entries are both on and touch across the
                // wrap: for count 3, entry 2 gets just its near cap and entry 0 just its far cap.
                // Other dashes get both.
                code = w->dashIndex == count ? 0 : ((w->dashIndex == 1 && (count & 1)) ? 1 : 2);
            }
        }
    }

    uint16_t Run()
    {
        const RectAngle whole = *r;
        double sx, sy, ex, ey;
        if (fixedForm) {
            sx = r->fixed.start.x / 65536.0;
            sy = r->fixed.start.y / 65536.0;
            ex = r->fixed.end.x / 65536.0;
            ey = r->fixed.end.y / 65536.0;
        } else {
            sx = r->flt.start.x;
            sy = r->flt.start.y;
            ex = r->flt.end.x;
            ey = r->flt.end.y;
        }
        length = user_length(gs, ex - sx, ey - sy);
        // A zero determinant gives an infinite or NaN length; nothing is drawn and the dash state
        // stays as it was.
        if (!std::isfinite(length)) {
            return 0;
        }
        total = 0;
        for (uint32_t i = 0; i < w->dashCount; ++i) {
            total += Entry(i);
        }
        const bool closing = w->closing != 0;
        double t0 = 0, t1 = 1;
        if (!visible_range(gs, w, sx, sy, ex, ey, &t0, &t1)) {
            // Nothing visible: both limits go to the end, so the first, unpainted walk covers the
            // whole segment and still advances the pattern.
            t0 = t1 = 1;
        }
        const double s0 = t0 * length, s1 = t1 * length;
        uint16_t status = 0;
        // What lies off the clip is walked without painting, whole periods at a time.
        if (s0 > 0) {
            status = Walk(whole, 0, s0, false, false);
        }
        if (status == 0 && s1 > s0) {
            // The walks must run in order, since each picks up the state the one before left.
            // Dashes cut at the visible limits lack caps there, but those cuts lie outside the
            // widened clip.
            status = Walk(whole, s0, s1, true, closing && s1 >= length);
        } else if (status == 0 && s0 == 0 && length == 0) {
            // A zero-length segment still gets one painting walk, so a dash that is on can leave
            // its cap.
            status = Walk(whole, 0, 0, true, closing);
        }
        if (status == 0 && s1 < length) {
            status = Walk(whole, std::max(s0, s1), length, false, closing);
        }
        // Walk keeps the remainder as a float; the 16.16 copy is refreshed here to match, 2.5
        // becoming 163840.
        if (fixedForm) {
            w->dashRemainderFixed = int32_t(double(w->dashRemainder) * 65536.0);
        } else if (gs->dashFixedUsable == 1) {
            w->dashRemainderFixed = int32_t(double(w->dashRemainder) * 65536.0);
        }
        return status;
    }
};

}  // namespace

uint16_t FixedMakeDash(RectAngle* r, _st_work* work, gstate* gs, device* dev)
{
    // Without a 16.16 length table the float version takes over.
    if (work->dashLengthsFixed == nullptr) {
        return MakeDash(r, work, gs, dev);
    }
    DashWalk walk{r, work, gs, dev, true, 0, 0};
    return walk.Run();
}

uint16_t MakeDash(RectAngle* r, _st_work* work, gstate* gs, device* dev)
{
    // Run reads the float member in this form, so a kind 0 rectangle has to be converted before
    // the walk copies it.
    if (r->kind == 0) {
        RectToFloat(r);
    }
    DashWalk walk{r, work, gs, dev, false, 0, 0};
    return walk.Run();
}
