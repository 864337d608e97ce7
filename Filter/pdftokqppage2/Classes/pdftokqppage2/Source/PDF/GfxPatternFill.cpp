// Pattern and shading painting: tiling patterns run their cell once per tile inside the clip,
// shadings are cut into pieces of one colour each, so devices only ever fill flat colours.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "COutputDev.h"
#include "Gfx.h"
#include "GfxColorSpace.h"
#include "GfxPath.h"
#include "GfxPattern.h"
#include "GfxResources.h"
#include "GfxState.h"
#include "Job/CPTKPCancelManager.h"
#include "OutputDev/TwoPass.h"

namespace {

// Colours closer than this in every component are one band.
constexpr int kShadingTolerance = 256;
constexpr int kFunctionShadingMaxDepth = 6;
constexpr int kShadingSplits = 256;
constexpr double kAxisDegenerate = 0.01;

// A × B, A applied first.
void matMul(const double* a, const double* b, double* r)
{
    r[0] = a[0] * b[0] + a[1] * b[2];
    r[1] = a[0] * b[1] + a[1] * b[3];
    r[2] = a[2] * b[0] + a[3] * b[2];
    r[3] = a[2] * b[1] + a[3] * b[3];
    r[4] = a[4] * b[0] + a[5] * b[2] + b[4];
    r[5] = a[4] * b[1] + a[5] * b[3] + b[5];
}

bool matInvert(const double* m, double* r)
{
    const double det = m[0] * m[3] - m[1] * m[2];
    if (!(std::fabs(det) > 1e-300) || !std::isfinite(det)) {
        return false;
    }
    const double d = 1 / det;
    r[0] = m[3] * d;
    r[1] = -m[1] * d;
    r[2] = -m[2] * d;
    r[3] = m[0] * d;
    r[4] = (m[2] * m[5] - m[3] * m[4]) * d;
    r[5] = (m[1] * m[4] - m[0] * m[5]) * d;
    return true;
}

bool colorsClose(const GfxColor& a, const GfxColor& b, int n)
{
    for (int i = 0; i < n; ++i) {
        if (std::abs(a.c[i] - b.c[i]) > kShadingTolerance) {
            return false;
        }
    }
    return true;
}

void averageColor(const GfxColor& a, const GfxColor& b, int n, GfxColor* r)
{
    *r = a;
    for (int i = 0; i < n; ++i) {
        r->c[i] = static_cast<int>((static_cast<long long>(a.c[i]) + b.c[i]) / 2);
    }
}

}  // namespace

void Gfx::doPatternFill(int eoFill)
{
    if (!out->needNonText() || state->fillPattern == nullptr) {
        return;
    }
    GfxPattern* p = state->fillPattern;
    if (p->getType() == 1) {
        doTilingPatternFill(static_cast<GfxTilingPattern*>(p), 0, eoFill);
    } else if (p->getType() == 2) {
        doShadingPatternFill(static_cast<GfxShadingPattern*>(p), 0, eoFill);
    }
}

namespace {

struct Pt {
    double x, y;
};

// Appends a closed polygon, turned counter-clockwise so that the union of the stroke's pieces
// fills under the non-zero rule.
void add_polygon(GfxPath* out, const Pt* p, int n)
{
    double area = 0;
    for (int i = 0; i < n; ++i) {
        const Pt& a = p[i];
        const Pt& b = p[(i + 1) % n];
        area += a.x * b.y - b.x * a.y;
    }
    if (!(std::fabs(area) > 0)) {
        return;
    }
    for (int k = 0; k < n; ++k) {
        const Pt& q = p[area > 0 ? k : n - 1 - k];
        if (k == 0) {
            out->moveTo(q.x, q.y);
        } else {
            out->lineTo(q.x, q.y);
        }
    }
    out->close();
}

void add_disc(GfxPath* out, Pt c, double r, int segments)
{
    std::vector<Pt> p(static_cast<size_t>(segments));
    for (int k = 0; k < segments; ++k) {
        const double a = 2 * M_PI * k / segments;
        p[size_t(k)] = {c.x + r * std::cos(a), c.y + r * std::sin(a)};
    }
    add_polygon(out, p.data(), segments);
}

// The outline of a stroke of `state`'s path in user space: a quadrilateral a segment, a piece
// a join and a cap, all counter-clockwise. Curves are cut into chords, dashes applied.
GfxPath* stroke_outline(GfxState* state)
{
    const double w = std::fmax(state->lineWidth, 0) / 2;
    const double* c = state->ctm;
    // A device pixel in user units, for the chord count of curves and round pieces: at least
    // the thinnest line a device draws.
    const double scale = std::sqrt(std::fabs(c[0] * c[3] - c[1] * c[2]));
    const double hw = w > 0 ? w : (scale > 0 ? 0.5 / scale : 0.5);
    const int roundSegments =
        std::clamp(static_cast<int>(std::ceil(hw * scale * 2)), 8, 64);
    auto* out = new GfxPath();
    GfxPath* path = state->path;
    const double* dash = state->lineDash;
    const int dashCount = state->lineDashLength;
    double dashTotal = 0;
    for (int i = 0; i < dashCount; ++i) {
        dashTotal += std::fmax(dash[i], 0);
    }
    const bool dashed = dashCount > 0 && dashTotal > 0 && std::isfinite(dashTotal);
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
        GfxSubpath* sub = path->getSubpath(i);
        // The subpath as a polyline.
        std::vector<Pt> line;
        line.push_back({sub->getX(0), sub->getY(0)});
        for (int j = 1; j < sub->getNumPoints(); ++j) {
            if (sub->getCurve(j) && j + 2 < sub->getNumPoints()) {
                const Pt p0 = line.back(), p1{sub->getX(j), sub->getY(j)},
                         p2{sub->getX(j + 1), sub->getY(j + 1)}, p3{sub->getX(j + 2), sub->getY(j + 2)};
                const double len = std::hypot(p1.x - p0.x, p1.y - p0.y) +
                                   std::hypot(p2.x - p1.x, p2.y - p1.y) +
                                   std::hypot(p3.x - p2.x, p3.y - p2.y);
                const int chords = std::clamp(static_cast<int>(std::ceil(std::sqrt(len * scale))),
                                              2, 256);
                for (int k = 1; k <= chords; ++k) {
                    const double t = double(k) / chords, u = 1 - t;
                    line.push_back({u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x +
                                        t * t * t * p3.x,
                                    u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y +
                                        t * t * t * p3.y});
                }
                j += 2;
            } else {
                line.push_back({sub->getX(j), sub->getY(j)});
            }
        }
        const bool closed = sub->isClosed() && !dashed;
        // The runs to stroke: the whole polyline, or its dashes.
        std::vector<std::vector<Pt>> runs;
        if (!dashed) {
            runs.push_back(line);
        } else {
            int di = 0;
            double left = std::fmax(dash[0], 0);
            double phase = std::fmod(std::fmax(state->lineDashStart, 0), dashTotal);
            while (phase > 0 && phase >= left) {
                phase -= left;
                di = (di + 1) % dashCount;
                left = std::fmax(dash[di], 0);
            }
            left -= phase;
            bool on = di % 2 == 0;
            std::vector<Pt> run;
            if (on) {
                run.push_back(line[0]);
            }
            for (size_t k = 1; k < line.size(); ++k) {
                Pt a = line[k - 1];
                const Pt b = line[k];
                double seg = std::hypot(b.x - a.x, b.y - a.y);
                int guard = 0;
                while (seg > left && ++guard < 100000) {
                    const double t = left / seg;
                    const Pt m{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
                    if (on) {
                        run.push_back(m);
                        runs.push_back(run);
                        run.clear();
                    } else {
                        run.push_back(m);
                    }
                    on = !on;
                    seg -= left;
                    a = m;
                    di = (di + 1) % dashCount;
                    left = std::fmax(dash[di], 0);
                }
                left -= seg;
                if (on) {
                    run.push_back(b);
                }
            }
            if (on && !run.empty()) {
                runs.push_back(run);
            }
        }
        for (std::vector<Pt>& run : runs) {
            // Points that coincide make no direction.
            std::vector<Pt> pts;
            for (const Pt& q : run) {
                if (pts.empty() || q.x != pts.back().x || q.y != pts.back().y) {
                    pts.push_back(q);
                }
            }
            if (closed && pts.size() > 1 && pts.front().x == pts.back().x &&
                pts.front().y == pts.back().y) {
                pts.pop_back();
            }
            const size_t n = pts.size();
            if (n == 1) {
                if (state->lineCap == 1) {
                    add_disc(out, pts[0], hw, roundSegments);
                } else if (state->lineCap == 2) {
                    const Pt sq[4] = {{pts[0].x - hw, pts[0].y - hw}, {pts[0].x + hw, pts[0].y - hw},
                                      {pts[0].x + hw, pts[0].y + hw}, {pts[0].x - hw, pts[0].y + hw}};
                    add_polygon(out, sq, 4);
                }
                continue;
            }
            const size_t segs = closed ? n : n - 1;
            auto normal = [&](const Pt& a, const Pt& b) {
                const double len = std::hypot(b.x - a.x, b.y - a.y);
                return Pt{-(b.y - a.y) / len * hw, (b.x - a.x) / len * hw};
            };
            for (size_t k = 0; k < segs; ++k) {
                Pt a = pts[k], b = pts[(k + 1) % n];
                const Pt nv = normal(a, b);
                const double len = std::hypot(b.x - a.x, b.y - a.y);
                const Pt dir{(b.x - a.x) / len * hw, (b.y - a.y) / len * hw};
                if (!closed && state->lineCap == 2) {
                    if (k == 0) {
                        a = {a.x - dir.x, a.y - dir.y};
                    }
                    if (k + 1 == segs) {
                        b = {b.x + dir.x, b.y + dir.y};
                    }
                }
                const Pt quad[4] = {{a.x + nv.x, a.y + nv.y}, {b.x + nv.x, b.y + nv.y},
                                    {b.x - nv.x, b.y - nv.y}, {a.x - nv.x, a.y - nv.y}};
                add_polygon(out, quad, 4);
            }
            // Joins at the inner points (all points of a closed run).
            const size_t first = closed ? 0 : 1, last = closed ? n : n - 1;
            for (size_t k = first; k < last; ++k) {
                const Pt p = pts[k], prev = pts[(k + n - 1) % n], next = pts[(k + 1) % n];
                if (state->lineJoin == 1) {
                    add_disc(out, p, hw, roundSegments);
                    continue;
                }
                const Pt n1 = normal(prev, p), n2 = normal(p, next);
                const double turn = (p.x - prev.x) * (next.y - p.y) - (p.y - prev.y) * (next.x - p.x);
                // The outer side of the turn.
                const double sgn = turn > 0 ? -1 : 1;
                const Pt o1{p.x + sgn * n1.x, p.y + sgn * n1.y}, o2{p.x + sgn * n2.x, p.y + sgn * n2.y};
                const double cosA = (n1.x * n2.x + n1.y * n2.y) / (hw * hw);
                // Miter length over the line width: 1 / sin(half the angle between segments).
                const double ratio = std::sqrt(2 / std::fmax(1 + cosA, 1e-12));
                if (state->lineJoin == 0 && ratio <= state->miterLimit) {
                    const Pt mid{(n1.x + n2.x) / 2, (n1.y + n2.y) / 2};
                    const double m = std::hypot(mid.x, mid.y);
                    if (m > 0) {
                        const double reach = hw * ratio / m;
                        const Pt tip{p.x + sgn * mid.x * reach, p.y + sgn * mid.y * reach};
                        const Pt miter[4] = {p, o1, tip, o2};
                        add_polygon(out, miter, 4);
                        continue;
                    }
                }
                const Pt bevel[3] = {p, o1, o2};
                add_polygon(out, bevel, 3);
            }
            if (!closed && state->lineCap == 1) {
                add_disc(out, pts[0], hw, roundSegments);
                add_disc(out, pts[n - 1], hw, roundSegments);
            }
        }
    }
    return out;
}

}  // namespace

void Gfx::doPatternStroke()
{
    if (!out->needNonText() || state->strokePattern == nullptr) {
        return;
    }
    GfxPattern* p = state->strokePattern;
    if (p->getType() == 1) {
        doTilingPatternFill(static_cast<GfxTilingPattern*>(p), 1, 0);
    }
}

// A stroke with a pattern paints the pattern through the stroke's outline, as a fill of the
// stroke side's pattern and colour (the device's stroke took a cell's last colour for the
// line, or a shading's middle one, and printed nothing of the pattern).
void Gfx::doPatternOutline()
{
    if (!out->needNonText() || state->strokePattern == nullptr) {
        return;
    }
    GfxPath* kept = state->path->copy();
    GfxPath* outline = stroke_outline(state);
    saveState();
    state->setFillColorSpace(state->strokeColorSpace->copy());
    state->fillColor = state->strokeColor;
    state->setFillPattern(state->strokePattern->copy());
    state->fillOpacity = state->strokeOpacity;
    state->setPath(outline);
    if (state->path->isPath()) {
        doPatternFill(0);
    }
    restoreState();
    state->setPath(kept);
}

// The pattern's own colour spaces for its cell: the underlying space of an uncoloured pattern,
// grey otherwise.
void Gfx::setupPatternColors(GfxTilingPattern* tp, GfxColorSpace* under, bool strokeTooFill)
{
    if (tp->paintType == 2 && under != nullptr) {
        state->setFillColorSpace(under->copy());
        state->setStrokeColorSpace(under->copy());
        if (strokeTooFill) {
            state->strokeColor = state->fillColor;
        }
    } else {
        state->setFillColorSpace(new GfxDeviceGrayColorSpace());
        state->setStrokeColorSpace(new GfxDeviceGrayColorSpace());
    }
    paintType = tp->paintType;
    state->setFillPattern(nullptr);
    state->setStrokePattern(nullptr);
    out->updateFillColor(state);
    out->updateStrokeColor(state);
    state->lineWidth = 1.0;
    out->updateLineWidth(state);
}

void Gfx::doTilingPatternFill(GfxTilingPattern* tp, int stroke, int eoFill, bool clipped)
{
    // A cell that names its own pattern would tile itself without end.
    if (patternDepth >= kMaxPatternDepth) {
        return;
    }
    GfxColorSpace* side = stroke ? state->strokeColorSpace : state->fillColorSpace;
    GfxColorSpace* under = side->getMode() == csPattern
                               ? static_cast<GfxPatternColorSpace*>(side)->getUnder()
                               : nullptr;
    double mat1[6];
    matMul(tp->matrix, baseMatrix, mat1);
    // Whole-number patterns are aligned to whole pixels; their scale is left as it is.
    if (tp->matrix[0] == std::floor(tp->matrix[0]) && tp->matrix[1] == std::floor(tp->matrix[1])) {
        mat1[4] = std::round(mat1[4]);
        mat1[5] = std::round(mat1[5]);
    }
    double ictm[6], m[6];
    if (!matInvert(state->ctm, ictm)) {
        return;
    }
    matMul(mat1, ictm, m);
    Dict* resDict = tp->resDict.isDict() ? tp->resDict.getDict() : nullptr;
    ++patternDepth;

    if (stroke) {
        saveState();
        setupPatternColors(tp, under, false);
        if (beginRegistrationPattern(state, mat1, tp->bbox) != 0) {
            state->patternMode = 0;
        } else {
            // The cell's colours also reach the device, as the pattern stroke colour.
            doForm1(&tp->contentStream, resDict, m, tp->bbox, 0);
            out->registrationPattern(state, cellPixels, cellWidth, cellHeight,
                                     static_cast<short>(cellMask));
            endRegistrationPattern();
        }
        restoreState();
        --patternDepth;
        return;
    }

    GfxPath* kept = state->path->copy();
    saveState();
    state->patternMode = 2;
    setupPatternColors(tp, under, true);
    state->lineCap = 0;
    state->fillOpacity = 1.0;
    state->strokeOpacity = 1.0;
    state->clip();
    if (clipped) {
    } else if (eoFill) {
        out->eoClip(state);
    } else {
        out->clip(state);
    }
    state->clearPath();

    const GfxBox& box = state->clipPathBox;
    const double xstep = std::fabs(tp->xStep);
    const double ystep = std::fabs(tp->yStep);
    double imat1[6];
    // A step of zero (or no number) has no tiles to count.
    if (box.xMin <= box.xMax && box.yMin <= box.yMax && xstep > 0 && ystep > 0 &&
        std::isfinite(xstep) && std::isfinite(ystep) && matInvert(mat1, imat1)) {
        const double cx[4] = {box.xMin, box.xMax, box.xMin, box.xMax};
        const double cy[4] = {box.yMin, box.yMin, box.yMax, box.yMax};
        double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        for (int i = 0; i < 4; ++i) {
            const double x = cx[i] * imat1[0] + cy[i] * imat1[2] + imat1[4];
            const double y = cx[i] * imat1[1] + cy[i] * imat1[3] + imat1[5];
            if (i == 0 || x < xMin) xMin = x;
            if (i == 0 || x > xMax) xMax = x;
            if (i == 0 || y < yMin) yMin = y;
            if (i == 0 || y > yMax) yMax = y;
        }
        const double xi0 = std::ceil((xMin - tp->bbox[2]) / xstep);
        const double xi1 = std::floor((xMax - tp->bbox[0]) / xstep) + 1;
        const double yi0 = std::ceil((yMin - tp->bbox[3]) / ystep);
        const double yi1 = std::floor((yMax - tp->bbox[1]) / ystep) + 1;
        const double tiles = (xi1 - xi0) * (yi1 - yi0);
        if (!out->useTilingPatternFill() && tiles > 0 && std::isfinite(tiles)) {
            // What the device can show bounds a top-level fill: a tile for every 4 x 4 device
            // pixels of the clip; a nested fill has its share of the tile that runs it.
            const double pixels = (box.xMax - box.xMin) * (box.yMax - box.yMin);
            const double allowed =
                patternDepth > 1 ? tileAllowance
                                 : std::clamp(pixels / 16, kMinPatternTiles, kMaxPatternTiles);
            // The least k whose k x k groups fit the allowance (whole tiles when they fit).
            const double k = tiles <= allowed ? 1 : std::ceil(std::sqrt(tiles / allowed));
            // Counted in whole steps: tile numbers far from 0 would not move by adding 1.
            const int64_t nx = static_cast<int64_t>(std::ceil((xi1 - xi0) / k));
            const int64_t ny = static_cast<int64_t>(std::ceil((yi1 - yi0) / k));
            tileAllowance = std::fmax(1, allowed / (double(nx) * double(ny)));
            const double km[4] = {k * m[0], k * m[1], k * m[2], k * m[3]};
            // The allowance already bounds how many cells run, so a cell costs one operator, not
            // a nested run's set-up: fine steps over a page must not end it at the budget.
            const uint64_t keptCharge = nestedCharge;
            nestedCharge = 1;
            // A cancelled job stops between tiles, not after the last of many.
            for (int64_t iy = 0; iy < ny && !halted && !CPTKPCancelManager::IsAbort(); ++iy) {
                const double yi = yi0 + double(iy) * k;
                for (int64_t ix = 0; ix < nx && !halted && !CPTKPCancelManager::IsAbort(); ++ix) {
                    const double xi = xi0 + double(ix) * k;
                    const double tx = xi * xstep;
                    const double ty = yi * ystep;
                    double tm[6] = {km[0], km[1], km[2], km[3], tx * m[0] + ty * m[2] + m[4],
                                    tx * m[1] + ty * m[3] + m[5]};
                    doForm1(&tp->contentStream, resDict, tm, tp->bbox, 0);
                }
            }
            nestedCharge = keptCharge;
            tileAllowance = allowed;
        }
    }
    restoreState();
    state->setPath(kept);
    out->updateFillColor(state);
    out->updateStrokeColor(state);
    out->updateLineWidth(state);
    --patternDepth;
}

// The BBox lies in the shading's space, which `m` maps into the current user space.
void Gfx::clipToShadingBBox(GfxShading* shading, const double* m)
{
    const double* b = shading->bbox;
    auto corner = [&](double x, double y, bool first) {
        const double u = x * m[0] + y * m[2] + m[4], v = x * m[1] + y * m[3] + m[5];
        if (first) {
            state->path->moveTo(u, v);
        } else {
            state->path->lineTo(u, v);
        }
    };
    state->clearPath();
    corner(b[0], b[1], true);
    corner(b[2], b[1], false);
    corner(b[2], b[3], false);
    corner(b[0], b[3], false);
    state->path->close();
    state->clip();
    out->clip(state);
    state->clearPath();
}

void Gfx::doShadingPatternFill(GfxShadingPattern* sp, int stroke, int eoFill, bool clipped)
{
    GfxShading* shading = sp->shading;
    if (stroke) {
        return;   // strokes paint through their outline (doPatternOutline)
    }
    double mat1[6], ictm[6], m[6];
    matMul(sp->matrix, baseMatrix, mat1);
    const bool placed = matInvert(state->ctm, ictm);
    if (placed) {
        matMul(mat1, ictm, m);
    }
    GfxPath* kept = state->path->copy();
    saveState();
    state->patternMode = 2;
    if (shading->hasBBox && placed) {
        clipToShadingBBox(shading, m);
        state->setPath(kept->copy());
    }
    state->clip();
    if (clipped) {
    } else if (eoFill) {
        out->eoClip(state);
    } else {
        out->clip(state);
    }
    state->setFillColorSpace(shading->colorSpace->copy());
    if (shading->hasBackground) {
        state->fillColor = shading->background;
        out->updateFillColor(state);
        out->fill(state);
    }
    state->clearPath();
    if (placed) {
        state->concatCTM(m[0], m[1], m[2], m[3], m[4], m[5]);
        out->updateCTM(state, m[0], m[1], m[2], m[3], m[4], m[5]);
        doShading(shading);
    }
    restoreState();
    state->setPath(kept);
}

void Gfx::doShading(GfxShading* shading)
{
    switch (shading->type) {
    case 1:
        doFunctionShFill(static_cast<GfxFunctionShading*>(shading));
        break;
    case 2:
        doAxialShFill(static_cast<GfxAxialShading*>(shading));
        break;
    case 3:
        doRadialShFill(static_cast<GfxRadialShading*>(shading));
        break;
    case 4:
    case 5:
        doGouraudTriangleShFill(static_cast<GfxGouraudTriangleShading*>(shading));
        break;
    case 6:
    case 7:
        doPatchMeshShFill(static_cast<GfxPatchMeshShading*>(shading));
        break;
    default:
        break;
    }
}

void Gfx::opShFill(Object args[], int)
{
    if (type3Clip == 2) {
        return;   // a clip-only Type 3 glyph paints nothing
    }
    GfxShading* shading = res != nullptr ? res->lookupShading(args[0].getName()) : nullptr;
    if (shading == nullptr) {
        return;
    }
    GfxPath* kept = state->path->copy();
    saveState();
    if (shading->hasBBox) {
        static constexpr double kIdentity[6] = {1, 0, 0, 1, 0, 0};
        clipToShadingBBox(shading, kIdentity);
    }
    state->setFillColorSpace(shading->colorSpace->copy());
    if (out->needNonText()) {
        if (paintsThroughMask()) {
            shadingThroughMask([&]() { doShading(shading); });
        } else {
            doShading(shading);
        }
    }
    restoreState();
    state->setPath(kept);
    countOp();
    chargeArea(state->clipBox.xMin, state->clipBox.yMin, state->clipBox.xMax,
               state->clipBox.yMax);
    delete shading;
}

void Gfx::fillShadingPiece(const GfxColor& color, int n, bool eo)
{
    state->fillColor = color;
    out->updateFillColor(state);
    if (twoPass != nullptr) {
        twoPass->updateFillColor(state, n);
    }
    if (eo) {
        out->eoFill(state);
    } else {
        out->fill(state);
    }
    state->clearPath();
}

void Gfx::doFunctionShFill(GfxFunctionShading* shading)
{
    GfxColor corners[4];
    shading->getColor(shading->x0, shading->y0, &corners[0]);
    shading->getColor(shading->x0, shading->y1, &corners[1]);
    shading->getColor(shading->x1, shading->y0, &corners[2]);
    shading->getColor(shading->x1, shading->y1, &corners[3]);
    doFunctionShFill1(shading, shading->x0, shading->y0, shading->x1, shading->y1, corners, 0);
}

void Gfx::doFunctionShFill1(GfxFunctionShading* shading, double x0, double y0, double x1,
                            double y1, GfxColor* corners, int depth)
{
    const int n = shading->colorSpace->getNComps();
    bool close = true;
    for (int i = 0; i < 4 && close; ++i) {
        close = colorsClose(corners[i], corners[(i + 1) & 3], n);
    }
    const double xM = (x0 + x1) / 2;
    const double yM = (y0 + y1) / 2;
    if ((close && depth > 0) || depth >= kFunctionShadingMaxDepth) {
        GfxColor c;
        shading->getColor(xM, yM, &c);
        const double* m = shading->matrix;
        GfxPath* p = state->path;
        p->moveTo(x0 * m[0] + y0 * m[2] + m[4], x0 * m[1] + y0 * m[3] + m[5]);
        p->lineTo(x1 * m[0] + y0 * m[2] + m[4], x1 * m[1] + y0 * m[3] + m[5]);
        p->lineTo(x1 * m[0] + y1 * m[2] + m[4], x1 * m[1] + y1 * m[3] + m[5]);
        p->lineTo(x0 * m[0] + y1 * m[2] + m[4], x0 * m[1] + y1 * m[3] + m[5]);
        p->close();
        fillShadingPiece(c, 4, false);
        return;
    }
    GfxColor c0M, c1M, cM0, cM1, cMM;
    shading->getColor(x0, yM, &c0M);
    shading->getColor(x1, yM, &c1M);
    shading->getColor(xM, y0, &cM0);
    shading->getColor(xM, y1, &cM1);
    shading->getColor(xM, yM, &cMM);
    GfxColor q[4];
    q[0] = corners[0], q[1] = c0M, q[2] = cM0, q[3] = cMM;
    doFunctionShFill1(shading, x0, y0, xM, yM, q, depth + 1);
    q[0] = c0M, q[1] = corners[1], q[2] = cMM, q[3] = cM1;
    doFunctionShFill1(shading, x0, yM, xM, y1, q, depth + 1);
    q[0] = cM0, q[1] = cMM, q[2] = corners[2], q[3] = c1M;
    doFunctionShFill1(shading, xM, y0, x1, yM, q, depth + 1);
    q[0] = cMM, q[1] = cM1, q[2] = c1M, q[3] = corners[3];
    doFunctionShFill1(shading, xM, yM, x1, y1, q, depth + 1);
}

void Gfx::doAxialShFill(GfxAxialShading* shading)
{
    double xMin, yMin, xMax, yMax;
    state->getUserClipBBox(&xMin, &yMin, &xMax, &yMax);
    const double x0 = shading->x0, y0 = shading->y0;
    const double dx = shading->x1 - x0, dy = shading->y1 - y0;
    const bool degX = std::fabs(dx) < kAxisDegenerate;
    const bool degY = std::fabs(dy) < kAxisDegenerate;
    double tMin = 0, tMax = 0;
    if (!(degX && degY)) {
        const double mul = 1 / (dx * dx + dy * dy);
        const double cx[4] = {xMin, xMin, xMax, xMax};
        const double cy[4] = {yMin, yMax, yMin, yMax};
        for (int i = 0; i < 4; ++i) {
            const double t = ((cx[i] - x0) * dx + (cy[i] - y0) * dy) * mul;
            if (i == 0 || t < tMin) tMin = t;
            if (i == 0 || t > tMax) tMax = t;
        }
        if (tMin < 0 && !shading->extend0) tMin = 0;
        if (tMax > 1 && !shading->extend1) tMax = 1;
    }
    if (!std::isfinite(tMin) || !std::isfinite(tMax)) {
        return;
    }
    const double t0 = shading->t0, t1 = shading->t1;
    auto colorAt = [&](double t, GfxColor* c) {
        shading->getColor(t < 0 ? t0 : t > 1 ? t1 : t0 + (t1 - t0) * t, c);
    };
    // The band edge at t: the line through the axis point across the clip bounds.
    auto edge = [&](double t, double* xa, double* ya, double* xb, double* yb) {
        const double px = x0 + t * dx, py = y0 + t * dy;
        double s0 = 0, s1 = 0;
        if (degX && degY) {
        } else if (degX || (!degY && dy / dx >= 0)) {
            s0 = (xMin - px) / -dy;
            s1 = (xMax - px) / -dy;
        } else {
            s0 = (yMin - py) / dx;
            s1 = (yMax - py) / dx;
        }
        if (s0 > s1) {
            std::swap(s0, s1);
        }
        *xa = px - s0 * dy;
        *ya = py + s0 * dx;
        *xb = px - s1 * dy;
        *yb = py + s1 * dx;
    };
    double ta[kShadingSplits + 1];
    int next[kShadingSplits + 1];
    ta[0] = tMin;
    ta[kShadingSplits / 2] = (tMin + tMax) / 2;
    ta[kShadingSplits] = tMax;
    next[0] = kShadingSplits / 2;
    next[kShadingSplits / 2] = kShadingSplits;
    const int n = shading->colorSpace->getNComps();
    GfxColor c0, c1, avg;
    colorAt(tMin, &c0);
    int i = 0;
    while (i < kShadingSplits) {
        int j = next[i];
        while (j > i + 1) {
            colorAt(ta[j], &c1);
            if (colorsClose(c0, c1, n)) {
                break;
            }
            const int k = (i + j) / 2;
            ta[k] = (ta[i] + ta[j]) / 2;
            next[i] = k;
            next[k] = j;
            j = k;
        }
        colorAt(ta[j], &c1);
        averageColor(c0, c1, n, &avg);
        double ax, ay, bx, by, cx, cy, ex, ey;
        edge(ta[i], &ax, &ay, &bx, &by);
        edge(ta[j], &ex, &ey, &cx, &cy);
        GfxPath* p = state->path;
        p->moveTo(ax, ay);
        p->lineTo(bx, by);
        p->lineTo(cx, cy);
        p->lineTo(ex, ey);
        p->close();
        fillShadingPiece(avg, n, false);
        c0 = c1;
        i = next[i];
    }
}

void Gfx::doRadialShFill(GfxRadialShading* shading)
{
    double xMin, yMin, xMax, yMax;
    state->getUserClipBBox(&xMin, &yMin, &xMax, &yMax);
    const double x0 = shading->x0, y0 = shading->y0, r0 = shading->r0;
    const double x1 = shading->x1, y1 = shading->y1, r1 = shading->r1;
    const double dx = x1 - x0, dy = y1 - y0, dr = r1 - r0;
    bool enclosed = x0 == x1 && y0 == y1;
    double sZ = 0;
    if (!enclosed && r0 != r1) {
        sZ = -r0 / dr;
        // A first circle of radius 0 is its own zero-radius point, "within" itself whatever
        // the second circle: it is enclosed only when that point lies inside the second one.
        enclosed = r0 == 0 ? dx * dx + dy * dy <= dr * dr
                           : r0 * r0 >= (sZ * dx) * (sZ * dx) + (sZ * dy) * (sZ * dy);
    }
    double sMin = 0, sMax = 1, alpha = 0, theta = 0;
    if (!enclosed) {
        if (r0 == 0) {
            // The cone's half angle, sin = |r1 - r0| / |d|, from its apex at the first centre.
            theta = std::asin(std::fmin(1.0, r1 / std::sqrt(dx * dx + dy * dy)));
        } else if (r0 != r1) {
            const double d = std::fabs(sZ) * std::sqrt(dx * dx + dy * dy);
            theta = std::asin(std::fmin(1.0, r0 / d));
            if (r1 < r0) {
                theta = -theta;
            }
        } else {
            sZ = 0;
        }
        alpha = std::atan2(dy, dx);
        sMin = 1;
        sMax = 0;
        auto widen = [&](double num, double den) {
            if (den != 0) {
                const double s = num / den;
                sMin = std::fmin(sMin, s);
                sMax = std::fmax(sMax, s);
            }
        };
        widen(xMin - x0 - r0, dx + dr);
        widen(xMax - x0 + r0, dx - dr);
        widen(yMin - y0 - r0, dy + dr);
        widen(yMax - y0 + r0, dy - dr);
        // The circles through the clip's corners too: when the circles nearly touch, the cone
        // opens almost flat and meets the clip at a corner, far beyond the side solutions.
        // a = |d|^2 - dr^2 is above 0 for circles that do not enclose each other.
        const double a = dx * dx + dy * dy - dr * dr;
        for (int k = 0; k < 4 && a > 0; ++k) {
            const double px = (k & 1 ? xMax : xMin) - x0, py = (k & 2 ? yMax : yMin) - y0;
            const double b = -2 * (px * dx + py * dy + r0 * dr);
            const double disc = b * b - 4 * a * (px * px + py * py - r0 * r0);
            if (!(disc >= 0)) {
                continue;
            }
            const double q = std::sqrt(disc);
            for (const double root : {(-b - q) / (2 * a), (-b + q) / (2 * a)}) {
                if (r0 + root * dr >= 0) {  // a circle, not its mirror of negative radius
                    sMin = std::fmin(sMin, root);
                    sMax = std::fmax(sMax, root);
                }
            }
        }
        if (r0 < r1 && sMin < sZ) sMin = sZ;
        if (r0 > r1 && sMax > sZ) sMax = sZ;
        if (!shading->extend0 && sMin < 0) sMin = 0;
        if (!shading->extend1 && sMax > 1) sMax = 1;
    }
    if (!std::isfinite(sMin) || !std::isfinite(sMax) || !std::isfinite(theta) || sMin > sMax) {
        return;
    }
    const double* c = state->ctm;
    double maxScale = 0;
    for (int i = 0; i < 4; ++i) {
        maxScale = std::fmax(maxScale, std::fabs(c[i]));
    }
    const double R = std::fmax(r0, r1) * maxScale;
    int n = 3;
    if (R >= 1) {
        const double k = M_PI / std::acos(1 - 0.1 / R);
        n = !(k < 200) ? 200 : k < 3 ? 3 : static_cast<int>(k);
    }
    const double t0 = shading->t0, t1 = shading->t1;
    const double tLo = std::fmin(t0, t1), tHi = std::fmax(t0, t1);
    auto colorAt = [&](double s, GfxColor* col) {
        double t = t0 + s * (t1 - t0);
        t = t < tLo ? tLo : t > tHi ? tHi : t;
        shading->getColor(t, col);
    };
    const int nComps = shading->colorSpace->getNComps();
    auto circle = [&](double s, int dir) {
        const double xc = x0 + s * dx, yc = y0 + s * dy, r = r0 + s * dr;
        for (int k = 0; k < n; ++k) {
            const double a = dir * k * 2 * M_PI / n;
            const double x = xc + r * std::cos(a), y = yc + r * std::sin(a);
            if (k == 0) {
                state->path->moveTo(x, y);
            } else {
                state->path->lineTo(x, y);
            }
        }
        state->path->close();
    };
    auto point = [&](double s, double a, bool first) {
        const double xc = x0 + s * dx, yc = y0 + s * dy, r = r0 + s * dr;
        if (first) {
            state->path->moveTo(xc + r * std::cos(a), yc + r * std::sin(a));
        } else {
            state->path->lineTo(xc + r * std::cos(a), yc + r * std::sin(a));
        }
    };

    // Under a fill alpha the ring pieces of circles apart must not overlap, or each blends
    // again where the next covers it: each piece then holds only the points whose colour it
    // gives, the last circle through them (even-odd of two swept areas).
    const bool once = !enclosed && state->fillOpacity < 1;
    // The area the circles from s1 to s2 enclose together: the far arc of circle s2 and the
    // near arc of circle s1 joined by the cone's sides.
    auto hull = [&](double s1, double s2) {
        const double start = alpha + theta + M_PI / 2;
        point(s1, start, true);
        for (int k = 0; k <= n; ++k) {
            point(s2, start - (static_cast<double>(k) / n) * (M_PI + 2 * theta), false);
        }
        for (int k = 0; k <= n; ++k) {
            point(s1, alpha - theta - M_PI / 2 + (static_cast<double>(k) / n) * (2 * theta - M_PI),
                  false);
        }
        state->path->close();
    };
    // The disks of circles s1 and s2 in common (none when apart): no circle between them
    // passes through it, since a point's distance to a circle is convex in s.
    auto lens = [&](double s1, double s2) {
        const double ax = x0 + s1 * dx, ay = y0 + s1 * dy, ra = r0 + s1 * dr;
        const double mx = x0 + s2 * dx, my = y0 + s2 * dy, rm = r0 + s2 * dr;
        const double D = std::hypot(mx - ax, my - ay);
        if (!(D > 0) || !(D < ra + rm) || !(ra > 0) || !(rm > 0) || D <= std::fabs(ra - rm)) {
            return;
        }
        const double along = (D * D + ra * ra - rm * rm) / (2 * D);
        const double phi = std::atan2(my - ay, mx - ax);
        const double ba = std::acos(std::clamp(along / ra, -1.0, 1.0));
        const double bm = std::acos(std::clamp((D - along) / rm, -1.0, 1.0));
        for (int k = 0; k <= n; ++k) {
            const double a = phi - ba + (static_cast<double>(k) / n) * 2 * ba;
            if (k == 0) {
                state->path->moveTo(ax + ra * std::cos(a), ay + ra * std::sin(a));
            } else {
                state->path->lineTo(ax + ra * std::cos(a), ay + ra * std::sin(a));
            }
        }
        // Along circle s2 through the corners of one fixed polygon of it, so that the lenses
        // of neighbouring pieces share that side and cut no sliver from each other.
        const double u0 = phi + M_PI - bm, u1 = phi + M_PI + bm, step = 2 * M_PI / n;
        for (double j = std::floor((u0 - alpha) / step) + 1; alpha + j * step < u1; ++j) {
            const double a = alpha + j * step;
            state->path->lineTo(mx + rm * std::cos(a), my + rm * std::sin(a));
        }
        state->path->lineTo(mx + rm * std::cos(u1), my + rm * std::sin(u1));
        state->path->close();
    };

    int ia = 0;
    double sa = sMin;
    GfxColor ca, cb, avg;
    colorAt(sa, &ca);
    while (ia < kShadingSplits) {
        int ib = kShadingSplits;
        double sb = sMax;
        while (ib - ia > 1) {
            colorAt(sb, &cb);
            if (colorsClose(ca, cb, nComps) && ib < kShadingSplits) {
                break;
            }
            ib = (ia + ib) / 2;
            sb = sMin + (static_cast<double>(ib) / kShadingSplits) * (sMax - sMin);
        }
        colorAt(sb, &cb);
        averageColor(ca, cb, nComps, &avg);
        if (enclosed) {
            circle(sa, 1);
            circle(sb, -1);
        } else if (once) {
            // The points whose last circle lies in [sa, sb): those the circles from sa to the
            // end sweep, less those the circles from sb sweep, each a hull less its lens.
            hull(sa, sMax);
            lens(sa, sMax);
            if (ib < kShadingSplits) {
                hull(sb, sMax);
                lens(sb, sMax);
            }
        } else {
            const double start = alpha + theta + M_PI / 2;
            point(sa, start, true);
            for (int k = 0; k <= n; ++k) {
                point(sb, start - (static_cast<double>(k) / n) * (M_PI + 2 * theta), false);
            }
            for (int k = 0; k <= n; ++k) {
                point(sa, alpha - theta - M_PI / 2 + (static_cast<double>(k) / n) * (2 * theta - M_PI),
                      false);
            }
            state->path->close();
            point(sa, start, true);
            for (int k = 0; k <= n; ++k) {
                point(sb, start + (static_cast<double>(k) / n) * (M_PI - 2 * theta), false);
            }
            for (int k = 0; k <= n; ++k) {
                point(sa, alpha - theta - M_PI / 2 + (static_cast<double>(k) / n) * (M_PI + 2 * theta),
                      false);
            }
            state->path->close();
        }
        fillShadingPiece(avg, nComps, once);
        ia = ib;
        sa = sb;
        ca = cb;
    }

    if (!enclosed) {
        return;
    }
    // Extend of concentric-like circles: the inner disc, and the area outside the outer circle.
    GfxColor end;
    if ((shading->extend0 && r0 <= r1) || (shading->extend1 && r1 < r0)) {
        const double s = r0 <= r1 ? 0 : 1;
        colorAt(s, &end);
        circle(s, 1);
        fillShadingPiece(end, nComps, false);
    }
    if ((shading->extend0 && r0 > r1) || (shading->extend1 && r1 >= r0)) {
        const double s = r0 > r1 ? 0 : 1;
        colorAt(s, &end);
        state->path->moveTo(xMin, yMin);
        state->path->lineTo(xMin, yMax);
        state->path->lineTo(xMax, yMax);
        state->path->lineTo(xMax, yMin);
        state->path->close();
        circle(s, 1);
        fillShadingPiece(end, nComps, false);
    }
}

// ------------------------------------------------------------------------------------------
// Mesh shadings, cut into flat pieces like the others: triangles split at their edge middles
// until their corners are one colour, patches cut into a grid fine enough for both the colour
// and the curved edges. Pieces of one shading are bounded whatever the data say.

namespace {

constexpr int kMeshMaxPieces = 1 << 16;
constexpr int kTriangleMaxDepth = 6;
constexpr int kPatchMaxGrid = 64;
// Triangles filled together at most, when a mesh is too large for a fill each.
constexpr int kMeshBatch = 4096;

struct MeshPoint {
    double x, y;
    GfxColor raw;    // the colour, or the parameter t in component 0
    GfxColor shown;  // the colour it paints
};

int maxColorDiff(const GfxColor& a, const GfxColor& b, int n)
{
    int d = 0;
    for (int i = 0; i < n; ++i) {
        d = std::max(d, std::abs(a.c[i] - b.c[i]));
    }
    return d;
}

}  // namespace

void Gfx::doGouraudTriangleShFill(GfxGouraudTriangleShading* shading)
{
    const bool streamed = shading->meshStream != nullptr;
    if (!streamed && (shading->nTriangles <= 0 || shading->vertices == nullptr)) {
        return;
    }
    const int n = shading->colorSpace->getNComps();
    const bool param = shading->nFuncs > 0;
    auto shown = [&](MeshPoint* p) {
        if (param) {
            shading->getParameterizedColor(p->raw.c[0] / 65536.0, &p->shown);
        } else {
            p->shown = p->raw;
        }
    };
    // 4^depth pieces a triangle at most, the whole mesh inside the piece budget; a streamed
    // mesh has more triangles than the budget.
    const double nTriangles = streamed ? double(kMeshMaxPieces) + 1 : double(shading->nTriangles);
    int maxDepth = kTriangleMaxDepth;
    while (maxDepth > 0 && nTriangles * double(1 << (2 * maxDepth)) > kMeshMaxPieces) {
        --maxDepth;
    }
    // Beyond the budget, neighbouring triangles of one colour are filled together: a fill per
    // triangle would keep a display-list record per triangle for the whole page. Each triangle
    // is turned counter-clockwise so that the union fills under the non-zero rule.
    const bool batch = nTriangles > kMeshMaxPieces;
    GfxColor batchColor{};
    int batched = 0;
    auto flush = [&]() {
        if (batched > 0) {
            fillShadingPiece(batchColor, n, false);
            batched = 0;
        }
    };
    auto piece = [&](const MeshPoint& a, const MeshPoint& b, const MeshPoint& c,
                     const GfxColor& color) {
        if (!batch) {
            state->path->moveTo(a.x, a.y);
            state->path->lineTo(b.x, b.y);
            state->path->lineTo(c.x, c.y);
            state->path->close();
            fillShadingPiece(color, n, false);
            return;
        }
        if (batched > 0 && (!colorsClose(batchColor, color, n) || batched >= kMeshBatch)) {
            flush();
        }
        if (batched == 0) {
            batchColor = color;
        }
        const bool ccw = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) >= 0;
        state->path->moveTo(a.x, a.y);
        state->path->lineTo(ccw ? b.x : c.x, ccw ? b.y : c.y);
        state->path->lineTo(ccw ? c.x : b.x, ccw ? c.y : b.y);
        state->path->close();
        ++batched;
    };
    auto fill = [&](auto&& self, const MeshPoint& a, const MeshPoint& b, const MeshPoint& c,
                    int depth) -> void {
        if (depth >= maxDepth || (colorsClose(a.shown, b.shown, n) &&
                                  colorsClose(b.shown, c.shown, n) &&
                                  colorsClose(a.shown, c.shown, n))) {
            MeshPoint mid;
            for (int i = 0; i < gfxColorMaxComps; ++i) {
                mid.raw.c[i] = static_cast<int>(
                    (static_cast<long long>(a.raw.c[i]) + b.raw.c[i] + c.raw.c[i]) / 3);
            }
            shown(&mid);
            piece(a, b, c, mid.shown);
            return;
        }
        auto half = [&](const MeshPoint& p, const MeshPoint& q) {
            MeshPoint m;
            m.x = (p.x + q.x) / 2;
            m.y = (p.y + q.y) / 2;
            for (int i = 0; i < gfxColorMaxComps; ++i) {
                m.raw.c[i] = static_cast<int>((static_cast<long long>(p.raw.c[i]) + q.raw.c[i]) /
                                              2);
            }
            shown(&m);
            return m;
        };
        const MeshPoint ab = half(a, b), bc = half(b, c), ca = half(c, a);
        self(self, a, ab, ca, depth + 1);
        self(self, ab, b, bc, depth + 1);
        self(self, ca, bc, c, depth + 1);
        self(self, ab, bc, ca, depth + 1);
    };
    shading->forEachTriangle([&](const GfxGouraudVertex& va, const GfxGouraudVertex& vb,
                                 const GfxGouraudVertex& vc) {
        // A cancelled job stops between triangles.
        if (CPTKPCancelManager::IsAbort()) {
            return false;
        }
        MeshPoint p[3];
        const GfxGouraudVertex* v[3] = {&va, &vb, &vc};
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(v[k]->x) || !std::isfinite(v[k]->y)) {
                return true;
            }
            p[k].x = v[k]->x;
            p[k].y = v[k]->y;
            p[k].raw = v[k]->color;
            shown(&p[k]);
        }
        fill(fill, p[0], p[1], p[2], 0);
        return true;
    });
    flush();
}

void Gfx::doPatchMeshShFill(GfxPatchMeshShading* shading)
{
    const bool streamed = shading->meshStream != nullptr;
    if (!streamed && (shading->nPatches <= 0 || shading->patches == nullptr)) {
        return;
    }
    const int n = shading->colorSpace->getNComps();
    const bool param = shading->nFuncs > 0;
    // Grid cells of all patches together stay inside the piece budget.
    const double nPatches = streamed ? double(GfxPatchMeshShading::kMaxKeptPatches) + 1
                                     : double(shading->nPatches);
    int budgetGrid = kPatchMaxGrid;
    while (budgetGrid > 1 && nPatches * budgetGrid * budgetGrid > kMeshMaxPieces) {
        budgetGrid /= 2;
    }
    const double* ctm = state->ctm;
    auto bernstein = [](double t, double* b) {
        const double s = 1 - t;
        b[0] = s * s * s;
        b[1] = 3 * t * s * s;
        b[2] = 3 * t * t * s;
        b[3] = t * t * t;
    };
    std::vector<double> gx, gy;
    shading->forEachPatch([&](const GfxPatch& patch) {
        // A cancelled job stops between patches.
        if (CPTKPCancelManager::IsAbort()) {
            return false;
        }
        // The patch's size on the device: a curved edge drawn in g chords strays about
        // size / (2 g^2) pixels from the curve, so g ~ sqrt(size / 2) keeps it under a pixel.
        double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
        bool finite = true;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                const double x = patch.x[i][j] * ctm[0] + patch.y[i][j] * ctm[2] + ctm[4];
                const double y = patch.x[i][j] * ctm[1] + patch.y[i][j] * ctm[3] + ctm[5];
                finite = finite && std::isfinite(x) && std::isfinite(y);
                if ((i == 0 && j == 0) || x < xMin) xMin = x;
                if ((i == 0 && j == 0) || x > xMax) xMax = x;
                if ((i == 0 && j == 0) || y < yMin) yMin = y;
                if ((i == 0 && j == 0) || y > yMax) yMax = y;
            }
        }
        if (!finite) {
            return true;
        }
        GfxColor corner[2][2];
        for (int a = 0; a < 2; ++a) {
            for (int b = 0; b < 2; ++b) {
                if (param) {
                    shading->getParameterizedColor(patch.color[a][b].c[0] / 65536.0, &corner[a][b]);
                } else {
                    corner[a][b] = patch.color[a][b];
                }
            }
        }
        int diff = 0;
        diff = std::max(diff, maxColorDiff(corner[0][0], corner[0][1], n));
        diff = std::max(diff, maxColorDiff(corner[0][0], corner[1][0], n));
        diff = std::max(diff, maxColorDiff(corner[1][1], corner[0][1], n));
        diff = std::max(diff, maxColorDiff(corner[1][1], corner[1][0], n));
        diff = std::max(diff, maxColorDiff(corner[0][0], corner[1][1], n));
        const double size = std::max(xMax - xMin, yMax - yMin);
        // Steps of at most 1/128 of the full colour range, as fine as the axial bands' split.
        const double byColor = std::ceil(diff / 512.0);
        const double byShape = std::ceil(std::sqrt(std::fmin(size, 1e8) / 2));
        const int g = static_cast<int>(
            std::clamp(std::fmax(byColor, byShape), 1.0, static_cast<double>(budgetGrid)));
        gx.resize(size_t(g + 1) * size_t(g + 1));
        gy.resize(gx.size());
        for (int iu = 0; iu <= g; ++iu) {
            double bu[4];
            bernstein(static_cast<double>(iu) / g, bu);
            for (int iv = 0; iv <= g; ++iv) {
                double bv[4];
                bernstein(static_cast<double>(iv) / g, bv);
                double x = 0, y = 0;
                for (int i = 0; i < 4; ++i) {
                    for (int j = 0; j < 4; ++j) {
                        x += bu[i] * bv[j] * patch.x[i][j];
                        y += bu[i] * bv[j] * patch.y[i][j];
                    }
                }
                gx[size_t(iu) * size_t(g + 1) + size_t(iv)] = x;
                gy[size_t(iu) * size_t(g + 1) + size_t(iv)] = y;
            }
        }
        for (int iu = 0; iu < g; ++iu) {
            for (int iv = 0; iv < g; ++iv) {
                // The colour at the cell's middle, mixed from the corners (u along the first
                // index of the control points, v along the second).
                const double u = (iu + 0.5) / g, v = (iv + 0.5) / g;
                const double w00 = (1 - u) * (1 - v), w01 = (1 - u) * v, w10 = u * (1 - v),
                             w11 = u * v;
                GfxColor c = {};
                const int comps = param ? 1 : n;
                for (int i = 0; i < comps; ++i) {
                    c.c[i] = static_cast<int>(w00 * patch.color[0][0].c[i] +
                                              w01 * patch.color[0][1].c[i] +
                                              w10 * patch.color[1][0].c[i] +
                                              w11 * patch.color[1][1].c[i]);
                }
                if (param) {
                    const double t = c.c[0] / 65536.0;
                    shading->getParameterizedColor(t, &c);
                }
                const size_t a = size_t(iu) * size_t(g + 1) + size_t(iv);
                const size_t b = a + size_t(g + 1);
                state->path->moveTo(gx[a], gy[a]);
                state->path->lineTo(gx[b], gy[b]);
                state->path->lineTo(gx[b + 1], gy[b + 1]);
                state->path->lineTo(gx[a + 1], gy[a + 1]);
                state->path->close();
                fillShadingPiece(c, n, false);
            }
        }
        return true;
    });
}
