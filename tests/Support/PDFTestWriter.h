// A small PDF writer for test fixtures: numbered objects in PDF syntax, streams encoded through
// the filters named, and a correct cross-reference table. Also the stream encoders and a JPEG
// maker, so that each filter and image kind has a fixture made at test time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv_test {

std::string FlateEncode(const std::string& data);
std::string AsciiHexEncode(const std::string& data);
std::string Ascii85Encode(const std::string& data);
std::string RunLengthEncode(const std::string& data);
std::string LzwEncode(const std::string& data);

// JPEG data of width x height pixels with 1, 3 or 4 components; sample(x, y, c) gives each
// sample. adobe: write the encoder's own APP14 segment (CMYK only).
std::string MakeJPEG(int width, int height, int components,
                     const std::function<uint8_t(int, int, int)>& sample, bool adobe = false);
// Removes every APP14 segment of JPEG data.
std::string StripAdobeSegments(const std::string& jpeg);
// Inserts a 16-byte APP14 segment with the colour-transform byte, after `after` other segments
// behind the start marker (0: directly behind it).
std::string InsertAdobeSegment(const std::string& jpeg, uint8_t transform, int after);

class PDFTestWriter {
public:
    // A new object number, to be set later (for forward references).
    int Reserve();
    void Set(int num, const std::string& body);
    int Add(const std::string& body);
    // A stream: filters (PDF names without the solidus, applied in the order listed when
    // decoding) encode data; extraDict adds entries; length overrides the Length value.
    int AddStream(const std::string& data, const std::vector<std::string>& filters = {},
                  const std::string& extraDict = "", long long length = -1);
    void SetStream(int num, const std::string& data, const std::vector<std::string>& filters = {},
                   const std::string& extraDict = "", long long length = -1);
    // The whole file with the catalog root and an optional trailer addition.
    std::string Finish(int root, const std::string& trailerExtra = "") const;

    // A catalog over a page tree of single pages: each entry a page dictionary body without
    // Type and Parent. Answers the file.
    static std::string SimpleDocument(const std::vector<std::string>& pageBodies,
                                      const std::vector<std::string>& contents);

private:
    std::vector<std::string> mBodies;  // index = number - 1
};

// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);

}  // namespace kv_test
