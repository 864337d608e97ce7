// A parsed PDF document over a data provider's bytes, which it reads in place: the bytes must
// outlive the document (the document keeps the provider retained). Damaged cross-reference
// tables are rebuilt; an encrypted document opens when its user password is empty. NULL means
// the bytes are no usable PDF. Pages, values and strings belong to the document.
#pragma once

#include <CoreGraphics/CGContext.h>
#include <CoreGraphics/CGDataProvider.h>
#include <CoreGraphics/CGGeometry.h>
#include <CoreGraphics/CGPDFObject.h>

CG_EXTERN_C_BEGIN

typedef struct CGPDFDocument* CGPDFDocumentRef;
typedef struct CGPDFPage* CGPDFPageRef;

typedef int32_t CGPDFBox;
enum { kCGPDFMediaBox = 0, kCGPDFCropBox = 1, kCGPDFBleedBox = 2, kCGPDFTrimBox = 3,
       kCGPDFArtBox = 4 };

CG_EXPORT CGPDFDocumentRef CGPDFDocumentCreateWithProvider(CGDataProviderRef provider);
CG_EXPORT CGPDFDocumentRef CGPDFDocumentRetain(CGPDFDocumentRef document);
CG_EXPORT void CGPDFDocumentRelease(CGPDFDocumentRef document);
CG_EXPORT size_t CGPDFDocumentGetNumberOfPages(CGPDFDocumentRef document);
// pageNumber counts from 1; NULL outside 1 ... the page count.
CG_EXPORT CGPDFPageRef CGPDFDocumentGetPage(CGPDFDocumentRef document, size_t pageNumber);
CG_EXPORT CGPDFDictionaryRef CGPDFDocumentGetCatalog(CGPDFDocumentRef document);

// A page keeps its document alive while it is retained.
CG_EXPORT CGPDFPageRef CGPDFPageRetain(CGPDFPageRef page);
CG_EXPORT void CGPDFPageRelease(CGPDFPageRef page);
CG_EXPORT CGPDFDocumentRef CGPDFPageGetDocument(CGPDFPageRef page);
CG_EXPORT size_t CGPDFPageGetPageNumber(CGPDFPageRef page);
CG_EXPORT CGPDFDictionaryRef CGPDFPageGetDictionary(CGPDFPageRef page);
// Boxes and rotation are inherited from the page tree when the page does not set them. A box is
// normalised and clipped to the media box; a missing crop box is the media box, a missing bleed,
// trim or art box the crop box.
CG_EXPORT CGRect CGPDFPageGetBoxRect(CGPDFPageRef page, CGPDFBox box);
// A multiple of 90 in 0 ... 270.
CG_EXPORT int CGPDFPageGetRotationAngle(CGPDFPageRef page);

// Draws the page's media box in user space (the page's own coordinates), turned upright by its
// rotation; parts the page does not paint stay as they were. The page is rendered by the
// system's PDF interpreter at the context's resolution; a page it cannot render draws nothing.
CG_EXPORT void CGContextDrawPDFPage(CGContextRef c, CGPDFPageRef page);

CG_EXTERN_C_END
