// Reads an embedded TrueType program (the bytes of a FontFile2 stream): its character maps,
// its glyph names, whether it is bitmap-only, and a repaired copy that the platform can load.
//
// The reader keeps a private copy of the bytes: the name-string change below is made on the
// copy, so the caller's bytes stay as they were and may be freed at once. Every read is
// bounded by the data; a value outside it reads as 0.
#pragma once

#include "FontFile.h"

#include <cstdint>
#include <string>

class GHash;
class GString;

class TrueTypeFontFile : public FontFile {
public:
    TrueTypeFontFile(const char* data, int length);
    ~TrueTypeFontFile() override;
    TrueTypeFontFile(const TrueTypeFontFile&) = delete;
    TrueTypeFontFile& operator=(const TrueTypeFontFile&) = delete;

    // False when a required table is missing: the font program must not be used.
    bool isOk() const { return mOk != 0; }

    const char* getName() override { return nullptr; }
    char** getEncoding() override;
    bool isBitMap() override { return mBitMap != 0; }

    int getNumCmaps() const { return mNCmaps; }
    int getCmapPlatform(int i) const;
    int getCmapEncoding(int i) const;
    // 0 for an invalid map index or a code without a glyph.
    int mapCodeToGID(int i, int code) const;
    // Glyph name to glyph id from the post table (keys owned by the table; values are ids),
    // NULL without a usable post table. The caller deletes it.
    GHash* getNameToGID() const;
    // Appends the repaired program: missing cmap, name and post tables added, zero-length
    // tables dropped, an unsorted loca rewritten, every table inside the data.
    void writeTTF(GString* out) const;

    // For the font tool: the bytes the reader works on (after the name-string change).
    const unsigned char* getData() const { return mFile; }
    int getLength() const { return mLen; }

private:
    struct Table {
        char tag[4];
        uint32_t checksum;
        int32_t offset;  // -1 when the table does not lie inside the data
        uint32_t length;
    };
    struct Cmap {
        int platform;
        int encoding;
        int offset;  // absolute
        int length;
        int format;
    };

    int GetByte(int64_t pos) const;
    int GetUShort(int64_t pos) const;
    int GetShort(int64_t pos) const;
    uint32_t GetULong(int64_t pos) const;
    int SeekTable(const char* tag) const;  // index, -1 when absent
    bool TableUsable(int index) const { return index >= 0 && mTables[index].offset >= 0; }
    void AlterNameStrings();
    void AppendTableBytes(std::string* out, int64_t offset, uint32_t length) const;

    unsigned char* mFile;  // private copy
    int mLen;
    char** mEncoding;
    Table* mTables;
    int mNTables;
    int mLocaFmt;
    int mNGlyphs;
    int mCmapCorrected;
    Cmap* mCmaps;
    int mNCmaps;
    unsigned char mOk;
    unsigned char mBitMap;
};
