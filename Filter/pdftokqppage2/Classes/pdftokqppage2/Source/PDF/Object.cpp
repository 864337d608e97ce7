// PDF values: initialisation, copies and release.
#include "Object.h"

#include "gmem.h"

#include <cstring>

// Manages what an Object's union points to, with type saying which member is valid. The init
// methods set both and release nothing, so an Object that still owns something must be freed
// first. copy and free switch over the same six owning kinds and must stay in step: text is
// duplicated and deleted, while arrays, dictionaries and streams are counted up and down. The
// shortcuts at the end forward to the container without testing type.
Object* Object::initName(const char* name)
{
    type = objName;
    u.name = copyString(name);
    return this;
}

Object* Object::initCmd(const char* cmd)
{
    type = objCmd;
    u.cmd = copyString(cmd);
    return this;
}

// A failed conversion becomes a null Object, so callers see isNull() instead of an array kind with
// a null pointer.
Object* Object::initArray(CGPDFArray* array)
{
    Array* converted = Dict::FromPlatform(array);
    return converted != nullptr ? initArray(converted) : initNull();
}

Object* Object::initDict(CGPDFDictionary* dict)
{
    Dict* converted = Dict::FromPlatform(dict);
    return converted != nullptr ? initDict(converted) : initNull();
}

// Unlike the array and dictionary forms, the kind is objStream even for a null handle.
Object* Object::initStream(CGPDFStream* stream)
{
    return initStream(new PDFStream(stream));
}

// The whole value is copied first, then the owned text is replaced by a duplicate; without that,
// both Objects would free the same pointer. Containers stay shared, so a change made through one
// Object shows in the other. Whatever dest owned before is not released.
Object* Object::copy(Object* dest)
{
    *dest = *this;
    switch (type) {
    case objString:
        dest->u.string = new GString(u.string);
        break;
    case objName:
        dest->u.name = copyString(u.name);
        break;
    case objCmd:
        dest->u.cmd = copyString(u.cmd);
        break;
    case objArray:
        u.array->incRef();
        break;
    case objDict:
        u.dict->incRef();
        break;
    case objStream:
        u.stream->incRef();
        break;
    default:
        break;
    }
    return dest;
}

Object* Object::fetch(XRef*, Object* dest)
{
    if (type == objRef) {
        return nullptr;
    }
    return copy(dest);
}

// The last reference deletes the container. Setting objNone makes a second call on this Object do
// nothing, but a shallow copy made by assignment still holds the old pointer.
void Object::free()
{
    switch (type) {
    case objString:
        delete u.string;
        break;
    case objName:
        gfree(u.name);
        break;
    case objCmd:
        gfree(u.cmd);
        break;
    case objArray:
        if (u.array->decRef() == 0) {
            delete u.array;
        }
        break;
    case objDict:
        if (u.dict->decRef() == 0) {
            delete u.dict;
        }
        break;
    case objStream:
        if (u.stream->decRef() == 0) {
            delete u.stream;
        }
        break;
    default:
        break;
    }
    type = objNone;
}

bool Object::isName(const char* name) const
{
    // The kind is tested first because u.name is a valid pointer only for names.
    return type == objName && std::strcmp(u.name, name) == 0;
}

bool Object::isCmd(const char* cmd) const
{
    return type == objCmd && std::strcmp(u.cmd, cmd) == 0;
}

bool Object::isDict(const char* dictType) const
{
    return type == objDict && u.dict->is(dictType);
}

const char* Object::getTypeName() const
{
    // The order must follow the ObjType codes: objReal is 2 and picks "real". The unsigned
    // comparison below also turns away negative codes.
    static const char* const kNames[] = {"boolean", "integer", "real",  "string", "name",
                                         "null",    "array",   "dictionary", "stream",
                                         "ref",     "cmd",     "error", "EOF",    "none"};
    return unsigned(type) <= unsigned(objNone) ? kNames[type] : "unknown";
}

// With the wrong kind, these would read another union member as a pointer.
int Object::arrayGetLength() { return u.array->getLength(); }
void Object::arrayAdd(Object* elem) { u.array->add(elem); }
Object* Object::arrayGet(int i, Object* dest) { return u.array->get(i, dest); }
Object* Object::arrayGetNF(int i, Object* dest) { return u.array->getNF(i, dest); }
int Object::dictGetLength() { return u.dict->getLength(); }
void Object::dictAdd(char* key, Object* val) { u.dict->add(key, val); }
bool Object::dictIs(const char* dictType) { return u.dict->is(dictType); }
Object* Object::dictLookup(const char* key, Object* dest) { return u.dict->lookup(key, dest); }
Object* Object::dictLookupNF(const char* key, Object* dest) { return u.dict->lookupNF(key, dest); }
char* Object::dictGetKey(int i) { return u.dict->getKey(i); }
Object* Object::dictGetVal(int i, Object* dest) { return u.dict->getVal(i, dest); }
Object* Object::dictGetValNF(int i, Object* dest) { return u.dict->getValNF(i, dest); }

bool Object::streamIs(const char* dictType)
{
    Dict* d = u.stream->getDict();
    // A stream without a dictionary matches no type.
    return d != nullptr && d->is(dictType);
}

// Copies share one PDFStream, so resetting or reading through one Object moves the position for
// the others.
void Object::streamReset() { u.stream->reset(); }
void Object::streamClose() { u.stream->close(); }
int Object::streamGetChar() { return u.stream->getChar(); }
int Object::streamLookChar() { return u.stream->lookChar(); }
Dict* Object::streamGetDict() { return u.stream->getDict(); }
