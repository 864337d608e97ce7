// Fax-coded stream data (Group 3 one- and two-dimensional, Group 4) decoded into rows of packed
// one-bit samples, most significant bit first, each row padded to a whole byte. Used by the
// stream reader for the last filter of a stream; nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FaxDecodeParms {
    int32_t k = 0;                  // < 0 two-dimensional only, 0 one-dimensional, > 0 mixed
    bool endOfLine = false;         // end-of-line codes are required (always accepted)
    bool encodedByteAlign = false;  // each row starts on a byte boundary
    int32_t columns = 1728;         // pixels a row
    int32_t rows = 0;               // 0: as many as the data hold
    bool endOfBlock = true;         // the data end with an end-of-block code
    bool blackIs1 = false;          // black samples are 1 (else 0)
    int32_t damagedRowsBeforeError = 0;
    const volatile uint8_t* cancel = nullptr;  // once raised, decoding stops with no data
};

// The most pixels a row may hold: wider rows are refused before anything is taken.
constexpr int32_t kFaxMaxColumns = 1 << 20;

// Appends the decoded rows to *out. Decoding stops at the end-of-block code, after `rows` rows,
// at the end of the data or at the first damaged row beyond those tolerated; the rows decoded
// until then are kept. False when the parameters are unusable, the rows would take more than
// `limit` bytes or the cancel flag was raised.
[[nodiscard]] bool DecodeFaxData(const uint8_t* data, size_t length, const FaxDecodeParms& parms,
                                 size_t limit, std::string* out);
