// Turns content-stream tokens into objects: arrays, dictionaries, indirect references and the
// switch-over for inline image data. Owns its lexer. Arrays and dictionaries nested deeper than
// kMaxNesting are not built: their opening token is handed out as it stands, so that hostile
// content cannot exhaust the stack.
#pragma once

#include "Object.h"

class Lexer;

class Parser {
public:
    static constexpr int kMaxNesting = 100;

    explicit Parser(Lexer* lexer);
    ~Parser();

    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    Object* getObj(Object* obj);
    Lexer* getLexer() { return mLexer; }

private:
    Object* GetObj(Object* obj, int depth);
    void shift();
    Object* makeStream(Object* dict);

    Lexer* mLexer;
    Object mBuf1;    // current token
    Object mBuf2;    // next token
    int mInlineImg;  // 0 normal, 1 ID just reached, 2 image data ahead
};
