// PDF functions: a tuple of inputs to a tuple of outputs, used as tint transforms and shading
// colour functions. Function::parse makes the kind the object asks for and answers null for
// anything it cannot use; a function never reads outside its own tables, whatever the document
// said. Callers own what parse and copy answer.
#ifndef KV_PDF_FUNCTION_H
#define KV_PDF_FUNCTION_H

class Object;
class Dict;

constexpr int funcMaxInputs = 8;
constexpr int funcMaxOutputs = 32;

// Stitching functions nest functions; a document may nest them without end.
constexpr int kFunctionMaxDepth = 16;

class Function {
public:
    Function();
    virtual ~Function();

    // A new function from a stream, a dictionary or the name Identity; null when unusable.
    static Function* parse(Object* funcObj);
    static Function* parse(Object* funcObj, int depth);

    // Reads Domain and Range; false when the common part is unusable.
    bool init(Dict* dict);

    virtual Function* copy() = 0;
    virtual int getType() = 0;
    // in holds getInputSize() values (funcMaxOutputs for the identity), out receives
    // getOutputSize() values (funcMaxOutputs for the identity).
    virtual void transform(double* in, double* out) = 0;
    virtual bool isOk() = 0;

    int getInputSize() const { return m; }
    int getOutputSize() const { return n; }
    double getDomainMin(int i) const { return domain[i][0]; }
    double getDomainMax(int i) const { return domain[i][1]; }
    bool getHasRange() const { return hasRange; }
    double getRangeMin(int i) const { return range[i][0]; }
    double getRangeMax(int i) const { return range[i][1]; }

protected:
    Function(const Function& other) = default;
    Function& operator=(const Function&) = default;

    int m;                                 // inputs, at most funcMaxInputs
    int n;                                 // outputs, at most funcMaxOutputs
    double domain[funcMaxInputs][2];
    double range[funcMaxOutputs][2];
    bool hasRange;
};

class IdentityFunction : public Function {
public:
    IdentityFunction();
    ~IdentityFunction() override;
    Function* copy() override { return new IdentityFunction(); }
    int getType() override { return -1; }
    void transform(double* in, double* out) override;
    bool isOk() override { return true; }
};

// Clamps x to [lo, hi]; a value that is no number gives lo, so that nothing downstream sees NaN.
inline double funcClip(double x, double lo, double hi)
{
    if (!(x >= lo)) {
        return lo;
    }
    return x > hi ? hi : x;
}

#endif
