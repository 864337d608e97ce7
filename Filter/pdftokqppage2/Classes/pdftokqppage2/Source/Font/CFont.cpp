// Font configuration: built-in tables at construction, lookups, caches, and the reader of a
// configuration file (never given one in this system).
#include "CFont.h"

#include "BuiltinFontWidths.h"
#include "CMap.h"
#include "CharCodeToUnicode.h"
#include "FontEncodingTables.h"
#include "FontFileHelpers.h"
#include "GHash.h"
#include "GList.h"
#include "GString.h"
#include "NameToCharCode.h"
#include "NameToUnicodeTable.h"
#include "UnicodeMap.h"
#include "UnicodeMapTables.h"

#include <cstdlib>
#include <cstring>

namespace {

// Configuration files that include each other stop being followed here.
constexpr int kMaxIncludeDepth = 16;

// Deletes the strings before the list that points to them. A null list is accepted, which lets
// TerminateFont run over fields it has already cleared.
void delete_string_list(GList* list)
{
    if (list == nullptr) {
        return;
    }
    for (int i = 0; i < list->getLength(); ++i) {
        delete static_cast<GString*>(list->get(i));
    }
    delete list;
}

// Deletes a table whose values are file names.
void delete_name_table(GHash* table)
{
    if (table == nullptr) {
        return;
    }
    GHashIter* iter = nullptr;
    GString* key = nullptr;
    void* value = nullptr;
    table->startIter(&iter);
    while (table->getNext(&iter, &key, &value)) {
        delete static_cast<GString*>(value);
    }
    delete table;
}

// Replaces the entry of key by a copy of value.
void set_name(GHash* table, GString* key, GString* value)
{
    // Removing first hands back the old file name for deletion, so a later configuration line wins
    // over an earlier one with the same key.
    GString* old = static_cast<GString*>(table->remove(key));
    if (old != nullptr) {
        delete old;
    }
    table->add(new GString(key), new GString(value));
}

// Tries the folders in list order and returns the first file that opens, so an earlier folder
// hides a file of the same name in a later one.
FILE* open_in(GList* folders, GString* name)
{
    if (folders == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < folders->getLength(); ++i) {
        // A copy is extended, because the folder name in the list must stay as it is for the next
        // search.
        GString path(static_cast<GString*>(folders->get(i)));
        appendToPath(&path, name->getCString());
        if (FILE* file = std::fopen(path.getCString(), "r")) {
            return file;
        }
    }
    return nullptr;
}

// White-space separated tokens; a token that opens with a quote runs to the same quote.
GList* split_line(const char* line)
{
    GList* tokens = new GList();
    const char* p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
            ++p;
        }
        if (*p == '\0') {
            break;
        }
        const char* start;
        const char* end;
        // The quotes are not part of the token: the line include "my file" gives the two tokens
        // include and my file. An empty pair of quotes gives an empty token, and without a closing
        // quote the token runs to the end of the line.
        if (*p == '"' || *p == '\'') {
            const char quote = *p++;
            start = p;
            while (*p != '\0' && *p != quote) {
                ++p;
            }
            end = p;
            // Steps over the closing quote only if there is one; at the NUL, p must stay where it
            // is so that the outer loop ends.
            if (*p == quote) {
                ++p;
            }
        } else {
            start = p;
            while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
                ++p;
            }
            end = p;
        }
        tokens->append(new GString(start, static_cast<int>(end - start)));
    }
    return tokens;
}

GString* token_at(GList* tokens, int i)
{
    return static_cast<GString*>(tokens->get(i));
}

}  // namespace

// Clears the pointers before SetupFontParam fills them. mRCFilePath gets its empty string here
// already, because that method asks for its length.
CFont::CFont()
    : mRCFilePath(new GString()),
      mMacRomanReverseMap(nullptr),
      mNameToUnicode(nullptr),
      mCIDToUnicodes(nullptr),
      mUnicodeToUnicodes(nullptr),
      mResidentUnicodeMaps(nullptr),
      mUnicodeMaps(nullptr),
      mCMapDirs(nullptr),
      mToUnicodeDirs(nullptr),
      mTextEncoding(nullptr),
      mFontDirs(nullptr),
      mMapNumericCharNames(0),
      mCIDToUnicodeCache(nullptr),
      mUnicodeToUnicodeCache(nullptr),
      mUnicodeMapCache(nullptr),
      mCMapCache(nullptr)
{
    SetupFontParam();
}

// TerminateFont nulls each pointer it releases, so an earlier explicit call followed by this one
// deletes nothing twice.
CFont::~CFont()
{
    (void)TerminateFont();
}

// Runs once, from the constructor: it overwrites the pointers without freeing what they held, and
// it reads mRCFilePath, which TerminateFont leaves null.
void CFont::SetupFontParam()
{
    initBuiltinFontTables();

    // Later additions replace earlier ones: a name at several codes keeps the lowest.
    mMacRomanReverseMap = new NameToCharCode();
    for (int code = 255; code >= 0; --code) {
        if (macRomanEncoding[code] != nullptr) {
            mMacRomanReverseMap->add(macRomanEncoding[code], static_cast<uint32_t>(code));
        }
    }

    mNameToUnicode = new NameToCharCode();
    mCIDToUnicodes = new GHash(true);
    mUnicodeToUnicodes = new GHash(true);
    // The tables given true receive keys made with new; this one is given false because its keys
    // are names that belong to the maps stored in it.
    mResidentUnicodeMaps = new GHash(false);
    mUnicodeMaps = new GHash(true);
    mCMapDirs = new GHash(true);
    mToUnicodeDirs = new GList();
    mTextEncoding = new GString("Shift-JIS");
    mFontDirs = new GList();
    mMapNumericCharNames = 1;
    mCIDToUnicodeCache = new CharCodeToUnicodeCache(4);
    mUnicodeToUnicodeCache = new CharCodeToUnicodeCache(4);
    mUnicodeMapCache = new UnicodeMapCache();
    mCMapCache = new CMapCache();

    // A record with a null name ends the table.
    for (int i = 0; nameToUnicodeTab[i].name != nullptr; ++i) {
        mNameToUnicode->add(nameToUnicodeTab[i].name, nameToUnicodeTab[i].u);
    }

    // The first four maps work from range tables with their sizes, the last two from a conversion
    // function.
    UnicodeMap* resident[] = {
        new UnicodeMap("Latin1", false, latin1UnicodeMapRanges, latin1UnicodeMapRangesSize),
        new UnicodeMap("ASCII7", false, ascii7UnicodeMapRanges, ascii7UnicodeMapRangesSize),
        new UnicodeMap("Symbol", false, symbolUnicodeMapRanges, symbolUnicodeMapRangesSize),
        new UnicodeMap("ZapfDingbats", false, zapfDingbatsUnicodeMapRanges,
                       zapfDingbatsUnicodeMapRangesSize),
        new UnicodeMap("UTF-8", true, &mapUTF8),
        new UnicodeMap("UCS-2", true, &mapUCS2),
    };
    for (UnicodeMap* map : resident) {
        mResidentUnicodeMaps->add(map->getEncodingName(), map);
    }

    // Comes last because the commands in the file add to the tables made above.
    if (mRCFilePath->getLength() > 0) {
        if (FILE* file = std::fopen(mRCFilePath->getCString(), "r")) {
            parseFile(mRCFilePath, file);
            std::fclose(file);
        }
    }
}

// Releases what SetupFontParam made, in reverse order, and then the path string. Lookups such as
// mapNameToUnicode use the fields without a null test, so after this call the object is fit only
// for destruction.
int CFont::TerminateFont()
{
    // The cache only drops its own references: a CMap that is still held elsewhere lives on until
    // that holder calls decRefCnt.
    delete mCMapCache;
    mCMapCache = nullptr;
    delete mUnicodeMapCache;
    mUnicodeMapCache = nullptr;
    delete mUnicodeToUnicodeCache;
    mUnicodeToUnicodeCache = nullptr;
    delete mCIDToUnicodeCache;
    mCIDToUnicodeCache = nullptr;
    delete_string_list(mFontDirs);
    mFontDirs = nullptr;
    delete mTextEncoding;
    mTextEncoding = nullptr;
    delete_string_list(mToUnicodeDirs);
    mToUnicodeDirs = nullptr;
    if (mCMapDirs != nullptr) {
        GHashIter* iter = nullptr;
        GString* key = nullptr;
        void* value = nullptr;
        mCMapDirs->startIter(&iter);
        // The values here are lists of folder names, not single strings, so delete_name_table
        // cannot be used for this table.
        while (mCMapDirs->getNext(&iter, &key, &value)) {
            delete_string_list(static_cast<GList*>(value));
        }
        delete mCMapDirs;
        mCMapDirs = nullptr;
    }
    delete_name_table(mUnicodeMaps);
    mUnicodeMaps = nullptr;
    if (mResidentUnicodeMaps != nullptr) {
        // The table holds each resident map's creation reference; its keys are the maps'.
        GList maps;
        GHashIter* iter = nullptr;
        GString* key = nullptr;
        void* value = nullptr;
        mResidentUnicodeMaps->startIter(&iter);
        while (mResidentUnicodeMaps->getNext(&iter, &key, &value)) {
            maps.append(value);
        }
        // The table goes before the maps do: releasing the last reference to a map may free the
        // name that the table uses as its key. That is why the maps were first gathered in a
        // separate list.
        delete mResidentUnicodeMaps;
        mResidentUnicodeMaps = nullptr;
        for (int i = 0; i < maps.getLength(); ++i) {
            static_cast<UnicodeMap*>(maps.get(i))->decRefCnt();
        }
    }
    delete_name_table(mUnicodeToUnicodes);
    mUnicodeToUnicodes = nullptr;
    delete_name_table(mCIDToUnicodes);
    mCIDToUnicodes = nullptr;
    delete mNameToUnicode;
    mNameToUnicode = nullptr;
    delete mMacRomanReverseMap;
    mMacRomanReverseMap = nullptr;
    delete mRCFilePath;
    mRCFilePath = nullptr;
    return 0;
}

uint32_t CFont::getMacRomanCharCode(const char* charName)
{
    return mMacRomanReverseMap->lookup(charName);
}

uint32_t CFont::mapNameToUnicode(const char* charName)
{
    return mNameToUnicode->lookup(charName);
}

UnicodeMap* CFont::getResidentUnicodeMap(GString* encodingName)
{
    return static_cast<UnicodeMap*>(mResidentUnicodeMaps->lookup(encodingName));
}

// A resident map gets an extra reference so that the caller can release it in the same way as one
// from the cache. Residents are asked first, so a unicodeMap line for a resident name such as
// UTF-8 has no effect on this lookup.
UnicodeMap* CFont::getUnicodeMap(GString* encodingName)
{
    if (UnicodeMap* map = getResidentUnicodeMap(encodingName)) {
        map->incRefCnt();
        return map;
    }
    return mUnicodeMapCache->getUnicodeMap(encodingName, this);
}

UnicodeMap* CFont::getTextEncoding()
{
    return getUnicodeMap(mTextEncoding);
}

// Only the name is stored; getTextEncoding looks the map up at each call, so an unknown name is
// not reported here. encodingName must not point into the current mTextEncoding, which is deleted
// before the copy is made.
void CFont::setTextEncoding(const char* encodingName)
{
    delete mTextEncoding;
    mTextEncoding = new GString(encodingName);
}

CMap* CFont::getCMap(GString* collection, GString* cMapName)
{
    // Passing this object along lets a cache miss search the folders through findCMapFile.
    return mCMapCache->getCMap(collection, cMapName, this);
}

// Makes a new CMap at each call and does not store it in the cache; the cache is passed on for the
// CMaps that usecmap names inside the text.
CMap* CFont::parseCMapText(GString* collection, GString* cMapName, const GString* text,
                           CMap* base, int wMode)
{
    return CMap::parseText(mCMapCache, collection, cMapName, text->getCString(),
                           text->getLength(), base, wMode, this);
}

// Asks the cache first and then reads the file that a cidToUnicode line named for the collection.
// A null result is not cached, so the next call goes through the same steps again.
CharCodeToUnicode* CFont::getCIDToUnicode(GString* collection)
{
    if (CharCodeToUnicode* map = mCIDToUnicodeCache->getCharCodeToUnicode(collection)) {
        return map;
    }
    GString* fileName = static_cast<GString*>(mCIDToUnicodes->lookup(collection));
    if (fileName == nullptr) {
        return nullptr;
    }
    CharCodeToUnicode* map = CharCodeToUnicode::parseCIDToUnicode(fileName, collection);
    if (map != nullptr) {
        mCIDToUnicodeCache->add(map);
    }
    return map;
}

CharCodeToUnicode* CFont::getUnicodeToUnicode(GString* fontName)
{
    GString* fileName = nullptr;
    GHashIter* iter = nullptr;
    GString* key = nullptr;
    void* value = nullptr;
    mUnicodeToUnicodes->startIter(&iter);
    while (mUnicodeToUnicodes->getNext(&iter, &key, &value)) {
        // The key only has to occur somewhere in the font name: a key Sans matches MySans-Bold. If
        // several keys match, the first in the table's iteration order wins, not the longest.
        if (std::strstr(fontName->getCString(), key->getCString()) != nullptr) {
            fileName = static_cast<GString*>(value);
            // Leaving the loop early means getNext does not reach the end, so the iterator has to
            // be given up here.
            mUnicodeToUnicodes->killIter(&iter);
            break;
        }
    }
    if (fileName == nullptr) {
        return nullptr;
    }
    // This cache is asked by file name, not by font name, so fonts whose entries lead to the same
    // file can share one map.
    if (CharCodeToUnicode* map = mUnicodeToUnicodeCache->getCharCodeToUnicode(fileName)) {
        return map;
    }
    CharCodeToUnicode* map = CharCodeToUnicode::parseUnicodeToUnicode(fileName);
    if (map != nullptr) {
        mUnicodeToUnicodeCache->add(map);
    }
    return map;
}

FILE* CFont::getCIDToUnicodeFile(GString* collection)
{
    GString* fileName = static_cast<GString*>(mCIDToUnicodes->lookup(collection));
    return fileName != nullptr ? std::fopen(fileName->getCString(), "r") : nullptr;
}

FILE* CFont::getUnicodeMapFile(GString* encodingName)
{
    GString* fileName = static_cast<GString*>(mUnicodeMaps->lookup(encodingName));
    return fileName != nullptr ? std::fopen(fileName->getCString(), "r") : nullptr;
}

FILE* CFont::findCMapFile(GString* collection, GString* cMapName)
{
    // A collection without a cMapDir line gives a null list, which open_in treats as having no
    // folders.
    return open_in(static_cast<GList*>(mCMapDirs->lookup(collection)), cMapName);
}

FILE* CFont::findToUnicodeFile(GString* name)
{
    return open_in(mToUnicodeDirs, name);
}

// Folders form the outer loop, so an extension late in the list found in an earlier folder beats
// the first extension in a later folder. exts ends with a null pointer, and a null exts finds
// nothing.
GString* CFont::findFontFile(GString* fontName, const char* const* exts)
{
    for (int i = 0; i < mFontDirs->getLength(); ++i) {
        for (const char* const* ext = exts; ext != nullptr && *ext != nullptr; ++ext) {
            GString* path = new GString(static_cast<GString*>(mFontDirs->get(i)));
            appendToPath(path, fontName->getCString());
            // The extension is appended as it stands, so it must bring its own dot.
            path->append(*ext);
            // Opened merely to learn whether the file can be read; the caller receives the path,
            // not the open file.
            if (FILE* file = std::fopen(path->getCString(), "rb")) {
                std::fclose(file);
                return path;
            }
            delete path;
        }
    }
    return nullptr;
}

void CFont::parseFile(GString* fileName, FILE* file)
{
    ParseFile(fileName, file, 0);
}

// Handles one command per line, chosen by the first token. Lines that are empty, start with # or
// hold an unknown command are passed over, and a command with the wrong number of tokens is
// ignored without a message.
void CFont::ParseFile(GString* fileName, FILE* file, int depth)
{
    char buffer[512];
    int line = 1;
    while (getLine(buffer, sizeof(buffer), file) != nullptr) {
        GList* tokens = split_line(buffer);
        if (tokens->getLength() > 0 && token_at(tokens, 0)->getChar(0) != '#') {
            GString* command = token_at(tokens, 0);
            if (command->cmp("include") == 0) {
                // The outermost file has depth 0, so files are followed down to depth 16, and an
                // include line found at that depth is ignored.
                if (tokens->getLength() == 2 && depth < kMaxIncludeDepth) {
                    GString* included = token_at(tokens, 1);
                    // The name is opened as written, so a relative one counts from the process's
                    // current directory, not from the folder of the including file.
                    if (FILE* inner = std::fopen(included->getCString(), "r")) {
                        ParseFile(included, inner, depth + 1);
                        std::fclose(inner);
                    }
                }
            } else if (command->cmp("nameToUnicode") == 0) {
                parseNameToUnicode(tokens, fileName, line);
            } else if (command->cmp("cidToUnicode") == 0) {
                parseCIDToUnicode(tokens, fileName, line);
            } else if (command->cmp("unicodeMap") == 0) {
                parseUnicodeMap(tokens, fileName, line);
            } else if (command->cmp("cMapDir") == 0) {
                parseCMapDir(tokens, fileName, line);
            } else if (command->cmp("toUnicodeDir") == 0) {
                ParseToUnicodeDir(tokens, fileName, line);
            }
        }
        // The handlers copy the tokens they keep, so the whole list can go.
        delete_string_list(tokens);
        ++line;
    }
}

// Reads a file of lines with a hexadecimal code followed by a glyph name: "0041 A" adds the name A
// with the value 65. Anything after the name is ignored, and a line without a name is skipped.
void CFont::parseNameToUnicode(GList* tokens, GString* /*fileName*/, int /*line*/)
{
    if (tokens->getLength() != 2) {
        return;
    }
    FILE* file = std::fopen(token_at(tokens, 1)->getCString(), "r");
    if (file == nullptr) {
        return;
    }
    char buffer[256];
    while (getLine(buffer, sizeof(buffer), file) != nullptr) {
        char* save = nullptr;
        const char* hex = strtok_r(buffer, " \t\r\n", &save);
        const char* name = hex != nullptr ? strtok_r(nullptr, " \t\r\n", &save) : nullptr;
        if (name == nullptr) {
            continue;
        }
        char* end = nullptr;
        const unsigned long u = std::strtoul(hex, &end, 16);
        // strtoul leaves end at hex when it finds no digit; without this test such a line would
        // map its name to 0.
        if (end != hex) {
            mNameToUnicode->add(name, static_cast<uint32_t>(u));
        }
    }
    std::fclose(file);
}

void CFont::parseCIDToUnicode(GList* tokens, GString* /*fileName*/, int /*line*/)
{
    if (tokens->getLength() != 3) {
        return;
    }
    set_name(mCIDToUnicodes, token_at(tokens, 1), token_at(tokens, 2));
}

void CFont::parseUnicodeMap(GList* tokens, GString* /*fileName*/, int /*line*/)
{
    if (tokens->getLength() != 3) {
        return;
    }
    set_name(mUnicodeMaps, token_at(tokens, 1), token_at(tokens, 2));
}

void CFont::parseCMapDir(GList* tokens, GString* /*fileName*/, int /*line*/)
{
    if (tokens->getLength() != 3) {
        return;
    }
    // Lines for one collection add up, unlike those of cidToUnicode, where the last one replaces
    // the others. Folders are searched in the order of their lines.
    GList* folders = static_cast<GList*>(mCMapDirs->lookup(token_at(tokens, 1)));
    if (folders == nullptr) {
        folders = new GList();
        mCMapDirs->add(new GString(token_at(tokens, 1)), folders);
    }
    folders->append(new GString(token_at(tokens, 2)));
}

void CFont::ParseToUnicodeDir(GList* tokens, GString* /*fileName*/, int /*line*/)
{
    if (tokens->getLength() != 2) {
        return;
    }
    mToUnicodeDirs->append(new GString(token_at(tokens, 1)));
}
