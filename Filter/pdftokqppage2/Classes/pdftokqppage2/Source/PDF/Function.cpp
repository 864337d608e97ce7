// The common part of PDF functions (Domain, Range) and the choice of the kind in parse.
#include "Function.h"

#include "ExponentialFunction.h"
#include "GfxObjectUtil.h"
#include "Object.h"
#include "PostScriptFunction.h"
#include "SampledFunction.h"
#include "StitchingFunction.h"

// Reads the settings that PDF functions share and picks the concrete class for an object. parse
// takes the dictionary out of a stream or dictionary object, builds the subclass its FunctionType
// selects and keeps it only if isOk answers true. init fills m, n, domain and range, the fields
// behind the size and bound getters. The identity has no dictionary and sets its fields in its
// constructor.
Function::Function() : m(0), n(0), domain(), range(), hasRange(false) {}

Function::~Function() = default;

Function* Function::parse(Object* funcObj)
{
    return parse(funcObj, 0);
}

Function* Function::parse(Object* funcObj, int depth)
{
    // Depths 0 to 16 pass and 17 is refused. The stitching kind receives the depth so that nested
    // parsing can go on counting from it.
    if (depth > kFunctionMaxDepth) {
        return nullptr;
    }
    Dict* dict;
    if (funcObj->isStream()) {
        dict = funcObj->streamGetDict();
    } else if (funcObj->isDict()) {
        dict = funcObj->getDict();
    } else if (funcObj->isName("Identity")) {
        return new IdentityFunction();
    } else {
        return nullptr;
    }
    if (dict == nullptr) {
        return nullptr;
    }

    // A missing or non-integer type is refused rather than guessed.
    Object typeObj;
    dict->lookup("FunctionType", &typeObj);
    if (!typeObj.isInt()) {
        typeObj.free();
        return nullptr;
    }
    const int type = typeObj.getInt();
    typeObj.free();

    Function* func;
    switch (type) {
    case 0:
        func = new SampledFunction(funcObj, dict);
        break;
    case 2:
        func = new ExponentialFunction(funcObj, dict);
        break;
    case 3:
        func = new StitchingFunction(funcObj, dict, depth);
        break;
    case 4:
        func = new PostScriptFunction(funcObj, dict);
        break;
    default:
        return nullptr;
    }
    // A constructor cannot answer null, so a function that failed to set itself up is deleted here
    // and the caller never sees it.
    if (!func->isOk()) {
        delete func;
        return nullptr;
    }
    return func;
}

bool Function::init(Dict* dict)
{
    Object obj;
    dict->lookup("Domain", &obj);
    if (!obj.isArray()) {
        obj.free();
        return false;
    }
    // Integer division drops an odd last element: five numbers give two pairs. The count is
    // checked before m is set because the loop writes domain up to m.
    const int domainPairs = obj.arrayGetLength() / 2;
    if (domainPairs < 1 || domainPairs > funcMaxInputs) {
        obj.free();
        return false;
    }
    m = domainPairs;
    for (int i = 0; i < m; ++i) {
        if (!gfxutil::arrayNumber(&obj, 2 * i, &domain[i][0]) ||
            !gfxutil::arrayNumber(&obj, 2 * i + 1, &domain[i][1])) {
            obj.free();
            return false;
        }
    }
    obj.free();

    // Range is optional: without an array n stays 0 and init still succeeds, so true does not mean
    // that the output count is known.
    hasRange = false;
    n = 0;
    dict->lookup("Range", &obj);
    if (obj.isArray()) {
        const int rangePairs = obj.arrayGetLength() / 2;
        if (rangePairs > funcMaxOutputs) {
            obj.free();
            return false;
        }
        hasRange = true;
        n = rangePairs;
        for (int i = 0; i < n; ++i) {
            if (!gfxutil::arrayNumber(&obj, 2 * i, &range[i][0]) ||
                !gfxutil::arrayNumber(&obj, 2 * i + 1, &range[i][1])) {
                obj.free();
                return false;
            }
        }
    }
    obj.free();
    return true;
}

IdentityFunction::IdentityFunction()
{
    m = funcMaxInputs;
    n = funcMaxOutputs;
    for (int i = 0; i < funcMaxInputs; ++i) {
        domain[i][0] = 0;
        domain[i][1] = 1;
    }
    hasRange = false;
}

IdentityFunction::~IdentityFunction() = default;

void IdentityFunction::transform(double* in, double* out)
{
    // The loop covers 32 values although m is 8, so an array sized by getInputSize would be too
    // short here.
    for (int i = 0; i < funcMaxOutputs; ++i) {
        out[i] = in[i];
    }
}
