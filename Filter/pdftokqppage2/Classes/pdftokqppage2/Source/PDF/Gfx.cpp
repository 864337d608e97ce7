// The operator loop, the operator table and the state, path, painting, clip, text-state,
// ExtGState, marked-content and compatibility operators. Colour operators are in
// GfxColorOperators.cpp.
#include "Gfx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "COutputDev.h"
#include "GfxColorSpace.h"
#include "GfxFont.h"
#include "GfxObjectUtil.h"
#include "GfxPath.h"
#include "GfxPattern.h"
#include "GfxResources.h"
#include "GfxSoftMask.h"
#include "GfxState.h"
#include "Job/CPTKPCancelManager.h"
#include "Lexer.h"
#include "OutputDev/TwoPass.h"
#include "PDFPage.h"
#include "PDFStream.h"
#include "Parser.h"
#include "gmem.h"

#include <CoreGraphics/KVCGPDFStream.h>

// Sorted by name in byte order: findOp bisects it.
const Operator Gfx::opTab[] = {
    {"\"", 3, {tchkNum, tchkNum, tchkString}, &Gfx::opMoveSetShowText},
    {"'", 1, {tchkString}, &Gfx::opMoveShowText},
    {"B", 0, {tchkNone}, &Gfx::opFillStroke},
    {"B*", 0, {tchkNone}, &Gfx::opEOFillStroke},
    {"BDC", 2, {tchkName, tchkProps}, &Gfx::opBeginMarkedContent},
    {"BI", 0, {tchkNone}, &Gfx::opBeginImage},
    {"BMC", 1, {tchkName}, &Gfx::opBeginMarkedContent},
    {"BT", 0, {tchkNone}, &Gfx::opBeginText},
    {"BX", 0, {tchkNone}, &Gfx::opBeginIgnoreUndef},
    {"CS", 1, {tchkName}, &Gfx::opSetStrokeColorSpace},
    {"DP", 2, {tchkName, tchkProps}, &Gfx::opMarkPoint},
    {"Do", 1, {tchkName}, &Gfx::opXObject},
    {"EI", 0, {tchkNone}, &Gfx::opEndImage},
    {"EMC", 0, {tchkNone}, &Gfx::opEndMarkedContent},
    {"ET", 0, {tchkNone}, &Gfx::opEndText},
    {"EX", 0, {tchkNone}, &Gfx::opEndIgnoreUndef},
    {"F", 0, {tchkNone}, &Gfx::opFill},
    {"G", 1, {tchkNum}, &Gfx::opSetStrokeGray},
    {"ID", 0, {tchkNone}, &Gfx::opImageData},
    {"J", 1, {tchkInt}, &Gfx::opSetLineCap},
    {"K", 4, {tchkNum, tchkNum, tchkNum, tchkNum}, &Gfx::opSetStrokeCMYKColor},
    {"M", 1, {tchkNum}, &Gfx::opSetMiterLimit},
    {"MP", 1, {tchkName}, &Gfx::opMarkPoint},
    {"Q", 0, {tchkNone}, &Gfx::opRestore},
    {"RG", 3, {tchkNum, tchkNum, tchkNum}, &Gfx::opSetStrokeRGBColor},
    {"S", 0, {tchkNone}, &Gfx::opStroke},
    {"SC", -4, {tchkNum, tchkNum, tchkNum, tchkNum}, &Gfx::opSetStrokeColor},
    {"SCN", -5, {tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN}, &Gfx::opSetStrokeColorN},
    {"T*", 0, {tchkNone}, &Gfx::opTextNextLine},
    {"TD", 2, {tchkNum, tchkNum}, &Gfx::opTextMoveSet},
    {"TJ", 1, {tchkArray}, &Gfx::opShowSpaceText},
    {"TL", 1, {tchkNum}, &Gfx::opSetTextLeading},
    {"Tc", 1, {tchkNum}, &Gfx::opSetCharSpacing},
    {"Td", 2, {tchkNum, tchkNum}, &Gfx::opTextMove},
    {"Tf", 2, {tchkName, tchkNum}, &Gfx::opSetFont},
    {"Tj", 1, {tchkString}, &Gfx::opShowText},
    {"Tm", 6, {tchkNum, tchkNum, tchkNum, tchkNum, tchkNum, tchkNum}, &Gfx::opSetTextMatrix},
    {"Tr", 1, {tchkInt}, &Gfx::opSetTextRender},
    {"Ts", 1, {tchkNum}, &Gfx::opSetTextRise},
    {"Tw", 1, {tchkNum}, &Gfx::opSetWordSpacing},
    {"Tz", 1, {tchkNum}, &Gfx::opSetHorizScaling},
    {"W", 0, {tchkNone}, &Gfx::opClip},
    {"W*", 0, {tchkNone}, &Gfx::opEOClip},
    {"b", 0, {tchkNone}, &Gfx::opCloseFillStroke},
    {"b*", 0, {tchkNone}, &Gfx::opCloseEOFillStroke},
    {"c", 6, {tchkNum, tchkNum, tchkNum, tchkNum, tchkNum, tchkNum}, &Gfx::opCurveTo},
    {"cm", 6, {tchkNum, tchkNum, tchkNum, tchkNum, tchkNum, tchkNum}, &Gfx::opConcat},
    {"cs", 1, {tchkName}, &Gfx::opSetFillColorSpace},
    {"d", 2, {tchkArray, tchkNum}, &Gfx::opSetDash},
    {"d0", 2, {tchkNum, tchkNum}, &Gfx::opSetCharWidth},
    {"d1", 6, {tchkNum, tchkNum, tchkNum, tchkNum, tchkNum, tchkNum}, &Gfx::opSetCacheDevice},
    {"f", 0, {tchkNone}, &Gfx::opFill},
    {"f*", 0, {tchkNone}, &Gfx::opEOFill},
    {"g", 1, {tchkNum}, &Gfx::opSetFillGray},
    {"gs", 1, {tchkName}, &Gfx::opSetExtGState},
    {"h", 0, {tchkNone}, &Gfx::opClosePath},
    {"i", 1, {tchkNum}, &Gfx::opSetFlat},
    {"j", 1, {tchkInt}, &Gfx::opSetLineJoin},
    {"k", 4, {tchkNum, tchkNum, tchkNum, tchkNum}, &Gfx::opSetFillCMYKColor},
    {"l", 2, {tchkNum, tchkNum}, &Gfx::opLineTo},
    {"m", 2, {tchkNum, tchkNum}, &Gfx::opMoveTo},
    {"n", 0, {tchkNone}, &Gfx::opEndPath},
    {"q", 0, {tchkNone}, &Gfx::opSave},
    {"re", 4, {tchkNum, tchkNum, tchkNum, tchkNum}, &Gfx::opRectangle},
    {"rg", 3, {tchkNum, tchkNum, tchkNum}, &Gfx::opSetFillRGBColor},
    {"ri", 1, {tchkName}, &Gfx::opSetRenderingIntent},
    {"s", 0, {tchkNone}, &Gfx::opCloseStroke},
    {"sc", -4, {tchkNum, tchkNum, tchkNum, tchkNum}, &Gfx::opSetFillColor},
    {"scn", -5, {tchkSCN, tchkSCN, tchkSCN, tchkSCN, tchkSCN}, &Gfx::opSetFillColorN},
    {"sh", 1, {tchkName}, &Gfx::opShFill},
    {"v", 4, {tchkNum, tchkNum, tchkNum, tchkNum}, &Gfx::opCurveTo1},
    {"w", 1, {tchkNum}, &Gfx::opSetLineWidth},
    {"y", 4, {tchkNum, tchkNum, tchkNum, tchkNum}, &Gfx::opCurveTo2},
};

// Counted from the table itself, so a new operator needs only its row, put in at its sorted place.
const int Gfx::nOps = sizeof(Gfx::opTab) / sizeof(Gfx::opTab[0]);

int Gfx::numOps()
{
    return nOps;
}

const Operator* Gfx::opAt(int i)
{
    return i >= 0 && i < nOps ? &opTab[i] : nullptr;
}

const Operator* Gfx::findOp(const char* name)
{
    // Both ends are inclusive, so the range is empty once lo passes hi. Comparison is by byte,
    // which puts capitals before small letters: "W*" comes before "b", and a row out of that order
    // could be missed.
    int lo = 0;
    int hi = nOps - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int cmp = std::strcmp(name, opTab[mid].name);
        if (cmp == 0) {
            return &opTab[mid];
        }
        if (cmp < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return nullptr;
}

// ------------------------------------------------------------------------------------------

Gfx::Gfx(COutputDev* outA, int pageNum, PDFPage* pageA, double dpi, PDFRectangle* box, int crop,
         PDFRectangle* cropBox, int rotate, CPTKPDataManager* dataManagerA, TwoPass* twoPassA)
    : page(pageA), twoPass(twoPassA), res(nullptr), pageRes(nullptr), out(outA), state(nullptr),
      fontChanged(false), clip(0), ignoreUndef(0), baseMatrix(), formDepth(0), parser(nullptr),
      curStream(nullptr), dataManager(dataManagerA), iccService(nullptr), stateDepth(0),
      stateFloor(0), nesting(0), droppedSaves(0), cellWidth(1), cellHeight(1), cellMask(0),
      paintType(2), lastStrokeColor{1, 1, 1}, cellMaskColor{1, 1, 1}, fillNeedConversion(false),
      strokeNeedConversion(false)
{
    fillColorSpaceObj.initNull();
    strokeColorSpaceObj.initNull();
    if (page != nullptr) {
        pageRes = page->GetResources();
    }
    res = pageRes;
    const bool flip = out->upsideDown();
    state = new GfxState(dpi, dpi, box, rotate, flip ? 1 : 0);
    // The device learns of the page before it is given any state, and the initial matrix is handed
    // over before content can change it. The copy in baseMatrix stays fixed while cm operators
    // alter state->ctm.
    out->startPage(pageNum, state);
    out->setDefaultCTM(state->ctm);
    out->updateAll(state);
    for (int i = 0; i < 6; ++i) {
        baseMatrix[i] = state->ctm[i];
    }
    formDepth = 0;

    // The crop box is laid as an ordinary path in page space and becomes the first clip, so later
    // clips are added to it. The path is cleared afterwards, or the page's first painting operator
    // would also paint the box.
    if (crop && cropBox != nullptr) {
        GfxPath* p = state->path;
        p->moveTo(cropBox->x1, cropBox->y1);
        p->lineTo(cropBox->x2, cropBox->y1);
        p->lineTo(cropBox->x2, cropBox->y2);
        p->lineTo(cropBox->x1, cropBox->y2);
        p->close();
        state->curX = cropBox->x1;
        state->curY = cropBox->y1;
        state->clip();
        out->clip(state);
        state->clearPath();
    }
}

void Gfx::endPage()
{
    // The flag is raised before any work, so a second call, such as the one from the destructor,
    // does nothing even when the first one threw halfway.
    if (pageEnded) {
        return;
    }
    pageEnded = true;
    delete textClip;
    textClip = nullptr;
    endRegistrationPattern();
    // The device finalizes the page while the current state still stands; only then are the saves
    // left open by the content unwound, with the device told of each.
    out->finalizePage(state);
    while (state->hasSaves()) {
        state = state->restore();
        --stateDepth;
        out->restoreState(state);
    }
}

Gfx::~Gfx()
{
    try {
        endPage();
    } catch (...) {
        // Nothing leaves a destructor: a page ended here is failing already (its first
        // failure is the one reported) or was run without endPage.
    }
    delete textClip;
    endRegistrationPattern();
    // This finds saves only if endPage stopped early. They are popped without telling the device,
    // since no more calls that might throw are wanted here.
    while (state->hasSaves()) {
        state = state->restore();
        --stateDepth;
    }
    // Resources pushed on top of the page's own are deleted down to pageRes, which is not deleted
    // here. Normally res equals pageRes and the loop does nothing.
    while (res != nullptr && res != pageRes) {
        GfxResources* next = res->getNext();
        delete res;
        res = next;
    }
    delete state;
    fillColorSpaceObj.free();
    strokeColorSpaceObj.free();
}

void Gfx::display(PDFStream* stream, int topLevel)
{
    // The nesting limit ends content that shows itself through forms, glyphs or patterns, and a
    // halted page starts no further stream.
    if (stream == nullptr || nesting >= kGfxMaxNesting || halted) {
        return;
    }
    // Nested content may leave q and Q unbalanced: it must neither pop the states of the
    // content around it nor leave its own behind.
    const bool nested = nesting > 0;
    // Starting a nested stream costs budget of its own, so a page that starts very many tiny
    // streams still reaches the limit.
    if (nested) {
        opCount += nestedCharge;
    }
    const int oldFloor = stateFloor;
    const int oldDropped = droppedSaves;
    if (nested) {
        // The present depth becomes the floor below which Q does not pop. If three states are
        // saved on entry, a stray Q inside leaves all three in place. Dropped saves are counted
        // from zero for the same reason: the outer count belongs to the outer stream's Q
        // operators.
        stateFloor = stateDepth;
        droppedSaves = 0;
    }
    ++nesting;
    // Parser and stream are kept on this frame and put back after go, so the outer stream goes on
    // reading exactly where it stood.
    Parser* oldParser = parser;
    PDFStream* oldStream = curStream;
    Lexer* lexer = new Lexer(stream);
    parser = new Parser(lexer);
    curStream = stream;
    go(topLevel);
    delete parser;
    parser = oldParser;
    curStream = oldStream;
    --nesting;
    if (nested) {
        // Saves that the nested content left open are popped one at a time so that the device's
        // own stack comes down with them. The old floor is put back only afterwards, as this loop
        // needs the nested one.
        while (stateDepth > stateFloor) {
            restoreState();
        }
        stateFloor = oldFloor;
        droppedSaves = oldDropped;
    }
}

void Gfx::go(int /*topLevel*/)
{
    // Operands live in a fixed array on this frame: collecting them allocates nothing.
    Object obj;
    Object args[maxArgs];
    int numArgs = 0;
    parser->getObj(&obj);
    while (!obj.isEOF() && !halted) {
        if (obj.isCmd()) {
            // The charge comes before execution, so the operator that exceeds the budget is not
            // run. Operands alone cost nothing here; they are read and freed without a charge.
            if (!chargeOperator()) {
                obj.free();
                break;
            }
            execOp(&obj, args, numArgs);
            obj.free();
            // Operands live until the operator returns. A method that wants to keep a string or
            // array beyond that has to copy what it needs.
            for (int i = 0; i < numArgs; ++i) {
                args[i].free();
            }
            numArgs = 0;
        } else if (numArgs < maxArgs) {
            // This is a plain copy of the object, so obj must not be freed on this path: its next
            // value is simply read over it.
            args[numArgs++] = obj;  // takes over what obj owns
        } else {
            // When the array is full the newest operands are dropped and the earlier ones stay,
            // until the next operator empties it.
            obj.free();
        }
        parser->getObj(&obj);
    }
    obj.free();
    for (int i = 0; i < numArgs; ++i) {
        args[i].free();
    }
}

bool Gfx::chargeOperator()
{
    // One relaxed byte load an operator: the flag is only ever raised, and a cancel seen one
    // operator late costs nothing.
    if (++opCount > opBudget ||
        gIsAbort.load(std::memory_order_relaxed) != 0) {
        halted = true;
        return false;
    }
    return true;
}

bool Gfx::checkArg(Object* arg, TchkType type)
{
    switch (type) {
    case tchkBool:
        return arg->isBool();
    case tchkInt:
        return arg->isInt();
    case tchkNum:
        return arg->isNum();
    case tchkString:
        return arg->isString();
    case tchkName:
        return arg->isName();
    case tchkArray:
        return arg->isArray();
    case tchkProps:
        return arg->isDict() || arg->isName();
    case tchkSCN:
        return arg->isNum() || arg->isName();
    // Rows without operands have a count of 0, so this type is not tested for them; should it be,
    // the operator is refused.
    case tchkNone:
        return false;
    }
    return false;
}

namespace {

bool isColourOp(const Operator* op)
{
    // These are the operators that choose a colour or colour space. Names are compared exactly, so
    // case separates stroke from fill, but both are listed.
    static const char* const kColourOps[] = {"CS", "G", "K", "RG", "SC", "SCN",
                                             "cs", "g", "k", "rg", "sc", "scn"};
    for (const char* name : kColourOps) {
        if (std::strcmp(op->name, name) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

void Gfx::execOp(Object* cmd, Object args[], int numArgs)
{
    const Operator* op = findOp(cmd->getCmd());
    if (op == nullptr) {
        return;  // unknown operators are ignored, inside BX/EX or not
    }
    Object* argPtr = args;
    if (op->numArgs >= 0) {
        if (numArgs < op->numArgs) {
            return;
        }
        if (numArgs > op->numArgs) {
            // Surplus operands are taken to be leftovers in front, so the last ones count: for "7
            // 8 2 w" the pointer moves by 2 and the width is 2.
            argPtr += numArgs - op->numArgs;
            numArgs = op->numArgs;
        }
    } else if (numArgs > -op->numArgs) {
        // A negative count is an upper limit: scn has -5 and takes anything from no operand to
        // five. Here a surplus drops the operator instead of shifting the pointer, as the right
        // number depends on the colour space.
        return;
    }
    for (int i = 0; i < numArgs; ++i) {
        // One operand of the wrong type drops the whole operator before it has touched the state,
        // so the methods below may read their operands without checking them again.
        if (!checkArg(&argPtr[i], op->tchk[i])) {
            return;
        }
    }
    if (d1Glyph && isColourOp(op)) {
        return;   // a d1 glyph is painted in the text's colour
    }
    (this->*op->func)(argPtr, numArgs);
}

// ------------------------------------------------------------------------------------------
// Graphics state

void Gfx::saveState()
{
    // The device saves while the old state is still current; the pushed state then becomes the one
    // that operators change. Both stacks have to move together, so this and restoreState are used
    // as a pair.
    out->saveState(state);
    state = state->save();
    ++stateDepth;
}

void Gfx::restoreState()
{
    // The state is popped first because the device is told to return to the state now current.
    // With nothing saved, the device is still called and gets the unchanged state.
    if (state->hasSaves()) {
        state = state->restore();
        --stateDepth;
    }
    out->restoreState(state);
}

void Gfx::opSave(Object*, int)
{
    // Beyond the limit a q is only counted. Since saves and restores nest, the next Q operators
    // belong to the counted ones: after two dropped saves, two Q operators do nothing and the
    // third pops a real state.
    if (stateDepth >= kGfxMaxSaveDepth) {
        ++droppedSaves;  // neither the state nor the device sees it
        return;
    }
    saveState();
}

void Gfx::opRestore(Object*, int)
{
    if (droppedSaves > 0) {
        --droppedSaves;
        return;
    }
    // At the floor of nested content Q behaves like Q with nothing saved.
    if (stateDepth <= stateFloor) {
        out->restoreState(state);
        return;
    }
    restoreState();
}

void Gfx::opConcat(Object args[], int)
{
    const double m[6] = {args[0].getNum(), args[1].getNum(), args[2].getNum(),
                         args[3].getNum(), args[4].getNum(), args[5].getNum()};
    state->concatCTM(m[0], m[1], m[2], m[3], m[4], m[5]);
    out->updateCTM(state, m[0], m[1], m[2], m[3], m[4], m[5]);
    // The size and slant of glyphs on the device depend on the CTM as well as the text matrix, so
    // the font must be sent again before the next text.
    fontChanged = true;
}

void Gfx::opSetDash(Object args[], int)
{
    Object* arr = &args[0];
    const int length = arr->arrayGetLength();
    double* dash = nullptr;
    // An empty array leaves dash null with length 0, which stands for a solid line. An element
    // that arrayNumber does not fill counts as 0, because v starts there each time.
    if (length > 0) {
        dash = static_cast<double*>(gmallocn(length, sizeof(double)));
        for (int i = 0; i < length; ++i) {
            double v = 0;
            gfxutil::arrayNumber(arr, i, &v);
            dash[i] = v;
        }
    }
    // The array is not freed here: it passes to the state together with its length.
    state->setLineDash(dash, length, args[1].getNum());
    // A stroke-pattern cell takes the dash through its own drawing context.
    if (state->patternMode != 1) {
        out->updateLineDash(state);
    } else {
        setCellDash(state);
    }
}

void Gfx::opSetFlat(Object args[], int)
{
    state->flatness = gfxutil::truncToInt(args[0].getNum());
    out->updateFlatness(state);
}

void Gfx::opSetLineJoin(Object args[], int)
{
    state->lineJoin = args[0].getInt();
    out->updateLineJoin(state);
}

void Gfx::opSetLineCap(Object args[], int)
{
    state->lineCap = args[0].getInt();
    out->updateLineCap(state);
}

void Gfx::opSetMiterLimit(Object args[], int)
{
    state->miterLimit = args[0].getNum();
    out->updateMiterLimit(state);
}

void Gfx::opSetLineWidth(Object args[], int)
{
    state->lineWidth = args[0].getNum();
    out->updateLineWidth(state);
}

void Gfx::opSetExtGState(Object args[], int)
{
    if (res == nullptr) {
        return;
    }
    Object obj1;
    if (!res->lookupGState(args[0].getName(), &obj1)) {
        return;
    }
    if (!obj1.isDict()) {
        obj1.free();
        return;
    }
    Object obj2;
    obj1.dictLookup("BM", &obj2);
    // Each entry is applied only if it is present with a usable type, so a dictionary with just
    // "ca" leaves blend mode, stroke opacity and soft mask as they were. obj2 is freed before each
    // new lookup because it is used for all of them.
    if (!obj2.isNull()) {
        GfxBlendMode mode = gfxBlendNormal;
        if (GfxState::parseBlendMode(&obj2, &mode)) {
            state->blendMode = mode;
            out->updateBlendMode(state);
        }
    }
    obj2.free();
    obj1.dictLookup("ca", &obj2);
    if (obj2.isNum()) {
        state->fillOpacity = obj2.getNum();
        out->updateFillOpacity(state);
    }
    obj2.free();
    obj1.dictLookup("CA", &obj2);
    if (obj2.isNum()) {
        state->strokeOpacity = obj2.getNum();
        out->updateStrokeOpacity(state);
    }
    obj2.free();
    obj1.dictLookup("SMask", &obj2);
    // The name None removes a mask, while a missing entry keeps the one in force. A mask
    // dictionary is parsed with the CTM of this moment, so a later cm does not move the mask.
    if (obj2.isName("None")) {
        state->setSoftMask(nullptr);
    } else if (obj2.isDict()) {
        // A mask without a usable group masks nothing.
        state->setSoftMask(GfxSoftMask::parse(obj2.getDict(), state->ctm));
    }
    obj2.free();
    obj1.free();
}

void Gfx::opSetRenderingIntent(Object*, int) {}

// ------------------------------------------------------------------------------------------
// Path construction

void Gfx::opMoveTo(Object args[], int)
{
    const double x = args[0].getNum();
    const double y = args[1].getNum();
    state->path->moveTo(x, y);
    state->curX = x;
    state->curY = y;
}

void Gfx::opLineTo(Object args[], int)
{
    // A line needs a start. Without a current point the operator is dropped, and the current
    // position stays unchanged too.
    if (!state->path->isCurPt()) {
        return;
    }
    const double x = args[0].getNum();
    const double y = args[1].getNum();
    state->path->lineTo(x, y);
    state->curX = x;
    state->curY = y;
}

// c, v and y differ only in which control points come from the operands.
void Gfx::doCurveTo(double x1, double y1, double x2, double y2, double x3, double y3)
{
    if (!state->path->isCurPt()) {
        return;
    }
    state->path->curveTo(x1, y1, x2, y2, x3, y3);
    state->curX = x3;
    state->curY = y3;
}

void Gfx::opCurveTo(Object args[], int)
{
    doCurveTo(args[0].getNum(), args[1].getNum(), args[2].getNum(), args[3].getNum(),
              args[4].getNum(), args[5].getNum());
}

void Gfx::opCurveTo1(Object args[], int)
{
    // For v the current point serves as the first control point: at (0, 0), "1 2 3 4 v" has
    // control points (0, 0) and (1, 2) and ends at (3, 4).
    doCurveTo(state->curX, state->curY, args[0].getNum(), args[1].getNum(), args[2].getNum(),
              args[3].getNum());
}

void Gfx::opCurveTo2(Object args[], int)
{
    // For y the end point serves as the second control point as well: "1 2 3 4 y" has control
    // points (1, 2) and (3, 4) and ends at (3, 4).
    doCurveTo(args[0].getNum(), args[1].getNum(), args[2].getNum(), args[3].getNum(),
              args[2].getNum(), args[3].getNum());
}

void Gfx::opRectangle(Object args[], int)
{
    const double x = args[0].getNum();
    const double y = args[1].getNum();
    const double w = args[2].getNum();
    const double h = args[3].getNum();
    GfxPath* p = state->path;
    // Negative widths and heights are taken as they come; they only turn the direction of the
    // outline. Closing returns to the first corner, so the current position is (x, y), not the
    // last corner drawn.
    p->moveTo(x, y);
    p->lineTo(x + w, y);
    p->lineTo(x + w, y + h);
    p->lineTo(x, y + h);
    p->close();
    state->curX = x;
    state->curY = y;
}

void Gfx::closeCurrentPath()
{
    state->path->close();
    // Closing moves the current point back to the subpath's start, and a following v curve begins
    // from curX and curY, so they have to follow.
    if (state->path->isPath()) {
        state->curX = state->path->getLastX();
        state->curY = state->path->getLastY();
    }
}

void Gfx::opClosePath(Object*, int)
{
    if (!state->path->isCurPt()) {
        return;
    }
    closeCurrentPath();
}

// ------------------------------------------------------------------------------------------
// Painting

void Gfx::countOp()
{
    if (twoPass != nullptr) {
        twoPass->setOPCount();
    }
}

void Gfx::chargeArea(double xMin, double yMin, double xMax, double yMax)
{
    // Only the part inside the clip's box is charged: with a clip starting at x 0, a box from -100
    // to 100 pays for 0 to 100. A huge shape behind a small clip therefore costs little.
    const GfxBox& c = state->clipBox;
    xMin = std::max(xMin, c.xMin);
    yMin = std::max(yMin, c.yMin);
    xMax = std::min(xMax, c.xMax);
    yMax = std::min(yMax, c.yMax);
    if (!(xMax > xMin && yMax > yMin)) {
        return;  // NaN boxes land here too
    }
    // Held below the budget so that the conversion cannot overflow.
    const double units = std::min((xMax - xMin) * (yMax - yMin) / kGfxPixelsPerOperator,
                                  double(opBudget) + 1);
    // The fraction is cut off, so an area smaller than one unit adds nothing; the operator itself
    // has been charged already.
    opCount += uint64_t(units);
}

void Gfx::chargeDecoding(uint64_t before)
{
    // before is a reading of the same running counter taken ahead of the decoding, so the
    // difference is the work done since. The cap lets one large image exhaust the budget without
    // adding an arbitrarily large number.
    opCount += std::min((kv_cg::DecodedSamples() - before) / kGfxDecodedSamplesPerOperator,
                        opBudget + 1);
}

void Gfx::chargePath()
{
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    bool first = true;
    GfxPath* path = state->path;
    // The box is taken in device space over all points, control points included. A curve lies
    // within the hull of its control points, so the box may be larger than the shape but never
    // cuts it. Starting from the first point keeps the origin out of the box.
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
        GfxSubpath* sub = path->getSubpath(i);
        for (int j = 0; j < sub->getNumPoints(); ++j) {
            double x = 0, y = 0;
            state->transform(sub->getX(j), sub->getY(j), &x, &y);
            if (first) {
                xMin = xMax = x;
                yMin = yMax = y;
                first = false;
            } else {
                xMin = std::min(xMin, x);
                xMax = std::max(xMax, x);
                yMin = std::min(yMin, y);
                yMax = std::max(yMax, y);
            }
        }
    }
    if (!first) {
        // A stroke reaches half its width beyond the points.
        double wx = 0, wy = 0;
        state->transformDelta(state->lineWidth, state->lineWidth, &wx, &wy);
        // Adding both absolute parts allows for rotation, and the margin is used for fills as
        // well. The limit of 1e9 keeps an enormous line width from producing an infinite box.
        const double w = std::min(std::fabs(wx) + std::fabs(wy), 1e9);
        chargeArea(xMin - w, yMin - w, xMax + w, yMax + w);
    }
}

void Gfx::doEndPath()
{
    // W and W* only leave a mark in clip; the path becomes a clip here, after it has been painted,
    // so that a path painted and clipped by one operator is not cut by itself. The path is cleared
    // last because both the state and the device read it.
    if (clip != 0) {
        state->clip();
        if (clip == 1) {
            out->clip(state);
        } else {
            out->eoClip(state);
        }
    }
    // The mark is lowered with every ended path, otherwise the next path would clip too.
    clip = 0;
    state->clearPath();
}

void Gfx::doFill(bool eo)
{
    // The order of these tests matters. While a pattern cell is being recorded the path goes to
    // doPathPattern, whose number is 1 for a nonzero fill, 2 for an even-odd fill and 0 for a
    // stroke. Next comes the mask, which therefore also covers pattern fills, and only then the
    // pattern and the plain device fill.
    if (state->patternMode == 1) {
        doPathPattern(state, eo ? 2 : 1);
        return;
    }
    if (paintsThroughMask()) {
        fillThroughMask(eo);
        return;
    }
    if (state->fillColorSpace->getMode() == csPattern) {
        doPatternFill(eo ? 1 : 0);
        return;
    }
    if (eo) {
        out->eoFill(state);
    } else {
        out->fill(state);
    }
}

void Gfx::doStroke(bool keepStrokeColor)
{
    if (state->patternMode == 1) {
        doPathPattern(state, 0);
        return;
    }
    // Unlike in doFill, a pattern is looked at before the mask. The device cannot stroke with a
    // pattern as a colour, so the pattern is painted through the outline of the stroke.
    if (state->patternMode == 0 && state->strokeColorSpace->getMode() == csPattern) {
        doPatternOutline();
        return;
    }
    if (keepStrokeColor) {
        for (int i = 0; i < 3; ++i) {
            // State colours are fixed point with 65536 as one, so 32768 becomes 0.5. They are
            // noted before painting, whether or not a mask is used.
            lastStrokeColor[i] = state->strokeColor.c[i] / 65536.0;
        }
    }
    if (paintsThroughMask()) {
        strokeThroughMask();
        return;
    }
    out->stroke(state);
}

void Gfx::opEndPath(Object*, int)
{
    // With no path there is nothing to clip to, so a pending W is forgotten instead of waiting for
    // the next path.
    if (!state->path->isCurPt()) {
        clip = 0;
        state->clearPath();
        return;
    }
    doEndPath();
}

void Gfx::opStroke(Object*, int)
{
    if (!state->path->isCurPt()) {
        return;
    }
    // doEndPath still runs, so that a clip set by W takes effect and the path does not leak into
    // the glyph's next operator.
    if (type3Clip == 2) {
        doEndPath();   // a clip-only glyph paints nothing
        return;
    }
    if (state->path->isPath()) {
        if (state->patternMode == 1) {
            doPathPattern(state, 0);
        } else if (state->patternMode == 2) {
            out->stroke(state);
        } else if (state->strokeColorSpace->getMode() == csPattern) {
            // The mode is 1 while doPatternStroke works and may have been changed by it on return.
            // It is set to 0 for doPatternOutline, whose painting would otherwise be taken for a
            // part of the cell, and is then put back so that the test below sees what
            // doPatternStroke decided.
            state->patternMode = 1;
            doPatternStroke();
            // The device does not use the cell: the pattern itself is painted through the
            // stroke's outline, in the page's own state.
            const int mode = state->patternMode;
            state->patternMode = 0;
            doPatternOutline();
            state->patternMode = mode;
            if (state->patternMode == 1) {
                out->postRegistrationPattern(state, 1);
                state->patternMode = 0;
            }
        } else {
            doStroke(true);
        }
        countOp();
        // The charge reads the path and therefore has to come before doEndPath clears it.
        chargePath();
    }
    doEndPath();
}

void Gfx::opCloseStroke(Object* args, int numArgs)
{
    if (!state->path->isCurPt()) {
        return;
    }
    closeCurrentPath();
    opStroke(args, numArgs);
}

// The fill-and-stroke operators differ only in closing first, the fill rule and the stroke;
// the closing ones do not note the stroke colour.
void Gfx::doPaintPath(bool close, bool eo, bool stroke)
{
    if (!state->path->isCurPt()) {
        return;
    }
    if (close) {
        closeCurrentPath();
    }
    if (type3Clip != 0 && state->path->isPath()) {
        // The outline is gathered in device space, as the glyph runs under a CTM of its own that
        // is gone when the text clip is used. In mode 1 the glyph goes on to be painted; in mode 2
        // gathering is all.
        appendMapped(type3ClipPath, state->path, state->ctm);
        if (type3Clip == 2) {
            doEndPath();
            return;
        }
    }
    if (state->path->isPath()) {
        // The fill goes first so that the inner half of the stroke stays visible on top of it.
        // Both use the same path, which is still there because only doEndPath clears it.
        doFill(eo);
        if (stroke) {
            doStroke(!close);
        }
        countOp();
        chargePath();
    }
    doEndPath();
}

void Gfx::opFill(Object*, int)
{
    doPaintPath(false, false, false);
}

void Gfx::opEOFill(Object*, int)
{
    doPaintPath(false, true, false);
}

void Gfx::opFillStroke(Object*, int)
{
    doPaintPath(false, false, true);
}

void Gfx::opEOFillStroke(Object*, int)
{
    doPaintPath(false, true, true);
}

void Gfx::opCloseFillStroke(Object*, int)
{
    doPaintPath(true, false, true);
}

void Gfx::opCloseEOFillStroke(Object*, int)
{
    doPaintPath(true, true, true);
}

// ------------------------------------------------------------------------------------------
// Clipping

void Gfx::opClip(Object*, int)
{
    // Nothing is clipped yet: 1 asks for the nonzero rule and 2, set by W*, for the even-odd rule
    // when the path ends. If both come before that, the later one counts.
    clip = 1;
}

void Gfx::opEOClip(Object*, int)
{
    clip = 2;
}

// ------------------------------------------------------------------------------------------
// Text state

void Gfx::opBeginText(Object*, int)
{
    double* tm = state->textMat;
    tm[0] = 1;
    tm[1] = 0;
    tm[2] = 0;
    tm[3] = 1;
    tm[4] = 0;
    tm[5] = 0;
    // lineX and lineY hold the start of the current line in text space, while curX and curY hold
    // the pen after the text matrix. The pen is the same pair of fields that path operators move.
    state->lineX = state->lineY = 0;
    state->curX = state->curY = 0;
    out->updateTextMat(state);
    out->updateTextPos(state);
    fontChanged = true;
    countOp();
}

void Gfx::opEndText(Object*, int)
{
    endTextClip();
}

void Gfx::addTextClip(GfxPath* path, const double* m)
{
    // The path is made on first use, so null means that no clipping text was shown. Coordinates
    // arrive through m in device space, which lets text shown under different CTMs share one path.
    if (textClip == nullptr) {
        textClip = new GfxPath();
    }
    appendMapped(textClip, path, m);
}

void Gfx::appendMapped(GfxPath* to, GfxPath* path, const double* m)
{
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
        GfxSubpath* sub = path->getSubpath(i);
        auto at = [&](int j, double* x, double* y) {
            *x = m[0] * sub->getX(j) + m[2] * sub->getY(j) + m[4];
            *y = m[1] * sub->getX(j) + m[3] * sub->getY(j) + m[5];
        };
        double x = 0, y = 0;
        at(0, &x, &y);
        to->moveTo(x, y);
        const int n = sub->getNumPoints();
        for (int j = 1; j < n;) {
            // The curve flag at j marks the first of three points: two controls and the end. With
            // four points and a curve at 1, points 1 to 3 are used and j becomes 4. A curve cut
            // short at the end of the subpath is joined with lines, so no point past n is read.
            if (sub->getCurve(j) && j + 2 < n) {
                double x1, y1, x2, y2;
                at(j, &x1, &y1);
                at(j + 1, &x2, &y2);
                at(j + 2, &x, &y);
                to->curveTo(x1, y1, x2, y2, x, y);
                j += 3;
            } else {
                at(j, &x, &y);
                to->lineTo(x, y);
                j += 1;
            }
        }
        if (sub->isClosed()) {
            to->close();
        }
    }
}

// The gathered outlines back in user space become the clip; with no outline at all the clip
// is empty, as a clip-mode text object that showed nothing clips everything away.
void Gfx::endTextClip()
{
    if (textClip == nullptr) {
        return;
    }
    GfxPath* gathered = textClip;
    // The member is emptied first, so the next text object starts a new clip.
    textClip = nullptr;
    const double* c = state->ctm;
    const double det = c[0] * c[3] - c[1] * c[2];
    // A CTM without an inverse offers no way back to user space, so the gathered outlines are
    // dropped and the clip remains as it was.
    if (det == 0 || !std::isfinite(det)) {
        delete gathered;
        return;
    }
    // This is the inverse of the CTM. For {2, 0, 0, 2, 10, 20} the determinant is 4 and the
    // inverse is {0.5, 0, 0, 0.5, -5, -10}, which takes (16, 28) back to (3, 4).
    const double inv[6] = {c[3] / det, -c[1] / det, -c[2] / det, c[0] / det,
                           (c[2] * c[5] - c[3] * c[4]) / det, (c[1] * c[4] - c[0] * c[5]) / det};
    // The state clips with its own path, so the outlines have to stand in for it for a moment. The
    // path under construction is copied first and put back at the end.
    GfxPath* kept = state->path->copy();
    state->clearPath();
    GfxPath* user = new GfxPath();
    appendMapped(user, gathered, inv);
    delete gathered;
    state->setPath(user);
    state->clip();
    out->clip(state);
    state->setPath(kept);
}

void Gfx::opSetCharSpacing(Object args[], int)
{
    state->charSpace = args[0].getNum();
    out->updateCharSpace(state);
}

void Gfx::opSetFont(Object args[], int)
{
    GfxFont* font = res != nullptr ? res->lookupFont(args[0].getName()) : nullptr;
    // An unknown font name leaves the previous font and its size in place, so following text is
    // still shown. The device is not told here; fontChanged makes doShowText do that.
    if (font == nullptr) {
        return;
    }
    state->font = font;
    state->fontSize = args[1].getNum();
    fontChanged = true;
}

void Gfx::opSetTextLeading(Object args[], int)
{
    state->leading = args[0].getNum();
}

void Gfx::opSetTextRender(Object args[], int)
{
    state->render = args[0].getInt();
    out->updateRender(state);
}

void Gfx::opSetTextRise(Object args[], int)
{
    state->rise = args[0].getNum();
    out->updateRise(state);
}

void Gfx::opSetWordSpacing(Object args[], int)
{
    state->wordSpace = args[0].getNum();
    out->updateWordSpace(state);
}

void Gfx::opSetHorizScaling(Object args[], int)
{
    // The operand is a percentage: 50 gives 0.5, which halves both glyph widths and the spacing
    // between them.
    state->horizScaling = args[0].getNum() * 0.01;
    out->updateHorizScaling(state);
    fontChanged = true;
}

void Gfx::moveToLine(double tx, double ty)
{
    // Moves add up from the start of the line, not from the end of the text shown on it. After "0
    // -12 Td" and some text, another "0 -12 Td" lands 24 below the origin, at the same x.
    state->lineX += tx;
    state->lineY += ty;
    state->textTransform(state->lineX, state->lineY, &state->curX, &state->curY);
    out->updateTextPos(state);
}

void Gfx::opTextMove(Object args[], int)
{
    moveToLine(args[0].getNum(), args[1].getNum());
}

void Gfx::opTextMoveSet(Object args[], int)
{
    const double ty = args[1].getNum();
    // The leading is positive downwards while ty is positive upwards, so "0 -12 TD" stores 12, and
    // T* then moves by -12 again.
    state->leading = -ty;
    moveToLine(args[0].getNum(), ty);
}

void Gfx::opTextNextLine(Object*, int)
{
    moveToLine(0, -state->leading);
}

void Gfx::opSetTextMatrix(Object args[], int)
{
    for (int i = 0; i < 6; ++i) {
        state->textMat[i] = args[i].getNum();
    }
    // A new matrix replaces the old one, it is not multiplied onto it, so the line start returns
    // to the origin and the pen to the matrix's translation.
    state->lineX = state->lineY = 0;
    state->textTransform(0, 0, &state->curX, &state->curY);
    out->updateTextMat(state);
    out->updateTextPos(state);
    fontChanged = true;
}

void Gfx::opShowText(Object args[], int)
{
    if (state->font == nullptr) {
        return;
    }
    doShowText(args[0].getString());
}

void Gfx::opMoveShowText(Object args[], int)
{
    if (state->font == nullptr) {
        return;
    }
    moveToLine(0, -state->leading);
    doShowText(args[0].getString());
}

void Gfx::opMoveSetShowText(Object args[], int)
{
    if (state->font == nullptr) {
        return;
    }
    state->wordSpace = args[0].getNum();
    state->charSpace = args[1].getNum();
    out->updateWordSpace(state);
    out->updateCharSpace(state);
    // Both spacings are set before the text is shown because doShowText reads them from the state
    // for each glyph.
    moveToLine(0, -state->leading);
    doShowText(args[2].getString());
}

void Gfx::opShowSpaceText(Object args[], int)
{
    if (state->font == nullptr) {
        return;
    }
    const int wMode = state->font->getWMode();
    Array* a = args[0].getArray();
    for (int i = 0; i < a->getLength(); ++i) {
        Object obj;
        a->get(i, &obj);
        if (obj.isNum()) {
            // Numbers are thousandths of the font size and are subtracted: at size 12, -250 moves
            // the pen 3 to the right, or 1.5 with a scaling of 0.5. In vertical writing the shift
            // goes along y, where horizontal scaling has no part.
            const double n = obj.getNum();
            if (wMode == 1) {
                state->textShift(0, -n * 0.001 * state->fontSize);
            } else {
                // Condensed text is kerned condensed as well: the shift is in scaled text space.
                state->textShift(-n * 0.001 * state->fontSize * state->horizScaling, 0);
            }
            out->updateTextShift(state, n);
        } else if (obj.isString()) {
            doShowText(obj.getString());
        }
        obj.free();
    }
}

void Gfx::doShowText(GString* s)
{
    if (s == nullptr) {
        return;
    }
    opCount += uint64_t(s->getLength());  // each glyph costs about as much as an operator
    // Tf, Tm, Tz, cm and BT only raise this flag, so any number of them leads to a single
    // updateFont. It comes before the branches below, as each of them may draw with the device's
    // font.
    if (fontChanged) {
        out->updateFont(state);
        fontChanged = false;
    }
    // Clipping modes add to the page's clip and stay out of the offscreen windows.
    if (state->render >= 0 && state->render <= 2 && paintsThroughMask()) {
        showTextThroughMask(s);
        return;
    }
    GfxFont* font = state->font;
    const int wMode = font->getWMode();
    if (out->useDrawChar()) {
        out->beginString(state, s);
    }
    const char* p = s->getCString();
    int len = s->getLength();
    CharCode code = 0;
    Unicode u[8];
    int uLen = 0;
    double dx = 0, dy = 0, ox = 0, oy = 0;
    if (font->getType() == fontType3 && out->interpretType3Chars()) {
        doShowType3(s);
    } else if (out->useDrawChar()) {
        const double riseX = state->rise * state->textMat[2];
        const double riseY = state->rise * state->textMat[3];
        while (len > 0) {
            // A code may take several bytes and n tells how many. An answer of 0 or less ends the
            // string, otherwise the loop would stay on the same byte forever.
            const int n = font->getNextChar(p, len, &code, u, 8, &uLen, &dx, &dy, &ox, &oy);
            if (n <= 0) {
                break;
            }
            if (wMode == 1) {
                dx *= state->fontSize;
                dy = dy * state->fontSize + state->charSpace;
                if (n == 1 && *p == ' ') dy += state->wordSpace;
            } else {
                // Spacing is added before the scaling, so it shrinks with the glyph: width 0.5 at
                // size 12 with character spacing 1 gives 7, and 3.5 at a scaling of 0.5. Word
                // spacing applies to a one-byte code 32 only; a longer code that means a space
                // gets none.
                dx = dx * state->fontSize + state->charSpace;
                if (n == 1 && *p == ' ') dx += state->wordSpace;
                dx *= state->horizScaling;
                dy *= state->fontSize;
            }
            ox *= state->fontSize;
            oy *= state->fontSize;
            const double* tm = state->textMat;
            // Advance and origin are distances, so they go through the four linear parts of the
            // text matrix and leave out its translation, which curX and curY already contain.
            const double tdx = dx * tm[0] + dy * tm[2], tdy = dx * tm[1] + dy * tm[3];
            const double tox = ox * tm[0] + oy * tm[2], toy = ox * tm[1] + oy * tm[3];
            out->drawChar(state, state->curX + riseX, state->curY + riseY, tdx, tdy, tox, toy,
                          code, u, uLen);
            state->shift(tdx, tdy);
            p += n;
            len -= n;
        }
    } else {
        // The device draws the whole string at once here, so this pass only measures it, adding up
        // unscaled widths and counting glyphs and spaces.
        double sumX = 0, sumY = 0;
        int chars = 0, spaces = 0;
        while (len > 0) {
            const int n = font->getNextChar(p, len, &code, u, 8, &uLen, &dx, &dy, &ox, &oy);
            if (n <= 0) {
                break;
            }
            sumX += dx;
            sumY += dy;
            ++chars;
            if (n == 1 && *p == ' ') ++spaces;
            p += n;
            len -= n;
        }
        double tx = 0, ty = 0;
        if (wMode == 1) {
            tx = state->fontSize * sumX;
            ty = state->fontSize * sumY + chars * state->charSpace + spaces * state->wordSpace;
        } else {
            // Three glyphs of width 0.5, 0.25 and 0.5 at size 10, one of them a space, with
            // character spacing 1 and word spacing 2 give 12.5 + 3 + 2 = 17.5 before scaling.
            tx = (state->fontSize * sumX + chars * state->charSpace + spaces * state->wordSpace) *
                 state->horizScaling;
            ty = state->fontSize * sumY;
        }
        const int render = state->render;
        // The render modes repeat in fours: 0 fills, 1 strokes, 2 does both and 3 does neither,
        // and 4 to 7 do the same while adding to the clip.
        const bool fills = render == 0 || render == 2 || render == 4 || render == 6;
        const bool strokes = render == 1 || render == 2 || render == 5 || render == 6;
        if ((fills && state->fillPattern != nullptr) ||
            (strokes && state->strokePattern != nullptr && out->needNonText())) {
            doPatternText(s);
        } else if (render >= 4 && render <= 7) {
            // The device lays the outlines into an empty path; they join the text clip.
            GfxPath* kept = state->path->copy();
            state->clearPath();
            out->drawString(state, s);
            addTextClip(state->path, state->ctm);
            state->setPath(kept);
        } else if (render >= 0 && render <= 3) {
            out->drawString(state, s);
        }
        // The pen moves only after drawing, since drawing starts from the old position. It moves
        // for invisible text and for modes outside 0 to 7 as well, so that the following text
        // stays in place.
        const double* tm = state->textMat;
        state->shift(tx * tm[0] + ty * tm[2], tx * tm[1] + ty * tm[3]);
    }
    if (out->useDrawChar()) {
        out->endString(state);
    }
}

// Text with a pattern on its fill or stroke side. A pattern fill: the glyphs clip, the pattern
// fills the clip. A pattern stroke: the glyph outlines are laid into the path (the clip that
// comes with them is dropped) and the pattern paints through the outline of their stroke. A
// side without a pattern is drawn by the device in its colour, and the clipping modes add the
// glyph outlines to the text clip. The render mode is put back afterwards.
// The text position and line start are not part of a saved state, and the tiles' paths move
// them: they are put back, so the text goes on as after an ordinary string.
void Gfx::doPatternText(GString* s)
{
    const double keptX = state->curX, keptY = state->curY;
    const double keptLineX = state->lineX, keptLineY = state->lineY;
    auto putBack = [&]() {
        state->curX = keptX;
        state->curY = keptY;
        state->lineX = keptLineX;
        state->lineY = keptLineY;
    };
    const int render = state->render;
    const bool fills = render == 0 || render == 2 || render == 4 || render == 6;
    const bool strokes = render == 1 || render == 2 || render == 5 || render == 6;
    if (fills && state->fillPattern != nullptr) {
        // The saved state confines the glyph clip: restoreState takes it away again along with the
        // changed render mode, so only the pattern painted through it remains.
        saveState();
        state->render = render + 8;
        // The device lays the glyph outlines into the path and clips to them.
        out->drawString(state, s);
        GfxPattern* pattern = state->fillPattern;
        if (pattern->getType() == 1) {
            doTilingPatternFill(static_cast<GfxTilingPattern*>(pattern), 0, 0, true);
        } else if (pattern->getType() == 2) {
            doShadingPatternFill(static_cast<GfxShadingPattern*>(pattern), 0, 0, true);
        }
        state->clearPath();
        restoreState();
        putBack();
    } else if (fills) {
        state->render = 0;
        out->drawString(state, s);
        state->render = render;
    }
    if (strokes && state->strokePattern != nullptr && out->needNonText()) {
        saveState();
        state->render = render + 8;
        out->drawString(state, s);
        // The outlines are copied before the path is cleared and the state restored, so that they
        // outlive the clip made with them. They then take the place of the current path for
        // doPatternOutline, and the path kept beforehand comes back afterwards.
        GfxPath* outlines = state->path->copy();
        state->clearPath();
        restoreState();
        putBack();
        GfxPath* kept = state->path->copy();
        state->setPath(outlines);
        doPatternOutline();
        state->setPath(kept);
        putBack();
    } else if (strokes) {
        state->render = 1;
        out->drawString(state, s);
        state->render = render;
    }
    if (render >= 4) {
        // The device lays the outlines into an empty path; they join the text clip.
        GfxPath* kept = state->path->copy();
        state->clearPath();
        // Mode 7 lays out the outlines without painting, as fill and stroke have been dealt with
        // above.
        state->render = 7;
        out->drawString(state, s);
        state->render = render;
        addTextClip(state->path, state->ctm);
        state->setPath(kept);
    }
}

// Type 3 glyphs run their own content streams under the glyph matrix; the nesting limit of
// display bounds glyphs that show themselves.
void Gfx::doShowType3(GString* s)
{
    GfxFont* font = state->font;
    auto* f8 = static_cast<Gfx8BitFont*>(font);
    const double* c = state->ctm;
    const double* tm = state->textMat;
    const double* fm = font->getFontMatrix();
    // Text matrix times CTM, without translation. The translation is found for each glyph from the
    // pen position further down.
    const double a0 = tm[0] * c[0] + tm[1] * c[2], b0 = tm[0] * c[1] + tm[1] * c[3];
    const double c0 = tm[2] * c[0] + tm[3] * c[2], d0 = tm[2] * c[1] + tm[3] * c[3];
    // Glyph space through the font matrix into text space, whose x the horizontal scaling
    // stretches, then text matrix and CTM; each product from the unchanged values.
    const double fs = state->fontSize, h = state->horizScaling;
    // With a font matrix of 0.001, size 12 and the other matrices at identity, A and D are 0.012,
    // so 500 glyph units cover 6 units on the device.
    const double A = fs * (fm[0] * h * a0 + fm[1] * c0), B = fs * (fm[0] * h * b0 + fm[1] * d0);
    const double C = fs * (fm[2] * h * a0 + fm[3] * c0), D = fs * (fm[2] * h * b0 + fm[3] * d0);
    const double riseX = state->rise * tm[2], riseY = state->rise * tm[3];
    // The pen is tracked in locals because the glyph's own stream may move curX and curY with its
    // paths and text.
    double curX = state->curX, curY = state->curY;
    const double lineX = state->lineX, lineY = state->lineY;
    Parser* oldParser = parser;
    const char* p = s->getCString();
    int len = s->getLength();
    CharCode code = 0;
    Unicode u[8];
    int uLen = 0;
    double dx = 0, dy = 0, ox = 0, oy = 0;
    // Invisible text runs no glyph; the clip modes gather the glyphs' fills into the text clip.
    const int render = state->render;
    // Mode 2 gathers without painting, mode 1 does both and mode 0 leaves the clip alone. The clip
    // path is made before the loop, so a string whose glyphs fill nothing still yields an empty
    // clip.
    const int clipMode = render == 7 ? 2 : render >= 4 && render <= 6 ? 1 : 0;
    if (clipMode != 0 && textClip == nullptr) {
        textClip = new GfxPath();
    }
    while (len > 0 && !halted) {
        const int n = font->getNextChar(p, len, &code, u, 8, &uLen, &dx, &dy, &ox, &oy);
        if (n <= 0) {
            break;
        }
        dx = dx * fs + state->charSpace;
        if (n == 1 && *p == ' ') dx += state->wordSpace;
        dx *= h;
        dy *= fs;
        const double tdx = dx * tm[0] + dy * tm[2], tdy = dx * tm[1] + dy * tm[3];
        double x = 0, y = 0;
        // The glyph's origin is computed with the CTM of the text, so this has to come before
        // setCTM replaces it with the glyph's own matrix.
        state->transform(curX + riseX, curY + riseY, &x, &y);
        saveState();
        state->setCTM(A, B, C, D, x, y);
        // The stream runs only if the device answers false. On true, or for invisible text, the
        // glyph is skipped but its advance below is still made.
        if (render != 3 && !out->beginType3Char(state, code, u, uLen)) {
            // The glyph's own text objects keep their clips to themselves.
            GfxPath* outerClip = textClip;
            GfxPath* outerTarget = type3ClipPath;
            const int outerMode = type3Clip;
            const bool outerD1 = d1Glyph;
            textClip = nullptr;
            // Fills of the glyph go into the text clip of the string being shown. The path is null
            // only when clipMode is 0, and then it is not used. All of these values are kept on
            // this frame because a glyph may show Type 3 text itself.
            type3ClipPath = outerClip;
            type3Clip = clipMode;
            d1Glyph = false;
            ++type3Depth;
            Object proc;
            f8->getCharProc(int(code), &proc);
            Dict* resDict = f8->getResources();
            GfxResources* pushed = nullptr;
            if (resDict != nullptr) {
                // The font's resources are put in front of the current ones for the length of the
                // glyph. A font without its own dictionary uses those of the content that shows
                // it.
                pushed = new GfxResources(resDict, dataManager, res);
                res = pushed;
            }
            if (proc.isStream()) {
                display(proc.getStream(), 0);
            }
            out->endType3Char(state);
            if (pushed != nullptr) {
                // The pushed link is taken off before it is deleted, so res does not point to
                // freed memory.
                res = pushed->getNext();
                delete pushed;
            }
            proc.free();
            --type3Depth;
            delete textClip;
            textClip = outerClip;
            type3ClipPath = outerTarget;
            type3Clip = outerMode;
            d1Glyph = outerD1;
        }
        restoreState();
        curX += tdx;
        curY += tdy;
        // These go into the restored state, after restoreState, since the glyph's state is gone.
        // The line start is put back as well, or the next Td would count from wherever the glyph's
        // text left it.
        state->curX = curX;
        state->curY = curY;
        state->lineX = lineX;
        state->lineY = lineY;
        p += n;
        len -= n;
    }
    parser = oldParser;
}

void Gfx::opSetCharWidth(Object args[], int)
{
    out->type3D0(state, args[0].getNum(), args[1].getNum());
}

void Gfx::opSetCacheDevice(Object args[], int)
{
    // From here until the glyph ends, execOp skips the colour operators. Outside a glyph the flag
    // stays down, so a stray d1 in page content does not switch off the page's colours.
    if (type3Depth > 0) {
        d1Glyph = true;
    }
    out->type3D1(state, args[0].getNum(), args[1].getNum(), args[2].getNum(), args[3].getNum(),
                 args[4].getNum(), args[5].getNum());
}

// ------------------------------------------------------------------------------------------
// Marked content and compatibility sections

void Gfx::opBeginMarkedContent(Object*, int) {}

void Gfx::opEndMarkedContent(Object*, int) {}

void Gfx::opMarkPoint(Object*, int) {}

void Gfx::opBeginIgnoreUndef(Object*, int)
{
    ++ignoreUndef;
}

void Gfx::opEndIgnoreUndef(Object*, int)
{
    // An EX without its BX is ignored, so the count does not fall below zero and later pairs still
    // balance.
    if (ignoreUndef > 0) {
        --ignoreUndef;
    }
}
