// Splits a content stream into tokens. The lexer resets the stream when made and reads it byte
// by byte; it does not own the stream.
#pragma once

#include "Object.h"

class PDFStream;

class Lexer {
public:
    static constexpr int kTokBufSize = 128;

    explicit Lexer(PDFStream* stream);
    ~Lexer();

    Lexer(const Lexer&) = delete;
    Lexer& operator=(const Lexer&) = delete;

    Object* getObj(Object* obj);
    void skipToNextLine();
    int getChar();
    int lookChar();
    PDFStream* getStream() { return mStream; }

    // 1 white space, 2 delimiter, 0 any other byte.
    static int CharClass(int c);

private:
    PDFStream* mStream;
    char mTokBuf[kTokBufSize];
};
