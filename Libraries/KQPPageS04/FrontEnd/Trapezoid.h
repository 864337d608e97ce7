// Trapezoids in 1/16 pixel and the pixel rule that turns them into spans and rectangles for the
// page device's emitters. A trapezoid's rows come from its top and bottom, the columns of each row
// from the digital lines of its two edges, so clipped pieces paint exactly like unclipped ones.
#pragma once

#include "EdgeList.h"

#include <cstdint>

struct GClip;

struct trapezoid {
    trapezoid* next;
    int32_t top;          // 1/16 pixel
    int32_t bottom;
    int32_t leftTop;
    int32_t leftBottom;
    int32_t rightTop;
    int32_t rightBottom;
    edge* leftEdge;       // may be null only in zero-height clip pieces
    edge* rightEdge;
};

// A piece of the 64-bit clip path: y in 1/65536 pixel.
struct DLTrapez {
    int64_t top;
    int64_t bottom;
    int32_t leftTop;
    int32_t leftBottom;
    int32_t rightTop;
    int32_t rightBottom;
    edge* leftEdge;
    edge* rightEdge;
};

// Pieces sorted by top, then bottom. Most arrive in order and go on at the tail; the others wait
// in `pending` (newest first) until dSettleTrapezList merges them in, each before the pieces of
// equal top and bottom that came before it.
struct DTrapezList {
    trapezoid* head;
    trapezoid* tail;   // last piece of `head`
    GDBox bounds;
    trapezoid* pending;
};

// Edge of the stroke walker: 16.16 end points, the same digital-line parameters.
struct strokeedge {
    int32_t x0, y0, x1, y1;   // 16.16
    int64_t error;
    int64_t remainder;
    int64_t dy;
    int64_t step;
    int32_t firstX;
    int32_t firstRow;
    int32_t lastRow;
};

// A digital disk of round caps and joins: rows of (half extent, y) in 1/16 pixel from y = +top
// down to y = -top. One block: this header and the rows after it.
struct _roundshape {
    _roundshape* next;
    int32_t key;         // the half width (16.16) it was made for
    int32_t maxExtent;   // 1/16 pixel
    int32_t top;         // 1/16 pixel
    uint32_t rowCount;
    int32_t rows[];      // pairs: half extent x, y
};

// Digital-line set-up of an edge from (xt, yt) down to (xb, yb) in 1/16 pixel.
void dSetDigitalLineParms(int32_t xt, int32_t yt, int32_t xb, int32_t yb, edge* e, DGDIRule rule);
void dSetStrokeLineParms(int32_t x0, int32_t y0, int32_t x1, int32_t y1, strokeedge* e, DGDIRule rule);
// Steps an edge's bound row by row with its quotient and remainder: no division per row.
struct DLineWalker {
    int64_t bound;
    int64_t error;
    int64_t step;
    int64_t add;    // 16 * remainder
    int64_t den;    // 16 * dy
    bool zeroAdjusts;
    bool fixed;

    void Start(const edge* e, int32_t row, DGDIRule rule);
    void Next()
    {
        if (fixed) {
            return;
        }
        bound += step;
        error += add;
        if (error > 0 || (error == 0 && zeroAdjusts)) {
            ++bound;
            error -= den;
        }
    }
};

// Left bound of an edge's digital line at any row (see the stepping rule).
int32_t dEdgeBoundAt(const edge* e, int32_t row, DGDIRule rule);

// Rows of the pixel rule for a y range in 1/16 pixel.
int32_t dFirstRow(int32_t top, DGDIRule rule);
int32_t dLastRow(int32_t bottom, DGDIRule rule);

[[nodiscard]] uint16_t dOutputTrapezoid(trapezoid* t, GDFillType type, device* dev);
[[nodiscard]] uint16_t dOutputTrapezoid2(trapezoid* t, int32_t top, int32_t bottom, GDFillType type,
                                         device* dev);
[[nodiscard]] uint16_t dOutputTrapezoid64(DLTrapez* t, GDFillType type, device* dev);
[[nodiscard]] uint16_t GDIFill(trapezoid* t, int32_t firstRow, int32_t lastRow, device* dev);
[[nodiscard]] uint16_t AppendTrapezoid(trapezoid* t, device* dev);
void dInitTrapezList(DTrapezList* list);
// Merges the waiting pieces into the sorted list; call before reading `head`.
void dSettleTrapezList(DTrapezList* list);
void dUnlinkTrapezList(trapezoid* head);
[[nodiscard]] uint16_t GDRoundLset(GDPoint centre, const _roundshape* shape, device* dev);
[[nodiscard]] uint16_t GDClipedRoundLset(GDPoint centre, const _roundshape* shape, GClip* clip, device* dev);
trapezoid* GDSetDefaultClipTrapez(int32_t left, int32_t right, int32_t top, int32_t bottom,
                                  DGDIRule rule);
