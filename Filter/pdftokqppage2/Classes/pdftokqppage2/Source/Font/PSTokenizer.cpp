// Tokens: white space and comments skipped; strings run to the first unescaped ")", hex
// strings to ">", brackets stand alone, anything else runs to white space or a delimiter.
#include "PSTokenizer.h"

#include <cstring>

namespace {

// 1: white space, 2: delimiter, 0: regular.
int char_class(int c)
{
    switch (c) {
    case 0x00: case '\t': case '\n': case '\f': case '\r': case ' ':
        return 1;
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{':
    case '}':
        return 2;
    default:
        return 0;
    }
}

}  // namespace

int getCharFromFile(void* file)
{
    const int c = std::fgetc(static_cast<FILE*>(file));
    // EOF is only promised to be negative, so it is mapped to the -1 that the tokenizer expects.
    return c == EOF ? -1 : c;
}

int getCharFromString(void* cursor)
{
    const unsigned char** p = static_cast<const unsigned char**>(cursor);
    // The cursor stays on the terminator, so further calls keep answering -1. Bytes are read
    // unsigned because a negative char would look like the end of input.
    if (**p == 0) {
        return -1;
    }
    return *(*p)++;
}

PSTokenizer::PSTokenizer(PSTokenizerGetChar getChar, void* context)
    : mGetChar(getChar), mContext(context), mCharBuf(-1)
{
}

int PSTokenizer::LookChar()
{
    if (mCharBuf < 0) {
        mCharBuf = mGetChar(mContext);
    }
    return mCharBuf;
}

int PSTokenizer::GetChar()
{
    const int c = LookChar();
    mCharBuf = -1;
    return c;
}

bool PSTokenizer::getToken(char* buffer, int size, int* length)
{
    int c;
    for (;;) {
        c = GetChar();
        if (c < 0) {
            buffer[0] = '\0';
            *length = 0;
            return false;
        }
        if (char_class(c) == 1) {
            continue;
        }
        if (c == '%') {
            // The line end is consumed with the comment. At the end of input the outer loop reads
            // once more and relies on the source repeating its -1.
            while ((c = GetChar()) >= 0 && c != '\n' && c != '\r') {
            }
            continue;
        }
        break;
    }
    int i = 0;
    buffer[i++] = static_cast<char>(c);
    if (c == '(') {
        // Two backslashes cancel out: (a\\) ends at its parenthesis, while (a\)b) runs on to the
        // second one.
        bool backslash = false;
        while ((c = GetChar()) >= 0) {
            if (i < size - 1) {
                buffer[i++] = static_cast<char>(c);
            }
            if (c == '\\') {
                backslash = !backslash;
            } else if (c == ')' && !backslash) {
                break;
            } else {
                backslash = false;
            }
        }
    } else if (c == '<') {
        while ((c = GetChar()) >= 0) {
            if (i < size - 2) {
                buffer[i++] = static_cast<char>(c);
            }
            if (c == '>') {
                break;
            }
        }
    } else if (c != '[' && c != ']') {
        // Looking before taking leaves the delimiter in mCharBuf for the next token: /Name[ gives
        // /Name, then [. Braces come through here too, so {pop is one token.
        while ((c = LookChar()) >= 0 && char_class(c) == 0) {
            GetChar();
            if (i < size - 1) {
                buffer[i++] = static_cast<char>(c);
            }
        }
    }
    buffer[i] = '\0';
    *length = i;
    return true;
}

bool PSTokenizer::getEntryToken(char* buffer, int size, int* length, const char* endWord)
{
    // On false the buffer tells the cases apart: it is empty at the end of input and holds the end
    // word, already consumed, at the end of the section.
    return getToken(buffer, size, length) && std::strcmp(buffer, endWord) != 0;
}
