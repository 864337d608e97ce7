// Strokes end to end through the exported calls, against an independent double-precision oracle
// of the pieces a stroke is made of: parallelograms, caps, joins and thin-line end marks.
#include "FillPageHarness.h"
#include "OracleRaster.h"
#include "FrontEnd/StrokeShapes.h"
#include "KQPPageS04/IMMDDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

void IMMDMemTest_FailAfter(long allocations);
long IMMDMemTest_LiveBlocks();

namespace {

using fillpage::Colour;
using fillpage::Painted;
using fillpage::Polyline;
using fillpage::Session;
using oracle::Contour;
using oracle::Shape;

constexpr int kW = 96;
constexpr int kH = 80;

struct V {
    double x, y;
};

// The oracle's pieces, as polygons in pixels; each is rendered by the pixel rule and the union is
// the stroke.
struct StrokeOracle {
    std::vector<std::vector<V>> polys;
    double hw;
    int cap;    // 0 butt, 2 square
    int join;   // 1 bevel, 2 miter
    double miterLimit;
    const IMMDMatrix* general = nullptr;   // set: a matrix that is not axis-preserving

    // The offset of a piece: under a unit matrix with the near-axis rule of the stroker, under a
    // general one the point of the pen ellipse whose tangent runs along the piece.
    V Offset(V d) const
    {
        if (general != nullptr) {
            const double a = general->a, b = general->b, c = general->c, dd = general->d;
            const double p = b * b + dd * dd, q = a * b + c * dd, r = a * a + c * c;
            const double len = std::sqrt(p * d.x * d.x - 2 * q * d.x * d.y + r * d.y * d.y);
            const double sign = a * dd - b * c < 0 ? -1 : 1;
            return V{sign * hw * (r * d.y - q * d.x) / len, sign * hw * (q * d.y - p * d.x) / len};
        }
        if (d.y == 0) return V{0, d.x > 0 ? -hw : hw};
        if (d.x == 0) return V{d.y > 0 ? hw : -hw, 0};
        const double sx = std::trunc((d.x < 0 ? d.x - d.y + 1 : d.x) / d.y);
        const double sy = std::trunc((d.y < 0 ? d.y - d.x + 1 : d.y) / d.x);
        if (std::fabs(sx) >= 16 && hw <= 2) return V{d.y * hw / std::fabs(d.x), d.x >= 0 ? -hw : hw};
        if (std::fabs(sy) >= 16 && hw <= 2) return V{d.y >= 0 ? hw : -hw, -d.x * hw / std::fabs(d.y)};
        const double len = std::hypot(d.x, d.y);
        return V{hw * d.y / len, -hw * d.x / len};
    }

    void Add(std::vector<V> p) { polys.push_back(std::move(p)); }

    int orientation = 0;

    // Thin lines: one pixel across the minor axis, no joins or caps; the half-diamond end mark at
    // a piece's start where the pixel rule would leave the start pixel out.
    void BuildThin(const std::vector<V>& pts)
    {
        for (size_t i = 0; i + 1 < pts.size(); ++i) {
            const V a = pts[i], b = pts[i + 1];
            const V d{b.x - a.x, b.y - a.y};
            const bool xMajor = std::fabs(d.x) >= std::fabs(d.y);
            const V o = xMajor ? V{0, 0.5} : V{0.5, 0};
            Add({{a.x + o.x, a.y + o.y}, {b.x + o.x, b.y + o.y}, {b.x - o.x, b.y - o.y}, {a.x - o.x, a.y - o.y}});
            const int mark = xMajor ? (d.x >= 0 ? 2 : 4) : (d.y >= 0 ? 1 : 3);
            const bool fractional = a.x != std::floor(a.x) && a.y != std::floor(a.y);
            const bool wanted = (mark == 2 && (orientation == 1 || orientation == 2)) ||
                                (mark == 4 && (orientation == 0 || orientation == 3)) ||
                                (mark == 1 && (orientation == 2 || orientation == 3)) ||
                                (mark == 3 && (orientation == 0 || orientation == 1));
            if (!fractional && !wanted) continue;
            const double h = 0.5, x = a.x, y = a.y;
            switch (mark) {
            case 1: Add({{x, y - h}, {x - h, y}, {x + h, y}}); break;
            case 2: Add({{x, y - h}, {x - h, y}, {x, y + h}}); break;
            case 3: Add({{x - h, y}, {x, y + h}, {x + h, y}}); break;
            default: Add({{x, y - h}, {x, y + h}, {x + h, y}}); break;
            }
        }
    }

    void Build(const std::vector<V>& pts)
    {
        if (hw <= 0.5) {
            BuildThin(pts);
            return;
        }
        const size_t n = pts.size();
        std::vector<V> o(n - 1);
        for (size_t i = 0; i + 1 < n; ++i) {
            const V a = pts[i], b = pts[i + 1];
            o[i] = Offset(V{b.x - a.x, b.y - a.y});
            Add({{a.x + o[i].x, a.y + o[i].y}, {b.x + o[i].x, b.y + o[i].y}, {b.x - o[i].x, b.y - o[i].y},
                 {a.x - o[i].x, a.y - o[i].y}});
        }
        for (size_t i = 1; i + 1 < n; ++i) {
            const V a = pts[i - 1], p = pts[i], c = pts[i + 1];
            double t = (p.x - a.x) * (c.y - p.y) - (c.x - p.x) * (p.y - a.y);
            if (general != nullptr && double(general->a) * general->d - double(general->b) * general->c < 0) {
                t = -t;   // the offsets were negated with the determinant
            }
            if (t == 0) continue;
            const double sgn = t > 0 ? 1 : -1;
            const V op{p.x + sgn * o[i - 1].x, p.y + sgn * o[i - 1].y}, on{p.x + sgn * o[i].x, p.y + sgn * o[i].y};
            // Miter tip from the two offsets cut to 1/8 pixel, as the stroker defines it.
            auto cut = [](double v) { return std::trunc(v * 8) / 8; };
            const double ax = cut(o[i - 1].x), ay = cut(o[i - 1].y), bx = cut(o[i].x), by = cut(o[i].y);
            double sden = ay + by, num = ax - bx;
            if (std::fabs(ax + bx) > std::fabs(ay + by)) {
                sden = ax + bx;
                num = by - ay;
            }
            const double kk = sden != 0 ? num / sden : 0;
            V tip{p.x + sgn * (ax - ay * kk), p.y + sgn * (ay + ax * kk)};
            bool keep = std::hypot(tip.x - p.x, tip.y - p.y) <= hw * miterLimit;
            if (general != nullptr) {
                // Where the two outer sides meet: an affine map keeps that point, so it needs no
                // rule of the stroker's. The limit is measured in user space.
                const V d1{p.x - a.x, p.y - a.y}, d2{c.x - p.x, c.y - p.y};
                const double den = d1.x * d2.y - d1.y * d2.x;
                const double u = ((on.x - op.x) * d2.y - (on.y - op.y) * d2.x) / den;
                tip = V{op.x + u * d1.x, op.y + u * d1.y};
                const double ia = general->a, ib = general->b, ic = general->c, id = general->d;
                const double det = ia * id - ib * ic;
                const V dv{tip.x - p.x, tip.y - p.y};
                const V uv{(id * dv.x - ic * dv.y) / det, (-ib * dv.x + ia * dv.y) / det};
                keep = std::hypot(uv.x, uv.y) <= hw * miterLimit;
            }
            if (join == 2 && keep) {
                Add({p, op, tip, on});
            } else {
                Add({p, op, on});
            }
        }
        if (cap == 2) {
            auto square = [&](V end, V off, V dir) {
                // The offset turned a quarter, outward: as long as the offset is.
                V e{-off.y, off.x};
                if (e.x * dir.x + e.y * dir.y < 0) e = V{-e.x, -e.y};
                Add({{end.x + off.x, end.y + off.y}, {end.x + off.x + e.x, end.y + off.y + e.y},
                     {end.x - off.x + e.x, end.y - off.y + e.y}, {end.x - off.x, end.y - off.y}});
            };
            square(pts[0], o[0], V{pts[0].x - pts[1].x, pts[0].y - pts[1].y});
            square(pts[n - 1], o[n - 2], V{pts[n - 1].x - pts[n - 2].x, pts[n - 1].y - pts[n - 2].y});
        }
    }

    // Rendered union, and the pixels whose centre lies within `margin` of a piece's side whose
    // corners are not on the 1/16 grid (where the 16.16 and double forms may round differently).
    void Render(std::vector<uint8_t>* paint, std::vector<uint8_t>* near, double margin) const
    {
        paint->assign(size_t(kW) * kH, 0);
        near->assign(size_t(kW) * kH, 0);
        for (const auto& p : polys) {
            Contour c;
            for (const V& v : p) {
                c.push_back({int64_t(std::floor(v.x * 16)), int64_t(std::floor(v.y * 16))});
            }
            const auto px = oracle::Render(Shape{c}, kW, kH, orientation, true);
            for (size_t k = 0; k < px.size(); ++k) {
                (*paint)[k] |= px[k];
            }
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    for (size_t i = 0; i < p.size(); ++i) {
                        const V a = p[i], b = p[(i + 1) % p.size()];
                        auto exact = [](double v) { return v * 16 == std::floor(v * 16); };
                        if (exact(a.x) && exact(a.y) && exact(b.x) && exact(b.y)) {
                            continue;   // the library holds these corners exactly: no allowance
                        }
                        const double l2 = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
                        double t = l2 > 0 ? ((x - a.x) * (b.x - a.x) + (y - a.y) * (b.y - a.y)) / l2 : 0;
                        t = std::clamp(t, 0.0, 1.0);
                        if (std::hypot(a.x + t * (b.x - a.x) - x, a.y + t * (b.y - a.y) - y) <= margin) {
                            (*near)[size_t(y) * kW + x] = 1;
                        }
                    }
                }
            }
        }
    }
};

// Strokes a user-space polyline under `m` and counts the pixels, away from the pieces' sides,
// where the page and the oracle differ.
int OracleMismatches(const IMMDMatrix& m, const std::vector<IMMDPoint>& user, StrokeOracle o, bool* skipped)
{
    *skipped = false;
    std::vector<V> vs;
    for (size_t k = 0; k < user.size(); ++k) {
        const IMMDPoint p = user[k];
        vs.push_back({double(m.a) * p.x + double(m.c) * p.y + m.tx, double(m.b) * p.x + double(m.d) * p.y + m.ty});
        if (k > 0 && p.x == user[k - 1].x && p.y == user[k - 1].y) {
            *skipped = true;
            return 0;
        }
    }
    const bool unit = (m.b == 0 && m.c == 0 && std::abs(m.a) == 1 && m.a == m.d) ||
                      (m.a == 0 && m.d == 0 && std::abs(m.b) == 1 && m.b == -m.c);
    if (!unit) o.general = &m;
    // A unit matrix as the page's first fixes the pixel rule: identity 0, quarter turns 1 and 3,
    // half turn 2.
    o.orientation = !unit ? 0 : m.a == 1 ? 0 : m.a == -1 ? 2 : m.b == 1 ? 1 : 3;
    o.Build(vs);
    Session s(kW, kH, 16);
    EXPECT_NE(s.context, 0u);
    if (!unit) {
        EXPECT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);   // the first matrix fixes the pixel rule
    }
    EXPECT_EQ(s.SetMatrix(m.a, m.b, m.c, m.d, m.tx, m.ty), 0);
    Colour(s, 0, 0, 0);
    EXPECT_EQ(IMMDSetLineWidth(int(o.hw * 2), s.context), 0);
    EXPECT_EQ(IMMDSetLineCap(uint16_t(o.cap), s.context), 0);
    EXPECT_EQ(IMMDSetLineJoin(uint16_t(o.join), s.context), 0);
    EXPECT_EQ(IMMDSetMiterLimit(int(o.miterLimit), s.context), 0);
    Polyline(s, user);
    EXPECT_EQ(IMMDStroke(s.context), 0);
    EXPECT_EQ(s.Close(), 0);
    std::vector<uint8_t> want, near;
    o.Render(&want, &near, 0.07);
    const auto got = Painted(s);
    int bad = 0;
    for (size_t k = 0; k < got.size(); ++k) {
        // The page clip's own edge rows and columns follow the pixel rule too: left out.
        const size_t x = k % kW, y = k / kW;
        const bool border = x == 0 || y == 0 || x == kW - 1 || y == kH - 1;
        bad += !border && !near[k] && got[k] != want[k];
    }
    return bad;
}

TEST(StrokeOracle, StraightPolylinesMatchTheUnionOfTheirPieces)
{
    std::mt19937 rng(2718);
    std::uniform_int_distribution<int> px(4, kW - 5), py(4, kH - 5);
    const int widths[] = {3, 4, 7, 10, 0, 1};
    // The four unit orientations, each mapping the test area onto the page.
    const IMMDMatrix units[] = {{1, 0, 0, 1, 0, 0}, {0, 1, -1, 0, kW - 1, 0}, {-1, 0, 0, -1, kW - 1, kH - 1},
                                {0, -1, 1, 0, 0, kH - 1}};
    std::uniform_int_distribution<int> pickWidth(0, 5);
    for (int i = 0; i < 120; ++i) {
        const IMMDMatrix& identity = units[i % 4];
        std::vector<IMMDPoint> pts;
        const int n = 2 + i % 4;
        for (int k = 0; k < n; ++k) {
            pts.push_back({px(rng), py(rng)});
        }
        StrokeOracle o{};
        o.hw = widths[pickWidth(rng)] / 2.0;
        o.cap = (i % 3 == 0) ? 2 : 0;
        o.join = (i % 2 == 0) ? 2 : 1;
        o.miterLimit = (i % 4 == 0) ? 1 : 10;
        bool skipped = false;
        EXPECT_EQ(OracleMismatches(identity, pts, o, &skipped), 0)
            << "case " << i << " width " << o.hw * 2 << " join " << o.join << " cap " << o.cap;
    }
}

// Pieces that leave the 16.16 area go the float way; a rotating, scaling matrix takes the general
// offsets; a mirroring one negates them (and square caps still point outward).
TEST(StrokeOracle, FloatRouteAndGeneralMatricesMatchTheOracle)
{
    struct Case {
        IMMDMatrix m;
        std::vector<IMMDPoint> pts;
        int width, cap, join;
    };
    const Case cases[] = {
        {{1, 0, 0, 1, 0, 0}, {{10, 30}, {30000, 45}}, 6, 0, 1},
        {{1, 0, 0, 1, 0, 0}, {{-20000, -15000}, {50, 40}, {90, 10}}, 5, 2, 1},
        {{1, 0, 0, 1, 0, 0}, {{20, 20}, {70, 60}, {20, 70}, {20000, 79}}, 8, 2, 2},
        {{2, 1, -1, 2, 40, 0}, {{5, 5}, {25, 10}, {10, 25}}, 3, 0, 1},
        {{2, 1, -1, 2, 40, 0}, {{2, 8}, {20, 4}, {30, 20}}, 2, 2, 1},
        {{1, 0, 0, -1, 0, 79}, {{10, 10}, {60, 30}, {80, 70}}, 7, 2, 1},
        {{1, 0, 0, 1, 0, 0}, {{30000, 30}, {10, 45}, {40, -20000}}, 1, 0, 1},   // thin, float
        {{1, 0, 0, 1, 0, 0}, {{-5000, 70}, {90, 5}}, 0, 0, 1},
    };
    int i = 0;
    for (const Case& c : cases) {
        StrokeOracle o{};
        o.hw = c.width / 2.0;
        o.cap = c.cap;
        o.join = c.join;
        o.miterLimit = 10;
        bool skipped = false;
        EXPECT_EQ(OracleMismatches(c.m, c.pts, o, &skipped), 0) << "case " << i;
        ++i;
    }
}

TEST(StrokeOracle, MiterJoinsUnderUnevenScalesMeetAtTheOuterSides)
{
    // The oracle's tip is where the two outer sides meet. The stroker holds the offsets to 1/8
    // pixel, which moves its tip by a fraction of a pixel: a few pixels may differ along the
    // tip's sides. A tip found from the device offsets instead leaves a notch of 35 to 120.
    struct Case {
        IMMDMatrix m;
        std::vector<IMMDPoint> pts;
        int width;
    };
    const Case cases[] = {
        {{3, 0, 0, 1, 0, 0}, {{4, 10}, {14, 65}, {26, 15}}, 6},
        {{1, 0, 0, 3, 5, 0}, {{10, 3}, {60, 14}, {15, 24}}, 6},
        {{2, 1, 0, 1, 0, 0}, {{5, 5}, {30, 40}, {40, 8}}, 5},
    };
    for (const Case& c : cases) {
        StrokeOracle o{};
        o.hw = c.width / 2.0;
        o.cap = 0;
        o.join = 2;
        o.miterLimit = 10;
        bool skipped = false;
        EXPECT_LE(OracleMismatches(c.m, c.pts, o, &skipped), 4) << c.m.a << " " << c.m.d;
    }
}

TEST(StrokeOracle, ThinLinesAreOnePixelAcrossTheMinorAxis)
{
    struct Case {
        IMMDPoint a, b;
        int firstX, lastX, firstY, lastY;
    };
    // Under the identity (orientation 0) the end mark only shows where the line starts on its
    // right or lower end; from an integer start the pieces cover [start, end) along the major axis.
    const Case cases[] = {
        {{10, 20}, {30, 20}, 10, 29, 20, 20},
        {{40, 5}, {40, 25}, 40, 40, 5, 24},
    };
    for (const Case& c : cases) {
        Session s(kW, kH, 16);
        ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
        Colour(s, 0, 0, 0);
        ASSERT_EQ(IMMDSetLineWidth(1, s.context), 0);
        Polyline(s, {c.a, c.b});
        ASSERT_EQ(IMMDStroke(s.context), 0);
        ASSERT_EQ(s.Close(), 0);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const bool in = x >= c.firstX && x <= c.lastX && y >= c.firstY && y <= c.lastY;
                ASSERT_EQ(s.page.Painted(x, y), in) << x << "," << y;
            }
        }
    }
}

// A circle as four cubics and as the arc cells of an ellipse path (stepped by forward
// differencing under a unit matrix), wide and thin.
TEST(StrokeCurves, CirclesStayWithinOnePixelOfTheTrueStroke)
{
    const double cx = 48, cy = 40, R = 25;
    for (int form = 0; form < 2; ++form) {
        for (int width : {6, 1}) {
            const double hw = width / 2.0;
            Session s(kW, kH, 16);
            ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
            Colour(s, 0, 0, 0);
            ASSERT_EQ(IMMDSetLineWidth(width, s.context), 0);
            ASSERT_EQ(IMMDSetLineJoin(uint16_t(form == 0 ? 1 : 3), s.context), 0);
            if (form == 0) {
                const double k = 0.5522847498 * R;
                ASSERT_EQ(IMMDMoveTo(int(cx + R), int(cy), s.context), 0);
                const double q[4][6] = {{cx + R, cy + k, cx + k, cy + R, cx, cy + R},
                                        {cx - k, cy + R, cx - R, cy + k, cx - R, cy},
                                        {cx - R, cy - k, cx - k, cy - R, cx, cy - R},
                                        {cx + k, cy - R, cx + R, cy - k, cx + R, cy}};
                for (const auto& c : q) {
                    IMMDPoint p[3] = {{int(std::lround(c[0])), int(std::lround(c[1]))},
                                      {int(std::lround(c[2])), int(std::lround(c[3]))},
                                      {int(std::lround(c[4])), int(std::lround(c[5]))}};
                    ASSERT_EQ(IMMDBezier3To(p, s.context), 0);
                }
                ASSERT_EQ(IMMDClosePath(s.context), 0);
            } else {
                IMMDPoint box[2] = {{int(cx - R), int(cy - R)}, {int(cx + R), int(cy + R)}};
                ASSERT_EQ(IMMDEllipsePath(box, s.context), 0);
            }
            ASSERT_EQ(IMMDStroke(s.context), 0);
            ASSERT_EQ(s.Close(), 0);
            int missing = 0, extra = 0, painted = 0;
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    const double d = std::fabs(std::hypot(x - cx, y - cy) - R);
                    missing += d < hw - 1 && !s.page.Painted(x, y);
                    extra += d > hw + 1 && s.page.Painted(x, y);
                    painted += s.page.Painted(x, y);
                }
            }
            EXPECT_EQ(missing, 0) << "form " << form << " width " << width;
            EXPECT_EQ(extra, 0) << "form " << form << " width " << width;
            EXPECT_GT(painted, int(2 * 3.14 * R * std::max(1, width) * 0.8)) << "form " << form << " width " << width;
        }
    }
}

// Every pixel a stroke covers, painted under pattern-XOR-destination, flips exactly once.
TEST(StrokeOverlap, XorStrokeOverASelfCrossingPathPaintsEachPixelOnce)
{
    const std::vector<IMMDPoint> star = {{10, 40}, {80, 15}, {30, 70}, {50, 5}, {70, 70}};
    for (int join = 1; join <= 3; ++join) {
        std::vector<uint8_t> plain;
        for (int pass = 0; pass < 2; ++pass) {
            Session s(kW, kH, 16);
            ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
            Colour(s, 0, 0xFF, 0);
            ASSERT_EQ(IMMDSetLineWidth(7, s.context), 0);
            ASSERT_EQ(IMMDSetLineJoin(uint16_t(join), s.context), 0);
            ASSERT_EQ(IMMDSetLineCap(1, s.context), 0);
            if (pass == 1) {
                ASSERT_EQ(IMMDSetLogicalFunc(0x5A, s.context), 0);
            }
            Polyline(s, star, true);
            ASSERT_EQ(IMMDStroke(s.context), 0);
            ASSERT_EQ(s.Close(), 0);
            if (pass == 0) {
                plain = Painted(s);
                continue;
            }
            int twice = 0, differ = 0;
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    const uint32_t p = s.page.pixels[size_t(y) * kW + x] & 0xFFFFFF;
                    const bool flipped = p == 0xFF00FF;   // white ^ green
                    twice += p != 0xFFFFFF && !flipped;
                    differ += flipped != (plain[size_t(y) * kW + x] != 0);
                }
            }
            EXPECT_EQ(twice, 0) << "join " << join;
            EXPECT_EQ(differ, 0) << "join " << join;
        }
    }
}

// Allocation failures anywhere in an overlap-free stroke (the collector's records, the span
// blocks of its flush) are reported; a stroke that reports success is whole.
TEST(StrokeOverlap, FullCollectorReportsOutOfMemory)
{
    auto stroke = [](Session& s, long failAfter) {
        EXPECT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
        Colour(s, 0, 0xFF, 0);
        EXPECT_EQ(IMMDSetLineWidth(9, s.context), 0);
        EXPECT_EQ(IMMDSetLineJoin(3, s.context), 0);
        EXPECT_EQ(IMMDSetLogicalFunc(0x5A, s.context), 0);
        Polyline(s, {{5, 5}, {90, 70}, {5, 70}, {60, 2}});
        IMMDMemTest_FailAfter(failAfter);
        const unsigned short status = IMMDStroke(s.context);
        IMMDMemTest_FailAfter(-1);
        return status;
    };
    Session reference(kW, kH, 16);
    ASSERT_EQ(stroke(reference, -1), 0);
    ASSERT_EQ(reference.Close(), 0);
    int failures = 0;
    for (long n = 0; n < 120; ++n) {
        Session s(kW, kH, 16);
        const unsigned short status = stroke(s, n);
        ASSERT_TRUE(status == 0 || status == 0xFF01) << status;
        failures += status != 0;
        if (status == 0) {
            ASSERT_EQ(s.Close(), 0);
            EXPECT_EQ(s.page.pixels, reference.page.pixels) << "allowance " << n;
        }
    }
    EXPECT_GT(failures, 0);
}

// Painted pixels along a horizontal row, as runs [first, last].
std::vector<std::pair<int, int>> Runs(const Session& s, int y, int x0, int x1)
{
    std::vector<std::pair<int, int>> runs;
    for (int x = x0; x <= x1; ++x) {
        if (!s.page.Painted(x, y)) continue;
        if (!runs.empty() && runs.back().second == x - 1) {
            runs.back().second = x;
        } else {
            runs.push_back({x, x});
        }
    }
    return runs;
}

TEST(StrokeDash, PhaseRunsOnAcrossSegmentsAndRestartsPerSubpath)
{
    Session s(kW, kH, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(s, 0, 0, 0);
    ASSERT_EQ(IMMDSetLineWidth(2, s.context), 0);
    int dash[2] = {6, 4};
    ASSERT_EQ(IMMDSetLineDash(dash, 2, 0, s.context), 0);
    // One subpath in three collinear pieces of 7, 8 and 25 units; a second subpath below.
    Polyline(s, {{10, 20}, {17, 20}, {25, 20}, {50, 20}});
    Polyline(s, {{13, 40}, {53, 40}});
    ASSERT_EQ(IMMDStroke(s.context), 0);
    ASSERT_EQ(s.Close(), 0);
    const std::vector<std::pair<int, int>> want = {{10, 15}, {20, 25}, {30, 35}, {40, 45}};
    EXPECT_EQ(Runs(s, 20, 0, kW - 1), want);
    const std::vector<std::pair<int, int>> second = {{13, 18}, {23, 28}, {33, 38}, {43, 48}};
    EXPECT_EQ(Runs(s, 40, 0, kW - 1), second);
    // Right to left: dashes measured from the start point at the right end.
    Session r(kW, kH, 16);
    ASSERT_EQ(r.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(r, 0, 0, 0);
    ASSERT_EQ(IMMDSetLineWidth(2, r.context), 0);
    ASSERT_EQ(IMMDSetLineDash(dash, 2, 0, r.context), 0);
    Polyline(r, {{50, 20}, {10, 20}});
    ASSERT_EQ(IMMDStroke(r.context), 0);
    ASSERT_EQ(r.Close(), 0);
    const std::vector<std::pair<int, int>> back = {{14, 19}, {24, 29}, {34, 39}, {44, 49}};
    EXPECT_EQ(Runs(r, 20, 0, kW - 1), back);
}

TEST(StrokeDash, ZeroLengthDashesWithRoundCapsAreDots)
{
    Session s(kW, kH, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(s, 0, 0, 0);
    ASSERT_EQ(IMMDSetLineWidth(6, s.context), 0);
    ASSERT_EQ(IMMDSetLineCap(1, s.context), 0);
    int dash[2] = {0, 15};
    ASSERT_EQ(IMMDSetLineDash(dash, 2, 0, s.context), 0);
    Polyline(s, {{10, 30}, {80, 30}});
    ASSERT_EQ(IMMDStroke(s.context), 0);
    ASSERT_EQ(s.Close(), 0);
    for (int c : {10, 25, 40, 55, 70}) {
        EXPECT_TRUE(s.page.Painted(c, 30) && s.page.Painted(c + 1, 31) && s.page.Painted(c - 2, 29)) << c;
        EXPECT_FALSE(s.page.Painted(c + 6, 30)) << c;
        EXPECT_FALSE(s.page.Painted(c, 35)) << c;
    }
}

TEST(StrokeDash, HugeOffPageSegmentFinishesQuicklyAndKeepsItsPhase)
{
    Session s(kW, kH, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(s, 0, 0, 0);
    ASSERT_EQ(IMMDSetLineWidth(2, s.context), 0);
    int dash[2] = {3, 2};
    ASSERT_EQ(IMMDSetLineDash(dash, 2, 0, s.context), 0);
    // Starts 10^9 units to the left: the pattern's phase at x = 0 is 10^9 mod 5 = 0.
    Polyline(s, {{-1000000000, 20}, {1000000000, 20}});
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(IMMDStroke(s.context), 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, 0.5);
    ASSERT_EQ(s.Close(), 0);
    for (int x = 2; x < kW - 2; ++x) {
        // Pixels next to a dash end may round either way in float at this distance.
        const int phase = x % 5;
        if (phase == 0 || phase == 3) continue;
        EXPECT_EQ(s.page.Painted(x, 20), phase < 3) << x;
    }
}

TEST(StrokeRound, RoundCapsFollowTheScaleFactor)
{
    Session s(kW, kH, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(s, 0, 0, 0);
    ASSERT_EQ(IMMDSetLineWidth(8, s.context), 0);
    ASSERT_EQ(IMMDSetLineCap(1, s.context), 0);
    Polyline(s, {{10, 10}, {20, 10}});
    ASSERT_EQ(IMMDStroke(s.context), 0);
    ASSERT_EQ(IMMDSetScale(2.0f, s.context), 0);
    // Device (20, 60) to (40, 60): the disk at the end now has radius 8.
    Polyline(s, {{10, 30}, {20, 30}});
    ASSERT_EQ(IMMDStroke(s.context), 0);
    ASSERT_EQ(s.Close(), 0);
    EXPECT_TRUE(s.page.Painted(23, 10));
    EXPECT_FALSE(s.page.Painted(25, 10));
    EXPECT_TRUE(s.page.Painted(46, 60)) << "the disk made for scale 1 was reused";
    EXPECT_FALSE(s.page.Painted(49, 60));
}

}  // namespace

namespace {

struct Pen {
    int width = 6;
    int cap = 0;
    int join = 1;
};

// One stroke on a fresh page under the identity; the page comes back closed.
void StrokeOnce(Session& s, const std::vector<std::vector<IMMDPoint>>& subpaths, Pen pen, bool closed = false)
{
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(s, 0, 0, 0);
    ASSERT_EQ(IMMDSetLineWidth(pen.width, s.context), 0);
    ASSERT_EQ(IMMDSetLineCap(uint16_t(pen.cap), s.context), 0);
    ASSERT_EQ(IMMDSetLineJoin(uint16_t(pen.join), s.context), 0);
    for (const auto& sp : subpaths) {
        Polyline(s, sp, closed);
    }
    ASSERT_EQ(IMMDStroke(s.context), 0);
    ASSERT_EQ(s.Close(), 0);
}

TEST(StrokeJoins, ClosedSubpathJoinsItsLastPieceToItsFirst)
{
    // Miter joins at all four corners of a closed rectangle, the closing corner included.
    // Also when the last point is the start itself: no closing piece, but still the join.
    for (int variant = 0; variant < 4; ++variant) {
        const int join = 1 + variant % 2;
        std::vector<IMMDPoint> pts = {{20, 20}, {60, 20}, {60, 50}, {20, 50}};
        if (variant >= 2) pts.push_back({20, 20});
        Session s(kW, kH, 16);
        StrokeOnce(s, {pts}, Pen{6, 0, join}, true);
        for (IMMDPoint corner : {IMMDPoint{17, 17}, IMMDPoint{62, 17}, IMMDPoint{62, 52}, IMMDPoint{17, 52}}) {
            EXPECT_EQ(s.page.Painted(corner.x, corner.y), join == 2) << corner.x << "," << corner.y;
        }
        EXPECT_EQ(s.page.Painted(19, 19), true);
    }
}

TEST(StrokeJoins, PieceTurningBackGetsAHalfDiskOnlyFromARoundJoin)
{
    for (int join : {1, 2, 3}) {
        Session s(kW, kH, 16);
        StrokeOnce(s, {{{10, 40}, {50, 40}, {20, 40}}}, Pen{8, 0, join});
        EXPECT_EQ(s.page.Painted(52, 40), join == 3) << "join " << join;
        EXPECT_FALSE(s.page.Painted(55, 40)) << "join " << join;
    }
}

TEST(StrokeJoins, JoinZeroDrawsRoundAndReadsBackAsRound)
{
    Session s(kW, kH, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    ASSERT_EQ(IMMDSetLineWidth(8, s.context), 0);
    ASSERT_EQ(IMMDSetLineJoin(0, s.context), 0);
    Polyline(s, {{10, 40}, {50, 40}, {20, 40}});
    ASSERT_EQ(IMMDStroke(s.context), 0);
    EXPECT_EQ(ContextOf(s.context)->page->gstateTop->lineJoin, 3);
    ASSERT_EQ(s.Close(), 0);
    EXPECT_TRUE(s.page.Painted(52, 40));
}

TEST(StrokeCaps, ZeroLengthSegmentsDrawOnlyUnderTheirFlag)
{
    for (uint32_t flags : {0u, 0x2000u}) {
        for (int cap : {1, 2}) {
            Session s(kW, kH, 16, 9, flags);
            StrokeOnce(s, {{{40, 40}, {40, 40}}}, Pen{8, cap, 1});
            int painted = 0;
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    painted += s.page.Painted(x, y);
                }
            }
            // A round cap makes a disk; a square cap of a piece without offset makes nothing.
            const bool dot = flags != 0 && cap == 1;
            EXPECT_EQ(painted > 0, dot) << "flags " << flags << " cap " << cap;
            if (dot) {
                EXPECT_TRUE(s.page.Painted(40, 40) && s.page.Painted(43, 40) && s.page.Painted(37, 40));
                EXPECT_FALSE(s.page.Painted(45, 40));
            }
        }
    }
}

TEST(StrokeDash, OddPatternMergesItsLastAndFirstEntries)
{
    Session s(kW, kH, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    int dash[3] = {3, 2, 1};
    ASSERT_EQ(IMMDSetLineDash(dash, 3, 0, s.context), 0);
    StrokeOnce(s, {{{10, 20}, {40, 20}}}, Pen{2, 0, 1});
    // on 3, off 2, on 1 + 3, off 2, on 1 + 3, ...
    const std::vector<std::pair<int, int>> want = {{10, 12}, {15, 18}, {21, 24}, {27, 30}, {33, 36}, {39, 39}};
    EXPECT_EQ(Runs(s, 20, 0, kW - 1), want);
}

TEST(StrokeDash, DashRunningOnAcrossACornerIsJoined)
{
    // The first dash (30 long) turns the corner at 20 units: the miter fills the outer corner.
    Session s(kW, kH, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    int dash[2] = {30, 10};
    ASSERT_EQ(IMMDSetLineDash(dash, 2, 0, s.context), 0);
    StrokeOnce(s, {{{20, 20}, {40, 20}, {40, 60}}}, Pen{6, 0, 2});
    EXPECT_TRUE(s.page.Painted(42, 18));
    EXPECT_TRUE(s.page.Painted(40, 29));
    EXPECT_FALSE(s.page.Painted(40, 31));
}

// The collector under a page: spans of one band and of two bands, overlapping and touching,
// reach the page once each.
TEST(StrokeOverlap, CollectedSpansReachEveryBandOnce)
{
    Session s(140, 40, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(s, 0, 0xFF, 0);
    ASSERT_EQ(IMMDSetLogicalFunc(0x5A, s.context), 0);
    pageres* page = ContextOf(s.context)->page;
    GDPrepareStroke(page->gstateTop, page->dev, page->gstateTop->logicalFunc);
    device* dev = page->dev;
    for (int x = 0; x < 130; x += 2) {   // 65 single-pixel spans on one row
        ASSERT_EQ(dev->spanEmitter(x, x, 5, dev), 0);
    }
    ASSERT_EQ(dev->spanEmitter(10, 20, 7, dev), 0);
    ASSERT_EQ(dev->spanEmitter(21, 30, 7, dev), 0);
    ASSERT_EQ(dev->spanEmitter(50, 60, 7, dev), 0);
    ASSERT_EQ(dev->spanEmitter(40, 49, 7, dev), 0);
    ASSERT_EQ(dev->spanEmitter(15, 55, 7, dev), 0);
    ASSERT_EQ(dev->rectangleEmitter(100, 110, 12, 20, dev), 0);   // rows in two bands
    ASSERT_EQ(dev->rectangleEmitter(105, 120, 14, 18, dev), 0);
    ASSERT_EQ(dFlushXORLset(dev), 0);
    ASSERT_EQ(dFlushXORLset(dev), 0) << "the first flush leaves nothing to write again";
    ASSERT_EQ(dEncodeRemainedLset(dev), 0);
    ASSERT_EQ(s.Close(), 0);
    auto flipped = [&](int x, int y) { return (s.page.pixels[size_t(y) * 140 + x] & 0xFFFFFF) == 0xFF00FF; };
    auto white = [&](int x, int y) { return (s.page.pixels[size_t(y) * 140 + x] & 0xFFFFFF) == 0xFFFFFF; };
    for (int x = 0; x < 140; ++x) {
        EXPECT_TRUE(x < 130 && x % 2 == 0 ? flipped(x, 5) : white(x, 5)) << x;
        EXPECT_TRUE(x >= 10 && x <= 60 ? flipped(x, 7) : white(x, 7)) << x;
        for (int y = 12; y <= 20; ++y) {
            const bool in = (x >= 100 && x <= 110) || (x >= 105 && x <= 120 && y >= 14 && y <= 18);
            EXPECT_TRUE(in ? flipped(x, y) : white(x, y)) << x << "," << y;
        }
    }
}

// Disks of several half widths live together for the page and all go with it.
TEST(StrokeRound, DisksOfManyWidthsAreKeptAndFreedWithThePage)
{
    const long baseline = IMMDMemTest_LiveBlocks();
    {
        Session s(kW, kH, 16);
        ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
        Colour(s, 0, 0, 0);
        ASSERT_EQ(IMMDSetLineCap(1, s.context), 0);
        for (int round = 0; round < 2; ++round) {
            for (int w : {4, 10, 16}) {
                ASSERT_EQ(IMMDSetLineWidth(w, s.context), 0);
                Polyline(s, {{10 + 25 * (w / 6), 20 + 30 * round}, {12 + 25 * (w / 6), 20 + 30 * round}});
                ASSERT_EQ(IMMDStroke(s.context), 0);
            }
        }
        ASSERT_EQ(s.Close(), 0);
        // Each width's disk: the row through the end point reaches half the width beyond it.
        EXPECT_TRUE(s.page.Painted(12 + 2 - 1, 20));
        EXPECT_FALSE(s.page.Painted(12 + 2 + 1, 20));
        EXPECT_TRUE(s.page.Painted(12 + 25 * 2 + 8 - 1, 50));
        EXPECT_FALSE(s.page.Painted(12 + 25 * 2 + 8 + 1, 50));
    }
    EXPECT_EQ(IMMDMemTest_LiveBlocks(), baseline);
}

TEST(StrokeDash, LengthsAreMeasuredInUserSpace)
{
    Session s(kW, kH, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    ASSERT_EQ(s.SetMatrix(2, 0, 0, 1, 0, 0), 0);   // x doubled
    Colour(s, 0, 0, 0);
    ASSERT_EQ(IMMDSetLineWidth(2, s.context), 0);
    int dash[2] = {5, 5};
    ASSERT_EQ(IMMDSetLineDash(dash, 2, 0, s.context), 0);
    Polyline(s, {{5, 20}, {40, 20}});
    ASSERT_EQ(IMMDStroke(s.context), 0);
    ASSERT_EQ(s.Close(), 0);
    const std::vector<std::pair<int, int>> want = {{10, 19}, {30, 39}, {50, 59}, {70, 79}};
    EXPECT_EQ(Runs(s, 20, 0, kW - 1), want);
}

// How a dashed closed subpath ends: a dash over the closing point is joined to the first one; a
// gap that ends at the closing point leaves the first dash its start cap.
TEST(StrokeDash, ClosedSubpathEndsByItsDashState)
{
    struct Case {
        int on, off;
        IMMDPoint painted, clear;
    };
    const Case cases[] = {
        {50, 10, {18, 18}, {60, 35}},   // 160 = 2 * 60 + 40: the dash runs over the corner, mitred
        {30, 10, {18, 20}, {20, 25}},   // each side: on 30, off 10; the first dash gets its cap
    };
    for (const Case& c : cases) {
        Session s(kW, kH, 16);
        ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
        int dash[2] = {c.on, c.off};
        ASSERT_EQ(IMMDSetLineDash(dash, 2, 0, s.context), 0);
        StrokeOnce(s, {{{20, 20}, {60, 20}, {60, 60}, {20, 60}}}, Pen{4, 2, 2}, true);
        EXPECT_TRUE(s.page.Painted(c.painted.x, c.painted.y)) << c.on;
        EXPECT_FALSE(s.page.Painted(c.clear.x, c.clear.y)) << c.on;
    }
}

}  // namespace

namespace {

// Under the line-art capability every stroke is recorded as line art: its pixels carry another
// object tag than a fill's.
TEST(StrokeLineArt, StrokesUnderTheLineArtFlagAreTaggedAsLineArt)
{
    Session s(kW, kH, 16, 9, 0x80000);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(s, 0, 0, 0);
    ASSERT_EQ(IMMDSetLineWidth(6, s.context), 0);
    Polyline(s, {{10, 20}, {80, 20}});
    ASSERT_EQ(IMMDStroke(s.context), 0);
    Polyline(s, {{10, 50}, {80, 50}, {80, 70}, {10, 70}}, true);
    ASSERT_EQ(IMMDFill(0, s.context), 0);
    ASSERT_EQ(s.Close(), 0);
    ASSERT_TRUE(s.page.Painted(40, 20) && s.page.Painted(40, 60));
    EXPECT_NE(s.page.pixels[size_t(20) * kW + 40] >> 24, s.page.pixels[size_t(60) * kW + 40] >> 24);
}

}  // namespace

// Curves whose control points lie far off the page: only the part that can reach the clip is
// flattened finely, so each stroke costs what its visible part costs, and that part is drawn as
// the same curve clipped by hand: here a curve that leaves the page and comes back along y = 20.
TEST(StrokeCurves, HugeCurvesCostWhatCanReachTheClip)
{
    struct Case {
        int join;
        int width;
    };
    for (const Case c : {Case{1, 2}, Case{3, 2}, Case{1, 9}}) {
        SCOPED_TRACE(c.join);
        Session s(kW, kH, 16);
        ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
        Colour(s, 0, 0, 0);
        ASSERT_EQ(IMMDSetLineWidth(c.width, s.context), 0);
        ASSERT_EQ(IMMDSetLineJoin(uint16_t(c.join), s.context), 0);
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(IMMDNewPath(s.context), 0);
            ASSERT_EQ(IMMDMoveTo(10, 20, s.context), 0);
            IMMDPoint p[3] = {{2000000000, 20}, {-2000000000, -2000000000 + k}, {kW - 10, 20}};
            ASSERT_EQ(IMMDBezier3To(p, s.context), 0);
            ASSERT_EQ(IMMDStroke(s.context), 0);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(seconds, 0.5);
        ASSERT_EQ(s.Close(), 0);
        // Near its start the curve runs along y = 20 (its first control point is on that line).
        for (int x = 12; x < 40; ++x) {
            EXPECT_TRUE(s.page.Painted(x, 20)) << x;
        }
        EXPECT_FALSE(s.page.Painted(kW / 2, kH - 5));
    }
}

// The same far curves filled: pieces that cannot reach the clip stand as their chords.
TEST(StrokeCurves, HugeFilledCurvesCostWhatCanReachTheClip)
{
    Session s(kW, kH, 16);
    ASSERT_EQ(s.SetMatrix(1, 0, 0, 1, 0, 0), 0);
    Colour(s, 0, 0, 0);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(IMMDNewPath(s.context), 0);
    ASSERT_EQ(IMMDMoveTo(10, 20, s.context), 0);
    IMMDPoint p[3] = {{2000000000, 20}, {-2000000000, -2000000000}, {kW - 10, 20}};
    ASSERT_EQ(IMMDBezier3To(p, s.context), 0);
    ASSERT_EQ(IMMDClosePath(s.context), 0);
    ASSERT_EQ(IMMDFill(1, s.context), 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, 0.5);
    ASSERT_EQ(s.Close(), 0);
}
