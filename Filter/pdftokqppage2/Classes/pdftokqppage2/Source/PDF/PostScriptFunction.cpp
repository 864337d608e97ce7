// Calculator functions: parser and interpreter.
#include "PostScriptFunction.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Object.h"
#include "PDFStream.h"
#include "gmem.h"

namespace {

// Compiles a calculator program into a flat array of entries and runs it on an operand stack. The
// constructor reads the stream token by token; parseCode appends numbers and operators through
// addCode and records for nested blocks the indices at which execution goes on. transform pushes
// the inputs, lets exec walk the array and pops the outputs. An operator's enum value is also its
// position in psOpNames, so the two lists must keep the same order; the last three values have no
// name there because parseCode emits them itself.
enum PSOp {
    psOpAbs, psOpAdd, psOpAnd, psOpAtan, psOpBitshift, psOpCeiling, psOpCopy, psOpCos, psOpCvi,
    psOpCvr, psOpDiv, psOpDup, psOpEq, psOpExch, psOpExp, psOpFalse, psOpFloor, psOpGe, psOpGt,
    psOpIdiv, psOpIndex, psOpLe, psOpLn, psOpLog, psOpLt, psOpMod, psOpMul, psOpNe, psOpNeg,
    psOpNot, psOpOr, psOpPop, psOpRoll, psOpRound, psOpSin, psOpSqrt, psOpSub, psOpTrue,
    psOpTruncate, psOpXor, psOpIf, psOpIfelse, psOpReturn
};

// Sorted by byte order for the bisecting search.
const char* const psOpNames[] = {
    "abs", "add", "and", "atan", "bitshift", "ceiling", "copy", "cos", "cvi", "cvr", "div",
    "dup", "eq", "exch", "exp", "false", "floor", "ge", "gt", "idiv", "index", "le", "ln", "log",
    "lt", "mod", "mul", "ne", "neg", "not", "or", "pop", "roll", "round", "sin", "sqrt", "sub",
    "true", "truncate", "xor"
};
constexpr int nPSOps = sizeof(psOpNames) / sizeof(psOpNames[0]);

// Writes value through intg although it is later read as op or blk, which works because these int
// members share the union's storage. It does not suit psReal entries, which are read through real.
PSEntry makeEntry(PSObjectType type, int value)
{
    PSEntry e;
    e.type = type;
    e.intg = value;
    return e;
}

bool isPSSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Tests plain ranges, so unlike isalnum the result does not depend on the locale.
bool isAsciiAlnum(int c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

double toDegrees(double r)
{
    return r * (180.0 / M_PI);
}

}  // namespace

// ok stays false on every early return and becomes true only when the outermost block parses up to
// its closing brace. Entries added before a failure stay in code until the destructor frees them.
PostScriptFunction::PostScriptFunction(Object* funcObj, Dict* dict)
    : code(nullptr), codeSize(0), ok(false)
{
    if (!init(dict) || !funcObj->isStream()) {
        return;
    }
    // Without Range the function has no outputs.
    if (!hasRange || n < 1) {
        return;
    }
    PDFStream* str = funcObj->getStream();
    str->reset();
    std::string tok;
    // parseCode expects the opening brace of its block to be consumed already, so the outermost
    // one is read here.
    getToken(str, &tok);
    if (tok != "{") {
        str->close();
        return;
    }
    int codePtr = 0;
    const bool parsed = parseCode(str, &codePtr, 0);
    str->close();
    ok = parsed;
}

// Gives the copy its own code array, since each object frees its own. Jump targets are stored as
// indices and not as pointers, so they stay valid in a plain byte copy.
PostScriptFunction::PostScriptFunction(const PostScriptFunction* other)
    : Function(*other), codeSize(other->codeSize), ok(other->ok)
{
    code = nullptr;
    if (other->code != nullptr && codeSize > 0) {
        code = static_cast<PSEntry*>(gmallocn(codeSize, sizeof(PSEntry)));
        std::memcpy(code, other->code, size_t(codeSize) * sizeof(PSEntry));
    }
}

PostScriptFunction::~PostScriptFunction()
{
    gfree(code);
}

// Skips leading white space and leaves at least one character in tok, which lets parseCode look at
// tok[0] without a length test.
void PostScriptFunction::getToken(PDFStream* str, std::string* tok)
{
    tok->clear();
    int c;
    do {
        c = str->getChar();
    } while (c >= 0 && isPSSpace(c));
    if (c < 0) {
        tok->push_back(static_cast<char>(0xff));
        return;
    }
    tok->push_back(static_cast<char>(c));
    // A brace is a complete token by itself, so {dup} splits into three tokens without any spaces.
    if (c == '{' || c == '}') {
        return;
    }
    if ((c >= '0' && c <= '9') || c == '.' || c == '-') {
        // lookChar leaves the character that ends the token in the stream for the next call: 2{
        // gives 2 first and { after it.
        for (c = str->lookChar(); (c >= '0' && c <= '9') || c == '.' || c == '-';
             c = str->lookChar()) {
            str->getChar();
            tok->push_back(static_cast<char>(c));
        }
        return;
    }
    for (c = str->lookChar(); c >= 0 && isAsciiAlnum(c); c = str->lookChar()) {
        str->getChar();
        tok->push_back(static_cast<char>(c));
    }
}

// Appends at *codePtr and advances it. Growing may move the array, so entry must not refer to an
// element of code, and callers have to hold positions as indices across a call.
void PostScriptFunction::addCode(int* codePtr, const PSEntry& entry)
{
    if (*codePtr >= codeSize) {
        const int grown = codeSize + 64;
        code = static_cast<PSEntry*>(greallocn(code, grown, sizeof(PSEntry)));
        codeSize = grown;
    }
    code[*codePtr] = entry;
    ++*codePtr;
}

// Appends the entries of one block and consumes its closing brace. A false result ends the whole
// parse, as every caller passes it on. A program that stops too early also fails: the byte 255
// that getToken delivers at the end matches no operator name.
bool PostScriptFunction::parseCode(PDFStream* str, int* codePtr, int depth)
{
    if (depth >= kPSMaxBlockDepth) {
        return false;
    }
    std::string tok;
    for (;;) {
        getToken(str, &tok);
        const unsigned char first = static_cast<unsigned char>(tok[0]);
        if ((first >= '0' && first <= '9') || first == '.' || first == '-') {
            PSEntry e;
            // Only a dot makes a number real: 2 becomes a psInt and 2.0 a psReal. The difference
            // matters later, because add, and, eq and others choose their arithmetic by the entry
            // type.
            if (tok.find('.') != std::string::npos) {
                e.type = psReal;
                e.real = std::atof(tok.c_str());
            } else {
                e.type = psInt;
                // Clamped like a real read would be, instead of overflowing.
                const long long v = std::strtoll(tok.c_str(), nullptr, 10);
                e.intg = v > 2147483647LL ? 2147483647 : v < -2147483647LL - 1 ? -2147483647 - 1
                                                                                : int(v);
            }
            addCode(codePtr, e);
        } else if (tok == "{") {
            // The entries are reserved now and filled in once the operator behind the blocks is
            // known. For { 0 gt { 1 } { 2 } ifelse } the reserved entries are 2 to 4, the first
            // block starts at 5 and the second at 7; entry 2 then gets the operator, entry 3 gets
            // 7 and entry 4 gets 9, where the outer block goes on.
            const int opPtr = *codePtr;
            // Three entries: the operator, the else block, the continuation.
            for (int i = 0; i < 3; ++i) {
                addCode(codePtr, makeEntry(psBlock, 0));
            }
            if (!parseCode(str, codePtr, depth + 1)) {
                return false;
            }
            int elsePtr = -1;
            getToken(str, &tok);
            if (tok == "{") {
                elsePtr = *codePtr;
                if (!parseCode(str, codePtr, depth + 1)) {
                    return false;
                }
                getToken(str, &tok);
            }
            if (tok == "if") {
                // Two blocks before if are an error of the program, not a silent half.
                if (elsePtr >= 0) {
                    return false;
                }
                code[opPtr] = makeEntry(psOperator, psOpIf);
                // *codePtr is now the first entry behind the block, where execution continues
                // whether or not the block ran. The else entry keeps its 0, which exec does not
                // read for an if.
                code[opPtr + 2] = makeEntry(psBlock, *codePtr);
            } else if (tok == "ifelse") {
                if (elsePtr < 0) {
                    return false;
                }
                code[opPtr] = makeEntry(psOperator, psOpIfelse);
                code[opPtr + 1] = makeEntry(psBlock, elsePtr);
                code[opPtr + 2] = makeEntry(psBlock, *codePtr);
            } else {
                return false;
            }
        } else if (tok == "}") {
            // Each block ends in its own return entry; without it exec would run on from the first
            // block of an ifelse into the second.
            addCode(codePtr, makeEntry(psOperator, psOpReturn));
            return true;
        } else {
            // if and ifelse are not in the table, so one that does not directly follow a block
            // ends up here and fails the parse.
            int lo = 0;
            int hi = nPSOps - 1;
            int found = -1;
            while (lo <= hi) {
                const int mid = (lo + hi) / 2;
                const int cmp = std::strcmp(tok.c_str(), psOpNames[mid]);
                if (cmp == 0) {
                    found = mid;
                    break;
                }
                if (cmp < 0) {
                    hi = mid - 1;
                } else {
                    lo = mid + 1;
                }
            }
            if (found < 0) {
                return false;
            }
            addCode(codePtr, makeEntry(psOperator, found));
        }
    }
}

// Pushes in[0] first, so the last input is on top when the program starts. Each call has its own
// stack, so no operands carry over from one call to the next.
void PostScriptFunction::transform(double* in, double* out)
{
    PSStack stack;
    for (int i = 0; i < m; ++i) {
        stack.pushReal(in[i]);
    }
    exec(&stack, 0, 0);
    // The last output is on top, so out is filled from the back. If the program left too few
    // entries, popNum supplies 0, which is still clipped to the range; surplus entries lower down
    // are ignored.
    for (int i = n - 1; i >= 0; --i) {
        out[i] = funcClip(stack.popNum(), range[i][0], range[i][1]);
    }
}

// Runs entries from codePtr until a return entry or the end of the array. Nested blocks run
// through a recursive call on the same stack, which is how they see and change the operands of the
// enclosing block. The jumps that parseCode records lead forward only, so a parsed program comes
// to an end.
void PostScriptFunction::exec(PSStack* stack, int codePtr, int depth)
{
    // The parser already bounds nesting; this keeps a damaged code array from recursing.
    if (depth > kPSMaxBlockDepth) {
        return;
    }
    for (;;) {
        // This also covers an object without code, whose codeSize is 0.
        if (codePtr < 0 || codePtr >= codeSize) {
            return;
        }
        const PSEntry& e = code[codePtr];
        if (e.type == psInt) {
            stack->pushInt(e.intg);
            ++codePtr;
            continue;
        }
        if (e.type == psReal) {
            stack->pushReal(e.real);
            ++codePtr;
            continue;
        }
        if (e.type != psOperator) {
            ++codePtr;
            continue;
        }
        // Keeps the operator's own index, because if and ifelse find their other entries relative
        // to it after codePtr has moved on.
        const int at = codePtr;
        ++codePtr;
        int i1, i2;
        double r1, r2;
        bool b1, b2;
        switch (e.op) {
        case psOpAbs:
            if (stack->topIsInt()) {
                // Widened before the sign is dropped: the magnitude of -2147483648 does not fit an
                // int, and pushInt64 then stores 2147483648 as a real.
                stack->pushInt64(std::llabs(static_cast<long long>(stack->popInt())));
            } else {
                stack->pushReal(std::fabs(stack->popNum()));
            }
            break;
        case psOpAdd:
            if (stack->topTwoAreInts()) {
                // The second operand was pushed last and comes off first. The two pops are
                // separate statements because the order of evaluation inside one expression such
                // as popInt() - popInt() is not fixed.
                i2 = stack->popInt();
                i1 = stack->popInt();
                stack->pushInt64(static_cast<long long>(i1) + i2);
            } else {
                r2 = stack->popNum();
                r1 = stack->popNum();
                stack->pushReal(r1 + r2);
            }
            break;
        case psOpAnd:
            // Two integers are combined bit by bit; any other pair is read as truth values. or and
            // xor make the same choice.
            if (stack->topTwoAreInts()) {
                i2 = stack->popInt();
                i1 = stack->popInt();
                stack->pushInt(i1 & i2);
            } else {
                b2 = stack->popBool();
                b1 = stack->popBool();
                stack->pushBool(b1 && b2);
            }
            break;
        case psOpAtan: {
            r2 = stack->popNum();
            r1 = stack->popNum();
            // atan2 yields -180 to 180 degrees, and negative angles are moved up a full turn:
            // operands -1 and 0 give -90 and so 270.
            double a = toDegrees(std::atan2(r1, r2));
            if (a < 0) {
                a += 360;
            }
            stack->pushReal(a);
            break;
        }
        case psOpBitshift: {
            i2 = stack->popInt();
            i1 = stack->popInt();
            // Bits shifted out are lost and zeros come in; the count's magnitude is taken
            // modulo 32 (computed in 64 bits, so that the most negative count has one).
            unsigned u = static_cast<unsigned>(i1);
            const int64_t count = i2;
            // A count of 33 shifts by 1 and a count of 32 leaves the value as it is. The shift
            // works on an unsigned value, so -1 shifted by -1 becomes 2147483647 with no copy of
            // the sign bit.
            const unsigned places = static_cast<unsigned>((count < 0 ? -count : count) % 32);
            if (count > 0) {
                u <<= places;
            } else if (count < 0) {
                u >>= places;
            }
            stack->pushInt(static_cast<int>(u));
            break;
        }
        case psOpCeiling:
            // An integer is already its own ceiling and stays in place, which also keeps its type;
            // floor, round and truncate do the same.
            if (!stack->topIsInt()) {
                stack->pushReal(std::ceil(stack->popNum()));
            }
            break;
        case psOpCopy:
            // The argument is evaluated before the call, so the count itself is off the stack when
            // copy compares it with the size. The same holds for index below.
            stack->copy(stack->popInt());
            break;
        case psOpCos:
            stack->pushReal(std::cos(stack->popNum() * (M_PI / 180.0)));
            break;
        case psOpCvi:
            if (!stack->topIsInt()) {
                // popInt does the conversion on the way off the stack, so popping and pushing back
                // is the whole operation.
                stack->pushInt(stack->popInt());
            }
            break;
        case psOpCvr:
            if (!stack->topIsReal()) {
                stack->pushReal(stack->popNum());
            }
            break;
        case psOpDiv:
            r2 = stack->popNum();
            r1 = stack->popNum();
            // The result is real even for two integers: 7 and 2 give 3.5, and 6 and 2 give a real
            // 3.
            stack->pushReal(r1 / r2);
            break;
        case psOpDup:
            // On an empty stack copy refuses the count of 1, so nothing is pushed.
            stack->copy(1);
            break;
        case psOpEq:
        case psOpNe: {
            bool eq;
            // Integers are compared exactly and an integer with a real as doubles, so 1 equals
            // 1.0. As soon as one of the two is a bool, both are reduced to truth values, so true
            // equals 5.
            if (stack->topTwoAreInts()) {
                i2 = stack->popInt();
                i1 = stack->popInt();
                eq = i1 == i2;
            } else if (stack->topTwoAreNums()) {
                r2 = stack->popNum();
                r1 = stack->popNum();
                eq = r1 == r2;
            } else {
                b2 = stack->popBool();
                b1 = stack->popBool();
                eq = b1 == b2;
            }
            stack->pushBool(e.op == psOpEq ? eq : !eq);
            break;
        }
        case psOpExch:
            stack->exch();
            break;
        case psOpExp:
            r2 = stack->popNum();
            r1 = stack->popNum();
            stack->pushReal(std::pow(r1, r2));
            break;
        case psOpFalse:
            stack->pushBool(false);
            break;
        case psOpFloor:
            if (!stack->topIsInt()) {
                stack->pushReal(std::floor(stack->popNum()));
            }
            break;
        case psOpGe:
        case psOpGt:
        case psOpLe:
        case psOpLt: {
            int cmp;
            if (stack->topTwoAreInts()) {
                i2 = stack->popInt();
                i1 = stack->popInt();
                cmp = i1 < i2 ? -1 : i1 > i2 ? 1 : 0;
            } else {
                r2 = stack->popNum();
                r1 = stack->popNum();
                // The value 2 stands for unordered: a NaN on either side fails all three tests,
                // and none of the four operators below accepts 2, so each of them yields false.
                cmp = r1 < r2 ? -1 : r1 > r2 ? 1 : r1 == r2 ? 0 : 2;
            }
            bool res;
            switch (e.op) {
            case psOpGe:
                res = cmp == 0 || cmp == 1;
                break;
            case psOpGt:
                res = cmp == 1;
                break;
            case psOpLe:
                res = cmp == 0 || cmp == -1;
                break;
            default:
                res = cmp == -1;
                break;
            }
            stack->pushBool(res);
            break;
        }
        case psOpIdiv:
        case psOpMod: {
            i2 = stack->popInt();
            i1 = stack->popInt();
            // Division by zero is an error of the program: the result is 0.
            if (i2 == 0) {
                stack->pushInt(0);
            } else if (e.op == psOpIdiv) {
                // Dividing in 64 bits matters for -2147483648 by -1, which overflows an int; here
                // the quotient is pushed as the real 2147483648.
                stack->pushInt64(static_cast<long long>(i1) / i2);
            } else {
                // The remainder takes the sign of the dividend: -7 and 3 give -1.
                stack->pushInt64(static_cast<long long>(i1) % i2);
            }
            break;
        }
        case psOpIndex:
            stack->index(stack->popInt());
            break;
        case psOpLn:
            stack->pushReal(std::log(stack->popNum()));
            break;
        case psOpLog:
            stack->pushReal(std::log10(stack->popNum()));
            break;
        case psOpMul:
            if (stack->topTwoAreInts()) {
                i2 = stack->popInt();
                i1 = stack->popInt();
                stack->pushInt64(static_cast<long long>(i1) * i2);
            } else {
                r2 = stack->popNum();
                r1 = stack->popNum();
                stack->pushReal(r1 * r2);
            }
            break;
        case psOpNeg:
            if (stack->topIsInt()) {
                stack->pushInt64(-static_cast<long long>(stack->popInt()));
            } else {
                stack->pushReal(-stack->popNum());
            }
            break;
        case psOpNot:
            if (stack->topIsInt()) {
                // On an integer this flips every bit, so 5 becomes -6; anything else is negated as
                // a truth value.
                stack->pushInt(~stack->popInt());
            } else {
                stack->pushBool(!stack->popBool());
            }
            break;
        case psOpOr:
            if (stack->topTwoAreInts()) {
                i2 = stack->popInt();
                i1 = stack->popInt();
                stack->pushInt(i1 | i2);
            } else {
                b2 = stack->popBool();
                b1 = stack->popBool();
                stack->pushBool(b1 || b2);
            }
            break;
        case psOpPop:
            stack->pop();
            break;
        case psOpRoll:
            // The shift lies on top and the count below it, the reverse of the order in which roll
            // takes them.
            i2 = stack->popInt();
            i1 = stack->popInt();
            stack->roll(i1, i2);
            break;
        case psOpRound:
            if (!stack->topIsInt()) {
                r1 = stack->popNum();
                stack->pushReal(r1 >= 0 ? std::floor(r1 + 0.5) : std::ceil(r1 - 0.5));
            }
            break;
        case psOpSin:
            stack->pushReal(std::sin(stack->popNum() * (M_PI / 180.0)));
            break;
        case psOpSqrt:
            stack->pushReal(std::sqrt(stack->popNum()));
            break;
        case psOpSub:
            if (stack->topTwoAreInts()) {
                i2 = stack->popInt();
                i1 = stack->popInt();
                stack->pushInt64(static_cast<long long>(i1) - i2);
            } else {
                r2 = stack->popNum();
                r1 = stack->popNum();
                stack->pushReal(r1 - r2);
            }
            break;
        case psOpTrue:
            stack->pushBool(true);
            break;
        case psOpTruncate:
            if (!stack->topIsInt()) {
                stack->pushReal(std::trunc(stack->popNum()));
            }
            break;
        case psOpXor:
            if (stack->topTwoAreInts()) {
                i2 = stack->popInt();
                i1 = stack->popInt();
                stack->pushInt(i1 ^ i2);
            } else {
                b2 = stack->popBool();
                b1 = stack->popBool();
                stack->pushBool(b1 != b2);
            }
            break;
        case psOpIf:
            if (stack->popBool()) {
                // The block starts right behind the three reserved entries. The call returns at
                // the block's own return entry, and the jump below then skips the block in both
                // cases.
                exec(stack, at + 3, depth + 1);
            }
            codePtr = code[at + 2].blk;
            break;
        case psOpIfelse:
            if (stack->popBool()) {
                exec(stack, at + 3, depth + 1);
            } else {
                // Entry at + 1 holds the start of the second block; the first one is not entered.
                exec(stack, code[at + 1].blk, depth + 1);
            }
            codePtr = code[at + 2].blk;
            break;
        case psOpReturn:
            return;
        default:
            break;
        }
    }
}
