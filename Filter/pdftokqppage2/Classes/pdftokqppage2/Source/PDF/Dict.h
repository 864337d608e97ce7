// A PDF dictionary, shared by reference count (1 when made). One made from a platform
// dictionary converts every entry at once, in the platform's order, and keeps the platform's key
// texts without copying them: it must not outlive the document. Keys added with add belong to
// the dictionary and are freed with it.
// A platform dictionary or array reached again while a conversion of it is alive answers that
// same conversion with one more reference, so a structure shared in the file is converted once;
// one reached again while it is still being converted (a structure that leads back to itself)
// converts to null, as do values nested deeper than kMaxConversionDepth.
#pragma once

#include "Object.h"

struct DictEntry {
    char* key;
    Object val;
    bool ownsKey;  // false for the platform's key texts
};

class Dict {
public:
    static constexpr int kMaxConversionDepth = 200;

    Dict();
    explicit Dict(CGPDFDictionary* dict);
    ~Dict();

    Dict(const Dict&) = delete;
    Dict& operator=(const Dict&) = delete;

    int incRef() { return ++mRef; }
    int decRef() { return --mRef; }

    int getLength() const { return mLength; }
    // Takes over the key text (memory functions) and the object's value.
    void add(char* key, Object* val);
    bool is(const char* dictType);
    // The value of the first entry with that key; kind null when none.
    Object* lookup(const char* key, Object* dest);
    Object* lookupNF(const char* key, Object* dest);
    // Callers stay below the length.
    char* getKey(int i) { return mEntries[i].key; }
    Object* getVal(int i, Object* dest);
    Object* getValNF(int i, Object* dest);

    // The visiting callback of the platform conversion.
    static void AddItem(const char* key, CGPDFObject* value, void* dict);
    // The conversion of one platform value.
    static Object* GetObject(CGPDFObject* value, Object* dest);
    // A converted dictionary with one reference for the caller (shared or new); null when the
    // dictionary is already being converted or too deep.
    static Dict* FromPlatform(CGPDFDictionary* dict);
    static Array* FromPlatform(CGPDFArray* array);

    CGPDFDictionary* GetPlatformDictionary() const { return mPlatform; }

    // Bookkeeping of the platform conversions, for Dict and Array only: a conversion of handle
    // starts (false when it may not: already under way, or too deep), ends, and is deleted.
    static bool BeginConversion(const void* handle, void* converted);
    static void EndConversion(const void* handle);
    static void ForgetConversion(const void* handle, const void* converted);

private:
    DictEntry* Find(const char* key);

    DictEntry* mEntries;
    int mSize;    // room, in entries
    int mLength;  // entries
    int mRef;
    CGPDFDictionary* mPlatform;  // not owned
};
