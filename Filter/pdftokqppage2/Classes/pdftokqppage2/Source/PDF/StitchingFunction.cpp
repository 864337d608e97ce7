// Type 3 functions.
#include "StitchingFunction.h"

#include "GfxObjectUtil.h"
#include "Object.h"
#include "gmem.h"

// Builds a one-input function that cuts its domain into k intervals and passes each input to the
// piece that covers it. The constructor leaves ok false until the pieces, bounds and encode pairs
// have all been read, so an early return yields an object that must be tested with isOk() before
// transform() runs. Whatever was built by then is still owned, and the destructor releases it.
// Copies are deep, so an original and its copy share no pieces or arrays.
StitchingFunction::StitchingFunction(Object* /*funcObj*/, Dict* dict, int depth)
    : k(0), funcs(nullptr), bounds(nullptr), encode(nullptr), ok(false)
{
    if (!init(dict) || m != 1) {
        return;
    }
    Object obj;
    dict->lookup("Functions", &obj);
    if (!obj.isArray() || obj.arrayGetLength() < 1) {
        obj.free();
        return;
    }
    const int count = obj.arrayGetLength();
    funcs = static_cast<Function**>(gmallocn(count, sizeof(Function*)));
    // The slots are nulled before k is set, so that after a failed parse the destructor deletes
    // null pointers instead of garbage.
    for (int i = 0; i < count; ++i) {
        funcs[i] = nullptr;
    }
    k = count;
    int outputs = -1;
    for (int i = 0; i < k; ++i) {
        Object sub;
        obj.arrayGet(i, &sub);
        funcs[i] = Function::parse(&sub, depth + 1);
        sub.free();
        if (funcs[i] == nullptr || funcs[i]->getInputSize() != 1) {
            obj.free();
            return;
        }
        // Outputs of every piece land in the same caller array: they must agree.
        if (outputs >= 0 && funcs[i]->getOutputSize() != outputs) {
            obj.free();
            return;
        }
        outputs = funcs[i]->getOutputSize();
    }
    obj.free();
    // A declared range has already fixed n, and the pieces must match it; without one, n comes
    // from the pieces.
    if (hasRange && outputs != n) {
        return;
    }
    n = outputs;

    bounds = static_cast<double*>(gmallocn(k + 1, sizeof(double)));
    encode = static_cast<double*>(gmallocn(2 * k, sizeof(double)));
    bounds[0] = domain[0][0];
    bounds[k] = domain[0][1];
    dict->lookup("Bounds", &obj);
    // A single piece has no inner bounds, so a missing array is accepted when k is 1.
    const bool boundsOk = gfxutil::numberArray(&obj, bounds + 1, k - 1) ||
                          (k == 1 && obj.isNull());
    obj.free();
    if (!boundsOk) {
        return;
    }
    dict->lookup("Encode", &obj);
    const bool encodeOk = gfxutil::numberArray(&obj, encode, 2 * k);
    obj.free();
    if (!encodeOk) {
        return;
    }
    ok = true;
}

StitchingFunction::StitchingFunction(const StitchingFunction* other)
    : Function(*other), k(other->k), ok(other->ok)
{
    funcs = static_cast<Function**>(gmallocn(k, sizeof(Function*)));
    for (int i = 0; i < k; ++i) {
        funcs[i] = other->funcs[i] ? other->funcs[i]->copy() : nullptr;
    }
    bounds = nullptr;
    encode = nullptr;
    // A source whose parse stopped early has null arrays, and its copy keeps them null.
    if (other->bounds != nullptr) {
        bounds = static_cast<double*>(gmallocn(k + 1, sizeof(double)));
        for (int i = 0; i <= k; ++i) {
            bounds[i] = other->bounds[i];
        }
    }
    if (other->encode != nullptr) {
        encode = static_cast<double*>(gmallocn(2 * k, sizeof(double)));
        for (int i = 0; i < 2 * k; ++i) {
            encode[i] = other->encode[i];
        }
    }
}

StitchingFunction::~StitchingFunction()
{
    if (funcs != nullptr) {
        for (int i = 0; i < k; ++i) {
            delete funcs[i];
        }
    }
    gfree(funcs);
    gfree(bounds);
    gfree(encode);
}

void StitchingFunction::transform(double* in, double* out)
{
    const double x = funcClip(in[0], domain[0][0], domain[0][1]);
    int i = 0;
    // Intervals are closed on the left: an x equal to an inner bound goes to the piece on its
    // right. The last piece also takes the upper end of the domain.
    while (i < k - 1 && !(x < bounds[i + 1])) {
        ++i;
    }
    double sub[funcMaxOutputs];
    // Maps x from its interval to the piece's encode pair. With bounds 0, 0.5, 1 and a second pair
    // of 1, 0, x = 0.75 gives 1 + 0.5 * (0 - 1) = 0.5.
    sub[0] = encode[2 * i] +
             (x - bounds[i]) / (bounds[i + 1] - bounds[i]) * (encode[2 * i + 1] - encode[2 * i]);
    for (int j = 1; j < funcMaxOutputs; ++j) {
        sub[j] = 0;
    }
    funcs[i]->transform(sub, out);
}
