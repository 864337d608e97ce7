// An output device that records every interpreter call as one line of text, with the state
// values the call is about. Used by the interpreter tests and the pdf-trace tool. Header only.
#ifndef KV_TESTS_INTERPRECORDINGDEV_H
#define KV_TESTS_INTERPRECORDINGDEV_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "COutputDev.h"
#include "GfxColorSpace.h"
#include "GfxImageColorMap.h"
#include "GfxPath.h"
#include "GfxState.h"

namespace interptest {

// Turns the interpreter's calls into a text log that tests can compare line by line. Each
// recording override formats its arguments, or the graphics state as it stands at that moment,
// through the static helpers at the end and appends one line, so the log keeps call order. Nothing
// is drawn, and the state is only read. The override for d0 can also hand control back to the
// test, whose nested calls then land in the same log.
class RecordingDev : public COutputDev {
public:
    // Grows for as long as the device lives; nothing here clears it, so several runs on one device
    // follow each other in it.
    std::vector<std::string> log;
    // Called from type3D0 (the d0 operator): lets a test run nested content mid-stream.
    std::function<void()> onD0;

    // These three answers steer the interpreter and leave no line in the log. No override here
    // draws strings or characters, so shown text adds no line of its own.
    bool upsideDown() override { return false; }
    bool useDrawChar() override { return false; }
    bool interpretType3Chars() override { return false; }

    void setDefaultCTM(double* ctm) override
    {
        // The base class still gets the matrix, so whatever it keeps from it stays in step with
        // what is logged.
        COutputDev::setDefaultCTM(ctm);
        Add("setDefaultCTM " + Mat(ctm));
    }
    void startPage(int pageNum, GfxState*) override { Add("startPage " + std::to_string(pageNum)); }
    void finalizePage(GfxState*) override { Add("finalizePage"); }
    void saveState(GfxState*) override { Add("saveState"); }
    void restoreState(GfxState*) override { Add("restoreState"); }
    void updateCTM(GfxState* state, double a, double b, double c, double d, double e,
                   double f) override
    {
        // Both matrices are logged: first the operands of this call, then the full matrix the
        // state holds when the call arrives.
        const double m[6] = {a, b, c, d, e, f};
        Add("updateCTM " + Mat(m) + " ctm=" + Mat(state->ctm));
    }
    void updateLineDash(GfxState* state) override
    {
        // A dash of 3 on and 2 off with start 0 reads "updateLineDash [3 2] 0"; a solid line, with
        // length 0, reads "updateLineDash [] 0".
        std::string s = "updateLineDash [";
        for (int i = 0; i < state->lineDashLength; ++i) {
            s += (i ? " " : "") + Num(state->lineDash[i]);
        }
        Add(s + "] " + Num(state->lineDashStart));
    }
    void updateFlatness(GfxState* state) override
    {
        Add("updateFlatness " + std::to_string(state->flatness));
    }
    void updateLineJoin(GfxState* state) override
    {
        Add("updateLineJoin " + std::to_string(state->lineJoin));
    }
    void updateLineCap(GfxState* state) override
    {
        Add("updateLineCap " + std::to_string(state->lineCap));
    }
    void updateMiterLimit(GfxState* state) override
    {
        Add("updateMiterLimit " + Num(state->miterLimit));
    }
    void updateLineWidth(GfxState* state) override
    {
        Add("updateLineWidth " + Num(state->lineWidth));
    }
    void updateFillColor(GfxState* state) override
    {
        Add("updateFillColor " + Color(state->fillColorSpace, state->fillColor));
    }
    void updateStrokeColor(GfxState* state) override
    {
        Add("updateStrokeColor " + Color(state->strokeColorSpace, state->strokeColor));
    }
    void updateFillOpacity(GfxState* state) override
    {
        Add("updateFillOpacity " + Num(state->fillOpacity));
    }
    void updateStrokeOpacity(GfxState* state) override
    {
        Add("updateStrokeOpacity " + Num(state->strokeOpacity));
    }
    void updateBlendMode(GfxState* state) override
    {
        Add("updateBlendMode " + std::to_string(state->blendMode));
    }
    // Kept free of values: PageRun::Body compares whole lines with "updateFont" to find where the
    // constructor's calls end, so adding text here would leave its result empty.
    void updateFont(GfxState*) override { Add("updateFont"); }
    void updateTextMat(GfxState* state) override { Add("updateTextMat " + Mat(state->textMat)); }
    void updateCharSpace(GfxState* state) override
    {
        Add("updateCharSpace " + Num(state->charSpace));
    }
    void updateRender(GfxState* state) override
    {
        Add("updateRender " + std::to_string(state->render));
    }
    void updateRise(GfxState* state) override { Add("updateRise " + Num(state->rise)); }
    void updateWordSpace(GfxState* state) override
    {
        Add("updateWordSpace " + Num(state->wordSpace));
    }
    void updateHorizScaling(GfxState* state) override
    {
        Add("updateHorizScaling " + Num(state->horizScaling));
    }
    void updateTextPos(GfxState* state) override
    {
        Add("updateTextPos " + Num(state->curX) + " " + Num(state->curY));
    }
    void stroke(GfxState* state) override { Add("stroke " + Path(state)); }
    void fill(GfxState* state) override { Add("fill " + Path(state)); }
    void eoFill(GfxState* state) override { Add("eoFill " + Path(state)); }
    // Clips log only the bounds of the state's clip box and not the path, so two clip shapes with
    // equal bounds give equal lines.
    void clip(GfxState* state) override { Add("clip " + Box(state)); }
    void eoClip(GfxState* state) override { Add("eoClip " + Box(state)); }
    void type3D0(GfxState*, double wx, double wy) override
    {
        // Logged before the callback, so that lines from nested content come after their d0 line.
        // The check is needed because calling an empty std::function throws.
        Add("type3D0 " + Num(wx) + " " + Num(wy));
        if (onD0) {
            onD0();
        }
    }
    void type3D1(GfxState*, double wx, double wy, double llx, double lly, double urx,
                 double ury) override
    {
        Add("type3D1 " + Num(wx) + " " + Num(wy) + " " + Num(llx) + " " + Num(lly) + " " +
            Num(urx) + " " + Num(ury));
    }
    void psXObject(PDFStream*, PDFStream* level1) override
    {
        // Only the presence of the level 1 stream is noted; neither stream is read.
        Add(std::string("psXObject") + (level1 ? " level1" : ""));
    }
    void postRegistrationPattern(GfxState*, short flag) override
    {
        Add("postRegistrationPattern " + std::to_string(flag));
    }

    // The log from the first line that starts with prefix (the whole log when none does).
    std::vector<std::string> From(const std::string& prefix) const
    {
        for (size_t i = 0; i < log.size(); ++i) {
            // rfind with position 0 can match only at the start of the line, so "fill" does not
            // find "eoFill". A short prefix may still match several calls: "updateFill" finds both
            // the colour and the opacity lines.
            if (log[i].rfind(prefix, 0) == 0) {
                return std::vector<std::string>(log.begin() + long(i), log.end());
            }
        }
        return log;
    }

    static std::string Num(double v)
    {
        char buf[32];
        // %g keeps six significant digits, which hides small rounding differences: 0.1 + 0.2
        // prints as 0.3, and 1234567 prints as 1.23457e+06. Negative zero compares equal to 0 and
        // so takes the plain 0.0.
        std::snprintf(buf, sizeof(buf), "%g", v == 0 ? 0.0 : v);  // no "-0"
        return buf;
    }

private:
    void Add(const std::string& line) { log.push_back(line); }

    // Reads exactly six values, so the pointer must lead to a full matrix; the identity gives "1 0
    // 0 1 0 0".
    static std::string Mat(const double* m)
    {
        std::string s;
        for (int i = 0; i < 6; ++i) {
            s += (i ? " " : "") + Num(m[i]);
        }
        return s;
    }

    static std::string Color(GfxColorSpace* cs, const GfxColor& c)
    {
        std::string s = "mode=" + std::to_string(cs->getMode()) + " [";
        // The colour space decides how many components are printed, so it must be the one the
        // colour belongs to. Components appear as stored, without scaling and without going
        // through Num.
        const int n = cs->getNComps();
        for (int i = 0; i < n; ++i) {
            s += (i ? " " : "") + std::to_string(c.c[i]);
        }
        return s + "]";
    }

    // Points are "x,y" parted by spaces, with "c" before those flagged as curve points and " h"
    // after a closed subpath. Two open lines give "0,0 10,0 |0,5 10,5": the bar has a space before
    // it and none after, because the first point of a subpath adds no separator. An empty path
    // gives an empty string.
    static std::string Path(GfxState* state)
    {
        std::string s;
        GfxPath* p = state->path;
        for (int i = 0; i < p->getNumSubpaths(); ++i) {
            GfxSubpath* sub = p->getSubpath(i);
            s += i ? " |" : "";
            for (int j = 0; j < sub->getNumPoints(); ++j) {
                // The std::string around the separator makes the plus signs join text; two bare
                // character pointers cannot be added.
                s += std::string(j ? " " : "") + (sub->getCurve(j) ? "c" : "") +
                     Num(sub->getX(j)) + "," + Num(sub->getY(j));
            }
            if (sub->isClosed()) {
                s += " h";
            }
        }
        return s;
    }

    static std::string Box(GfxState* state)
    {
        // Order is left, bottom, right, top in the state's own terms: minimum x and y, then
        // maximum x and y, as in "0 0 612 792".
        return Num(state->clipBox.xMin) + " " + Num(state->clipBox.yMin) + " " +
               Num(state->clipBox.xMax) + " " + Num(state->clipBox.yMax);
    }
};

}  // namespace interptest

#endif
