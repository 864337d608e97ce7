// Type 3 functions: one input split into intervals, each handed to a subfunction.
#ifndef KV_PDF_STITCHINGFUNCTION_H
#define KV_PDF_STITCHINGFUNCTION_H

#include "Function.h"

class StitchingFunction : public Function {
public:
    StitchingFunction(Object* funcObj, Dict* dict, int depth);
    ~StitchingFunction() override;
    Function* copy() override { return new StitchingFunction(this); }
    int getType() override { return 3; }
    void transform(double* in, double* out) override;
    bool isOk() override { return ok; }

    int getNumFuncs() const { return k; }
    Function* getFunc(int i) { return funcs[i]; }

private:
    explicit StitchingFunction(const StitchingFunction* other);

    int k;
    Function** funcs;                      // owned, k entries
    double* bounds;                        // k + 1 entries
    double* encode;                        // 2k entries
    bool ok;
};

#endif
