// Not a platform call: the printing system's page selection. The system prints only the pages a
// job selects, and the filter is handed a document of those pages alone; this stand-in narrows
// an open document the same way, so that its page count and page numbers are those of the
// selected pages, in the document's order.
#pragma once

#include <CoreGraphics/CGPDFDocument.h>

CG_EXTERN_C_BEGIN

// Keeps the pages whose 1-based numbers `keep` lists (ascending, no repeats, each within the page
// count) and numbers them 1 ... count. False, with the document unchanged, for any other list.
CG_EXPORT bool KVCGPDFDocumentSelectPages(CGPDFDocumentRef document, const size_t* keep,
                                          size_t count);

CG_EXTERN_C_END
