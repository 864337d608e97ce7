// Documents and pages over the underlying PDF library: opening (with repair and the empty user
// password), the node graph, the page-tree walk and inherited page attributes.
#include <CoreGraphics/CGPDFDocument.h>
#include <CoreGraphics/KVPDFPageSelection.h>

#include "CGPDFInternal.h"

#include <qpdf/QPDFLogger.hh>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <string_view>

namespace {

// The library writes warnings to standard error by default; CUPS would read each line as a
// status message, so every stream of its loggers goes nowhere.
std::shared_ptr<QPDFLogger> quiet_logger()
{
    // The streams are set once for the process, and later calls return the same shared logger.
    static std::once_flag once;
    static std::shared_ptr<QPDFLogger> logger;
    std::call_once(once, [] {
        // The process-wide default logger is silenced along with the private one, which also
        // affects any other code in the process that logs through the default.
        std::shared_ptr<QPDFLogger> def = QPDFLogger::defaultLogger();
        def->setInfo(def->discard());
        def->setWarn(def->discard());
        def->setError(def->discard());
        logger = QPDFLogger::create();
        logger->setInfo(logger->discard());
        logger->setWarn(logger->discard());
        logger->setError(logger->discard());
    });
    return logger;
}

// Scalars are copied into the node at once. A container gets just its library handle and an empty
// box, whose contents are read later by Load. Because children are not visited here, filling a
// node cannot recurse, even when objects refer back to each other.
void fill_node(CGPDFDocument* doc, CGPDFObject* node, QPDFObjectHandle h)
{
    node->doc = doc;
    switch (h.getTypeCode()) {
    case ::ot_boolean:
        node->type = kCGPDFObjectTypeBoolean;
        node->boolean = h.getBoolValue();
        break;
    case ::ot_integer:
        node->type = kCGPDFObjectTypeInteger;
        node->integer = h.getIntValue();
        // An integer also fills the real field, so 612 is held as 612.0 too.
        node->real = double(node->integer);
        break;
    case ::ot_real:
        node->type = kCGPDFObjectTypeReal;
        node->real = h.getNumericValue();
        break;
    case ::ot_name: {
        node->type = kCGPDFObjectTypeName;
        std::string n = h.getName();
        // "/Pages" is stored as "Pages". The test for an empty name is needed because substr(1)
        // throws on an empty string.
        node->string.bytes = n.empty() ? n : n.substr(1);  // without the leading solidus
        break;
    }
    case ::ot_string:
        node->type = kCGPDFObjectTypeString;
        node->string.bytes = h.getStringValue();
        break;
    case ::ot_array:
        node->type = kCGPDFObjectTypeArray;
        node->handle = h;
        node->box = std::make_unique<CGPDFContainer>();
        node->Array()->owner = node;
        break;
    case ::ot_dictionary:
        node->type = kCGPDFObjectTypeDictionary;
        node->handle = h;
        node->box = std::make_unique<CGPDFContainer>();
        node->Dict()->owner = node;
        break;
    case ::ot_stream: {
        node->type = kCGPDFObjectTypeStream;
        node->handle = h;
        node->box = std::make_unique<CGPDFContainer>();
        node->Stream()->owner = node;
        // A stream has its own dictionary, which needs a second node. Under the node limit that
        // node may be the shared overflow node, which must not be filled in; the stream's dict is
        // then left unset.
        CGPDFObject* dictNode = doc->NewNode();
        if (dictNode != &doc->overflow) {
            dictNode->type = kCGPDFObjectTypeDictionary;
            dictNode->handle = h.getDict();
            dictNode->box = std::make_unique<CGPDFContainer>();
            dictNode->Dict()->owner = dictNode;
            node->Stream()->dict = dictNode->Dict();
        }
        break;
    }
    default:
        node->type = kCGPDFObjectTypeNull;
        break;
    }
}

bool dict_name(CGPDFDictionaryRef dict, const char* key, std::string* out)
{
    // On failure *out is left untouched, so WalkPages sees an empty type for a node that has no
    // Type name.
    const char* name = nullptr;
    if (!CGPDFDictionaryGetName(dict, key, &name)) {
        return false;
    }
    *out = name;
    return true;
}

// The page's own value of an inheritable key, else the nearest ancestor's. The Parent chain is
// followed with a depth bound and a cycle check.
CGPDFObjectRef inherited(CGPDFDictionaryRef dict, const char* key)
{
    std::set<CGPDFDictionaryRef> seen;
    for (int depth = 0; dict != nullptr && depth < kv_cg::kMaxPageTreeDepth; ++depth) {
        if (!seen.insert(dict).second) {
            break;
        }
        CGPDFObjectRef value = nullptr;
        // The first value found ends the search, whatever its type. A page whose own MediaBox is
        // malformed therefore gets the caller's default, not its parent's box.
        if (CGPDFDictionaryGetObject(dict, key, &value)) {
            return value;
        }
        CGPDFDictionaryRef parent = nullptr;
        if (!CGPDFDictionaryGetDictionary(dict, "Parent", &parent)) {
            break;
        }
        dict = parent;
    }
    return nullptr;
}

// Writes *rect on success alone, so callers can put a default there first and ignore the result.
// Elements after the fourth are not looked at.
bool read_rect(CGPDFObjectRef value, CGRect* rect)
{
    CGPDFArrayRef array = nullptr;
    if (!CGPDFObjectGetValue(value, kCGPDFObjectTypeArray, &array) ||
        CGPDFArrayGetCount(array) < 4) {
        return false;
    }
    CGPDFReal v[4];
    for (size_t i = 0; i < 4; ++i) {
        if (!CGPDFArrayGetNumber(array, i, &v[i]) || !std::isfinite(v[i])) {
            return false;
        }
    }
    // The two corners may come in either order: [612 792 0 0] gives the origin 0, 0 and the size
    // 612 by 792.
    const double x1 = std::min(v[0], v[2]), x2 = std::max(v[0], v[2]);
    const double y1 = std::min(v[1], v[3]), y2 = std::max(v[1], v[3]);
    *rect = CGRectMake(x1, y1, x2 - x1, y2 - y1);
    return true;
}

// Rectangles that merely touch count as disjoint: x from 0 to 100 against x from 100 to 200 gives
// x1 = x2 = 100 and false. *out is then left unchanged.
bool intersect(const CGRect& a, const CGRect& b, CGRect* out)
{
    const double x1 = std::max(a.origin.x, b.origin.x);
    const double y1 = std::max(a.origin.y, b.origin.y);
    const double x2 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double y2 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    if (x2 <= x1 || y2 <= y1) {
        return false;
    }
    *out = CGRectMake(x1, y1, x2 - x1, y2 - y1);
    return true;
}

}  // namespace

CGPDFDocument::~CGPDFDocument()
{
    // Handles of the library refer to its document object: drop them before it goes.
    scratchStream = QPDFObjectHandle();
    nodes.clear();
    overflow.handle = QPDFObjectHandle();
    // The map points into the nodes cleared above, so nothing may look an object up from here on.
    indirect.clear();
    pdf.reset();
    // The library reads the file's bytes in place, so the provider is let go after pdf is gone.
    // The bytes of a repaired document are a member and outlive this body anyway.
    CGDataProviderRelease(provider);
}

// Hands out a blank node owned by the document. Callers keep the pointer, so a node's address must
// stay the same while more are added. At the limit the one overflow node, a null object, stands in
// for each further request; callers compare against its address before writing to the node.
CGPDFObject* CGPDFDocument::NewNode()
{
    if (nodes.size() >= kv_cg::kMaxNodes) {
        overflow.doc = this;
        overflow.type = kCGPDFObjectTypeNull;
        return &overflow;
    }
    nodes.emplace_back();
    CGPDFObject* node = &nodes.back();
    node->doc = this;
    return node;
}

// An indirect object gets one node however often it is referred to, so equal pointers mean the
// same object; the cycle checks in inherited and WalkPages depend on that. A direct object has no
// number to look up and gets a new node per call. Once the limit is reached, indirect objects met
// earlier still resolve to their own nodes.
CGPDFObject* CGPDFDocument::NodeFor(QPDFObjectHandle h)
{
    const bool isIndirect = h.isIndirect();
    QPDFObjGen og;
    if (isIndirect) {
        og = h.getObjGen();
        auto it = indirect.find(og);
        if (it != indirect.end()) {
            return it->second;
        }
    }
    CGPDFObject* node = NewNode();
    if (node == &overflow) {
        return node;
    }
    if (isIndirect) {
        // Registered before it is filled, so an object that fails to read stays in the map as null
        // and later references get the same answer without another try.
        indirect.emplace(og, node);
    }
    try {
        fill_node(this, node, h);
    } catch (...) {
        node->type = kCGPDFObjectTypeNull;  // an object the library cannot read is null
        // The type may have been set to a container before the throw; a null node must not keep a
        // half-made box.
        node->box.reset();
    }
    return node;
}

void CGPDFDocument::Load(CGPDFArray* array)
{
    if (array->loaded) {
        return;
    }
    // Set before reading, so that a read that failed part way is not started again, which would
    // append the first items a second time.
    array->loaded = true;
    try {
        QPDFObjectHandle h = array->owner->handle;
        const int n = h.getArrayNItems();
        // A negative count would turn into a huge size_t, so it is raised to 0 first.
        array->items.reserve(size_t(std::max(n, 0)));
        for (int i = 0; i < n; ++i) {
            // Items that are null or over the node limit still take a place, so the indexes match
            // those in the file.
            array->items.push_back(NodeFor(h.getArrayItem(i)));
        }
    } catch (...) {
        // What was read stays; the rest of a damaged array is missing.
    }
}

void CGPDFDocument::Load(CGPDFDictionary* dict)
{
    if (dict->loaded) {
        return;
    }
    dict->loaded = true;
    try {
        QPDFObjectHandle h = dict->owner->handle;
        for (const std::string& key : h.getKeys()) {
            QPDFObjectHandle value = h.getKey(key);
            // A null value counts as a missing key. A page with a null Rotate thus passes the
            // lookup on to its parent in inherited.
            if (value.isNull()) {
                continue;
            }
            // Keys are stored without the solidus, as "Parent" for "/Parent", which is the form
            // the lookups here use.
            dict->entries.emplace_back(key.empty() ? key : key.substr(1), NodeFor(value));
        }
    } catch (...) {
    }
}

void CGPDFDocument::WalkPages()
{
    if (pagesWalked) {
        return;
    }
    // Set before the walk, so a document without a usable page tree settles on no pages. It also
    // keeps a later call from adding pages again after KVCGPDFDocumentSelectPages has changed the
    // list.
    pagesWalked = true;
    CGPDFDictionaryRef root = nullptr;
    if (catalog == nullptr || !CGPDFDictionaryGetDictionary(catalog->Dict(), "Pages", &root)) {
        return;
    }
    // Depth-first in Kids order, without recursion; a node met twice (a cycle or a shared
    // subtree) is walked once.
    std::set<CGPDFDictionaryRef> seen;
    std::vector<std::pair<CGPDFDictionaryRef, int>> todo{{root, 0}};
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        if (!seen.insert(node).second) {
            continue;
        }
        std::string type;
        dict_name(node, "Type", &type);
        CGPDFArrayRef kids = nullptr;
        const bool hasKids = CGPDFDictionaryGetArray(node, "Kids", &kids);
        // A missing or unknown Type is settled by Kids: with them the node is a branch, without
        // them a page. A node typed Page is a page even if it has Kids. A root that is itself a
        // page becomes page 1.
        if (type == "Pages" || (type != "Page" && hasKids)) {
            if (depth >= kv_cg::kMaxPageTreeDepth) {
                continue;
            }
            // Kids are pushed last first because the stack pops from its end. For Kids [A B], B
            // then A are pushed; A is popped next and its own kids land above B, so all of A's
            // pages come before B's. Entries that are not dictionaries are skipped.
            for (size_t i = CGPDFArrayGetCount(kids); i > 0; --i) {
                CGPDFDictionaryRef kid = nullptr;
                if (CGPDFArrayGetDictionary(kids, i - 1, &kid)) {
                    todo.emplace_back(kid, depth + 1);
                }
            }
            continue;
        }
        auto page = std::make_unique<CGPDFPage>();
        page->doc = this;
        page->dict = node;
        // Numbers start at 1: the first page is made while the list is still empty.
        page->number = pages.size() + 1;
        pages.push_back(std::move(page));
    }
}

namespace {

// Opens bytes the document reads in place; false when they are no usable PDF.
bool open_document(CGPDFDocument* doc, const char* data, size_t size)
{
    try {
        doc->pdf = std::make_unique<QPDF>();
        // The logger must be in place before the data are processed, since opening can already
        // produce warnings.
        doc->pdf->setLogger(quiet_logger());
        doc->pdf->setSuppressWarnings(true);
        doc->pdf->setAttemptRecovery(true);
        // The library does not copy the bytes, so they must stay valid and unmoved as long as
        // doc->pdf exists. The null password stands for the empty one.
        doc->pdf->processMemoryFile("job", data, size, nullptr);
        QPDFObjectHandle root = doc->pdf->getRoot();
        if (!root.isDictionary()) {
            return false;
        }
        doc->catalog = doc->NodeFor(root);
        // NodeFor reports an unreadable object or a full node table as a null node instead of
        // throwing, hence the check of the type.
        return doc->catalog->type == kCGPDFObjectTypeDictionary;
    } catch (...) {
        return false;
    }
}

bool is_pdf_space(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// The "N G" of the object header that opens the object holding `at`; false when `at` lies
// outside any object header's reach (after an endobj, or in a compressed object stream).
bool enclosing_object(std::string_view bytes, size_t at, std::string* id)
{
    // Finds the last "obj" starting at or before `at`. If it is the tail of "endobj", the previous
    // object was already closed and `at` is in none.
    const size_t obj = bytes.rfind("obj", at);
    if (obj == std::string_view::npos || (obj >= 3 && bytes.substr(obj - 3, 3) == "end")) {
        return false;
    }
    size_t p = obj;
    std::string numbers[2];
    // Reads backwards from "obj", so the generation comes first and goes into numbers[1]. For "12
    // 0 obj" the first round takes "0", the second "12", and the id is "12 0". A missing number or
    // one of more than 10 digits is refused.
    for (int i = 1; i >= 0; --i) {
        while (p > 0 && is_pdf_space(bytes[p - 1])) {
            --p;
        }
        const size_t end = p;
        while (p > 0 && bytes[p - 1] >= '0' && bytes[p - 1] <= '9') {
            --p;
        }
        if (p == end || end - p > 10) {
            return false;
        }
        numbers[i] = std::string(bytes.substr(p, end - p));
    }
    *id = numbers[0] + " " + numbers[1];
    return true;
}

// Candidate repairs of a file cut short, latest first: without its trailer the library finds no
// catalog even after rebuilding the cross-reference table from the objects, so each candidate
// appends a trailer naming an object typed as the catalog.
std::vector<std::string> catalog_trailers(std::string_view bytes)
{
    // Each candidate costs a copy of the file and a full attempt to open it, so their number is
    // bounded.
    constexpr size_t kMaxCandidates = 4;
    std::vector<std::string> trailers;
    size_t at = bytes.size();
    while (trailers.size() < kMaxCandidates && at > 0) {
        // Searching from at - 1 moves to an earlier match each time; a match at offset 0 ends the
        // loop before the subtraction could wrap.
        at = bytes.rfind("/Catalog", at - 1);
        if (at == std::string_view::npos) {
            break;
        }
        size_t p = at;
        while (p > 0 && is_pdf_space(bytes[p - 1])) {
            --p;
        }
        std::string id;
        // p now lies before any white space, so "/Type /Catalog" and "/Type/Catalog" both pass.
        // For a catalog in object 12 0 the trailer reads "<< /Root 12 0 R >>".
        if (p >= 5 && bytes.substr(p - 5, 5) == "/Type" && enclosing_object(bytes, p - 5, &id)) {
            trailers.push_back("\ntrailer\n<< /Root " + id + " R >>\n");
        }
    }
    return trailers;
}

}  // namespace

CGPDFDocumentRef CGPDFDocumentCreateWithProvider(CGDataProviderRef provider)
{
    const void* data = nullptr;
    size_t size = 0;
    if (!kv_cg::ProviderBytes(provider, &data, &size) || size == 0) {
        return nullptr;
    }
    try {
        auto doc = std::make_unique<CGPDFDocument>();
        const char* bytes = static_cast<const char*>(data);
        bool opened = open_document(doc.get(), bytes, size);
        if (!opened) {
            for (const std::string& trailer : catalog_trailers(std::string_view(bytes, size))) {
                // Each attempt starts from a new document, since a failed one may hold nodes and
                // handles tied to its own library object.
                doc = std::make_unique<CGPDFDocument>();
                doc->repairedBytes.reserve(size + trailer.size());
                // The library will read repairedBytes in place, so the string must not change once
                // open_document has been given it.
                doc->repairedBytes.assign(bytes, size).append(trailer);
                if ((opened = open_document(doc.get(), doc->repairedBytes.data(),
                                            doc->repairedBytes.size()))) {
                    break;
                }
            }
        }
        if (!opened) {
            return nullptr;
        }
        // Retained once the open has succeeded, to be paired with the release in the destructor.
        // Until then the caller's own reference keeps the bytes alive.
        doc->provider = CGDataProviderRetain(provider);
        return doc.release();
    } catch (...) {
        return nullptr;
    }
}

CGPDFDocumentRef CGPDFDocumentRetain(CGPDFDocumentRef document)
{
    if (document != nullptr) {
        document->refCount.fetch_add(1);
    }
    return document;
}

void CGPDFDocumentRelease(CGPDFDocumentRef document)
{
    // fetch_sub returns the count from before the call, so 1 means this was the last reference.
    if (document != nullptr && document->refCount.fetch_sub(1) == 1) {
        try {
            delete document;
        } catch (...) {
        }
    }
}

size_t CGPDFDocumentGetNumberOfPages(CGPDFDocumentRef document)
{
    if (document == nullptr) {
        return 0;
    }
    document->WalkPages();
    return document->pages.size();
}

CGPDFPageRef CGPDFDocumentGetPage(CGPDFDocumentRef document, size_t pageNumber)
{
    if (document == nullptr) {
        return nullptr;
    }
    document->WalkPages();
    // Page numbers start at 1; refusing 0 here also keeps pageNumber - 1 from wrapping. The page
    // stays owned by the document, and the caller gets no reference of its own.
    if (pageNumber < 1 || pageNumber > document->pages.size()) {
        return nullptr;
    }
    return document->pages[pageNumber - 1].get();
}

CGPDFDictionaryRef CGPDFDocumentGetCatalog(CGPDFDocumentRef document)
{
    return document != nullptr && document->catalog != nullptr ? document->catalog->Dict()
                                                                : nullptr;
}

CGPDFPageRef CGPDFPageRetain(CGPDFPageRef page)
{
    // A page has no count of its own: retaining it retains the whole document, which owns it.
    if (page != nullptr) {
        CGPDFDocumentRetain(page->doc);
    }
    return page;
}

void CGPDFPageRelease(CGPDFPageRef page)
{
    if (page != nullptr) {
        // This may delete the document and the page with it, so the page must not be touched
        // afterwards.
        CGPDFDocumentRelease(page->doc);
    }
}

CGPDFDocumentRef CGPDFPageGetDocument(CGPDFPageRef page)
{
    return page != nullptr ? page->doc : nullptr;
}

size_t CGPDFPageGetPageNumber(CGPDFPageRef page)
{
    return page != nullptr ? page->number : 0;
}

CGPDFDictionaryRef CGPDFPageGetDictionary(CGPDFPageRef page)
{
    return page != nullptr ? page->dict : nullptr;
}

// Each box is clipped to the one around it: the crop box to the media box, the others to the crop
// box. A box that is missing, malformed or wholly outside falls back to the enclosing one. With a
// media box of [0 0 612 792], a CropBox of [-10 0 600 800] gives [0 0 600 792].
CGRect CGPDFPageGetBoxRect(CGPDFPageRef page, CGPDFBox box)
{
    CGRect media = CGRectMake(0, 0, 612, 792);  // US Letter when no node gives a media box
    if (page == nullptr) {
        return CGRectMake(0, 0, 0, 0);
    }
    read_rect(inherited(page->dict, "MediaBox"), &media);
    if (box == kCGPDFMediaBox) {
        return media;
    }
    CGRect crop = media, value;
    if (read_rect(inherited(page->dict, "CropBox"), &value) && !intersect(value, media, &crop)) {
        crop = media;
    }
    if (box == kCGPDFCropBox) {
        return crop;
    }
    const char* key = box == kCGPDFBleedBox ? "BleedBox"
                      : box == kCGPDFTrimBox ? "TrimBox"
                      : box == kCGPDFArtBox  ? "ArtBox"
                                             : nullptr;
    CGPDFObjectRef own = nullptr;
    CGRect result = crop;
    // Bleed, trim and art boxes are read from the page's own dictionary, without going up to its
    // ancestors. An unknown box value has no key and yields the crop box.
    if (key != nullptr && CGPDFDictionaryGetObject(page->dict, key, &own) &&
        read_rect(own, &value) && !intersect(value, crop, &result)) {
        result = crop;
    }
    return result;
}

int CGPDFPageGetRotationAngle(CGPDFPageRef page)
{
    CGPDFInteger angle = 0;
    if (page == nullptr ||
        !CGPDFObjectGetValue(inherited(page->dict, "Rotate"), kCGPDFObjectTypeInteger, &angle)) {
        return 0;
    }
    // The remainder keeps the sign, so -90 stays -90 here and becomes 270 below; 450 becomes 90.
    angle %= 360;
    if (angle < 0) {
        angle += 360;
    }
    // Integer division rounds down to a quarter turn, 100 to 90, so the result is 0, 90, 180 or
    // 270.
    return int(angle / 90 * 90);
}

// Narrows the document to the listed pages and renumbers them from 1. Keeping {2, 4} of five pages
// makes them pages 1 and 2 and moves 1, 3 and 5 to droppedPages. A later call counts in the new
// numbers. A count of 0 drops every page.
bool KVCGPDFDocumentSelectPages(CGPDFDocumentRef document, const size_t* keep, size_t count)
{
    if (document == nullptr || (keep == nullptr && count != 0)) {
        return false;
    }
    document->WalkPages();
    std::vector<std::unique_ptr<CGPDFPage>>& pages = document->pages;
    // The whole list is checked before a page is moved, so a refusal leaves the document as it
    // was. The numbers must rise strictly: a repeated one would find its slot already emptied by
    // the first move.
    for (size_t i = 0; i < count; ++i) {
        if (keep[i] < 1 || keep[i] > pages.size() || (i > 0 && keep[i] <= keep[i - 1])) {
            return false;
        }
    }
    // Pages handed out before stay valid: the dropped ones live on with the document.
    std::vector<std::unique_ptr<CGPDFPage>> selected;
    selected.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        selected.push_back(std::move(pages[keep[i] - 1]));
        selected.back()->number = i + 1;
    }
    for (std::unique_ptr<CGPDFPage>& page : pages) {
        // Slots whose page was selected are null after the move; what is left was not chosen.
        // Dropped pages keep their old number.
        if (page != nullptr) {
            document->droppedPages.push_back(std::move(page));
        }
    }
    pages = std::move(selected);
    return true;
}
