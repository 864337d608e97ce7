// Line reading and path joining for the font configuration's files.
#include "FontFileHelpers.h"

#include "GString.h"

#include <cstring>

char* getLine(char* buffer, int size, FILE* file)
{
    if (size <= 0) {
        return nullptr;
    }
    int i = 0;
    while (i < size - 1) {
        const int c = std::fgetc(file);
        if (c == EOF) {
            break;
        }
        buffer[i++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
        // A CR may be half of a CR LF pair, so one character is read ahead. Anything that does not
        // join this line goes back to the file for the next call.
        if (c == '\r') {
            const int next = std::fgetc(file);
            if (next == '\n' && i < size - 1) {
                buffer[i++] = '\n';
            } else if (next != EOF) {
                std::ungetc(next, file);
            }
            break;
        }
    }
    buffer[i] = '\0';
    return i == 0 ? nullptr : buffer;
}

GString* appendToPath(GString* path, const char* name)
{
    if (std::strcmp(name, ".") == 0) {
        return path;
    }
    if (std::strcmp(name, "..") == 0) {
        // Starting at the second last character skips a trailing slash: "/a/b" and "/a/b/" both
        // become "/a". For "/a" the slash found is at 0, so the root "/" is kept.
        int i = path->getLength() - 2;
        while (i >= 0 && path->getChar(i) != '/') {
            --i;
        }
        if (i > 0) {
            path->del(i, path->getLength() - i);
        } else if (path->getLength() > 0 && path->getChar(0) == '/') {
            path->del(1, path->getLength() - 1);
        } else {
            path->clear();
            path->append("..");
        }
        return path;
    }
    if (path->getLength() > 0 && path->getChar(path->getLength() - 1) != '/') {
        path->append('/');
    }
    path->append(name);
    return path;
}

bool ParseHex(const char* text, int length, uint32_t* value)
{
    // Eight digits fill the 32 bits exactly, so the shift below loses nothing. "1F" gives 1, then
    // 1 * 16 + 15 = 31. On failure *value is left as it was.
    if (length <= 0 || length > 8) {
        return false;
    }
    uint32_t v = 0;
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        v = (v << 4) | static_cast<uint32_t>(digit);
    }
    *value = v;
    return true;
}
