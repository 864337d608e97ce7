// The operand stack of the calculator functions: 100 entries filled from the end. Every misuse
// (underflow, overflow, wrong kind) stays inside the array and yields a harmless value.
#ifndef KV_PDF_PSSTACK_H
#define KV_PDF_PSSTACK_H

enum PSObjectType {
    psBool = 0,
    psInt = 1,
    psReal = 2,
    psOperator = 3,
    psBlock = 4
};

struct PSEntry {
    PSObjectType type;
    union {
        int booln;
        int intg;
        double real;
        int op;
        int blk;
    };
};

constexpr int psStackSize = 100;

class PSStack {
public:
    PSStack() : sp(psStackSize) {}

    void pushBool(bool b);
    void pushInt(int i);
    void pushReal(double r);
    // Pushes an integer result, or its real value when it leaves the 32-bit range.
    void pushInt64(long long v);

    bool popBool();
    int popInt();
    double popNum();

    bool empty() const { return sp == psStackSize; }
    int size() const { return psStackSize - sp; }
    bool topIsInt() const { return sp < psStackSize && stack[sp].type == psInt; }
    bool topTwoAreInts() const
    {
        return sp + 1 < psStackSize && stack[sp].type == psInt && stack[sp + 1].type == psInt;
    }
    bool topIsReal() const { return sp < psStackSize && stack[sp].type == psReal; }
    bool topTwoAreNums() const
    {
        return sp + 1 < psStackSize && stack[sp].type != psBool && stack[sp + 1].type != psBool;
    }

    void copy(int count);
    void roll(int count, int shift);
    void index(int i);
    void pop();
    void exch();

private:
    bool checkOverflow(int count) const { return sp - count >= 0; }

    PSEntry stack[psStackSize];
    int sp;                                // index of the top; psStackSize when empty
};

#endif
