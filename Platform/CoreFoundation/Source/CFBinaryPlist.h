// The binary property-list reader (written here rather than taken from libplist, whose reader
// aborts on some malformed input).
#ifndef KV_CF_BINARY_PLIST_H
#define KV_CF_BINARY_PLIST_H

#include "CFInternal.h"

namespace kvcf {

// +1 value, or NULL with the reason in error.
CFPropertyListRef ReadBinaryPropertyList(const uint8_t* bytes, size_t count, CFOptionFlags options,
                                         std::string* error);

}  // namespace kvcf

#endif
