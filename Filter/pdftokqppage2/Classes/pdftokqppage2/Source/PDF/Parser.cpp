// Objects of content streams.
#include "Parser.h"

#include "Lexer.h"
#include "gmem.h"

namespace {

// Content streams put no operator inside an array or a dictionary: one that is not closed
// before the next operator ends there, so that a damaged object costs only the operator it
// belonged to and not the rest of the page. Only the openers of nested values belong inside.
bool ends_broken_object(const Object& token)
{
    return token.isCmd() && !token.isCmd("[") && !token.isCmd("<<");
}

}  // namespace

Parser::Parser(Lexer* lexer) : mLexer(lexer), mInlineImg(0)
{
    mLexer->getObj(&mBuf1);
    mLexer->getObj(&mBuf2);
}

Parser::~Parser()
{
    mBuf1.free();
    mBuf2.free();
    delete mLexer;
}

Object* Parser::getObj(Object* obj)
{
    return GetObj(obj, 0);
}

Object* Parser::GetObj(Object* obj, int depth)
{
    // The interpreter has read the image data and its EI: start afresh behind them.
    if (mInlineImg == 2) {
        mBuf1.free();
        mBuf2.free();
        mLexer->getObj(&mBuf1);
        mLexer->getObj(&mBuf2);
        mInlineImg = 0;
    }

    if (depth < kMaxNesting && mBuf1.isCmd("[")) {
        shift();
        Array* array = new Array();
        obj->initArray(array);
        while (!mBuf1.isCmd("]") && !mBuf1.isEOF()) {
            if (ends_broken_object(mBuf1)) {
                return obj;  // the operator is read next, as the content goes on
            }
            Object elem;
            GetObj(&elem, depth + 1);
            array->add(&elem);
        }
        shift();
        return obj;
    }

    if (depth < kMaxNesting && mBuf1.isCmd("<<")) {
        shift();
        Dict* dict = new Dict();
        obj->initDict(dict);
        while (!mBuf1.isCmd(">>") && !mBuf1.isEOF()) {
            if (ends_broken_object(mBuf1)) {
                return obj;
            }
            if (!mBuf1.isName()) {
                shift();
                continue;
            }
            char* key = copyString(mBuf1.getName());
            shift();
            if (mBuf1.isEOF() || mBuf1.isError()) {
                gfree(key);
                break;
            }
            Object value;
            GetObj(&value, depth + 1);
            dict->add(key, &value);
        }
        if (mBuf2.isCmd("stream")) {
            makeStream(obj);
            obj->free();
            return obj->initError();
        }
        shift();
        return obj;
    }

    if (mBuf1.isInt()) {
        const int num = mBuf1.getInt();
        shift();
        if (mBuf1.isInt() && mBuf2.isCmd("R")) {
            obj->initRef(num, mBuf1.getInt());
            shift();
            shift();
            return obj;
        }
        return obj->initInt(num);
    }

    mBuf1.copy(obj);
    shift();
    return obj;
}

void Parser::shift()
{
    if (mInlineImg > 0) {
        ++mInlineImg;
        if (mInlineImg > 2) {
            mInlineImg = 0;
        }
    } else if (mBuf2.isCmd("ID")) {
        mLexer->getChar();  // the white space that ends ID
        mInlineImg = 1;
    }
    mBuf1.free();
    mBuf1 = mBuf2;
    if (mInlineImg > 0) {
        mBuf2.initNull();  // no token is read into the image data
    } else {
        mLexer->getObj(&mBuf2);
    }
}

Object* Parser::makeStream(Object* dict)
{
    mLexer->skipToNextLine();
    Object length;
    dict->dictLookup("Length", &length);
    if (length.isInt()) {
        shift();
        shift();
        if (mBuf1.isCmd("endstream")) {
            shift();
        }
    }
    length.free();
    return nullptr;
}
