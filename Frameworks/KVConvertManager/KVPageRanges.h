// The printing system's page selection: the job option "page-ranges" (also what `lp -P` sends)
// in CUPS's syntax, a comma-separated list of pages and ranges such as "1-3,7,10-" or "-4".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The pages of a document of pageCount pages the ranges select, ascending and each once. False,
// with a reason, when the text is no list of ranges.
bool KVParsePageRanges(const char* text, size_t pageCount, std::vector<size_t>* pages,
                       std::string* reason);

// Narrows the document (the job's platform PDF document, may be null) to the pages the job's
// "page-ranges" selects, before anything else reads its pages. Without the option nothing
// changes. A list that cannot be read, or that selects no page of the document, refuses the job
// with an error line: 0 or -50.
int KVApplyPageRanges(void* document, const char* ranges);
