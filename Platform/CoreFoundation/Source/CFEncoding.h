// Encoding helpers shared by the string, URL and property-list sources.
#ifndef KV_CF_ENCODING_H
#define KV_CF_ENCODING_H

#include "CFInternal.h"

namespace kvcf {

void AppendUTF8(std::string& out, char32_t c);
// The bytes of one character (one unit, or two for a surrogate pair) in the encoding; false when
// the encoding cannot represent it.
bool EncodeChar(const char16_t* chars, size_t count, CFStringEncoding encoding, std::string& out);
bool IsSurrogatePair(const std::u16string& text, size_t i);
const char* EncodingDisplayName(CFStringEncoding encoding);
const char* EncodingIANAName(CFStringEncoding encoding);
CFStringEncoding EncodingFromIANAName(const std::string& name);

}  // namespace kvcf

#endif
