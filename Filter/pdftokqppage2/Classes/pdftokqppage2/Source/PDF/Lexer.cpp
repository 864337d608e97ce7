// Tokens of content streams. Numbers that leave the 32-bit range become reals instead of
// overflowing; everything else follows the classic content-stream syntax.
#include "Lexer.h"

#include "PDFStream.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

// Turns content-stream bytes into Objects, one token per getObj call. The table sorts bytes into
// white space, delimiters and the rest; entries not listed are 0. getObj skips white space and
// comments, then chooses a branch by the first byte. Names, numbers and operators peek before they
// consume, so the byte that ends a token is still there for the next call. All text passes through
// the one mTokBuf, which the next text token overwrites, so the Object gets its own copy.
constexpr unsigned char kClass[256] = {
    1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0,  // NUL, tab, LF, FF, CR
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 0, 0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0, 2,  // space % ( ) /
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0,  // < >
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0,  // [ ]
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0,  // { }
};

// The value of a hex digit ('B' gives 11), or -1 for anything else. The end-of-data code -1 also
// gives -1, so callers may pass lookChar() directly.
int hex_value(int c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

GString* make_string(const std::string& bytes)
{
    // Longer strings than a GString can hold are cut; a content stream of 2 GB is refused
    // long before (the stream data limit).
    const size_t n = bytes.size() < size_t(INT_MAX - 512) ? bytes.size() : size_t(INT_MAX - 512);
    return new GString(bytes.data(), int(n));
}

}  // namespace

// The range check keeps the end-of-data code -1 from indexing the table. It then answers 0, the
// same as an ordinary byte, so loops that run over class 0 must test c < 0 themselves.
int Lexer::CharClass(int c)
{
    return c >= 0 && c < 256 ? kClass[c] : 0;
}

Lexer::Lexer(PDFStream* stream) : mStream(stream)
{
    mTokBuf[0] = '\0';
    if (mStream != nullptr) {
        mStream->reset();
    }
}

Lexer::~Lexer()
{
    if (mStream != nullptr) {
        mStream->close();
    }
}

int Lexer::getChar()
{
    return mStream != nullptr ? mStream->getChar() : -1;
}

int Lexer::lookChar()
{
    return mStream != nullptr ? mStream->lookChar() : -1;
}

// LF, CR and CR LF each count as one line end. The byte after a CR is only peeked at, so the first
// byte of the next line is not lost.
void Lexer::skipToNextLine()
{
    for (;;) {
        const int c = getChar();
        if (c < 0 || c == '\n') {
            return;
        }
        if (c == '\r') {
            if (lookChar() == '\n') {
                getChar();
            }
            return;
        }
    }
}

// obj is overwritten without being released, so the caller must have freed its earlier value. The
// result is obj itself, set to EOF once the data end.
Object* Lexer::getObj(Object* obj)
{
    int c;
    // White space and comments.
    for (;;) {
        c = getChar();
        if (c < 0) {
            return obj->initEOF();
        }
        if (c == '%') {
            for (;;) {
                c = getChar();
                if (c < 0) {
                    return obj->initEOF();
                }
                // Only one byte of the line end is taken here; the LF of a CR LF pair is skipped
                // as white space on the next round.
                if (c == '\r' || c == '\n') {
                    break;
                }
            }
        } else if (CharClass(c) != 1) {
            break;
        }
    }

    switch (c) {
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8':
    case '9': case '-': case '.': {
        // The sign counts only as the first byte, so "1-2" reads as 1 and then -2. value collects
        // the digits while they fit an int; wide records that real has taken over.
        bool negative = false, isReal = false, wide = false;
        long long value = 0;
        double real = 0.0;
        if (c == '-') {
            negative = true;
        } else if (c == '.') {
            isReal = true;
        } else {
            value = c - '0';
        }
        if (!isReal) {
            for (;;) {
                c = lookChar();
                if (c >= '0' && c <= '9') {
                    getChar();
                    // value never exceeds INT_MAX, so this 64-bit sum cannot overflow. For
                    // 2147483648, value is 214748364 when the 8 arrives; real starts from that and
                    // becomes 214748364 * 10 + 8. -2147483648 becomes a real too, as the sign is
                    // applied last.
                    if (!wide && value * 10 + (c - '0') > INT_MAX) {
                        wide = true;  // beyond 32 bits: go on as a real
                        real = double(value);
                    }
                    if (wide) {
                        real = real * 10.0 + (c - '0');
                    } else {
                        value = value * 10 + (c - '0');
                    }
                } else if (c == '.') {
                    getChar();
                    isReal = true;
                    break;
                } else {
                    break;
                }
            }
        }
        if (isReal || wide) {
            // After a wide integer part real already holds the number, and value stopped short of
            // it.
            if (!wide) {
                real = double(value);
            }
            if (isReal) {
                // Each digit weighs a tenth of the one before: 3.25 is 3 + 0.1 * 2 + 0.01 * 5.
                double scale = 0.1;
                for (;;) {
                    c = lookChar();
                    if (c < '0' || c > '9') {
                        break;
                    }
                    getChar();
                    real += scale * (c - '0');
                    scale *= 0.1;
                }
            }
            return obj->initReal(negative ? -real : real);
        }
        return obj->initInt(int(negative ? -value : value));
    }

    case '(': {
        // Bytes collect in the token buffer and move on in whole buffers; the string is made
        // once at the end, so a long string costs linear time (a growing GString would copy
        // itself every 256 bytes).
        std::string s;
        int n = 0;
        // The nesting depth is a counter, not recursion; 64 bits cannot overflow here.
        long long depth = 1;
        bool done = false;
        while (!done) {
            // -1 means that this round adds no byte, as for the closing parenthesis or an escaped
            // line end.
            int out = -1;
            c = getChar();
            if (c < 0) {
                break;
            }
            if (c == '(') {
                ++depth;
                out = c;
            } else if (c == ')') {
                // Balanced inner parentheses belong to the text: (a(b)c) takes depth from 1 to 2,
                // 1 and 0 and yields a(b)c.
                if (--depth == 0) {
                    done = true;
                } else {
                    out = c;
                }
            } else if (c == '\\') {
                c = getChar();
                switch (c) {
                case -1:
                    done = true;
                    break;
                case 'n': out = '\n'; break;
                case 'r': out = '\r'; break;
                case 't': out = '\t'; break;
                case 'b': out = '\b'; break;
                case 'f': out = '\f'; break;
                case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
                    int v = c - '0';
                    // Up to two more octal digits follow: \101 goes 1, 8, 65, which is 'A'. A byte
                    // that is not an octal digit stays for the main loop, and the mask below cuts
                    // \777 (511) to 255.
                    for (int k = 0; k < 2; ++k) {
                        const int d = lookChar();
                        if (d < '0' || d > '7') {
                            break;
                        }
                        getChar();
                        v = (v << 3) + (d - '0');
                    }
                    out = v & 0xff;
                    break;
                }
                // A backslash before a line end joins the two lines: neither byte is stored, and
                // CR LF counts as one end.
                case '\r':
                    if (lookChar() == '\n') {
                        getChar();
                    }
                    break;
                case '\n':
                    break;
                // Any other escaped byte stands for itself. This is how \( and \) enter the text
                // without changing depth.
                default:
                    out = c;
                    break;
                }
            } else {
                out = c;
            }
            if (out >= 0) {
                // The string branches pass a length, not a terminated text, so they may fill all
                // 128 bytes; names and commands stop at 127 to leave room for the NUL.
                if (n == kTokBufSize) {
                    s.append(mTokBuf, size_t(n));
                    n = 0;
                }
                mTokBuf[n++] = char(out);
            }
        }
        s.append(mTokBuf, size_t(n));
        return obj->initString(make_string(s));
    }

    // The byte is already consumed, so the next call moves past it.
    case ')':
    case '{':
    case '}':
        return obj->initError();

    case '/': {
        int n = 0;
        for (;;) {
            c = lookChar();
            if (c < 0 || CharClass(c) != 0) {
                break;
            }
            getChar();
            if (c == '#') {
                // #20 becomes a space. When no hex digit follows, the '#' is kept as an ordinary
                // character.
                const int h1 = hex_value(lookChar());
                if (h1 >= 0) {
                    getChar();
                    const int h2 = hex_value(lookChar());
                    getChar();  // consumed whether or not it is a hex digit
                    c = h1 * 16 + (h2 >= 0 ? h2 : 0);
                }
            }
            if (n == kTokBufSize - 1) {
                break;  // this byte, the 128th, is dropped
            }
            mTokBuf[n++] = char(c);
        }
        mTokBuf[n] = '\0';
        return obj->initName(mTokBuf);
    }

    case '<': {
        if (lookChar() == '<') {
            getChar();
            return obj->initCmd("<<");
        }
        std::string s;
        // high holds the first digit of a pair, or -1 when none is waiting.
        int n = 0, high = -1;
        for (;;) {
            c = lookChar();
            if (c < 0) {
                break;
            }
            if (c == '>') {
                getChar();
                break;
            }
            if (CharClass(c) == 1) {
                getChar();
                continue;
            }
            const int v = hex_value(c);
            if (v < 0) {
                // A broken hex string: the byte that broke it is left for the next token, so
                // the content goes on at the next operator and only this string is lost.
                return obj->initError();
            }
            getChar();
            if (high < 0) {
                high = v;
                continue;
            }
            if (n == kTokBufSize) {
                s.append(mTokBuf, size_t(n));
                n = 0;
            }
            mTokBuf[n++] = char((high << 4) | v);
            high = -1;
        }
        s.append(mTokBuf, size_t(n));
        // An odd last digit counts as if followed by 0: <901FA> gives the bytes 90, 1F, A0.
        if (high >= 0) {
            s.push_back(char(high << 4));
        }
        return obj->initString(make_string(s));
    }

    case '>':
        if (lookChar() == '>') {
            getChar();
            return obj->initCmd(">>");
        }
        return obj->initError();

    case '[':
        return obj->initCmd("[");
    case ']':
        return obj->initCmd("]");

    // Operators and keywords run up to white space or a delimiter, so "BT/F1" gives the command BT
    // and leaves the slash. The keywords must match whole; a longer word such as "trues" is a
    // command.
    default: {
        int n = 0;
        mTokBuf[n++] = char(c);
        for (;;) {
            c = lookChar();
            if (c < 0 || CharClass(c) != 0) {
                break;
            }
            getChar();
            if (n == kTokBufSize - 1) {
                break;  // the 128th byte is dropped
            }
            mTokBuf[n++] = char(c);
        }
        mTokBuf[n] = '\0';
        if (std::strcmp(mTokBuf, "true") == 0) {
            return obj->initBool(true);
        }
        if (std::strcmp(mTokBuf, "false") == 0) {
            return obj->initBool(false);
        }
        if (std::strcmp(mTokBuf, "null") == 0) {
            return obj->initNull();
        }
        return obj->initCmd(mTokBuf);
    }
    }
}
