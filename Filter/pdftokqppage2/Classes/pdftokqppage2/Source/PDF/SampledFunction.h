// Type 0 functions: a table of samples read from the stream, interpolated multilinearly.
#ifndef KV_PDF_SAMPLEDFUNCTION_H
#define KV_PDF_SAMPLEDFUNCTION_H

#include "Function.h"

// Largest sample table accepted from a document (doubles): 32 MB. A count from the file must
// never reach an allocation that ends the process.
constexpr int kSampledFunctionMaxSamples = 1 << 22;

class SampledFunction : public Function {
public:
    SampledFunction(Object* funcObj, Dict* dict);
    ~SampledFunction() override;
    Function* copy() override { return new SampledFunction(this); }
    int getType() override { return 0; }
    void transform(double* in, double* out) override;
    bool isOk() override { return ok; }

    int getSampleSize(int i) const { return sampleSize[i]; }
    int getSampleCount() const { return nSamples; }
    double* getSamples() { return samples; }

private:
    explicit SampledFunction(const SampledFunction* other);

    int sampleSize[funcMaxInputs];
    double encode[funcMaxInputs][2];
    double decode[funcMaxOutputs][2];
    double inputMul[funcMaxInputs];
    int idxMul[funcMaxInputs];
    int nSamples;
    double* samples;                       // owned, nSamples entries
    bool ok;
};

#endif
