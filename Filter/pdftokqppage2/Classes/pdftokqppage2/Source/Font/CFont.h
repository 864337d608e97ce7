// The font and encoding configuration of the PDF layer: one object per job, made by the data
// manager and deleted at its clean-up. It holds the built-in glyph-name tables, the resident
// Unicode output maps, the caches of CMaps and maps, and the tables a configuration file
// would fill. The configuration-file path is empty, so those tables stay empty and every
// file-based lookup finds nothing; the readers are kept for a path that may be supplied.
//
// Everything handed out with a reference (CMaps, maps) is released by its holder; the
// resident maps belong to the configuration for its whole life.
#pragma once

#include <cstdint>
#include <cstdio>

class CharCodeToUnicode;
class CharCodeToUnicodeCache;
class CMap;
class CMapCache;
class GHash;
class GList;
class GString;
class NameToCharCode;
class UnicodeMap;
class UnicodeMapCache;

class CFont {
public:
    CFont();
    virtual ~CFont();
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    virtual GString* GetRCFilePath() { return mRCFilePath; }
    // 0 when the name is not in the table.
    virtual uint32_t getMacRomanCharCode(const char* charName);
    // No reference is added.
    virtual UnicodeMap* getResidentUnicodeMap(GString* encodingName);
    // A new string the caller owns, or NULL.
    virtual GString* findFontFile(GString* fontName, const char* const* exts);
    // 0 when the name is not in the table.
    virtual uint32_t mapNameToUnicode(const char* charName);
    virtual int getMapNumericCharNames() { return mMapNumericCharNames; }
    // Files opened for reading, or NULL; the caller closes them.
    virtual FILE* findCMapFile(GString* collection, GString* cMapName);
    virtual FILE* getCIDToUnicodeFile(GString* collection);
    virtual FILE* findToUnicodeFile(GString* name);
    virtual FILE* getUnicodeMapFile(GString* encodingName);
    virtual void setTextEncoding(const char* encodingName);
    // These answer with one reference for the caller, or NULL.
    virtual CharCodeToUnicode* getCIDToUnicode(GString* collection);
    virtual CharCodeToUnicode* getUnicodeToUnicode(GString* fontName);
    virtual UnicodeMap* getUnicodeMap(GString* encodingName);
    virtual CMap* getCMap(GString* collection, GString* cMapName);
    // A CMap from a PDF stream's text, over `base` (or null); one reference for the caller.
    CMap* parseCMapText(GString* collection, GString* cMapName, const GString* text, CMap* base,
                        int wMode);
    virtual UnicodeMap* getTextEncoding();
    virtual void setMapNumericCharNames(int flag) { mMapNumericCharNames = flag; }
    virtual void parseCIDToUnicode(GList* tokens, GString* fileName, int line);

    void SetupFontParam();
    int TerminateFont();
    void parseFile(GString* fileName, FILE* file);
    void parseNameToUnicode(GList* tokens, GString* fileName, int line);
    void parseUnicodeMap(GList* tokens, GString* fileName, int line);
    void parseCMapDir(GList* tokens, GString* fileName, int line);

private:
    void ParseFile(GString* fileName, FILE* file, int depth);
    void ParseToUnicodeDir(GList* tokens, GString* fileName, int line);

    GString* mRCFilePath;
    NameToCharCode* mMacRomanReverseMap;
    NameToCharCode* mNameToUnicode;
    GHash* mCIDToUnicodes;      // collection -> file name (GString)
    GHash* mUnicodeToUnicodes;  // font-name fragment -> file name; nothing fills it
    GHash* mResidentUnicodeMaps;  // keys are the maps' own names
    GHash* mUnicodeMaps;        // encoding -> file name
    GHash* mCMapDirs;           // collection -> GList of folder names
    GList* mToUnicodeDirs;      // GString folder names
    GString* mTextEncoding;
    GList* mFontDirs;           // nothing fills it
    int mMapNumericCharNames;
    CharCodeToUnicodeCache* mCIDToUnicodeCache;
    CharCodeToUnicodeCache* mUnicodeToUnicodeCache;
    UnicodeMapCache* mUnicodeMapCache;
    CMapCache* mCMapCache;
};
