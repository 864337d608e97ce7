// A PDF value. An Object owns its string, name or command text and holds one reference of its
// array, dictionary or stream; it has no destructor: whoever sets one releases it once with
// free(). Copying an Object by assignment moves the ownership with it (a shallow copy), copy()
// makes a second owner. Kinds are fixed codes: the content-stream parser and the interpreter
// compare them.
#pragma once

#include "GString.h"

#include <CoreGraphics/CGPDFObject.h>

class Array;
class Dict;
class PDFStream;

// The cross-reference handle of the classic interface: always null, never read; references are
// resolved by the platform parser.
class XRef;

struct Ref {
    int num;
    int gen;
};

enum ObjType {
    objBool = 0,
    objInt = 1,
    objReal = 2,
    objString = 3,
    objName = 4,
    objNull = 5,
    objArray = 6,
    objDict = 7,
    objStream = 8,
    objRef = 9,
    objCmd = 10,
    objError = 11,
    objEOF = 12,
    objNone = 13
};

class Object {
public:
    Object() : type(objNone) { u.intg = 0; }

    Object* initBool(bool value) { type = objBool; u.booln = value; return this; }
    Object* initInt(int value) { type = objInt; u.intg = value; return this; }
    Object* initReal(double value) { type = objReal; u.real = value; return this; }
    // Adopts the string.
    Object* initString(GString* value) { type = objString; u.string = value; return this; }
    // Copies the text.
    Object* initName(const char* name);
    Object* initNull() { type = objNull; return this; }
    // Adopts the caller's reference.
    Object* initArray(Array* array) { type = objArray; u.array = array; return this; }
    Object* initDict(Dict* dict) { type = objDict; u.dict = dict; return this; }
    Object* initStream(PDFStream* stream) { type = objStream; u.stream = stream; return this; }
    // Converts the platform value (a null handle gives an empty one).
    Object* initArray(CGPDFArray* array);
    Object* initDict(CGPDFDictionary* dict);
    Object* initStream(CGPDFStream* stream);
    Object* initRef(int num, int gen) { type = objRef; u.ref.num = num; u.ref.gen = gen; return this; }
    // Copies the text.
    Object* initCmd(const char* cmd);
    Object* initError() { type = objError; return this; }
    Object* initEOF() { type = objEOF; return this; }

    Object* copy(Object* dest);
    // As copy, except that a reference is refused: the answer is null, dest unchanged.
    Object* fetch(XRef* xref, Object* dest);
    void free();

    ObjType getType() const { return type; }
    bool isBool() const { return type == objBool; }
    bool isInt() const { return type == objInt; }
    bool isReal() const { return type == objReal; }
    bool isNum() const { return type == objInt || type == objReal; }
    bool isString() const { return type == objString; }
    bool isName() const { return type == objName; }
    bool isNull() const { return type == objNull; }
    bool isArray() const { return type == objArray; }
    bool isDict() const { return type == objDict; }
    bool isStream() const { return type == objStream; }
    bool isRef() const { return type == objRef; }
    bool isCmd() const { return type == objCmd; }
    bool isError() const { return type == objError; }
    bool isEOF() const { return type == objEOF; }
    bool isNone() const { return type == objNone; }
    bool isName(const char* name) const;
    bool isCmd(const char* cmd) const;
    // A dictionary whose Type is the given name.
    bool isDict(const char* dictType) const;

    bool getBool() const { return u.booln; }
    int getInt() const { return u.intg; }
    double getReal() const { return u.real; }
    double getNum() const { return type == objInt ? double(u.intg) : u.real; }
    GString* getString() const { return u.string; }
    char* getName() const { return u.name; }
    Array* getArray() const { return u.array; }
    Dict* getDict() const { return u.dict; }
    PDFStream* getStream() const { return u.stream; }
    Ref getRef() const { return u.ref; }
    int getRefNum() const { return u.ref.num; }
    int getRefGen() const { return u.ref.gen; }
    char* getCmd() const { return u.cmd; }
    const char* getTypeName() const;

    // Array, dictionary and stream shortcuts; callers check the kind first.
    int arrayGetLength();
    void arrayAdd(Object* elem);
    Object* arrayGet(int i, Object* dest);
    Object* arrayGetNF(int i, Object* dest);
    int dictGetLength();
    void dictAdd(char* key, Object* val);
    bool dictIs(const char* dictType);
    Object* dictLookup(const char* key, Object* dest);
    Object* dictLookupNF(const char* key, Object* dest);
    char* dictGetKey(int i);
    Object* dictGetVal(int i, Object* dest);
    Object* dictGetValNF(int i, Object* dest);
    bool streamIs(const char* dictType);
    void streamReset();
    void streamClose();
    int streamGetChar();
    int streamLookChar();
    Dict* streamGetDict();

private:
    ObjType type;
    union {
        bool booln;
        int intg;
        double real;
        GString* string;
        char* name;
        Array* array;
        Dict* dict;
        PDFStream* stream;
        Ref ref;
        char* cmd;
    } u;
};

#include "Array.h"
#include "Dict.h"
#include "PDFStream.h"
