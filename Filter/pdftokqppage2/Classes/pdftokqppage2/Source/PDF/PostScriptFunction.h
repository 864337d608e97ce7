// Type 4 functions: a calculator program parsed once into a code array and run on a fresh
// stack for every transform.
#ifndef KV_PDF_POSTSCRIPTFUNCTION_H
#define KV_PDF_POSTSCRIPTFUNCTION_H

#include <string>

#include "Function.h"
#include "PSStack.h"

class PDFStream;

// Blocks nest by recursion while parsing and running: bound it.
constexpr int kPSMaxBlockDepth = 64;

class PostScriptFunction : public Function {
public:
    PostScriptFunction(Object* funcObj, Dict* dict);
    ~PostScriptFunction() override;
    Function* copy() override { return new PostScriptFunction(this); }
    int getType() override { return 4; }
    void transform(double* in, double* out) override;
    bool isOk() override { return ok; }

private:
    explicit PostScriptFunction(const PostScriptFunction* other);

    // The next token into tok; a single byte 255 at the end of the data.
    static void getToken(PDFStream* str, std::string* tok);
    bool parseCode(PDFStream* str, int* codePtr, int depth);
    void addCode(int* codePtr, const PSEntry& entry);
    void exec(PSStack* stack, int codePtr, int depth);

    PSEntry* code;                         // owned
    int codeSize;                          // room, grown by 64 entries
    bool ok;
};

#endif
