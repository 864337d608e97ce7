// The page device's paths, fills, strokes and clips: user space to device pixels, axis-parallel
// rectangles as rectangles, very thin fills as strokes, the page matrix and its clips, the page
// border frames and the image placement helpers.
#include "CKQPPageS04OutputDev.h"

#include "UFarGeometry.h"

#include "CPTKPGraphicStatusManager.h"
#include "CPTKPIMMDManager.h"
#include "IMMDCStatus.h"

#include "CPTKPDataManager.h"
#include "CPTKPPageLayoutManager.h"
#include "CPTKPPageSize.h"
#include "CSettingManager.h"

#include "GfxColorSpace.h"
#include "GfxPath.h"
#include "GfxState.h"
#include "gmem.h"

#include "CException.h"

#include <algorithm>
#include <cmath>

namespace {

// Frees a converted array unless it is the polygon storage's own room.
void free_points(Clip* storage, _CoordinatePoint* points)
{
    // convertPath starts in the fixed arrays of the Clip object and moves to heap memory when they
    // are too small. The ownership test decides which case this is, since passing the fixed room
    // to gfree would corrupt the heap.
    if (points != nullptr && !storage->IsOwnPoints(points)) {
        gfree(points);
    }
}

void free_counts(Clip* storage, int* counts)
{
    if (counts != nullptr && !storage->IsOwnCounts(counts)) {
        gfree(counts);
    }
}

bool boxes_overlap(const SSubpathBox& i, const SSubpathBox& j)
{
    // The comparisons are strict, so boxes that merely share an edge do not overlap: x ranges 0 to
    // 10 and 10 to 20 fail at 10 < 10.
    return i.minX < j.maxX && j.minX < i.maxX && i.minY < j.maxY && j.minY < i.maxY;
}

bool same_point(const _CoordinatePoint& a, const _CoordinatePoint& b)
{
    return a.x == b.x && a.y == b.y;
}

int16_t to_int16(double v)
{
    // Values are clamped before the cast because converting an out-of-range double to an integer
    // is undefined. A coordinate of 40000 is stored as 32767.
    const double clamped = v < -32768.0 ? -32768.0 : v > 32767.0 ? 32767.0 : v;
    return static_cast<int16_t>(static_cast<int>(clamped));
}

// The five-point outline test of a fill drawn as a stroke.
bool is_line_outline(const _CoordinatePoint* p)
{
    // Needs five readable points with the last equal to the first. The outline must have no width
    // at all in one direction: four equal x values or four equal y values.
    if (!same_point(p[0], p[4])) {
        return false;
    }
    const bool vertical = p[0].x == p[1].x && p[1].x == p[2].x && p[2].x == p[3].x;
    const bool horizontal = p[0].y == p[1].y && p[1].y == p[2].y && p[2].y == p[3].y;
    return vertical || horizontal;
}

// Smallest rectangle side for the thin-line emphasis level at a resolution; -50 thrown for
// what the rule does not know.
int rect_minimum(int emphasis, int resolution)
{
    // Level 0 is answered before the resolution is looked at, so without emphasis any resolution
    // is accepted. With level 2 at 600 the answer is 3, which makes doPath widen a one-pixel
    // rectangle to three pixels.
    if (emphasis == 0) {
        return 0;
    }
    if (emphasis != 1 && emphasis != 2) {
        CException::Throw(-50);
    }
    if (resolution != 300 && resolution != 600 && resolution != 1200) {
        CException::Throw(-50);
    }
    if (emphasis == 1) {
        return resolution == 300 ? 1 : 2;
    }
    return resolution == 300 ? 2 : resolution == 600 ? 3 : 4;
}


// Far paths. A subpath with a point outside the guard box around the page is cut to the box in
// double precision before anything becomes an integer: a fill or clip by its polygon, a stroke by
// its runs inside a box widened by the stroke's reach. Inside the box the result is the same
// drawing, at every resolution; subpaths wholly inside take the ordinary road unchanged.
constexpr double kGuard = 1024.0;   // device pixels around the page
constexpr double kLibraryReach = 30000.0;   // the largest coordinate handed to the library

// The box spans the sheet's largest side S a whole side beyond the page on every side: cells of
// an N-up sheet and the page's own rotation place drawing anywhere on the sheet. `flip` is the
// page height H: y here is before the flip y' = H - y.
SDeviceBox guard_box(double side, int flip, double margin)
{
    // With side 1000, page height 800 and margin 1024, x runs from -2024 to 3024 and y from -2224
    // to 2824. After the flip y' = 800 - y that is again -2024 to 3024, so the box reaches equally
    // far in both directions on the final sheet.
    return {-side - margin, double(flip) - 2 * side - margin, 2 * side + margin,
            double(flip) + side + margin};
}

SDevicePoint device_point(const GfxState* state, double x, double y)
{
    // The point stays in double precision and gets no rounding offset yet. Cutting has to happen
    // on exact positions; round_point adds the offset afterwards, 0.9 for painting or 0.5 for
    // clipping, to match the ordinary conversion.
    const double* m = state->ctm;
    return {UFarGeometry::Hold(m[0] * x + m[2] * y + m[4]),
            UFarGeometry::Hold(m[1] * x + m[3] * y + m[5])};
}

bool subpath_inside(const GfxState* state, GfxSubpath* sub, const SDeviceBox& box)
{
    // Control points are tested along with end points. A Bezier curve never leaves the hull of its
    // four points, so if they all lie in the box the curve does too. A subpath without points
    // answers true, which is why callers check the count first.
    for (int j = 0; j < sub->getNumPoints(); ++j) {
        if (!box.Contains(device_point(state, sub->getX(j), sub->getY(j)))) {
            return false;
        }
    }
    return true;
}

// The subpath as a polyline, curves flattened where they can reach the box. `lastCurve` and
// `firstCurve` describe its segments as the closing rule of strokes reads them.
std::vector<SDevicePoint> far_polyline(const GfxState* state, GfxSubpath* sub,
                                       const SDeviceBox& box, bool* lastCurve, bool* firstCurve)
{
    std::vector<SDevicePoint> line;
    const int n = sub->getNumPoints();
    // Reads point 0 without a check, so the subpath must have at least one point.
    line.push_back(device_point(state, sub->getX(0), sub->getY(0)));
    *lastCurve = false;
    *firstCurve = false;
    int i = 1;
    while (i < n) {
        if (!sub->getCurve(i)) {
            line.push_back(device_point(state, sub->getX(i), sub->getY(i)));
            *lastCurve = false;
            i += 1;
            continue;
        }
        if (i == 1) {
            *firstCurve = true;
        }
        // A curve needs three more entries, two control points and an end point. One that is cut
        // short is dropped, but the first-segment flag is already set by then, just as in the
        // ordinary loop of doPath.
        if (i + 2 >= n) {
            break;
        }
        // The curve starts at the last point already in the line, so segments must be appended
        // strictly in order.
        UFarGeometry::FlattenCubic(line.back(),
                                   device_point(state, sub->getX(i), sub->getY(i)),
                                   device_point(state, sub->getX(i + 1), sub->getY(i + 1)),
                                   device_point(state, sub->getX(i + 2), sub->getY(i + 2)), box,
                                   &line);
        *lastCurve = true;
        i += 3;
    }
    return line;
}

IMMDPoint round_point(SDevicePoint p, double rounding, int pageHeight)
{
    // The offset is added and the value made an integer before y is flipped, the same order as in
    // cvtUserToKQPPage and its callers. Flipping first would push the offset the other way and
    // shift cut subpaths against uncut neighbours.
    return {UFarGeometry::Saturate(p.x + rounding),
            pageHeight - UFarGeometry::Saturate(p.y + rounding)};
}

// MoveTo and LinesTo of a polyline that lies inside the guard box.
void send_polyline(CPTKPIMMDManager* immd, const std::vector<SDevicePoint>& line,
                   double rounding, int pageHeight)
{
    if (line.empty()) {
        return;
    }
    const IMMDPoint first = round_point(line[0], rounding, pageHeight);
    (void)immd->MoveTo(first.x, first.y);
    // LinesTo takes its count as a short, so a long flattened curve has to go in portions. A line
    // of 2500 points sends one MoveTo and then 1024, 1024 and 451 points.
    constexpr size_t kChunk = 1024;
    std::vector<IMMDPoint> chunk;
    chunk.reserve(std::min(kChunk, line.size()));
    for (size_t k = 1; k < line.size(); ++k) {
        chunk.push_back(round_point(line[k], rounding, pageHeight));
        if (chunk.size() == kChunk || k + 1 == line.size()) {
            (void)immd->LinesTo(chunk.data(), static_cast<short>(chunk.size()));
            chunk.clear();
        }
    }
}

// A fill or clip subpath cut to the box. A clip that keeps nothing still needs a subpath, or
// the library would be asked to clip with no path at all: a sliver at the box's corner,
// off the page, stands for the empty area.
void send_far_area(CPTKPIMMDManager* immd, const std::vector<SDevicePoint>& line,
                   const SDeviceBox& box, double rounding, int pageHeight, bool forClip)
{
    std::vector<SDevicePoint> area;
    UFarGeometry::ClipPolygon(line, box, &area);
    // Fewer than three points enclose no area. A fill then draws nothing and can be dropped, but
    // dropping a clip would leave everything visible instead of hiding it.
    if (area.size() < 3) {
        if (!forClip) {
            return;
        }
        area = {{box.left, box.top}, {box.left + 1, box.top}, {box.left, box.top + 1}};
    }
    send_polyline(immd, area, rounding, pageHeight);
}

// How far a stroke reaches beyond its path, in device pixels: half its width, times the miter
// limit for miter joins.
double stroke_reach(const GfxState* state)
{
    // A stroke 10 pixels wide with miter joins and a limit of 10 reaches 10 * 0.5 * 10 + 4 = 54
    // pixels. The guard box must be at least this much wider, or the cut ends and corners of a far
    // stroke could show on the page.
    const double width = std::fabs(UFarGeometry::Hold(state->transformWidth(state->lineWidth)));
    const double miter = state->lineJoin == 0 ? std::max(1.0, state->miterLimit) : 1.0;
    return width * 0.5 * miter + 4.0;
}

// The dash phase that many user-space units further along, kept inside one period of the
// pattern so that it stays small whatever the distance.
double dash_phase(const GfxState* state, double further)
{
    double period = 0.0;
    for (int i = 0; i < state->lineDashLength; ++i) {
        period += std::fabs(state->lineDash[i]);
    }
    if (state->lineDashLength % 2 == 1) {
        period *= 2.0;   // an odd list repeats with on and off swapped
    }
    // With a pattern of 3 on and 2 off, a start of 1 and 12 units further, the phase is 13 mod 5 =
    // 3, the beginning of the gap. A single entry of 3 has a period of 6, so 10 units further
    // gives 4. A pattern of zero length keeps its plain start, since fmod by zero is not a number.
    const double phase = state->lineDashStart + further;
    if (!(period > 0.0) || !std::isfinite(phase)) {
        return state->lineDashStart;
    }
    return std::fmod(phase, period);
}

// Device pixels per user-space unit of dash lengths, as the tracker scales them.
double dash_scale(const GfxState* state)
{
    // On a page turned by a quarter, a is 0 and b carries the scale, so the larger magnitude of
    // the two is used. The result can still be 0 for a degenerate matrix, and doPath tests for
    // that before dividing.
    const double a = state->ctm[0], b = state->ctm[1];
    return std::fabs(b) > std::fabs(a) ? std::fabs(b) : std::fabs(a);
}
}  // namespace

double CKQPPageS04OutputDev::SheetSide() const
{
    // The final 1 keeps the side positive even before any page size is set, so the guard box is
    // never empty.
    return std::max({mPageWidth, mPageHeight, mPaperWidth, mPaperLength, mPrintingAreaWidth,
                     mPrintingAreaHeight, 1});
}

OSStatus CKQPPageS04OutputDev::MapIMMDResult(int32_t answer)
{
    // Only the low 16 bits count, so a negative answer matches its unsigned pattern: -254 is
    // 0xFF02 and maps to 0, -255 is 0xFF01 and maps to -108. Codes without a case, 0xFF05 among
    // them, become -192.
    switch (static_cast<uint16_t>(answer & 0xFFFF)) {
    case 0:
    case 0xFF02:
        return 0;
    case 0xFF01:
        return -108;
    case 0xFF03:
    case 0xFF04:
    case 0xFF06:
    case 0xFF07:
        return -50;
    default:
        return -192;
    }
}

void CKQPPageS04OutputDev::cvtUserToKQPPageForClip(GfxState* state, double x, double y, int* dx,
                                                   int* dy)
{
    // Clips round with 0.5 where painting uses 0.9. Neither conversion flips y; the caller has to
    // subtract the result from mPageHeight.
    const double* m = state->ctm;
    *dx = UFarGeometry::Saturate(m[0] * x + m[2] * y + m[4] + 0.5);
    *dy = UFarGeometry::Saturate(m[1] * x + m[3] * y + m[5] + 0.5);
}

void CKQPPageS04OutputDev::cvtUserToKQPPage(GfxState* state, double x, double y, int* dx, int* dy)
{
    const double* m = state->ctm;
    *dx = UFarGeometry::Saturate(m[0] * x + m[2] * y + m[4] + 0.9);
    *dy = UFarGeometry::Saturate(m[1] * x + m[3] * y + m[5] + 0.9);
}

void CKQPPageS04OutputDev::saveState(GfxState* /*state*/)
{
    // The graphic status and the library's clip are pushed as a pair, and restoreState pops the
    // same pair. Changing one side alone would leave a clip in force with the wrong line settings
    // after a restore.
    if (mStateStack) {
        (void)mStateStack->Push();
    }
    if (mIMMD != nullptr) {
        (void)mIMMD->PushClip();
    }
}

void CKQPPageS04OutputDev::restoreState(GfxState* /*state*/)
{
    if (mStateStack) {
        (void)mStateStack->Pop();
    }
    if (mIMMD != nullptr) {
        (void)mIMMD->PopClip();
    }
}

void CKQPPageS04OutputDev::updateFlatness(GfxState* state)
{
    if (mStateStack) {
        // A flatness below 1 is raised to 1 before it is passed on.
        const int flatness = state->flatness < 1 ? 1 : state->flatness;
        (void)mStateStack->SetLineFlatnessTolerance(static_cast<double>(flatness));
    }
}

void CKQPPageS04OutputDev::updateFillColor(GfxState* state)
{
    if (state->patternMode == 1 && mTracker && state->fillColorSpace != nullptr) {
        GfxRGB rgb;
        state->fillColorSpace->getRGB(&state->fillColor, &rgb);
        mTracker->SetStrokeColor(&rgb);
    }
}

void CKQPPageS04OutputDev::updateStrokeColor(GfxState* state)
{
    // Outside pattern mode 1 nothing is sent from here; stroke() then passes the colour through
    // the tracker's Color call when it actually draws.
    if (state->patternMode == 1 && mTracker && state->strokeColorSpace != nullptr) {
        GfxRGB rgb;
        state->strokeColorSpace->getRGB(&state->strokeColor, &rgb);
        mTracker->SetStrokeColor(&rgb);
    }
}

OSStatus CKQPPageS04OutputDev::sendCurrentGState(GfxState* state)
{
    // doPath calls this before it draws, so the line settings of the current state are sent again
    // for each path. The answer is always 0.
    updateFlatness(state);
    updateMiterLimit(state);
    updateLineCap(state);
    updateLineJoin(state);
    updateLineWidth(state);
    return 0;
}

void CKQPPageS04OutputDev::fill(GfxState* state)
{
    if (!mTracker || mIMMD == nullptr) {
        return;
    }
    // The function and colour go out before the path because they apply to what is drawn next.
    // Mode 1 in the doPath calls becomes Fill(1), and the mode 2 of eoFill becomes Fill(0).
    mTracker->WriteFunction(state, 2, 3, 240);
    mTracker->Color(state, 3, 0);
    if (state->fillOpacity == 1.0) {
        (void)doPath(state, state->path, 0, 1);
    } else {
        // Opacity is set around this one path and reset straight after it, so that the next opaque
        // object is not drawn translucent.
        mTracker->Opacity(state->fillOpacity, 3);
        (void)doPath(state, state->path, 0, 1);
        mTracker->ResetOpacity();
    }
}

void CKQPPageS04OutputDev::eoFill(GfxState* state)
{
    if (!mTracker || mIMMD == nullptr) {
        return;
    }
    mTracker->WriteFunction(state, 2, 3, 240);
    mTracker->Color(state, 3, 0);
    if (state->fillOpacity == 1.0) {
        (void)doPath(state, state->path, 0, 2);
    } else {
        mTracker->Opacity(state->fillOpacity, 3);
        (void)doPath(state, state->path, 0, 2);
        mTracker->ResetOpacity();
    }
}

void CKQPPageS04OutputDev::stroke(GfxState* state)
{
    if (!mTracker || mIMMD == nullptr) {
        return;
    }
    // Miter limit, line status and dash are sent before the path is drawn. doPath may change the
    // dash phase for cut runs and puts the state's own phase back at the end, so the dash set here
    // is still in force afterwards.
    mTracker->MiterLimit(state);
    mTracker->LineStatus(state);
    (void)mTracker->LineDash(state);
    mTracker->WriteFunction(state, 2, 2, 240);
    mTracker->Color(state, 2, 0);
    if (state->strokeOpacity == 1.0) {
        (void)doPath(state, state->path, 0, 0);
    } else {
        mTracker->Opacity(state->strokeOpacity, 2);
        (void)doPath(state, state->path, 0, 0);
        mTracker->ResetOpacity();
    }
}

int CKQPPageS04OutputDev::convertPath(GfxState* state, GfxPath* path, _CoordinatePoint** points,
                                      int* capacity, int* count, int** counts, int /*merge*/)
{
    const int n = path->getNumSubpaths();
    // A path with fewer subpaths than the fixed room uses the arrays inside mClip, and a larger
    // one gets heap memory. That shared room holds one conversion at a time: the result must be
    // read and released before convertPath runs again. The caller frees points and counts even
    // when the answer is 0.
    int* groupCounts = n < Clip::kSubpathRoom
                           ? mClip->mCounts
                           : static_cast<int*>(gmallocn(n, sizeof(int)));
    SSubpathBox* boxes = n < Clip::kSubpathRoom
                             ? mClip->mBoxes
                             : static_cast<SSubpathBox*>(gmallocn(n, sizeof(SSubpathBox)));
    auto free_boxes = [&]() {
        if (boxes != mClip->mBoxes) {
            gfree(boxes);
        }
    };
    *points = mClip->mPoints;
    *capacity = Clip::kPointRoom;
    *count = 0;
    *counts = groupCounts;
    if (n <= 0) {
        free_boxes();
        return 0;
    }
    // Per subpath: where its points start and how many it has (closing point included).
    std::vector<int> starts(static_cast<size_t>(n));
    std::vector<int> sizes(static_cast<size_t>(n));
    const SDeviceBox box = guard_box(SheetSide(), mPageHeight, kGuard);
    for (int i = 0; i < n; ++i) {
        GfxSubpath* sub = path->getSubpath(i);
        const int start = *count;
        starts[static_cast<size_t>(i)] = start;
        bool curved = false;
        for (int j = 1; j < sub->getNumPoints(); ++j) {
            curved = curved || sub->getCurve(j);
        }
        // Curved subpaths are not cut here, since the first curve segment met in the loop below
        // ends the whole conversion with 0.
        const bool far = !curved && sub->getNumPoints() > 0 && !subpath_inside(state, sub, box);
        if (far) {
            std::vector<SDevicePoint> line;
            for (int j = 0; j < sub->getNumPoints(); ++j) {
                line.push_back(device_point(state, sub->getX(j), sub->getY(j)));
            }
            std::vector<SDevicePoint> area;
            UFarGeometry::ClipPolygon(line, box, &area);
            if (area.size() < 3) {
                area = {{box.left, box.top}};   // nothing on the page: one point off it
            }
            for (const SDevicePoint& q : area) {
                const IMMDPoint d = round_point(q, 0.9, mPageHeight);
                mClip->addPoint(points, capacity, count, d.x, d.y);
            }
        }
        for (int j = 0; j < sub->getNumPoints() && !far; ++j) {
            if (j >= 1 && sub->getCurve(j)) {
                free_boxes();
                return 0;
            }
            int x = 0, y = 0;
            cvtUserToKQPPage(state, sub->getX(j), sub->getY(j), &x, &y);
            mClip->addPoint(points, capacity, count, x, mPageHeight - y);
        }
        // The array is read again through points at this stage because addPoint may have moved it
        // to a larger block.
        const _CoordinatePoint* p = *points;
        double minX = p[start].x, maxX = p[start].x, minY = p[start].y, maxY = p[start].y;
        for (int k = start + 1; k < *count; ++k) {
            minX = std::min(minX, p[k].x);
            maxX = std::max(maxX, p[k].x);
            minY = std::min(minY, p[k].y);
            maxY = std::max(maxY, p[k].y);
        }
        boxes[i] = {to_int16(minX), to_int16(maxX), to_int16(minY), to_int16(maxY)};
        // An open subpath is closed by repeating its first point. The point is copied first, since
        // addPoint can move the array that a reference would point into.
        if (!same_point((*points)[*count - 1], (*points)[start])) {
            const _CoordinatePoint first = (*points)[start];
            mClip->addPoint(points, capacity, count, first.x, first.y);
        }
        sizes[static_cast<size_t>(i)] = *count - start;
        mClip->addPoint(points, capacity, count, 0.0, 0.0);  // separator, not counted
    }
    // Overlapping subpaths join one polygon, linked through the group's first point.
    int groups = 0;
    int i = 0;
    while (i < n) {
        const _CoordinatePoint g0 = (*points)[starts[static_cast<size_t>(i)]];
        groupCounts[groups] = sizes[static_cast<size_t>(i)];
        (*points)[starts[static_cast<size_t>(i)] + sizes[static_cast<size_t>(i)]] = g0;
        ++i;
        while (i < n) {
            int j = i;
            while (j < n && !boxes_overlap(boxes[i], boxes[j])) {
                ++j;
            }
            if (j >= n) {
                break;
            }
            for (int k = i; k <= j; ++k) {
                // The slot behind each subpath, filled with a separator earlier, is overwritten
                // with the group's first point and becomes the link to the next outline. Two
                // rectangles of five points each make one polygon of 5 + 1 + 5 = 11 points.
                groupCounts[groups] += 1 + sizes[static_cast<size_t>(k)];
                (*points)[starts[static_cast<size_t>(k)] + sizes[static_cast<size_t>(k)]] = g0;
            }
            i = j + 1;
        }
        ++groups;
    }
    free_boxes();
    return groups;
}

// `points` has room for at least five points (the converted arrays hold 256 or more).
int CKQPPageS04OutputDev::checkFillPathStroke(_CoordinatePoint* points, int count)
{
    std::vector<_CoordinatePoint> distinct;
    distinct.reserve(static_cast<size_t>(count) + 1);
    distinct.push_back({0.0, 0.0});  // sentinel: a first point at the origin is not taken
    for (int k = 0; k < count; ++k) {
        if (!same_point(points[k], distinct.back())) {
            distinct.push_back(points[k]);
        }
    }
    distinct.erase(distinct.begin());
    // The closing point is dropped as well, so a path that goes to a point and comes back, A B A,
    // is reduced to the two points A and B.
    if (distinct.size() > 1 && same_point(distinct.back(), distinct.front())) {
        distinct.pop_back();
    }
    const size_t n = distinct.size();
    if (n == 2) {
        const _CoordinatePoint a = distinct[0];
        const _CoordinatePoint b = distinct[1];
        // A segment from (10, 20) to (10, 50) becomes the one-pixel strip (10, 20), (11, 20), (11,
        // 50), (10, 50), (10, 20). The caller's first five points are overwritten, so the original
        // outline is gone once the answer is 1.
        if (a.x == b.x) {
            points[0] = a;
            points[1] = {a.x + 1, a.y};
            points[2] = {b.x + 1, b.y};
            points[3] = b;
            points[4] = a;
        } else {
            // A one-pixel strip under the segment, the counterpart of the vertical case.
            points[0] = a;
            points[1] = b;
            points[2] = {b.x, b.y + 1};
            points[3] = {a.x, a.y + 1};
            points[4] = a;
        }
        return 1;
    }
    if (n == 3) {
        const _CoordinatePoint p1 = distinct[0], p2 = distinct[1], p3 = distinct[2];
        auto near = [](const _CoordinatePoint& u, const _CoordinatePoint& v) {
            return std::fabs(u.x - v.x) < 2.0 && std::fabs(u.y - v.y) < 2.0;
        };
        bool match = false;
        _CoordinatePoint q = p1;
        // Three points count as a line when two of them lie less than 2 pixels apart in both
        // directions; q is then the far end. For (10, 10), (11, 11), (50, 10) the first pair
        // matches, q is (50, 10), and the five points written all have y = 10. If several pairs
        // match, the last test wins.
        if (near(p1, p2)) {
            match = true;
            q = p3;
        }
        if (near(p2, p3)) {
            match = true;
            q = p3;
        }
        if (near(p1, p3)) {
            match = true;
            q = p2;
        }
        if (!match) {
            return 0;
        }
        points[0] = p1;
        points[1] = {p1.x + 1, p1.y};
        points[2] = {q.x + 1, q.y};
        points[3] = q;
        points[4] = p1;
        return 1;
    }
    return 0;
}

int CKQPPageS04OutputDev::checkLineFill(GfxState* state)
{
    GfxPath* path = state->path;
    if (path == nullptr || path->getNumSubpaths() != 1) {
        return 0;
    }
    _CoordinatePoint* points = nullptr;
    int capacity = 0, count = 0;
    int* counts = nullptr;
    int answer = 0;
    // Uses the same shared arrays as doPath's rectangle test, so doPath has to release its own
    // conversion before calling this. The library's current path is not touched, which lets doPath
    // ask after building the path and before painting it.
    if (convertPath(state, path, &points, &capacity, &count, &counts, 1) != 0) {
        // Five entries are three points, the closing point and the link behind them. A fill
        // through (10, 10), (50, 10), (30, 10) therefore arrives with all y equal to 10 and is
        // answered 1.
        if (count == 5) {
            answer = is_line_outline(points) ? 1 : 0;
        } else if (checkFillPathStroke(points, count) == 1) {
            answer = is_line_outline(points) ? 1 : 0;
        }
    }
    free_points(mClip.get(), points);
    free_counts(mClip.get(), counts);
    return answer;
}

int CKQPPageS04OutputDev::doPath(GfxState* state, GfxPath* path, int /*unused*/, short mode)
{
    (void)sendCurrentGState(state);
    if (path == nullptr) {
        return 0;
    }
    const int n = path->getNumSubpaths();
    // Tried for single-subpath fills only. The answer of doPath is 1 when this road has drawn the
    // rectangle and 0 in all other cases.
    if (mRectFastPath && (mode == 1 || mode == 2) && n == 1) {
        _CoordinatePoint* points = nullptr;
        int capacity = 0, count = 0;
        int* counts = nullptr;
        const int groups = convertPath(state, path, &points, &capacity, &count, &counts, 1);
        bool rect = false;
        // A closed rectangle takes six entries: four corners, the closing point and the link,
        // which repeats the first point. The test after it accepts both drawing directions, with
        // the first edge vertical or horizontal, and rejects any slanted side.
        if (groups != 0 && (count == 5 || (count == 6 && same_point(points[4], points[5])))) {
            const _CoordinatePoint* p = points;
            rect = same_point(p[4], p[0]) &&
                   ((p[0].x == p[1].x && p[2].x == p[3].x && p[0].y == p[3].y &&
                     p[1].y == p[2].y) ||
                    (p[0].x == p[3].x && p[1].x == p[2].x && p[0].y == p[1].y &&
                     p[2].y == p[3].y));
        }
        if (rect) {
            const _CoordinatePoint* p = points;
            // The corners are copied into plain integers before the shared arrays are released.
            // Minimum and maximum make the result independent of the corner the path started from.
            int left = static_cast<int>(std::min({p[0].x, p[1].x, p[2].x, p[3].x}));
            int top = static_cast<int>(std::min({p[0].y, p[1].y, p[2].y, p[3].y}));
            int right = static_cast<int>(std::max({p[0].x, p[1].x, p[2].x, p[3].x}));
            int bottom = static_cast<int>(std::max({p[0].y, p[1].y, p[2].y, p[3].y}));
            free_points(mClip.get(), points);
            free_counts(mClip.get(), counts);
            (void)mIMMD->NewPath();
            (void)mIMMD->MoveTo(left, top);
            // A flat rectangle would cover no pixels, so each side is at least 1. The emphasis
            // minimum may then raise it further, at level 1 and 600 from 1 to 2. Growth goes right
            // and down, so the upper left corner stays where it was.
            if (right == left) {
                right = left + 1;
            }
            if (bottom == top) {
                bottom = top + 1;
            }
            const int minimum = rect_minimum(mThinLineEmphasis, mResolution);
            if (right - left < minimum) {
                right = left + minimum;
            }
            if (bottom - top < minimum) {
                bottom = top + minimum;
            }
            OSStatus status = mIMMD->RectPath(left, top, right - left, bottom - top);
            if (status != 0) {
                CException::Throw(status);
            }
            status = mIMMD->ClosePath();
            if (status != 0) {
                CException::Throw(status);
            }
            status = mIMMD->Fill(mode == 1 ? 1 : 0);
            if (status != 0) {
                CException::Throw(status);
            }
            return 1;
        }
        free_points(mClip.get(), points);
        free_counts(mClip.get(), counts);
    }

    (void)mIMMD->NewPath();
    bool firstSegmentCurve = false;  // for the whole path, not cleared between subpaths
    const double reach = mode == 0 ? stroke_reach(state) : 0.0;
    const double side = SheetSide();
    // The margin is capped so that twice the side plus the margin stays within the library's
    // reach: a side of 7000 leaves 16000. A stroke reach of 54 is raised to the ordinary 1024, and
    // a very wide stroke is held at the cap.
    const double widest = std::max(kGuard, kLibraryReach - 2 * side);
    const SDeviceBox box =
        guard_box(side, mPageHeight, std::min(widest, std::max(kGuard, reach)));
    const bool dashed = mode == 0 && state->lineDash != nullptr && state->lineDashLength > 0;
    std::vector<SDevicePiece> resumed;   // dashed runs that start inside their subpath
    for (int s = 0; s < n; ++s) {
        GfxSubpath* sub = path->getSubpath(s);
        const int points = sub->getNumPoints();
        if (points > 0 && !subpath_inside(state, sub, box)) {
            bool lastCurve = false, firstCurve = false;
            const std::vector<SDevicePoint> line = far_polyline(state, sub, box, &lastCurve,
                                                                &firstCurve);
            firstSegmentCurve = firstSegmentCurve || firstCurve;
            if (mode != 0) {
                send_far_area(mIMMD, line, box, 0.9, mPageHeight, false);
                continue;
            }
            // The test compares user-space coordinates exactly, before any rounding, so end points
            // that merely fall on the same pixel don't close the outline.
            const bool endsAtStart = sub->getX(points - 1) == sub->getX(0) &&
                                     sub->getY(points - 1) == sub->getY(0);
            // Besides an explicit close, an outline counts as closed when it returns to its start
            // with a curve and a curve has begun a subpath, as a circle drawn from Bezier segments
            // does. It then gets a join instead of two caps.
            const bool closed =
                sub->isClosed() || (lastCurve && endsAtStart && firstSegmentCurve);
            std::vector<SDevicePiece> pieces;
            bool cut = false;
            UFarGeometry::SplitPolyline(line, closed, box, &pieces, &cut);
            if (!cut) {
                send_polyline(mIMMD, line, 0.9, mPageHeight);
                if (closed) {
                    (void)mIMMD->ClosePath();
                }
                continue;
            }
            // A closed outline cut open: the run through its first point keeps its join there.
            if (closed && !dashed && pieces.size() >= 2 && pieces.front().start == 0.0 &&
                box.Contains(line.front())) {
                // The first run is appended to the last one without its first point, which the
                // last run already ends on. The append has to come before the erase, because
                // erasing shifts the runs and the first one would be lost.
                SDevicePiece& last = pieces.back();
                last.points.insert(last.points.end(), pieces.front().points.begin() + 1,
                                   pieces.front().points.end());
                pieces.erase(pieces.begin());
            }
            for (SDevicePiece& piece : pieces) {
                if (piece.points.size() < 2) {
                    continue;
                }
                // A run that begins at the start of its subpath fits the dash phase already set
                // and joins the main path. A run that begins further along needs a phase of its
                // own, so it is kept back until the main path has been stroked.
                if (dashed && piece.start > 0.0) {
                    resumed.push_back(std::move(piece));
                } else {
                    send_polyline(mIMMD, piece.points, 0.9, mPageHeight);
                }
            }
            continue;
        }
        int x = 0, y = 0;
        cvtUserToKQPPage(state, sub->getX(0), sub->getY(0), &x, &y);
        (void)mIMMD->MoveTo(x, mPageHeight - y);
        bool lastCurve = false;
        int i = 1;
        while (i < points) {
            if (!sub->getCurve(i)) {
                IMMDPoint p;
                cvtUserToKQPPage(state, sub->getX(i), sub->getY(i), &x, &y);
                p = {x, mPageHeight - y};
                (void)mIMMD->LinesTo(&p, 1);
                lastCurve = false;
                i += 1;
                continue;
            }
            if (i == 1) {
                firstSegmentCurve = true;
            }
            if (i + 2 >= points) {
                break;  // a curve cut short: nothing to draw of it
            }
            IMMDPoint three[3];
            for (int k = 0; k < 3; ++k) {
                cvtUserToKQPPage(state, sub->getX(i + k), sub->getY(i + k), &x, &y);
                three[k] = {x, mPageHeight - y};
            }
            // In a path with a single subpath, a curve whose three points fall on one pixel is
            // left out. It still counts as the last segment for the closing rule below.
            const bool collapsed = three[0].x == three[1].x && three[1].x == three[2].x &&
                                   three[0].y == three[1].y && three[1].y == three[2].y;
            if (!(collapsed && n == 1)) {
                (void)mIMMD->Bezier3To(three);
            }
            lastCurve = true;
            i += 3;
        }
        // Only strokes are closed explicitly, since for them a close changes the look: a join
        // replaces the two line caps.
        if (mode == 0) {
            const bool endsAtStart = sub->getX(points - 1) == sub->getX(0) &&
                                     sub->getY(points - 1) == sub->getY(0);
            if (sub->isClosed() || (lastCurve && endsAtStart && firstSegmentCurve)) {
                (void)mIMMD->ClosePath();
            }
        }
    }
    if (mode == 1 || mode == 2) {
        // A fill squeezed to a line covers no area and could vanish, so the path already built is
        // stroked instead.
        if (checkLineFill(state) == 1) {
            (void)mIMMD->Stroke();
        } else {
            (void)mIMMD->Fill(mode == 1 ? 1 : 0);
        }
    } else {
        (void)mIMMD->Stroke();
        // Each run cut from inside a dashed subpath carries on the dash where the run begins.
        const double scale = dash_scale(state);
        // Each kept run becomes a path and a stroke of its own, because one stroke has a single
        // dash phase.
        for (const SDevicePiece& piece : resumed) {
            (void)mIMMD->NewPath();
            send_polyline(mIMMD, piece.points, 0.9, mPageHeight);
            // piece.start is a length in device pixels and the dash list is in user units. At
            // scale 4 a run starting at 128 pixels is 32 units along, which in a 3 on, 2 off
            // pattern starting at 0 gives phase 2, still inside the dash.
            if (scale > 0.0) {
                (void)mTracker->SetLineDash(state, state->lineDash, state->lineDashLength,
                                            dash_phase(state, piece.start / scale));
            }
            (void)mIMMD->Stroke();
        }
        // The last run leaves its own phase behind, so the state's phase is set again for whatever
        // is stroked next.
        if (!resumed.empty()) {
            (void)mTracker->SetLineDash(state, state->lineDash, state->lineDashLength,
                                        state->lineDashStart);
        }
    }
    return 0;
}

int CKQPPageS04OutputDev::doPathInterSectClip(GfxState* state, GfxPath* path, int /*unused*/,
                                              short rule)
{
    if (mIMMD == nullptr || path == nullptr) {
        return 0;
    }
    (void)mIMMD->NewPath();
    const SDeviceBox box = guard_box(SheetSide(), mPageHeight, kGuard);
    for (int s = 0; s < path->getNumSubpaths(); ++s) {
        GfxSubpath* sub = path->getSubpath(s);
        const int points = sub->getNumPoints();
        // Clips never get the widened stroke margin, as an area has no reach beyond its outline. A
        // far subpath that keeps nothing still adds a sliver, so the clip at the end has a path to
        // work with.
        if (points > 0 && !subpath_inside(state, sub, box)) {
            bool lastCurve = false, firstCurve = false;
            send_far_area(mIMMD, far_polyline(state, sub, box, &lastCurve, &firstCurve), box, 0.5,
                          mPageHeight, true);
            continue;
        }
        int x = 0, y = 0;
        cvtUserToKQPPageForClip(state, sub->getX(0), sub->getY(0), &x, &y);
        (void)mIMMD->MoveTo(x, mPageHeight - y);
        int i = 1;
        while (i < points) {
            if (!sub->getCurve(i)) {
                cvtUserToKQPPageForClip(state, sub->getX(i), sub->getY(i), &x, &y);
                IMMDPoint p = {x, mPageHeight - y};
                (void)mIMMD->LinesTo(&p, 1);
                i += 1;
                continue;
            }
            if (i + 2 >= points) {
                break;
            }
            IMMDPoint three[3];
            for (int k = 0; k < 3; ++k) {
                cvtUserToKQPPageForClip(state, sub->getX(i + k), sub->getY(i + k), &x, &y);
                three[k] = {x, mPageHeight - y};
            }
            const bool collapsed = three[0].x == three[1].x && three[1].x == three[2].x &&
                                   three[0].y == three[1].y && three[1].y == three[2].y;
            // Unlike in doPath, a curve collapsed to one pixel is left out whatever the number of
            // subpaths, since it adds no area to a clip.
            if (!collapsed) {
                (void)mIMMD->Bezier3To(three);
            }
            i += 3;
        }
    }
    (void)mIMMD->Clip(rule == 1 ? 1 : 0, 1);
    return 0;
}

void CKQPPageS04OutputDev::clip(GfxState* state)
{
    (void)doPathInterSectClip(state, state->path, 1, 1);
    // Once an even-odd clip has set mEvenOddClip, an ordinary clip no longer switches the filling
    // mode back to 0.
    if (mEvenOddClip == 0 && mStateStack) {
        (void)mStateStack->SetFillingMode(0);
    }
}

void CKQPPageS04OutputDev::eoClip(GfxState* state)
{
    (void)doPathInterSectClip(state, state->path, 1, 2);
    if (mStateStack) {
        (void)mStateStack->SetFillingMode(1);
    }
    mEvenOddClip = 1;
}

OSStatus CKQPPageS04OutputDev::setPageClip(CGRect rect)
{
    // The first call that fails stops the sequence, and its code is translated for the caller. The
    // rectangle is used as given, with fractions cut off and no y flip, so it must already be in
    // the library's coordinates.
    OSStatus status = mIMMD->NewPath();
    if (status == 0) {
        status = mIMMD->MoveTo(static_cast<int>(rect.origin.x), static_cast<int>(rect.origin.y));
    }
    if (status == 0) {
        status = mIMMD->RectPath(static_cast<int>(rect.origin.x), static_cast<int>(rect.origin.y),
                                 static_cast<int>(rect.size.width),
                                 static_cast<int>(rect.size.height));
    }
    if (status != 0) {
        return MapIMMDResult(status);
    }
    return MapIMMDResult(mIMMD->Clip(1, 0));
}

OSStatus CKQPPageS04OutputDev::ImmdClip()
{
    if (mIMMD->NewPath() != 0) {
        return 0;
    }
    int w = mPrintingAreaWidth;
    int h = mPrintingAreaHeight;
    // The two swaps are independent and cancel each other. An area of 4960 by 7016 becomes 7016 by
    // 4960 for landscape, and returns to 4960 by 7016 when the N-up layout is landscape as well.
    if (Setting("Landscape") == 1) {
        std::swap(w, h);
    }
    CPTKPPageLayoutManager* layout = mDataManager->GetPageLayoutManager();
    if (layout != nullptr && layout->IsNupedLandscapeLayout()) {
        std::swap(w, h);
    }
    (void)mIMMD->MoveTo(0, 0);
    if (mIMMD->RectPath(0, 0, w, h) == 0) {
        (void)mIMMD->Clip(1, 0);
    }
    return 0;
}

OSStatus CKQPPageS04OutputDev::ImmdSetMatrix(short angle)
{
    int32_t landscape = 0;
    const OSStatus status = ReadSetting("Landscape", &landscape);
    if (status != 0) {
        CException::Throw(status);
    }
    int a = mPaperWidth;
    int b = mPaperLength;
    if (landscape == 1) {
        std::swap(a, b);
    }
    CPTKPPageLayoutManager* layout = mDataManager->GetPageLayoutManager();
    if (layout != nullptr && layout->IsNupedLandscapeLayout()) {
        std::swap(a, b);
    }
    // The same left margin is taken off both ends of both sides. With a = 5100 and m = 100, a half
    // turn maps x to 4900 - x, which brings the turned page back into positive coordinates.
    const int m = mDataManager->GetPageSize()->GetLeftMargin(0);
    IMMDMatrix matrix = {1, 0, 0, 1, 0, 0};
    // A quarter turn needs an offset on one axis only, as the other one stays positive. Any angle
    // other than 90, 180 or 270 sets the identity matrix.
    if (angle == 180) {
        matrix = {-1, 0, 0, -1, a - 2 * m, b - 2 * m};
    } else if (angle == 270) {
        matrix = {0, 1, -1, 0, b - 2 * m, 0};
    } else if (angle == 90) {
        matrix = {0, -1, 1, 0, 0, a - 2 * m};
    }
    (void)mIMMD->SetMatrix(&matrix);
    return 0;
}

int CKQPPageS04OutputDev::getLayoutBorder(PMRect* rects, double* widths)
{
    // At 600 the scale s is 2, so the outer frame sits 20 pixels inside the drawing area and the
    // inner one 40 pixels inside the outer. Both arrays need room for two entries.
    const float s = static_cast<float>(mResolution) / 300.0f;
    const int inner = static_cast<int>(s * 20);
    const short outer = static_cast<short>(static_cast<int>(s * 10));
    SJobRect area;
    (void)mDataManager->GetDrawArea(&area);
    rects[0] = {area.top + outer, area.left + outer, area.bottom - outer, area.right - outer};
    const int border = Setting("PageBorder");
    // rects[0] is already filled when 0 is answered, but widths is not. Settings 1 and 2 give one
    // frame, 3 and 4 give two; the even ones use double line width, so 4 pixels at 600.
    if (border < 1 || border > 4) {
        return 0;
    }
    const int unit = mResolution / 300;
    const double width = (border == 1 || border == 3) ? unit : 2 * unit;
    widths[0] = width;
    rects[1] = {rects[0].top + inner, rects[0].left + inner, rects[0].bottom - inner,
                rects[0].right - inner};
    const bool two = border == 3 || border == 4;
    widths[1] = two ? width : 0.0;
    return two ? 2 : 1;
}

namespace {

// A matrix that maps the unit square to no area, or to one beyond the device's integers, has no
// placement: the helpers answer an empty one instead of dividing by zero.
bool is_placeable(double a, double b, double c, double d, double e, double f)
{
    // The determinant is what the helpers divide by indirectly. Finiteness is tested separately
    // from the size limit because a comparison with NaN is false and would let it through.
    const double det = a * d - b * c;
    for (double v : {a, b, c, d, e, f}) {
        if (!std::isfinite(v) || std::fabs(v) > 1e9) {
            return false;
        }
    }
    return std::isfinite(det) && det != 0.0;
}

}  // namespace

void CKQPPageS04OutputDev::getCTMInfo(GfxState* state, _ctmInfo* info)
{
    const double a = state->ctm[0], b = state->ctm[1], c = state->ctm[2], d = state->ctm[3];
    const double e = state->ctm[4], f = state->ctm[5];
    if (!is_placeable(a, b, c, d, e, f)) {
        *info = _ctmInfo{};
        return;
    }
    // Dividing by the larger of a and b avoids a zero divisor: both are zero only when the
    // determinant is zero, which was ruled out above. s1 then equals the determinant over that
    // divisor, up to sign, and can be divided by in turn.
    const bool swapped = std::fabs(b) > std::fabs(a);
    if (swapped) {
        info->s0 = -b;
        info->s1 = a * d / b - c;
        info->r0 = d / info->s1;
        info->r1 = -a / b;
    } else {
        info->s0 = a;
        info->s1 = b * c / a - d;
        info->r0 = -c / info->s1;
        info->r1 = b / a;
    }
    info->swapped = swapped ? 1 : 0;
    // Every product and sum in double, saturated once: a far or extreme matrix gives a far
    // placement, never a wrapped one.
    auto sat = [](double v) { return UFarGeometry::Saturate(v); };
    // The start is the image of the unit square's corner (0, 1), the upper left corner of an
    // upright image. For the matrix 200 0 0 100 50 60 that is x 50 and y 160.
    info->x0 = sat(c + e + 0.5);
    info->y0 = sat(d + f + 0.5);
    // Going through float removes tiny errors before rounding up. A scale of 100.00000001 would
    // otherwise give 101 pixels instead of 100.
    info->w = sat(std::ceil(std::fabs(static_cast<double>(static_cast<float>(info->s0)))));
    info->sign0 = info->s0 >= 0 ? 1 : -1;
    info->h = sat(std::ceil(std::fabs(static_cast<double>(static_cast<float>(info->s1)))));
    info->sign1 = info->s1 < 0 ? -1 : 1;
    // Offsets run from the first pixel to the last, hence the minus 1. For the matrix above dx is
    // 199 and dy is -99, while t and u are the sideways shifts caused by shear, here 0.
    const double dx = (double(info->w) - 1) * info->sign0;
    const double t = sat(info->sign1 * info->r0 * (double(info->h) - 1) + 0.5);
    const double dy = (double(info->h) - 1) * info->sign1;
    const double u = sat(dx * info->r1 + 0.5);
    const double v = sat(double(sat(t * info->r1 + 0.5)) + dy);
    const double z = sat(double(sat((t + dx) * info->r1 + 0.5)) + dy);
    const double x0 = info->x0, y0 = info->y0;
    // When b dominates, the image's own x axis runs along the device's y axis, so the offsets
    // change places and the former x offset is subtracted from y.
    if (swapped) {
        info->p1x = sat(x0 + u);
        info->p1y = sat(y0 - dx);
        info->p2x = sat(x0 + v);
        info->p2y = sat(y0 - t);
        info->p3x = sat(x0 + z);
        info->p3y = sat(y0 - (t + dx));
    } else {
        info->p1x = sat(x0 + dx);
        info->p1y = sat(y0 + u);
        info->p2x = sat(x0 + t);
        info->p2y = sat(y0 + v);
        info->p3x = sat(x0 + t + dx);
        info->p3y = sat(y0 + z);
    }
    info->minX = std::min({info->x0, info->p1x, info->p2x, info->p3x});
    info->maxX = std::max({info->x0, info->p1x, info->p2x, info->p3x});
    info->minY = std::min({info->y0, info->p1y, info->p2y, info->p3y});
    info->maxY = std::max({info->y0, info->p1y, info->p2y, info->p3y});
    // Both ends belong to the image, so 1 is added: with x from 50 to 249 and y from 61 to 160 the
    // result is 200 by 100.
    info->width = info->maxX + 1 - info->minX;
    info->height = info->maxY + 1 - info->minY;
    info->left = info->minX;
    info->top = info->minY;
}

float CKQPPageS04OutputDev::getRotateAngle(GfxState* state, int, int)
{
    const double a = state->ctm[0], b = state->ctm[1], c = state->ctm[2], d = state->ctm[3];
    if (!is_placeable(a, b, c, d, state->ctm[4], state->ctm[5])) {
        return 0.0f;
    }
    const bool swapped = std::fabs(b) > std::fabs(a);
    const double sx = swapped ? std::fabs(b) : std::fabs(a);
    const double sy = swapped ? std::fabs(a * d / b - c) : std::fabs(b * c / a - d);
    const double isx = 1.0 / static_cast<float>(sx);
    const double isy = 1.0 / static_cast<float>(sy);
    // The inverse scale applied first, then [a b c d].
    const double ma = isx * a;
    const double mb = isx * b;
    const double mc = isy * c;
    // Equal magnitudes mean an exact diagonal, and the quadrant follows from the two signs. This
    // has to come before the arc cosine, which doesn't see the sign of b.
    if (std::fabs(ma) == std::fabs(mb)) {
        if (ma > 0 && mb > 0) {
            return 45.0f;
        }
        if (ma < 0 && mb > 0) {
            return 135.0f;
        }
        if (ma < 0 && mb < 0) {
            return 225.0f;
        }
        return 315.0f;
    }
    bool marked = swapped;
    if (mb != 0 && mc != 0) {
        marked = true;
    }
    // A mirrored image, such as a = 200 with d = -100, has no rotation but must not pass for a
    // plain one, so it is marked like a skewed or turned image.
    if ((a / sx == 1 && d / sy == -1) || (a / sx == -1 && d / sy == 1)) {
        marked = true;
    }
    float clamped = static_cast<float>(ma);
    // The reciprocal is taken from a float, so the product can end slightly above 1, where acos
    // would answer NaN.
    clamped = clamped < -1.0f ? -1.0f : clamped > 1.0f ? 1.0f : clamped;
    const double angle = std::acos(clamped) * 180.0 / 3.14159;
    const int rounded = static_cast<int>(angle < 0 ? angle - 0.5 : angle + 0.5);
    // An answer of 0 is kept for images that need no turning, skewing or mirroring. A marked image
    // whose angle rounds to 0 is answered as 1 so that callers can tell the two apart.
    if (marked && rounded == 0) {
        return 1.0f;
    }
    return static_cast<float>(rounded);
}

void CKQPPageS04OutputDev::getLocation(CGPoint* corners, int, int, int, double* m)
{
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5];
    const bool swapped = std::fabs(b) > std::fabs(a);
    double s0, s1, r0, r1;
    if (swapped) {
        s0 = -b;
        s1 = a * d / b - c;
        r0 = d / s1;
        r1 = -a / b;
    } else {
        s0 = a;
        s1 = b * c / a - d;
        r0 = -c / s1;
        r1 = b / a;
    }
    const double x0 = c + e;
    const double y0 = d + f;
    const double sign0 = (s0 >= 0 || std::isnan(s0)) ? 1.0 : -1.0;
    const double sign1 = s1 < 0 ? -1.0 : 1.0;
    const int w0 = static_cast<int>(ceilf(fabsf(static_cast<float>(s0))));
    const int h0 = static_cast<int>(ceilf(fabsf(static_cast<float>(s1))));
    // Here the full extents count, without the minus 1 of getCTMInfo, because corners of an area
    // are wanted and not its last pixels.
    const double u = w0 * sign0;
    const double v = r1 * u;
    const double t = r0 * sign1 * h0;
    const double k = sign1 * h0;
    const double w = r1 * t + k;
    const double z = u + t;
    const double q = r1 * z + k;
    if (swapped) {
        // The corners go round the image: start, along its height, the opposite corner, along its
        // width. For the matrix 200 0 0 100 50 60 they are (50, 160), (50, 60), (250, 60) and
        // (250, 160) before the flip.
        corners[0] = {x0, y0};
        corners[1] = {x0 + w, y0 - t};
        corners[2] = {x0 + q, y0 - z};
        corners[3] = {x0 + v, y0 - u};
    } else {
        corners[0] = {x0, y0};
        corners[1] = {x0 + t, y0 + w};
        corners[2] = {x0 + z, y0 + q};
        corners[3] = {x0 + u, y0 + v};
    }
    for (int i = 0; i < 4; ++i) {
        // The flip comes last, on all four corners alike. With a page height of 1000 the y values
        // 160 and 60 become 840 and 940, so the start is the upper left corner in coordinates that
        // grow downwards.
        corners[i].y = mPageHeight - corners[i].y;
    }
}
