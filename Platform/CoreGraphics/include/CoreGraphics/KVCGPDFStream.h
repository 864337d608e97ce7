// What the filter needs of the PDF parser's stream decoding beyond the public calls: a cancel
// flag that ends a long decode. Not part of the platform's interface: only the filter and the
// platform's own decoders include it.
#pragma once

#include <CoreGraphics/CGBase.h>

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

// Runs work that cannot stop itself (a decoder busy for seconds inside one call) on a thread
// of its own and waits for it. Once the flag is raised the wait ends and false comes back: the
// work runs on to its end and must own everything it touches, the results being dropped. The
// job ends soon after, and the thread with it. True once the work is done.
CG_EXPORT bool RunUnlessCancelled(std::function<void()> work);

}  // namespace kv_cg
