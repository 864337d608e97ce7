// Reads the clear-text part of an embedded Type 1 program (a FontFile stream): the font name
// and the built-in encoding. Never fails: what it cannot find stays NULL.
#pragma once

#include "FontFile.h"

class Type1FontFile : public FontFile {
public:
    Type1FontFile(const char* data, int length);
    ~Type1FontFile() override;
    Type1FontFile(const Type1FontFile&) = delete;
    Type1FontFile& operator=(const Type1FontFile&) = delete;

    const char* getName() override { return mName; }
    // 256 names, NULL where a code has none; NULL when the program gives no encoding.
    char** getEncoding() override { return mEncoding; }

private:
    void ReadEncodingArray(const char* data, int length, int* pos);

    char* mName;
    char** mEncoding;
};
