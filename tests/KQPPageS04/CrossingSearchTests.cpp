// The crossing search: the sweep makes the very records of the plain pair walk, in its order, and
// so the same trapezoids, over random outlines full of degenerate meetings; its work grows as
// n log n where the pair walk's grows as n^2; the balanced tree behind the sweep and the y
// buckets keeps its order and its height bound.
#include "ScanTestDevice.h"

#include "FrontEnd/AvlTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using oracle::Contour;
using oracle::Pt;
using oracle::Shape;
using scantest::Describe;
using scantest::TestDevice;

struct Event {
    int kind;
    int64_t x;
    int32_t y;
    int first;
    int second;
    bool operator==(const Event&) const = default;
};

struct Trapezoid {
    int32_t top, bottom, leftTop, leftBottom, rightTop, rightBottom;
    int left, right;
    bool operator==(const Trapezoid&) const = default;
};

struct Outcome {
    uint16_t status = 0;
    std::vector<Event> events;
    std::vector<Trapezoid> trapezoids;
    uint64_t work = 0;
};

enum class Search { kPairs, kSweep, kChosen };

// Appends the shape, runs one crossing search and the region sweep collecting trapezoids, and
// describes both by list positions so that two runs compare field by field.
Outcome Searched(const Shape& shape, Search search, int rule, int registration, bool regions = true)
{
    Outcome out;
    TestDevice d(64, 64, 0);
    d.dev.edgeList.registration = registration;
    d.dev.crossList.registration = registration;
    trapezoid* page = GDSetDefaultClipTrapez(-1000000, 1000000, -1000000, 1000000, 0);
    GClip clip = scantest::OpenClip(page);
    scantest::AddShape(shape, &d.dev);
    std::map<const edge*, int> position;   // in the list as appended, horizontal edges too
    for (const edge* e = d.dev.edgeList.head; e != nullptr; e = e->next) {
        position.emplace(e, int(position.size()));
    }
    edge* horizontals = nullptr;
    if (search == Search::kChosen) {
        out.status = dFindCross4(&horizontals, &d.dev);
    } else {
        dFindHorizEdge(&d.dev);
        out.status = search == Search::kPairs ? dFindCrossPairs(&d.dev) : dFindCrossSweep(&d.dev);
    }
    out.work = d.dev.crossList.searchWork;
    auto at = [&](const edge* e) { return e == nullptr ? -1 : position.at(e); };
    for (const DCross* c = d.dev.crossList.head; c != nullptr; c = c->next) {
        out.events.push_back({c->kind, c->x, c->y, at(c->first), at(c->second)});
    }
    if (regions && out.status == 0 && d.dev.edgeList.head != nullptr) {
        out.status = dMakeRegion(0, &clip, 2, &d.dev, rule == 0 ? CalcEORule : CalcNZRule);
        for (const trapezoid* t = d.dev.trapezList.head; t != nullptr; t = t->next) {
            out.trapezoids.push_back({t->top, t->bottom, t->leftTop, t->leftBottom, t->rightTop,
                                      t->rightBottom, at(t->leftEdge), at(t->rightEdge)});
        }
    }
    dUnlinkTrapezList(d.dev.trapezList.head);
    dInitTrapezList(&d.dev.trapezList);
    GDDisposeEdge(&d.dev);
    IMMDMem_Free(page);
    return out;
}

int Crossings(const Outcome& o)
{
    return int(std::count_if(o.events.begin(), o.events.end(),
                             [](const Event& e) { return e.kind == kDCrossCrossing; }));
}

// Points drawn to meet degenerately: a coarse grid (collinear edges, verticals, horizontals,
// several edges through one point), repeats of earlier points (shared ends), points mirrored
// through a centre (many edges crossing at one point), the x or y of the previous point, and
// plain random sixteenths.
Shape DegenerateShape(std::mt19937& rng)
{
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> fine(-40, 700);
    std::uniform_int_distribution<int> coarse(0, 6);
    std::uniform_int_distribution<int> contours(1, 3);
    std::uniform_int_distribution<int> corners(3, 14);
    const Pt centre{fine(rng), fine(rng)};
    std::vector<Pt> used;
    Shape shape;
    for (int c = contours(rng); c > 0; --c) {
        Contour contour;
        for (int k = corners(rng); k > 0; --k) {
            Pt p{fine(rng), fine(rng)};
            switch (kind(rng)) {
            case 0:
            case 1:
                p = {96 * coarse(rng), 96 * coarse(rng)};
                break;
            case 2:
                if (!used.empty()) {
                    p = used[std::uniform_int_distribution<size_t>(0, used.size() - 1)(rng)];
                }
                break;
            case 3:
                if (!contour.empty()) {
                    const Pt q = contour.back();
                    p = {2 * centre.x - q.x, 2 * centre.y - q.y};
                }
                break;
            case 4:
                if (!contour.empty()) {
                    p.x = contour.back().x;
                }
                break;
            case 5:
                if (!contour.empty()) {
                    p.y = contour.back().y;
                }
                break;
            default:
                break;
            }
            contour.push_back(p);
            used.push_back(p);
        }
        shape.push_back(contour);
    }
    return shape;
}

// A vertical edge and a long shallow edge, earlier in the list, that meets the vertical's line
// 1/R of a sixteenth below its bottom (or, at negative y, above its top). The pair test truncates
// that y and takes it as a crossing when R > 4096, so the sweep must look past a vertical's ends.
Shape NearMissShape(std::mt19937& rng)
{
    std::uniform_int_distribution<int> at(-3000, 3000);
    std::uniform_int_distribution<int> ratio(3000, 9000);
    std::uniform_int_distribution<int> tall(1, 3);
    const int64_t u = at(rng), w0 = at(rng), h = tall(rng), w1 = w0 + h;
    const int64_t r = ratio(rng);
    Shape shape;
    shape.push_back({{u, w0}, {u, w1}, {u + 40, w1 + 20}});
    if (w0 >= 0) {
        // From (u - hR - 1, w0), one row per R columns: at x = u it is at w1 + 1/R.
        shape.push_back({{u - h * r - 1, w0}, {u + r - 1, w1 + 1}, {u + r - 1, w1 + 30}});
    } else {
        // From (u + 1, w0 - 1) leftwards, one row per R columns: at x = u it is at w0 - 1/R.
        shape.push_back({{u + 1, w0 - 1}, {u + 1 - r, w0}, {u + 1 - r, w0 + 30}});
    }
    return shape;
}

void ExpectSameAsPairWalk(const Shape& shape, int registration, int* crossingShapes)
{
    for (int rule = 0; rule < 2; ++rule) {
        const Outcome pairs = Searched(shape, Search::kPairs, rule, registration);
        const Outcome sweep = Searched(shape, Search::kSweep, rule, registration);
        ASSERT_EQ(sweep.status, pairs.status) << Describe(shape);
        ASSERT_EQ(sweep.events, pairs.events) << "rule " << rule << " " << Describe(shape);
        ASSERT_EQ(sweep.trapezoids, pairs.trapezoids) << "rule " << rule << " " << Describe(shape);
        *crossingShapes += rule == 0 && Crossings(pairs) > 0;
    }
}

TEST(CrossingSearch, SweepMakesThePairWalksRecordsAndTrapezoids)
{
    std::mt19937 rng(20261228);
    int crossingShapes = 0;
    for (int i = 0; i < 1500; ++i) {
        SCOPED_TRACE(testing::Message() << "degenerate case " << i);
        ExpectSameAsPairWalk(DegenerateShape(rng), 1 + i % 2, &crossingShapes);
    }
    EXPECT_GT(crossingShapes, 900) << "most cases must cross somewhere";
    int nearMisses = 0;
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(testing::Message() << "near miss " << i);
        const Shape shape = NearMissShape(rng);
        ExpectSameAsPairWalk(shape, 1, &crossingShapes);
        nearMisses += Crossings(Searched(shape, Search::kPairs, 0, 1)) > 0;
    }
    EXPECT_GT(nearMisses, 80) << "the shallow edge must meet the vertical by the pair test";
    EXPECT_LT(nearMisses, 190) << "and miss it where R <= 4096";
}

TEST(CrossingSearch, ManyEdgesThroughOnePointAndLongOutlines)
{
    // A star of edges all through one point (exactly, and a sixteenth apart), and long random
    // polygons whose thousands of crossings lie anywhere.
    std::vector<Shape> shapes;
    for (int spokes : {7, 24, 61}) {
        Contour star;
        for (int k = 0; k < spokes; ++k) {
            const double a = 6.283185307179586 * (k * (spokes / 2 - 1) % spokes) / spokes;
            star.push_back({int64_t(std::llround(400 + 300 * std::cos(a))),
                            int64_t(std::llround(400 + 300 * std::sin(a)))});
        }
        shapes.push_back({star});
        Contour through;
        for (int k = 0; k < spokes; ++k) {
            const int64_t dx = 16 * (k % 9) - 64, dy = 16 * (k % 5) + 16;
            through.push_back({320 + dx, 320 + dy});
            through.push_back({320 - dx, 320 - dy});
        }
        shapes.push_back({through});
    }
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> xy(0, 2000);
    for (int n : {60, 150}) {
        Contour c;
        for (int k = 0; k < n; ++k) {
            c.push_back({xy(rng), xy(rng)});
        }
        shapes.push_back({c});
    }
    for (const Shape& shape : shapes) {
        const Outcome pairs = Searched(shape, Search::kPairs, 1, 2);
        const Outcome sweep = Searched(shape, Search::kSweep, 1, 2);
        EXPECT_GE(Crossings(pairs), 7) << Describe(shape);
        EXPECT_EQ(sweep.events, pairs.events) << Describe(shape);
        EXPECT_EQ(sweep.trapezoids, pairs.trapezoids) << Describe(shape);
    }
}

// n tall teeth side by side, every edge overlapping every other in y, and one slanted bar
// across all of them: 2n crossings.
Shape Comb(int teeth)
{
    Contour comb;
    for (int k = 0; k < teeth; ++k) {
        comb.push_back({64 * k, 0});
        comb.push_back({64 * k + 32, 100000});
    }
    comb.push_back({64 * teeth, 0});
    const Contour bar{{-50, 40000}, {64 * teeth + 50, 60000}, {64 * teeth + 50, 60100}, {-50, 40100}};
    return {comb, bar};
}

TEST(CrossingSearch, WorkGrowsAsNLogNNotAsThePairs)
{
    const Outcome small = Searched(Comb(200), Search::kChosen, 1, 2, false);
    const Outcome large = Searched(Comb(2000), Search::kChosen, 1, 2, false);
    ASSERT_EQ(small.status, 0);
    ASSERT_EQ(large.status, 0);
    EXPECT_EQ(Crossings(small), 800);
    EXPECT_EQ(Crossings(large), 8000);
    // Ten times the edges: n log n gives about 14 times the work, the pair walk 100 times.
    EXPECT_LT(large.work, 20 * small.work) << small.work << " then " << large.work;
    const Outcome pairsSmall = Searched(Comb(200), Search::kPairs, 1, 2, false);
    const Outcome pairsLarge = Searched(Comb(2000), Search::kPairs, 1, 2, false);
    EXPECT_GT(pairsLarge.work, 80 * pairsSmall.work) << "the walk this replaces";
    EXPECT_EQ(large.events, pairsLarge.events);
}

TEST(CrossingSearch, OutlinesPastTheCrossingBoundFailAlike)
{
    // A star of 2,100 sides crosses itself about 2.2 million times: past the bound, both searches
    // give up as out of memory rather than hold the records.
    Contour star;
    const int n = 2101;
    for (int k = 0; k < n; ++k) {
        const double a = 6.283185307179586 * double(int64_t(k) * (n / 2) % n) / n;
        star.push_back({int64_t(std::llround(20000 + 16000 * std::cos(a))),
                        int64_t(std::llround(20000 + 16000 * std::sin(a)))});
    }
    const Outcome sweep = Searched({star}, Search::kChosen, 1, 2, false);
    EXPECT_EQ(sweep.status, kGDNoMemory);
    EXPECT_LT(sweep.work, uint64_t(40) * kMaxCrossings) << "stops soon after the bound";
}

// A record of the tree test: its key and the tree's own links.
struct Keyed : AvlLinks {
    int key;
};

// The subtree's height, checking its links and balance; its keys are appended in order.
template <class Key>
int CheckedHeight(const AvlLinks* n, const AvlLinks* parent, std::vector<int>* keys, Key key)
{
    if (n == nullptr) {
        return 0;
    }
    EXPECT_EQ(n->parent, parent);
    const int l = CheckedHeight(n->left, n, keys, key);
    keys->push_back(key(n));
    const int r = CheckedHeight(n->right, n, keys, key);
    EXPECT_LE(std::abs(l - r), 1) << "balanced at every node";
    EXPECT_EQ(n->height, 1 + std::max(l, r));
    return 1 + std::max(l, r);
}

TEST(CrossingSearch, BalancedTreeKeepsOrderAndHeight)
{
    // Sorted, reversed and random insertions with random erasures: the in-order keys stay sorted
    // and the height within 1.44 log2(n + 2).
    std::mt19937 rng(3);
    for (int pattern = 0; pattern < 3; ++pattern) {
        std::vector<Keyed> records(3000);
        std::vector<int> keys(records.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            keys[i] = int(i);
        }
        if (pattern == 1) {
            std::reverse(keys.begin(), keys.end());
        } else if (pattern == 2) {
            std::shuffle(keys.begin(), keys.end(), rng);
        }
        AvlLinks* root = nullptr;
        std::map<int, Keyed*> live;
        for (size_t i = 0; i < keys.size(); ++i) {
            Keyed* r = &records[i];
            r->key = keys[i];
            auto next = live.lower_bound(r->key);
            Keyed* after = next == live.end() ? nullptr : next->second;
            Keyed* before = next == live.begin() ? nullptr : std::prev(next)->second;
            AvlInsertBetween(&root, before, after, r);
            live.emplace(r->key, r);
            if (i % 3 == 2) {
                auto victim = live.begin();
                std::advance(victim, std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng));
                AvlErase(&root, victim->second);
                live.erase(victim);
            }
        }
        std::vector<int> inOrder;
        const int h = CheckedHeight(root, nullptr, &inOrder,
                                    [](const AvlLinks* n) { return static_cast<const Keyed*>(n)->key; });
        std::vector<int> want;
        for (const auto& [key, record] : live) {
            want.push_back(key);
        }
        EXPECT_EQ(inOrder, want);
        EXPECT_LE(h, int(1.44 * std::log2(double(live.size()) + 2)));
    }
}

TEST(CrossingSearch, BucketsOfAJumpingOutlineStayOrderedAndShallow)
{
    // Consecutive vertices of a star jump across the whole height: every bucket is found through
    // the tree, which must hold all distinct tops in y order at a logarithmic height.
    TestDevice d(64, 64, 0);
    d.dev.edgeList.registration = 2;
    d.dev.crossList.registration = 2;
    Contour star;
    const int n = 4001;
    for (int k = 0; k < n; ++k) {
        const double a = 6.283185307179586 * double(int64_t(k) * (n / 2) % n) / n;
        star.push_back({int64_t(std::llround(30000 + 28000 * std::cos(a))),
                        int64_t(std::llround(30000 + 28000 * std::sin(a)))});
    }
    scantest::AddShape({star}, &d.dev);
    std::set<int32_t> tops;
    for (const edge* e = d.dev.edgeList.head; e != nullptr; e = e->next) {
        tops.insert(e->yTop);
    }
    std::vector<int> inOrder;
    const int h = CheckedHeight(d.dev.edgeList.bucketTree, nullptr, &inOrder,
                                [](const AvlLinks* n) { return static_cast<const DYBucket*>(n)->y; });
    std::vector<int32_t> listed;
    const DYBucket* b = d.dev.edgeList.buckets;
    while (b != nullptr && b->prev != nullptr) {
        b = b->prev;
    }
    for (; b != nullptr; b = b->next) {
        listed.push_back(b->y);
    }
    EXPECT_EQ(listed, std::vector<int32_t>(tops.begin(), tops.end()));
    EXPECT_EQ(inOrder, listed) << "the tree holds the same nodes in the same order";
    EXPECT_LE(h, int(1.44 * std::log2(double(tops.size()) + 2)));
    int32_t lastTop = INT32_MIN;
    for (const edge* e = d.dev.edgeList.head; e != nullptr; e = e->next) {
        EXPECT_GE(e->yTop, lastTop) << "the edge list stays sorted by top";
        lastTop = e->yTop;
    }
    GDDisposeEdge(&d.dev);
}

// The edge list's order as the ends of its edges, to compare two builds of one outline.
std::vector<std::array<int32_t, 5>> ListedEdges(const device& dev)
{
    std::vector<std::array<int32_t, 5>> out;
    for (const edge* e = dev.edgeList.head; e != nullptr; e = e->next) {
        out.push_back({e->xTop, e->yTop, e->xBottom, e->yBottom, e->direction});
    }
    return out;
}

TEST(CrossingSearch, EdgesSharingATopFindTheirPlaceThroughTheirNodesTree)
{
    // A zigzag whose 3,000 upper corners lie on two rows in random x order, some repeated: the
    // bucketed list must give the plain list's order (ties newest first) from a shallow tree.
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> x(0, 1500);
    Contour zigzag;
    for (int k = 0; k < 3000; ++k) {
        zigzag.push_back({16 * x(rng), 160 * (k % 2)});
        zigzag.push_back({16 * x(rng) + 8, 8000 + k % 5});
    }
    TestDevice plain(64, 64, 0);
    scantest::AddShape({zigzag}, &plain.dev);
    TestDevice bucketed(64, 64, 0);
    bucketed.dev.edgeList.registration = 2;
    bucketed.dev.crossList.registration = 2;
    scantest::AddShape({zigzag}, &bucketed.dev);
    EXPECT_EQ(ListedEdges(bucketed.dev), ListedEdges(plain.dev));
    const DYBucket* b = bucketed.dev.edgeList.buckets;
    while (b != nullptr && b->prev != nullptr) {
        b = b->prev;
    }
    int checked = 0;
    for (; b != nullptr; b = b->next) {
        std::vector<int> xs;
        const int h = CheckedHeight(b->edgeTree, nullptr, &xs, [](const AvlLinks* n) {
            return reinterpret_cast<const edge*>(reinterpret_cast<const char*>(n) - offsetof(edge, bucketLinks))->xTop;
        });
        std::vector<int> listed;
        for (const edge* e = static_cast<const edge*>(b->first);; e = e->next) {
            listed.push_back(e->xTop);
            if (e == b->last) {
                break;
            }
        }
        EXPECT_EQ(xs, listed);
        EXPECT_LE(h, int(1.44 * std::log2(double(xs.size()) + 2)));
        checked += xs.size() > 1000;
    }
    EXPECT_EQ(checked, 2) << "two rows of about 1,500 tops";
    GDDisposeEdge(&plain.dev);
    GDDisposeEdge(&bucketed.dev);
}

}  // namespace
