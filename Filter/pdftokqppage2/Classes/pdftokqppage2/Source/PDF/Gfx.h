// The content-stream interpreter of one page. Gfx reads operands and operators through a
// Parser, dispatches each operator through a sorted table, keeps the graphics state as a stack
// of GfxState objects, resolves names through a chain of GfxResources, and calls the device
// for every state change and drawing; it reports painting operations and colours to the
// pre-scan record. Malformed content is skipped at the smallest unit: one operator.
// One Gfx per logical page: construct, display the contents once, delete. The device, page,
// pre-scan record and data manager are borrowed.
#ifndef KV_PDF_GFX_H
#define KV_PDF_GFX_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "Object.h"

struct CGContext;
class COutputDev;
class CPTKPDataManager;
class GfxAxialShading;
class GfxColorSpace;
class GfxFunctionShading;
class GfxGouraudTriangleShading;
class GfxPatchMeshShading;
class GfxRadialShading;
class GfxShading;
class GfxShadingPattern;
class GfxSoftMask;
class GString;
class Dict;
class GfxTilingPattern;
struct GfxColor;
class GfxICCService;
class GfxImageColorMap;
class GfxPath;
class GfxResources;
class GfxState;
class Parser;
class PDFPage;
class PDFStream;
class TwoPass;
struct PDFRectangle;

class Gfx;

// Operand kinds of the operator table.
enum TchkType {
    tchkBool,
    tchkInt,
    tchkNum,
    tchkString,
    tchkName,
    tchkArray,
    tchkProps,                             // name or dictionary
    tchkSCN,                               // number or name
    tchkNone
};

constexpr int maxArgs = 8;

struct Operator {
    char name[4];
    int numArgs;                           // -n: at most n
    TchkType tchk[maxArgs];
    void (Gfx::*func)(Object args[], int numArgs);
};

// Nested content (forms, glyph procedures, pattern cells) runs display recursively.
constexpr int kGfxMaxNesting = 32;
// Each q copies the state; content that only says q must not exhaust memory.
constexpr int kGfxMaxSaveDepth = 8192;
// Operators one page may run, nested content included. Depth is capped, but forms and Type 3
// glyphs that fan out multiply: a few kilobytes would otherwise run for hours. The heaviest
// real pages run a few million operators; past the budget the page ends as drawn so far.
constexpr uint64_t kGfxPageOperatorBudget = 5'000'000;
// Painting costs the rasteriser in proportion to the area covered: every so many device pixels
// count as one more operator (a full A4 page at 600 dpi as about 17,000).
constexpr double kGfxPixelsPerOperator = 2048;
// Each run of nested content (a form, a Type 3 glyph, a pattern cell) costs as much as this many
// operators: it makes resources, parser and state of its own.
constexpr uint64_t kGfxNestedContentCharge = 16;
// Decoding an image costs in proportion to the samples decoded (for JBIG2 the pixels of the
// decoder's working images), whatever area it covers: every so many count as one operator. The
// largest image the decoders allow costs less than the budget; a page of several does not.
constexpr uint64_t kGfxDecodedSamplesPerOperator = 192;

class Gfx {
public:
    Gfx(COutputDev* outA, int pageNum, PDFPage* pageA, double dpi, PDFRectangle* box, int crop,
        PDFRectangle* cropBox, int rotate, CPTKPDataManager* dataManagerA, TwoPass* twoPassA);
    ~Gfx();
    Gfx(const Gfx&) = delete;
    Gfx& operator=(const Gfx&) = delete;

    // Interprets one content stream; the flag has no effect.
    void display(PDFStream* stream, int topLevel = 1);
    // After the page's content, between the page's own saveState and restoreState: the page's
    // annotations that print (Print flag set, not Hidden), each its normal appearance fitted to
    // its rectangle; those without an appearance are left out.
    void drawAnnotations(PDFPage* page);
    void saveState();
    void restoreState();
    // Ends the page: the device's finalizePage with the current state, then one restoreState
    // for every state still saved. Its failures reach the caller. The destructor ends a page
    // that was not ended so (one left by an exception, whose failure is already on its way)
    // and lets nothing out.
    void endPage();

    GfxState* getState() { return state; }
    // Operators run so far on this page, nested content included.
    uint64_t operatorCount() const { return opCount; }
    // True once the page ran out of its operator budget: it ended as drawn so far.
    bool budgetExhausted() const { return opCount > opBudget; }
    // Lowers (or raises) the budget of this page; tests use it to keep hostile pages short.
    void setOperatorBudget(uint64_t budget) { opBudget = budget; }
    // True once interpretation stopped early (the job was cancelled, or the budget ran out);
    // every loop over content, glyphs and tiles unwinds.
    bool stopped() const { return halted; }
    // The colour-space service for ICC-based spaces (borrowed); none converts nothing.
    void setICCService(GfxICCService* service) { iccService = service; }

    static const Operator* findOp(const char* name);
    static int numOps();
    static const Operator* opAt(int i);

private:
    void go(int topLevel);
    void execOp(Object* cmd, Object args[], int numArgs);
    // Counts one operator against the page budget and looks at the cancel flag; false when
    // interpretation must stop.
    bool chargeOperator();
    // Adds the area a painting operation covers, within the clip, to the page's count.
    void chargeArea(double xMin, double yMin, double xMax, double yMax);
    void chargePath();
    // Adds what stream decoding did since `before` (a count of decoded samples) to the page's
    // count.
    void chargeDecoding(uint64_t before);
    static bool checkArg(Object* arg, TchkType type);

    // graphics state
    void opSave(Object args[], int numArgs);
    void opRestore(Object args[], int numArgs);
    void opConcat(Object args[], int numArgs);
    void opSetDash(Object args[], int numArgs);
    void opSetFlat(Object args[], int numArgs);
    void opSetLineJoin(Object args[], int numArgs);
    void opSetLineCap(Object args[], int numArgs);
    void opSetMiterLimit(Object args[], int numArgs);
    void opSetLineWidth(Object args[], int numArgs);
    void opSetExtGState(Object args[], int numArgs);
    void opSetRenderingIntent(Object args[], int numArgs);

    // colours
    void opSetFillGray(Object args[], int numArgs);
    void opSetStrokeGray(Object args[], int numArgs);
    void opSetFillCMYKColor(Object args[], int numArgs);
    void opSetStrokeCMYKColor(Object args[], int numArgs);
    void opSetFillRGBColor(Object args[], int numArgs);
    void opSetStrokeRGBColor(Object args[], int numArgs);
    void opSetFillColorSpace(Object args[], int numArgs);
    void opSetStrokeColorSpace(Object args[], int numArgs);
    void opSetFillColor(Object args[], int numArgs);
    void opSetStrokeColor(Object args[], int numArgs);
    void opSetFillColorN(Object args[], int numArgs);
    void opSetStrokeColorN(Object args[], int numArgs);
    void setDeviceColor(bool fill, int nComps, Object args[]);
    void setColorSpace(bool fill, Object* nameArg);
    void setColor(bool fill, Object args[], int numArgs);
    void setColorN(bool fill, Object args[], int numArgs);
    void updateColor(bool fill);
    void reportColor(bool fill, int n);

    // paths
    void opMoveTo(Object args[], int numArgs);
    void opLineTo(Object args[], int numArgs);
    void opCurveTo(Object args[], int numArgs);
    void opCurveTo1(Object args[], int numArgs);
    void opCurveTo2(Object args[], int numArgs);
    void opRectangle(Object args[], int numArgs);
    void opClosePath(Object args[], int numArgs);

    // painting
    void opEndPath(Object args[], int numArgs);
    void opStroke(Object args[], int numArgs);
    void opCloseStroke(Object args[], int numArgs);
    void opFill(Object args[], int numArgs);
    void opEOFill(Object args[], int numArgs);
    void opFillStroke(Object args[], int numArgs);
    void opCloseFillStroke(Object args[], int numArgs);
    void opEOFillStroke(Object args[], int numArgs);
    void opCloseEOFillStroke(Object args[], int numArgs);
    void opShFill(Object args[], int numArgs);
    void doPatternFill(int eoFill);
    void doPatternStroke();
    // Paints the stroke pattern through the outline of a stroke of the current path.
    void doPatternOutline();
    // `clipped`: the device already clips to the path (text laid as a clip), so only the
    // state's clip is narrowed.
    void doTilingPatternFill(GfxTilingPattern* tp, int stroke, int eoFill, bool clipped = false);
    void doShadingPatternFill(GfxShadingPattern* sp, int stroke, int eoFill,
                              bool clipped = false);
    void setupPatternColors(GfxTilingPattern* tp, GfxColorSpace* under, bool strokeTooFill);
    void clipToShadingBBox(GfxShading* shading, const double* m);
    void doShading(GfxShading* shading);
    // Fills the state's path with one colour of a shading and clears the path.
    void fillShadingPiece(const GfxColor& color, int n, bool eo);
    void doFunctionShFill(GfxFunctionShading* shading);
    void doFunctionShFill1(GfxFunctionShading* shading, double x0, double y0, double x1,
                           double y1, GfxColor* corners, int depth);
    void doAxialShFill(GfxAxialShading* shading);
    void doRadialShFill(GfxRadialShading* shading);
    void doGouraudTriangleShFill(GfxGouraudTriangleShading* shading);
    void doPatchMeshShFill(GfxPatchMeshShading* shading);
    void doFill(bool eo);
    void doStroke(bool keepStrokeColor);
    void doEndPath();
    void doPaintPath(bool close, bool eo, bool stroke);
    void closeCurrentPath();
    void doCurveTo(double x1, double y1, double x2, double y2, double x3, double y3);
    void countOp();

    // clipping
    void opClip(Object args[], int numArgs);
    void opEOClip(Object args[], int numArgs);

    // text
    void opBeginText(Object args[], int numArgs);
    void opEndText(Object args[], int numArgs);
    void opSetCharSpacing(Object args[], int numArgs);
    void opSetFont(Object args[], int numArgs);
    void opSetTextLeading(Object args[], int numArgs);
    void opSetTextRender(Object args[], int numArgs);
    void opSetTextRise(Object args[], int numArgs);
    void opSetWordSpacing(Object args[], int numArgs);
    void opSetHorizScaling(Object args[], int numArgs);
    void opTextMove(Object args[], int numArgs);
    void opTextMoveSet(Object args[], int numArgs);
    void opSetTextMatrix(Object args[], int numArgs);
    void opTextNextLine(Object args[], int numArgs);
    void opShowText(Object args[], int numArgs);
    void opMoveShowText(Object args[], int numArgs);
    void opMoveSetShowText(Object args[], int numArgs);
    void opShowSpaceText(Object args[], int numArgs);
    void opSetCharWidth(Object args[], int numArgs);
    void doShowText(GString* s);
    void doShowType3(GString* s);
    // The clip modes gather the outlines of every string of a text object; ET clips to them.
    void addTextClip(GfxPath* path, const double* ctm);
    static void appendMapped(GfxPath* to, GfxPath* from, const double* m);
    void endTextClip();
    void doPatternText(GString* s);
    void opSetCacheDevice(Object args[], int numArgs);
    void moveToLine(double tx, double ty);

    // images and XObjects
    void opXObject(Object args[], int numArgs);
    void opBeginImage(Object args[], int numArgs);
    void opImageData(Object args[], int numArgs);
    void opEndImage(Object args[], int numArgs);
    // The inline dictionary up to ID, as a new dictionary object; false at the end of the data.
    bool buildImageDict(Object* dictObj);
    void doImage(Object* ref, PDFStream* str, int inlineImg);
    // The colour space of an image or soft mask; a JPEG stream's describes its decoded pixels.
    GfxColorSpace* imageColorSpace(Dict* dict, bool jpeg, bool softMask);
    // Marks the page as colour; false when the samples cannot be decoded.
    bool scanImageColor(PDFStream* str, int width, GfxImageColorMap* colorMap);

public:
    void doForm(Object* stream);
    void doForm1(Object* stream, Dict* resources, double* matrix, double* bbox,
                 int transparencyGroup);

    // Forms nested deeper than this are not run.
    static constexpr int kMaxFormDepth = 20;

private:
    // Soft masks and transparency groups: painting through offscreen windows of the device.
    // True when the current painting goes through the state's soft mask.
    bool paintsThroughMask() const;
    // True when a transparency group must be composited as a unit (an alpha or a mask).
    bool groupNeedsOffscreen() const;
    // The device box of the state's path widened by expand pixels; false without points.
    bool pathDeviceBox(double expand, double* box) const;
    void fillThroughMask(bool eo);
    void strokeThroughMask();
    void showTextThroughMask(GString* s);
    void imageThroughMask(Object* ref, PDFStream* str);
    void shadingThroughMask(const std::function<void()>& paint);
    void groupThroughMask(Object* stream, Dict* resources, double* matrix, double* bbox);
    // The mask's values over a device window (left, top, width, height): 1, or 0 when they are
    // all 0, or -1 when the device gives no window.
    int renderSoftMask(GfxSoftMask* mask, const int* rect, uint8_t* values);
    // Draws paint into an offscreen window over the background and takes its pixels; false
    // when the device gives no window.
    bool drawWindow(const int* rect, const uint8_t* background, uint8_t* pixels, bool count,
                    const std::function<void()>& paint);
    // Draws paint through the state's soft mask and the constant alpha within a device box;
    // text runs put the text position back between the runs.
    void paintOffscreen(const double* deviceBox, double constAlpha, bool text,
                        const std::function<void()>& paint);
    struct OffscreenRuns {
        int drawn;                         // windows the object was drawn into
        bool refused;                      // the device gave no window before any
    };
    // The tiles of a window: mask, object over white and over black, composite.
    void paintTiles(const int* window, GfxSoftMask* mask, uint8_t alpha, GfxState* painted,
                    TwoPass* record, OffscreenRuns* runs, const std::function<void()>& rewind,
                    const std::function<void()>& paint);
    int offscreenDepth = 0;
    double compositePixels = 0;            // composited pixels the page holds for its replay

    // marked content and compatibility sections
    void opBeginMarkedContent(Object args[], int numArgs);
    void opEndMarkedContent(Object args[], int numArgs);
    void opMarkPoint(Object args[], int numArgs);
    void opBeginIgnoreUndef(Object args[], int numArgs);
    void opEndIgnoreUndef(Object args[], int numArgs);

    static const Operator opTab[];
    static const int nOps;

    // Glyph outlines of the text object's clip-mode strings, device space; null until the
    // first such string.
    GfxPath* textClip = nullptr;
    // The Type 3 glyph being run: 0 paints as its procedure says, 1 also adds its fills to the
    // text clip, 2 only adds them (clip-only mode, nothing painted).
    int type3Clip = 0;
    GfxPath* type3ClipPath = nullptr;      // the text clip the glyph's fills join (borrowed)
    // A d1 glyph: a shape in the text's colour, its own colour operators ignored.
    bool d1Glyph = false;
    int type3Depth = 0;

    PDFPage* page;                         // borrowed
    TwoPass* twoPass;                      // borrowed, may be null
    GfxResources* res;                     // head of the chain; links above the page's are owned
    GfxResources* pageRes;                 // the page's own, owned by the page
    COutputDev* out;                       // borrowed
    GfxState* state;                       // owned, with the saved chain
    bool fontChanged;
    int clip;                              // pending clip: 0 none, 1 non-zero, 2 even-odd
    int ignoreUndef;                       // compatibility depth
    double baseMatrix[6];
    int formDepth;
    Parser* parser;                        // current parser, replaced by nested streams
    PDFStream* curStream;                  // the stream the current parser reads
    CPTKPDataManager* dataManager;         // borrowed
    GfxICCService* iccService;             // borrowed, may be null

    // Depth of the state stack, and the depth nested content may not pop below.
    int stateDepth;
    int stateFloor;
    int nesting;
    int droppedSaves;                      // q beyond kGfxMaxSaveDepth, each matched by one Q
    bool pageEnded = false;
    uint64_t opCount = 0;                  // operators of this page, nested content included
    uint64_t opBudget = kGfxPageOperatorBudget;
    uint64_t nestedCharge = kGfxNestedContentCharge;  // what a run of nested content costs
    bool halted = false;                   // cancelled or out of budget: nothing more runs

    // Pattern cells nested deeper than this are not tiled. A top-level pattern fill runs its
    // cell a tile for every 16 device pixels of its clip, at least kMinPatternTiles and at most
    // kMaxPatternTiles times, everything nested in it included: each tile of a fill may spend
    // its share of what the fill was allowed. Beyond the allowance, k x k tiles become one tile
    // with the cell drawn k times larger, so the area is still painted.
    static constexpr int kMaxPatternDepth = 4;
    static constexpr double kMinPatternTiles = 4096;
    static constexpr double kMaxPatternTiles = 1 << 19;
    int patternDepth = 0;
    double tileAllowance = kMaxPatternTiles;

    // Stroke-pattern cells: made, drawn into while patternMode is 1, handed to the device,
    // freed; at most one at a time.
    // 0 when made; 1 when the BBox is not square (or has no area) and no cell exists.
    int beginRegistrationPattern(GfxState* st, double* patternMatrix, double* bbox);
    void endRegistrationPattern();
    // 0 stroke, 1 non-zero fill, 2 even-odd fill of the state's path, subpath by subpath.
    void doPathPattern(GfxState* st, short paintMode);
    void setCellDash(GfxState* st);
    void doImagePattern(GfxState* st, Object* ref, PDFStream* str, int width, int height,
                        GfxImageColorMap* colorMap, int* maskColors, int inlineImg, int role);
    void doMaskImagePatternType1(GfxState* st, PDFStream* str, int width, int height, int invert,
                                 int inlineImg);
    void doMaskImagePattern(GfxState* st, PDFStream* str, int width, int height, int invert,
                            int inlineImg);
    static void DataProviderReleaseDataCallback(void* info, const void* data, size_t size);

    // Pattern-cell drawing fields.
    CGContext* cellContext = nullptr;      // owned while a cell exists
    uint8_t* cellPixels = nullptr;         // gmem, 4 bytes a pixel, rows top first
    int cellWidth;
    int cellHeight;
    int cellMask;
    int paintType;
    double lastStrokeColor[3];
    double cellMaskColor[3];

    // ICC-based spaces chosen by name, per side; outside the graphics state, so q and Q keep them.
    bool fillNeedConversion;
    bool strokeNeedConversion;
    Object fillColorSpaceObj;
    Object strokeColorSpaceObj;
};

#endif
