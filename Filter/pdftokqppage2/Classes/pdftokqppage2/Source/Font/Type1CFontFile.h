// Reads an embedded compact font format program (a FontFile3 stream of subtype Type1C): the
// font name and, on request, the built-in encoding from its charset and Encoding table.
//
// Built over bytes the caller owns and keeps alive while the reader lives. Unusable when the
// Name INDEX cannot be read; the encoding stays partly or wholly empty when tables are missing
// or do not fit in the data.
#pragma once

#include "FontFile.h"

#include <cstdint>

class GString;

class Type1CFontFile : public FontFile {
public:
    Type1CFontFile(const char* data, int length);
    ~Type1CFontFile() override;
    Type1CFontFile(const Type1CFontFile&) = delete;
    Type1CFontFile& operator=(const Type1CFontFile&) = delete;

    bool isOk() const { return mOk; }
    // Only for a usable reader.
    const char* getName() override;
    // 256 names (NULL where a code has none), made on the first call.
    char** getEncoding() override;

    // The text of a string id; an empty string when there is none.
    void getString(int sid, char* buffer, int size) const;
    // The DICT operand at *pos, which moves past it; 0 with *pos at the end of the data when
    // the operand runs past it.
    double getNum(int* pos, bool* isReal) const;
    // The string id of every glyph id below glyphCount, or NULL. A predefined charset is
    // answered as it stands (its size in *size); any other array is new and the caller frees
    // it with gfree.
    const uint16_t* readCharset(int offset, int glyphCount, int* size) const;

    int getTopDictIdxPos() const { return mTopDictIdxPos; }
    int getStringIdxPos() const { return mStringIdxPos; }
    int getGsubrIdxPos() const { return mGsubrIdxPos; }

private:
    void readEncoding();
    int GetByte(int64_t pos) const { return pos >= 0 && pos < mLen ? mFile[pos] : -1; }
    int GetWord(int64_t pos) const;

    const unsigned char* mFile;
    int mLen;
    GString* mName;
    char** mEncoding;
    int mTopDictIdxPos;  // -1 when not found
    int mStringIdxPos;
    int mGsubrIdxPos;
    bool mOk;
};
