// Type 2 functions.
#include "ExponentialFunction.h"

#include <cmath>

#include "GfxObjectUtil.h"
#include "Object.h"

// Builds an exponential function from its dictionary and evaluates it. The constructor checks the
// entries in turn and returns early at the first bad one, leaving ok false, so callers ask isOk
// before transform. C0 fixes the number of outputs, which C1 then has to follow.
ExponentialFunction::ExponentialFunction(Object* /*funcObj*/, Dict* dict)
    : c0(), c1(), e(1), ok(false)
{
    if (!init(dict) || m != 1) {
        return;
    }
    Object obj;
    dict->lookup("C0", &obj);
    int count = 1;
    if (obj.isArray()) {
        count = obj.arrayGetLength();
        if (count < 1 || count > funcMaxOutputs || (hasRange && count != n)) {
            obj.free();
            return;
        }
        if (!gfxutil::numberArray(&obj, c0, count)) {
            obj.free();
            return;
        }
    } else if (!obj.isNull()) {
        obj.free();
        return;
    } else {
        c0[0] = 0;
    }
    obj.free();
    // Catches a missing C0, which counts as one output, beside a Range with more.
    if (hasRange && count != n) {
        return;
    }
    n = count;

    dict->lookup("C1", &obj);
    if (obj.isArray()) {
        if (!gfxutil::numberArray(&obj, c1, n)) {
            obj.free();
            return;
        }
    } else if (obj.isNull() && n == 1) {
        c1[0] = 1;
    } else {
        obj.free();
        return;
    }
    obj.free();

    dict->lookup("N", &obj);
    if (!obj.isNum()) {
        obj.free();
        return;
    }
    e = obj.getNum();
    obj.free();
    ok = true;
}

ExponentialFunction::~ExponentialFunction() = default;

void ExponentialFunction::transform(double* in, double* out)
{
    const double x = funcClip(in[0], domain[0][0], domain[0][1]);
    const double p = std::pow(x, e);
    for (int i = 0; i < n; ++i) {
        // With c0 0.2, c1 1, exponent 2 and input 0.5, p is 0.25 and the result 0.8 * 0.25 + 0.2 =
        // 0.4.
        double v = (c1[i] - c0[i]) * p + c0[i];
        if (hasRange) {
            v = funcClip(v, range[i][0], range[i][1]);
        }
        out[i] = v;
    }
}
