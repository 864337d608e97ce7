// Stream data. The copy is decoded through every filter except a last JPEG or JPEG 2000 filter,
// whose data are handed on encoded with the matching format; fax-coded data come back as rows of
// one-bit samples. Data that cannot be decoded, or
// that would decode beyond the layer's size limit, give NULL. The caller releases the copy.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CGPDFObject.h>

CG_EXTERN_C_BEGIN

// Upper bound of one stream's decoded data: larger streams are refused, not truncated.
#define kCGPDFStreamMaxDecodedBytes ((size_t)256 * 1024 * 1024)

CG_EXPORT CFDataRef CGPDFStreamCopyData(CGPDFStreamRef stream, CGPDFDataFormat* format);

CG_EXTERN_C_END
