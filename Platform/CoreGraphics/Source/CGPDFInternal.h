// The parser's node graph over the underlying PDF library. Each node is made once, the first
// time its object is reached, and lives until the document goes: that is what keeps handles
// stable and lets callers compare them. Containers read their children on first use only, so
// a structure that leads back to itself costs nothing until someone walks it.
// Nothing in this file lets an exception of the underlying library escape to a caller.
#pragma once

#include <CoreGraphics/CGPDFDocument.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct CGPDFString {
    std::string bytes;
};

struct CGPDFArray {
    CGPDFObject* owner = nullptr;
    bool loaded = false;
    std::vector<CGPDFObject*> items;
};

struct CGPDFDictionary {
    CGPDFObject* owner = nullptr;
    bool loaded = false;
    std::vector<std::pair<std::string, CGPDFObject*>> entries;  // in key order
};

struct CGPDFStream {
    CGPDFObject* owner = nullptr;
    CGPDFDictionary* dict = nullptr;
    bool reported = false;  // its undecodable data were told once
};

// What only containers and streams need, kept apart so that the many scalar values of a large
// array stay small.
struct CGPDFContainer {
    CGPDFArray array;
    CGPDFDictionary dict;
    CGPDFStream stream;
};

struct CGPDFObject {
    CGPDFDocument* doc = nullptr;
    CGPDFObjectType type = kCGPDFObjectTypeNull;
    bool boolean = false;
    int64_t integer = 0;
    double real = 0.0;
    CGPDFString string;  // a string's bytes, or a name's text
    QPDFObjectHandle handle;  // containers and streams: read on demand
    std::unique_ptr<CGPDFContainer> box;

    CGPDFArray* Array() { return &box->array; }
    CGPDFDictionary* Dict() { return &box->dict; }
    CGPDFStream* Stream() { return &box->stream; }
};

struct CGPDFPage {
    CGPDFDocument* doc = nullptr;
    CGPDFDictionaryRef dict = nullptr;
    size_t number = 0;  // 1-based
};

struct CGPDFDocument {
    std::atomic<int32_t> refCount{1};
    CGDataProviderRef provider = nullptr;  // retained: the bytes are read in place
    std::string repairedBytes;  // a repaired copy read in place of the provider's bytes
    std::unique_ptr<QPDF> pdf;
    std::deque<CGPDFObject> nodes;  // every node of the document; a deque never moves them
    CGPDFObject overflow;           // the null that stands for values beyond kMaxNodes
    std::map<QPDFObjGen, CGPDFObject*> indirect;     // one node per object of the file
    CGPDFObject* catalog = nullptr;
    bool pagesWalked = false;
    std::vector<std::unique_ptr<CGPDFPage>> pages;
    std::vector<std::unique_ptr<CGPDFPage>> droppedPages;  // left out by a page selection
    QPDFObjectHandle scratchStream;  // reused for partial decoding

    ~CGPDFDocument();
    CGPDFObject* NodeFor(QPDFObjectHandle handle);
    CGPDFObject* NewNode();
    void Load(CGPDFArray* array);
    void Load(CGPDFDictionary* dict);
    void WalkPages();
};

namespace kv_cg {

// The provider's bytes, for the parser (same library).
bool ProviderBytes(CGDataProviderRef provider, const void** data, size_t* size);

// Values one document may hold; beyond it they read as null, so that a small file of huge
// arrays cannot take memory without bound.
constexpr size_t kMaxNodes = 4000000;

// Depth of nested page-tree nodes followed before a branch is given up.
constexpr int kMaxPageTreeDepth = 256;

}  // namespace kv_cg
