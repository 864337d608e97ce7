// Test helpers of the interpreter tests: a stream over bytes in memory, PDF values written as
// text. Header only.
#ifndef KV_TESTS_INTERPTESTSUPPORT_H
#define KV_TESTS_INTERPTESTSUPPORT_H

#include <string>
#include <vector>

#include "Dict.h"
#include "Lexer.h"
#include "Object.h"
#include "PDFStream.h"
#include "Parser.h"

namespace interptest {

// A stream over a byte string with an optional dictionary (adopted).
class MemStream : public PDFStream {
public:
    // The dictionary lives in the base stream, as in every stream: the interpreter swaps it for
    // an inline image's and back through setDict, and the base frees what it holds at the end.
    explicit MemStream(std::string bytes, Dict* dict = nullptr)
        : PDFStream(static_cast<CGPDFStream*>(nullptr)), mBytes(std::move(bytes))
    {
        if (dict != nullptr) {
            Object empty;
            empty.initDict(PDFStream::getDict());
            empty.free();
            setDict(dict);
        }
    }
    void reset() override { mPos = 0; ++mResets; }
    void reset(int) override { mPos = 0; ++mResets; }
    int getChar() override
    {
        return mPos < mBytes.size() ? static_cast<unsigned char>(mBytes[mPos++]) : -1;
    }
    int lookChar() override
    {
        return mPos < mBytes.size() ? static_cast<unsigned char>(mBytes[mPos]) : -1;
    }

    size_t position() const { return mPos; }
    int resets() const { return mResets; }

private:
    std::string mBytes;
    size_t mPos = 0;
    int mResets = 0;
};

// Parses one PDF value written in content-stream syntax into obj (the caller frees it).
inline Object* ParseValue(const std::string& text, Object* obj)
{
    MemStream* str = new MemStream(text);
    {
        Parser parser(new Lexer(str));
        parser.getObj(obj);
    }
    Object holder;
    holder.initStream(str);
    holder.free();
    return obj;
}

// A stream object whose dictionary is written as text and whose data are the given bytes.
inline Object* MakeStreamObject(const std::string& dictText, const std::string& data, Object* obj)
{
    Object dict;
    ParseValue(dictText, &dict);
    Dict* d = nullptr;
    if (dict.isDict()) {
        d = dict.getDict();
        d->incRef();
    }
    dict.free();
    obj->initStream(new MemStream(data, d));
    return obj;
}

}  // namespace interptest

#endif
