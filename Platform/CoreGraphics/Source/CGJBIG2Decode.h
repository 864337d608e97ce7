// JBIG2 stream data in the embedded form that PDF uses (no file header; page 1 of the stream,
// with the optional global segments of /JBIG2Globals read first) decoded into rows of packed
// one-bit samples, most significant bit first, each row padded to a whole byte, 0 for black as
// PDF reads them. Used by the stream reader for the last filter of a stream; nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class JBIG2Outcome {
    kDecoded,
    kDecodedWithDamage,  // the decoder warned of damage and drew what it could read
    kDamaged,    // the decoder refused the data, or they hold no page
    kTooLarge,   // the page or the decoder's working memory would pass the limit
    kCancelled,  // the cancel flag was raised while decoding
};

// The decoder's working memory for one image: a page and a region of 48 MiB each, an A3 page
// at 1200 ppi; it also bounds the time one decode takes (a few seconds).
constexpr size_t kJBIG2MaxWorkingBytes = size_t(96) << 20;

// Decodes `data` (and `globals` when not null) into *out, replacing what it held. The decoder's
// working memory and the rows are kept under `limit` bytes. A raised cancel flag (the one the
// stream reader was given) returns at once. On failure *out is empty; *why,
// when not null, says what the decoder found (also of damage it read past). *pixels, when not
// null, is set to the pixels of the images the decoder made (regions and page), decoded or not.
[[nodiscard]] JBIG2Outcome DecodeJBIG2Data(const uint8_t* data, size_t length,
                                           const uint8_t* globals, size_t globalsLength,
                                           size_t limit, const volatile uint8_t* cancel,
                                           std::string* out, std::string* why,
                                           uint64_t* pixels = nullptr);
