// Splits PostScript-syntax text (CMap files, ToUnicode streams) into tokens, reading one
// character at a time through a callback that answers 0..255, or -1 at the end of input.
#pragma once

#include <cstdio>

using PSTokenizerGetChar = int (*)(void* context);

// Character sources: a C file, or a moving position in a NUL-terminated byte string
// (context is a const char** that advances).
int getCharFromFile(void* file);
int getCharFromString(void* cursor);

class PSTokenizer {
public:
    PSTokenizer(PSTokenizerGetChar getChar, void* context);
    ~PSTokenizer() = default;
    PSTokenizer(const PSTokenizer&) = delete;
    PSTokenizer& operator=(const PSTokenizer&) = delete;

    // The next token into buffer (always terminated; size at least 3); false with an empty
    // token at the end of input. Over-long tokens are cut but still end where the syntax
    // ends them.
    bool getToken(char* buffer, int size, int* length);
    // One token of a section's entry: false at the end of input or at the section's end word.
    bool getEntryToken(char* buffer, int size, int* length, const char* endWord);

private:
    int LookChar();
    int GetChar();

    PSTokenizerGetChar mGetChar;
    void* mContext;
    int mCharBuf;  // one character of look-ahead, -1 when none
};
