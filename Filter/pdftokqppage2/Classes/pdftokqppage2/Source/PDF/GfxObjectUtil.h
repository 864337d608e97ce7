// Small readers of numbers out of PDF objects, shared by the function and colour-space parsers.
// They never take a value of another kind for a number.
#ifndef KV_PDF_GFXOBJECTUTIL_H
#define KV_PDF_GFXOBJECTUTIL_H

#include "Object.h"

namespace gfxutil {

// Reads element i of an array object as a number; false when it is none.
inline bool arrayNumber(Object* arr, int i, double* out)
{
    Object item;
    arr->arrayGet(i, &item);
    const bool isNumber = item.isNum();
    if (isNumber) {
        *out = item.getNum();
    }
    item.free();
    return isNumber;
}

// Reads an array object of exactly count numbers; false when the length or a kind differs.
inline bool numberArray(Object* arr, double* out, int count)
{
    if (!arr->isArray() || arr->arrayGetLength() != count) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (!arrayNumber(arr, i, &out[i])) {
            return false;
        }
    }
    return true;
}

// Rounds a double toward zero into an int without leaving the int range (NaN gives 0).
inline int truncToInt(double x)
{
    if (!(x == x)) {
        return 0;
    }
    if (x >= 2147483647.0) {
        return 2147483647;
    }
    if (x <= -2147483648.0) {
        return -2147483647 - 1;
    }
    return static_cast<int>(x);
}

}  // namespace gfxutil

#endif
