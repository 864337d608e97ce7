// Page selection ahead of the filter, as the printing system does it: the filter then sees a
// document of the selected pages only, and every page-sequencing choice (N-up, duplex, copies,
// reverse order, page sets) acts on those.
#include "KVPageRanges.h"

#include <CoreGraphics/KVPDFPageSelection.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// A page number: digits only, at least 1; larger than any document means "to the end".
bool read_number(const char*& p, size_t* out)
{
    // Without a digit it fails with p unmoved. A number of 0 also fails, but only after p has
    // passed its digits; the parser gives up on either.
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    size_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        const size_t digit = size_t(*p - '0');
        // The test comes before the multiplication so the value can't wrap round to a small page
        // number. Once at SIZE_MAX it stays there for the remaining digits.
        value = value > (SIZE_MAX - digit) / 10 ? SIZE_MAX : value * 10 + digit;
        ++p;
    }
    *out = value;
    return value >= 1;
}

std::string printable(const char* text)
{
    std::string out;
    for (const char* p = text; *p != '\0' && out.size() < 64; ++p) {
        out += std::isprint(static_cast<unsigned char>(*p)) ? *p : '?';
    }
    return out;
}

}  // namespace

bool KVParsePageRanges(const char* text, size_t pageCount, std::vector<size_t>* pages,
                       std::string* reason)
{
    pages->clear();
    // One flag per page, with index 0 unused, puts the pages in order and drops repeats: "7,1-3,2"
    // gives 1, 2, 3, 7.
    std::vector<bool> selected(pageCount + 1, false);
    const char* p = text;
    for (;;) {
        size_t first = 1;
        size_t last = SIZE_MAX;
        // For "-4" p stays on the dash and first stays 1, so the range branch below reads the 4 as
        // the end.
        const bool open = *p == '-';
        if (!open && !read_number(p, &first)) {
            *reason = "a page number or range was expected";
            return false;
        }
        if (*p == '-') {
            ++p;
            // In "10-" or "10-,12" nothing follows the dash, so last keeps SIZE_MAX and the range
            // runs to the end of the document.
            if (*p != ',' && *p != '\0' && !read_number(p, &last)) {
                *reason = "a range ends with a page number";
                return false;
            }
            if (open && last == SIZE_MAX) {
                *reason = "a range needs at least one end";
                return false;
            }
        } else {
            last = first;
        }
        if (last < first) {
            *reason = "a range runs backwards";
            return false;
        }
        // The pageCount bound keeps the index inside the flags and ends open ranges: with 5 pages,
        // "4-9" selects 4 and 5, and "8" selects nothing without being an error.
        for (size_t page = first; page <= last && page <= pageCount; ++page) {
            selected[page] = true;
        }
        if (*p == '\0') {
            break;
        }
        if (*p != ',') {
            *reason = "ranges are separated by commas";
            return false;
        }
        // A number or range must follow the comma, so "1," is refused on the next round, as is an
        // empty text on the first.
        ++p;
    }
    for (size_t page = 1; page <= pageCount; ++page) {
        if (selected[page]) {
            pages->push_back(page);
        }
    }
    return true;
}

int KVApplyPageRanges(void* document, const char* ranges)
{
    auto* pdf = static_cast<CGPDFDocumentRef>(document);
    if (ranges == nullptr || pdf == nullptr) {
        return 0;
    }
    const size_t count = CGPDFDocumentGetNumberOfPages(pdf);
    std::vector<size_t> pages;
    std::string reason;
    if (!KVParsePageRanges(ranges, count, &pages, &reason)) {
        std::fprintf(stderr, "ERROR: the option page-ranges=%s is refused: %s\n",
                     printable(ranges).c_str(), reason.c_str());
        std::fflush(stderr);
        return -50;
    }
    // A well-formed list can still miss the document, such as "10-" with 5 pages.
    if (pages.empty()) {
        std::fprintf(stderr,
                     "ERROR: the option page-ranges=%s selects no page of the document's %zu\n",
                     printable(ranges).c_str(), count);
        std::fflush(stderr);
        return -50;
    }
    // The pages are distinct and within the document, so an equal count means all of them are
    // selected and the document can stay as it is.
    if (pages.size() != count && !KVCGPDFDocumentSelectPages(pdf, pages.data(), pages.size())) {
        return -50;
    }
    return 0;
}
