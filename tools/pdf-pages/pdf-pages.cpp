// pdf-pages: what the filter's PDF input sees of a document. For each page the boxes (as the
// interpreter takes them and as the platform parser resolves them), the rotation, the resources
// and the size of the contents; with --tokens, the token stream of one page.
//
//   pdf-pages [--tokens PAGE] [--max-tokens N] [FILE | -]
//
// Without a file, or with "-", the document is read from standard input, as the filter does.
#include "CPDFDataManager.h"
#include "Dict.h"
#include "Lexer.h"
#include "Object.h"
#include "PDFCatalog.h"
#include "PDFPage.h"
#include "PDFStream.h"
#include "ToolDocument.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void print_usage()
{
    std::fprintf(stderr, "usage: pdf-pages [--tokens PAGE] [--max-tokens N] [FILE | -]\n");
}

// A short, printable form of a value: strings and names are escaped, containers summarised.
std::string brief(Object* obj)
{
    // Has room for one number in %g form or one escape of four characters; longer text is built in
    // strings.
    char buf[64];
    switch (obj->getType()) {
    case objBool:
        return obj->getBool() ? "true" : "false";
    case objInt:
        return std::to_string(obj->getInt());
    case objReal:
        std::snprintf(buf, sizeof(buf), "%g", obj->getReal());
        return buf;
    case objName:
        return std::string("/") + obj->getName();
    case objNull:
        return "null";
    case objString: {
        std::string out = "(";
        GString* s = obj->getString();
        // Shows at most 60 bytes. Parentheses, backslashes and bytes outside printable ASCII
        // become three octal digits, so "(" is \050 and a tab is \011, and the output stays on one
        // line.
        for (int i = 0; i < s->getLength() && i < 60; ++i) {
            const unsigned char c = (unsigned char)s->getChar(i);
            if (c >= 32 && c < 127 && c != '(' && c != ')' && c != '\\') {
                out.push_back(char(c));
            } else {
                std::snprintf(buf, sizeof(buf), "\\%03o", c);
                out += buf;
            }
        }
        // A string of exactly 60 bytes closes normally; from 61 on the dots tell that it was cut.
        return out + (s->getLength() > 60 ? "...)" : ")");
    }
    case objArray:
        return "[" + std::to_string(obj->arrayGetLength()) + " items]";
    case objDict:
        return "<<" + std::to_string(obj->dictGetLength()) + " entries>>";
    case objStream:
        return "stream";
    case objRef:
        return std::to_string(obj->getRefNum()) + " " + std::to_string(obj->getRefGen()) + " R";
    case objCmd:
        return obj->getCmd();
    case objError:
        return "<error>";
    default:
        return "<?>";
    }
}

// Corners are printed in stored order, without sorting, so a box given upside down shows as such.
void print_rect(const char* label, const PDFRectangle* r)
{
    std::printf("  %-10s [%g %g %g %g]\n", label, r->x1, r->y1, r->x2, r->y2);
}

// Goes two levels deep: each category on a line, followed by the names in it. A category that is
// no dictionary, such as a ProcSet array, is shown through brief, for example as "/ProcSet [2
// items]".
void print_resources(Dict* resources)
{
    std::printf("  resources:\n");
    for (int i = 0; i < resources->getLength(); ++i) {
        Object category;
        resources->getVal(i, &category);
        std::printf("    /%s", resources->getKey(i));
        if (category.isDict()) {
            for (int k = 0; k < category.dictGetLength(); ++k) {
                Object item, subtype;
                category.dictGetVal(k, &item);
                std::printf(" /%s", category.dictGetKey(k));
                // Fonts are plain dictionaries while images and forms are streams with a
                // dictionary attached; both can carry a Subtype, giving entries like /Im1(Image).
                // Other values print their name alone.
                Dict* d = item.isDict() ? item.getDict()
                          : item.isStream() ? item.streamGetDict()
                                            : nullptr;
                if (d != nullptr && d->lookup("Subtype", &subtype)->isName()) {
                    std::printf("(%s)", subtype.getName());
                }
                subtype.free();
                // d is borrowed from item, so item can be freed only after the Subtype lookup.
                item.free();
            }
        } else {
            std::printf(" %s", brief(&category).c_str());
        }
        std::printf("\n");
        category.free();
    }
}

// Joins tokens until a command arrives, then prints the line. The limit counts tokens, not lines:
// "1 0 0 rg" uses four of maxTokens and gives one line.
void print_tokens(PDFStream* contents, long maxTokens)
{
    Lexer lexer(contents);
    std::string line;
    for (long n = 0; n < maxTokens; ++n) {
        Object obj;
        lexer.getObj(&obj);
        if (obj.isEOF()) {
            obj.free();
            break;
        }
        // Remembered now because obj is freed before the answer is needed.
        const bool op = obj.isCmd();
        line += (line.empty() ? "" : " ") + brief(&obj);
        obj.free();
        if (op) {  // one operator with its operands a line
            std::printf("    %s\n", line.c_str());
            line.clear();
        }
    }
    // Prints operands left without an operator, either at the end of the data or where the token
    // limit cut in.
    if (!line.empty()) {
        std::printf("    %s\n", line.c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // 0 means no token listing, as page numbers start at 1.
    int tokensPage = 0;
    long maxTokens = 100000;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tokens") == 0 && i + 1 < argc) {
            tokensPage = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--max-tokens") == 0 && i + 1 < argc) {
            maxTokens = std::atol(argv[++i]);
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            print_usage();
            return 0;
        } else if (path == nullptr) {
            // "-" ends up here too and is passed on as the path.
            path = argv[i];
        } else {
            print_usage();
            return 2;
        }
    }

    CPDFDataManager data;
    if (!ReadToolDocument("pdf-pages", path, &data)) {
        return 1;
    }
    CGPDFDocumentRef doc = data.GetPDFDocument();
    PDFCatalog catalog(doc, nullptr);
    // Puts the platform's page count, the document's Count and the number of pages found in the
    // tree side by side, so that a disagreement shows. The loop below goes by the last of these.
    std::printf("bytes %llu, platform pages %zu, Count %d, pages in tree %d\n",
                (unsigned long long)data.GetPDFData()->GetSize(),
                CGPDFDocumentGetNumberOfPages(doc), catalog.GetNumPages(),
                catalog.GetNumWalkedPages());
    for (int n = 1; n <= catalog.GetNumWalkedPages(); ++n) {
        PDFPage* page = catalog.GetPage(n);
        std::printf("page %d: rotate %d%s\n", n, page->GetRotate(),
                    page->GetBox() == page->GetCropBox() && page->IsCropBox()
                        ? ", drawn in its crop box"
                        : "");
        print_rect("MediaBox", page->GetMediaBox());
        if (page->IsCropBox()) {
            print_rect("CropBox", page->GetCropBox());
        }
        const CGRect media = CGPDFPageGetBoxRect(CGPDFDocumentGetPage(doc, size_t(n)),
                                                 kCGPDFMediaBox);
        // The platform gives origin and size; adding them yields corners like those print_rect
        // prints, so the lines can be compared. Origin 0 0 with size 595 by 842 becomes [0 0 595
        // 842].
        std::printf("  %-10s [%g %g %g %g]\n", "platform", media.origin.x, media.origin.y,
                    media.origin.x + media.size.width, media.origin.y + media.size.height);
        print_resources(page->GetResourceDict());
        PDFStream* contents = page->GetContents();
        // Rewound first so that the count covers the whole stream. The size is found by reading
        // every byte until getChar goes negative, not from a stored length.
        contents->reset();
        long bytes = 0;
        while (contents->getChar() >= 0) {
            ++bytes;
        }
        std::printf("  contents   %ld bytes\n", bytes);
        if (n == tokensPage) {
            std::printf("  tokens:\n");
            print_tokens(contents, maxTokens);
        }
    }
    // Checked after the listing, so the pages are printed even when the requested page does not
    // exist; the exit status then tells of it.
    if (tokensPage > catalog.GetNumWalkedPages() || tokensPage < 0) {
        std::fprintf(stderr, "pdf-pages: no page %d\n", tokensPage);
        return 1;
    }
    return 0;
}
