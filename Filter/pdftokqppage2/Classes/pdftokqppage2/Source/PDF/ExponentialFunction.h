// Type 2 functions: c0 + x^N (c1 - c0) of one input.
#ifndef KV_PDF_EXPONENTIALFUNCTION_H
#define KV_PDF_EXPONENTIALFUNCTION_H

#include "Function.h"

// Holds the coefficients by value in fixed arrays, so the defaulted copy constructor gives copy()
// an independent object, which the caller owns. That constructor is private, leaving copy() as the
// way to duplicate one.
class ExponentialFunction : public Function {
public:
    ExponentialFunction(Object* funcObj, Dict* dict);
    ~ExponentialFunction() override;
    Function* copy() override { return new ExponentialFunction(*this); }
    int getType() override { return 2; }
    void transform(double* in, double* out) override;
    bool isOk() override { return ok; }

    double getE() const { return e; }

private:
    ExponentialFunction(const ExponentialFunction& other) = default;

    double c0[funcMaxOutputs];
    double c1[funcMaxOutputs];
    double e;
    bool ok;
};

#endif
