// What the filter needs of the PDF parser's stream decoding beyond the public calls: a cancel
// flag that ends a long decode, and a reader that hands decoded data on piece by piece, so that
// no stream needs its whole data in memory. Not part of the platform's interface: only the
// filter and the platform's own decoders include it.
#pragma once

#include <CoreGraphics/CGBase.h>

#include <CoreGraphics/CGPDFObject.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kv_cg {

// The job's cancel flag (a byte that only ever goes from 0 to 1), or none: once it is raised,
// stream data being decoded stop and the copy gives NULL, so that a cancelled job does not wait
// for hundreds of megabytes of inflation. The flag must outlive every decode.
CG_EXPORT void PDFStreamSetCancelFlag(const volatile uint8_t* flag);

// Whether that flag is raised: image decoders of the platform and of the filter look at it
// between rows.
CG_EXPORT bool DecodeCancelled();

// Samples the stream copies of this process decoded so far: the bytes of the data, or for
// JBIG2 the pixels of every image the decoder worked in, a failed decode's included. The
// interpreter charges what an image's drawing adds to its page budget.
CG_EXPORT uint64_t DecodedSamples();

// Runs work that cannot stop itself (a decoder busy for seconds inside one call) on a thread
// of its own and waits for it. Once the flag is raised the wait ends and false comes back: the
// work runs on to its end and must own everything it touches, the results being dropped. The
// job ends soon after, and the thread with it. True once the work is done.
CG_EXPORT bool RunUnlessCancelled(std::function<void()> work);

struct PDFStreamReader;

// A reader over a stream's decoded data, or null when the data end in an image format (JPEG,
// JPEG 2000, fax), which the copy hands on whole. Unfiltered data and a Flate filter (with or
// without a predictor) are decoded as they are read, in bounded memory, however far they
// inflate; other chains are decoded whole first, up to the layer's size limit.
CG_EXPORT PDFStreamReader* PDFStreamOpenReader(CGPDFStreamRef stream);
// Up to n next bytes into out; 0 at the end of the data (or when they cannot be decoded on).
CG_EXPORT size_t PDFStreamRead(PDFStreamReader* reader, uint8_t* out, size_t n);
// Whether the data ended at the size limit rather than at their own end.
CG_EXPORT bool PDFStreamReaderTruncated(const PDFStreamReader* reader);
CG_EXPORT void PDFStreamCloseReader(PDFStreamReader* reader);

}  // namespace kv_cg
