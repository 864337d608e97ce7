// Matrix classification, inverse, metric and the transform functions of each matrix type.
#include "KQPPageS04/IMMDDevice.h"

// Applies affine matrices, x' = a*x + c*y + tx and y' = b*x + d*y + ty, with shorter formulas
// where entries are 0, 1 or -1. Check_Mat_Type sorts a matrix by its entries: positive types keep
// the axes, negative types swap them and 0 is the general case. CalcCoefficient and SetTransFunc
// then derive the metric and the function pair from the stored type, so both must run again when
// the matrix changes. In each pair the second function leaves out the translation and is meant for
// vectors.
void Unit_Trans(DRPoint* in, DRPoint* out, DRMatrix* m)
{
    out->x = in->x + m->tx;
    out->y = in->y + m->ty;
}
void Unit_DTrans(DRPoint* in, DRPoint* out, DRMatrix*)
{
    out->x = in->x;
    out->y = in->y;
}
void Unit180_Trans(DRPoint* in, DRPoint* out, DRMatrix* m)
{
    out->x = m->tx - in->x;
    out->y = m->ty - in->y;
}
void Unit180_DTrans(DRPoint* in, DRPoint* out, DRMatrix*)
{
    out->x = -in->x;
    out->y = -in->y;
}
void Diag_Trans(DRPoint* in, DRPoint* out, DRMatrix* m)
{
    out->x = m->a * in->x + m->tx;
    out->y = m->d * in->y + m->ty;
}
void Diag_DTrans(DRPoint* in, DRPoint* out, DRMatrix* m)
{
    out->x = m->a * in->x;
    out->y = m->d * in->y;
}
void Transform(DRPoint* in, DRPoint* out, DRMatrix* m)
{
    // Both coordinates are read before out is written, so in and out may be the same record.
    const float x = in->x, y = in->y;
    out->x = m->a * x + m->c * y + m->tx;
    out->y = m->b * x + m->d * y + m->ty;
}
void DTransform(DRPoint* in, DRPoint* out, DRMatrix* m)
{
    const float x = in->x, y = in->y;
    out->x = m->a * x + m->c * y;
    out->y = m->b * x + m->d * y;
}
void Revs_Trans(DRPoint* in, DRPoint* out, DRMatrix* m)
{
    const float x = in->x, y = in->y;
    out->x = m->c * y + m->tx;
    out->y = m->b * x + m->ty;
}
void Revs_DTrans(DRPoint* in, DRPoint* out, DRMatrix* m)
{
    const float x = in->x, y = in->y;
    out->x = m->c * y;
    out->y = m->b * x;
}
// For b = -1 and c = 1: with no translation (3, 5) goes to (5, -3).
void RevsUnit270_Trans(DRPoint* in, DRPoint* out, DRMatrix* m)
{
    const float x = in->x, y = in->y;
    out->x = y + m->tx;
    out->y = m->ty - x;
}
void RevsUnit270_DTrans(DRPoint* in, DRPoint* out, DRMatrix*)
{
    const float x = in->x, y = in->y;
    out->x = y;
    out->y = -x;
}
// For b = 1 and c = -1: with no translation (3, 5) goes to (-5, 3).
void RevsUnit_Trans(DRPoint* in, DRPoint* out, DRMatrix* m)
{
    const float x = in->x, y = in->y;
    out->x = m->tx - y;
    out->y = x + m->ty;
}
void RevsUnit_DTrans(DRPoint* in, DRPoint* out, DRMatrix*)
{
    const float x = in->x, y = in->y;
    out->x = -y;
    out->y = x;
}

// Compares exactly, so an entry a rounding error away from 1 or 0 falls into a more general type,
// which costs speed but gives the right points. A mirror such as a = 1, d = -1 is type 1, not a
// unit type.
GMat_Type Check_Mat_Type(DRMatrix* m)
{
    if (m->b == 0.0f && m->c == 0.0f) {
        if (m->a == 1.0f && m->d == 1.0f) return 3;
        if (m->a == -1.0f && m->d == -1.0f) return 2;
        return 1;
    }
    if (m->a == 0.0f && m->d == 0.0f) {
        if (m->b == -1.0f && m->c == 1.0f) return -2;
        if (m->b == 1.0f && m->c == -1.0f) return -3;
        return -1;
    }
    return 0;
}

// Needs the type and determinant that belong to m, with det nonzero. out must be another record
// than m, because it is cleared before m is read. Type 0 runs both halves; the other types leave
// the entries known to be zero at 0.
void gInverse(DRMatrix* m, GMat_Type type, float det, DRMatrix* out)
{
    *out = DRMatrix{0, 0, 0, 0, 0, 0};
    if (type >= 0) {
        out->a = m->d / det;
        out->d = m->a / det;
    }
    if (type <= 0) {
        out->b = -m->b / det;
        out->c = -m->c / det;
    }
    if (m->tx != 0.0f || m->ty != 0.0f) {
        // The new translation is the old one sent through the inverted entries and negated. For a
        // = 2, d = 4, tx = 6, ty = 8 and det = 8, a becomes 0.5 and d 0.25, so tx is -3 and ty -2.
        out->tx = -(out->a * m->tx + out->c * m->ty);
        out->ty = -(out->d * m->ty + out->b * m->tx);
    }
}

void CalcCoefficient(GMatrix* gm)
{
    const DRMatrix& m = gm->ctm;
    switch (gm->matrixType) {
    case 0:
        gm->metricE = m.b * m.b + m.d * m.d;
        gm->metricF = m.a * m.b + m.c * m.d;
        gm->metricG = m.a * m.a + m.c * m.c;
        gm->unitOrientation = 0;
        break;
    case 1:
        gm->metricE = m.d * m.d;
        gm->metricF = 0;
        gm->metricG = m.a * m.a;
        gm->unitOrientation = 0;
        break;
    case -1:
        gm->metricE = m.b * m.b;
        gm->metricF = 0;
        gm->metricG = m.c * m.c;
        gm->unitOrientation = 0;
        break;
    // The unit types 2, 3, -2 and -3 keep lengths and right angles, so a circle stays a circle of
    // the same radius. The path code reads unitOrientation to decide whether arcs may be kept as
    // arc cells.
    default:
        gm->metricE = 1;
        gm->metricF = 0;
        gm->metricG = 1;
        gm->unitOrientation = 1;
        break;
    }
}

void SetTransFunc(GMatrix* gm)
{
    switch (gm->matrixType) {
    case 3: gm->transformFn = Unit_Trans; gm->dTransformFn = Unit_DTrans; break;
    case 2: gm->transformFn = Unit180_Trans; gm->dTransformFn = Unit180_DTrans; break;
    case 1: gm->transformFn = Diag_Trans; gm->dTransformFn = Diag_DTrans; break;
    case -1: gm->transformFn = Revs_Trans; gm->dTransformFn = Revs_DTrans; break;
    case -2: gm->transformFn = RevsUnit270_Trans; gm->dTransformFn = RevsUnit270_DTrans; break;
    case -3: gm->transformFn = RevsUnit_Trans; gm->dTransformFn = RevsUnit_DTrans; break;
    default: gm->transformFn = Transform; gm->dTransformFn = DTransform; break;
    }
}

// The result applies f first and s second: a shift by 10 followed by a scale of 2 gives tx = 20.
// It is built in a local record, so out may be f or s.
void gConcatMatrix(DRMatrix* f, DRMatrix* s, DRMatrix* out)
{
    const DRMatrix r{f->a * s->a + f->b * s->c,   f->a * s->b + f->b * s->d,
                     f->c * s->a + f->d * s->c,   f->c * s->b + f->d * s->d,
                     s->a * f->tx + s->c * f->ty + s->tx, s->b * f->tx + s->d * f->ty + s->ty};
    *out = r;
}

void InitGState(gstate* gs, int32_t pageWidth, int32_t pageHeight, uint8_t flipH)
{
    gs->next = nullptr;
    gs->depth = 0;
    gs->pageWidth = pageWidth;
    gs->pageHeight = pageHeight;
    GMatrix& gm = gs->matrix;
    gm.ctm = DRMatrix{1, 0, 0, 1, 0, 0};
    gm.inverse = gm.ctm;
    gm.matrixType = 3;
    gm.determinant = 1;
    gm.determinantSign = 1;
    gm.matrixScale = 1.0f;
    gm.flipH = flipH;
    // Both calls switch on matrixType, which therefore has to be set before them.
    CalcCoefficient(&gm);
    SetTransFunc(&gm);
    gs->pathSealed = 0;
    gs->halfWidth = 0.5f;
    gs->thinLineLimit = 4611686018427387904.0f;   // 2^62
    gs->dashCount = 0;
    gs->dash = nullptr;
    gs->dashStartIndex = 0;
    gs->dashStartOn = 1;
    gs->dashStartRemainder = 0;
    gs->dashOwnerDepth = 0;
    gs->dashFixedUsable = 1;
    gs->lineCap = 0;
    gs->lineJoin = 2;
    gs->miterLimit = 10.0f;
    gs->flatness = 1.0f;
    gs->halfMiter = 5.0f;
    gs->patternOpaque = 1;
    gs->pattern = IMMDImage{};
    gs->foreColor = IMMDColor{0, 0, 0, 0};
    gs->backColor = IMMDColor{255, 255, 255, 0};
    gs->patternClass = 2;
    gs->backgroundMode = 1;
    gs->imageColor0 = IMMDColor{0, 0, 0, 0};
    gs->imageColor1 = IMMDColor{255, 255, 255, 0};
    gs->logicalFunc = kDefaultLogicalFunc;
    gs->logicalFunc2 = kDefaultLogicalFunc;
    gs->scaleFactor = 1.0f;
    gs->constAlpha = 0;
    gs->patternKeyAlpha = 0;
    gs->sourceKeyAlpha = 0;
    // The fixed fields repeat the float ones in 16.16 and must agree with them: 0x8000 is 0.5,
    // 0xA0000 is 10 and 0x50000 is 5, half the miter limit.
    gs->halfWidthFixed = 0x8000;
    gs->dashFixed = nullptr;
    gs->dashStartRemainderFixed = 0;
    gs->miterLimitFixed = 0xA0000;
    gs->flatnessFixed = 0x10000;
    gs->halfMiterFixed = 0x50000;
    gs->integerPath = 1;
}
