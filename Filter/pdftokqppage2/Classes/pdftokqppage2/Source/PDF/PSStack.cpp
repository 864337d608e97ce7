// Operand stack of the calculator functions.
#include "PSStack.h"

#include "GfxObjectUtil.h"

// Moves typed values on and off a fixed array that fills downward, so sp is both the index of the
// top and the number of free slots. A push lowers sp and then writes; a typed pop reads the slot,
// raises sp and converts a bool, int or real to the type asked for. A push without room, or an
// operation with too few entries, leaves the stack as it was, and a typed pop from an empty stack
// yields false or 0.
void PSStack::pushBool(bool b)
{
    if (!checkOverflow(1)) {
        return;
    }
    --sp;
    stack[sp].type = psBool;
    stack[sp].booln = b ? 1 : 0;
}

void PSStack::pushInt(int i)
{
    if (!checkOverflow(1)) {
        return;
    }
    --sp;
    stack[sp].type = psInt;
    stack[sp].intg = i;
}

void PSStack::pushReal(double r)
{
    if (!checkOverflow(1)) {
        return;
    }
    --sp;
    stack[sp].type = psReal;
    stack[sp].real = r;
}

void PSStack::pushInt64(long long v)
{
    if (v >= -2147483647LL - 1 && v <= 2147483647LL) {
        pushInt(static_cast<int>(v));
    } else {
        pushReal(static_cast<double>(v));
    }
}

bool PSStack::popBool()
{
    if (empty()) {
        return false;
    }
    const PSEntry& e = stack[sp++];
    switch (e.type) {
    case psBool:
        return e.booln != 0;
    case psInt:
        return e.intg != 0;
    case psReal:
        return e.real != 0;
    default:
        return false;
    }
}

int PSStack::popInt()
{
    if (empty()) {
        return 0;
    }
    const PSEntry& e = stack[sp++];
    switch (e.type) {
    case psBool:
        return e.booln;
    case psInt:
        return e.intg;
    case psReal:
        return gfxutil::truncToInt(e.real);
    default:
        return 0;
    }
}

double PSStack::popNum()
{
    if (empty()) {
        return 0;
    }
    const PSEntry& e = stack[sp++];
    switch (e.type) {
    case psBool:
        return e.booln;
    case psInt:
        return e.intg;
    case psReal:
        return e.real;
    default:
        return 0;
    }
}

void PSStack::copy(int count)
{
    if (count < 0 || count > size() || !checkOverflow(count)) {
        return;
    }
    // The two ranges touch but do not overlap: with sp 97 and count 2, entries 98 and 97 go to 96
    // and 95, and sp ends at 95 with the order kept.
    for (int i = sp + count - 1; i >= sp; --i) {
        stack[i - count] = stack[i];
    }
    sp -= count;
}

void PSStack::roll(int count, int shift)
{
    if (count <= 0 || count > size()) {
        return;
    }
    // Brings the shift into 0 to count - 1. The remainder takes the sign of shift, so with count 3
    // a shift of -1 becomes 2.
    int j = shift % count;
    if (j < 0) {
        j += count;
    }
    if (j == 0) {
        return;
    }
    // Positive shifts move entries toward the top, which is the lowest index.
    for (int step = 0; step < j; ++step) {
        const PSEntry top = stack[sp];
        for (int i = sp; i < sp + count - 1; ++i) {
            stack[i] = stack[i + 1];
        }
        stack[sp + count - 1] = top;
    }
}

void PSStack::index(int i)
{
    if (i < 0 || i >= size() || !checkOverflow(1)) {
        return;
    }
    --sp;
    // sp has already moved, so the old top is at sp + 1 and an i of 0 duplicates it.
    stack[sp] = stack[sp + 1 + i];
}

void PSStack::pop()
{
    if (!empty()) {
        ++sp;
    }
}

void PSStack::exch()
{
    if (size() < 2) {
        return;
    }
    const PSEntry t = stack[sp];
    stack[sp] = stack[sp + 1];
    stack[sp + 1] = t;
}
