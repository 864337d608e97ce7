// Fixture writer and encoders.
#include "PDFTestWriter.h"

#include "PDFFile.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <jpeglib.h>
#include <zlib.h>

namespace kv_test {

// compressBound gives the worst-case size, so the buffer cannot be too small. compress2 then
// replaces size with the number of bytes really written, and the string is cut to that.
std::string FlateEncode(const std::string& data)
{
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                  reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()), 9) != Z_OK) {
        throw std::runtime_error("compress2");
    }
    out.resize(size);
    return out;
}

std::string AsciiHexEncode(const std::string& data)
{
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and index before kHex.
        const uint8_t b = uint8_t(data[i]);
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
        // Breaks the line after 32 bytes, that is 64 digits; decoders skip the white space.
        if (i % 32 == 31) {
            out.push_back('\n');
        }
    }
    out.push_back('>');
    return out;
}

// Turns four bytes, read as a big-endian number, into five base-85 digits starting at '!'. "Man "
// is 0x4D616E20 and becomes 9jqo^.
std::string Ascii85Encode(const std::string& data)
{
    std::string out;
    size_t i = 0;
    for (; i + 4 <= data.size(); i += 4) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            v = (v << 8) | uint8_t(data[i + k]);
        }
        if (v == 0) {
            out.push_back('z');
            continue;
        }
        char c[5];
        // Filled from the end because the division yields the lowest digit first.
        for (int k = 4; k >= 0; --k) {
            c[k] = char('!' + v % 85);
            v /= 85;
        }
        out.append(c, 5);
    }
    const size_t rest = data.size() - i;
    // One to three bytes left over are padded with zeros, and one character more than the bytes
    // left is written. The z short form is for full groups, so a single zero byte gives !! here.
    if (rest > 0) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            v = (v << 8) | (k < rest ? uint8_t(data[i + k]) : 0);
        }
        char c[5];
        for (int k = 4; k >= 0; --k) {
            c[k] = char('!' + v % 85);
            v /= 85;
        }
        out.append(c, rest + 1);
    }
    out.append("~>");
    return out;
}

// Alternates between runs of equal bytes and literal stretches, each at most 128 bytes long. The
// input aab becomes FF a 00 b 80, in hex apart from the letters.
std::string RunLengthEncode(const std::string& data)
{
    std::string out;
    size_t i = 0;
    while (i < data.size()) {
        size_t run = 1;
        while (i + run < data.size() && run < 128 && data[i + run] == data[i]) {
            ++run;
        }
        if (run >= 2) {
            // A run of 2 is written as 255 and one of 128 as 129, so 128 itself stays free for the
            // end mark.
            out.push_back(char(257 - run));
            out.push_back(data[i]);
            i += run;
            continue;
        }
        size_t lit = 1;
        // A literal stops before a byte that equals its successor, leaving that pair to the run
        // branch.
        while (i + lit < data.size() && lit < 128 &&
               !(i + lit + 1 < data.size() && data[i + lit] == data[i + lit + 1])) {
            ++lit;
        }
        out.push_back(char(lit - 1));
        out.append(data, i, lit);
        i += lit;
    }
    out.push_back(char(128));
    return out;
}

std::string LzwEncode(const std::string& data)
{
    // Plain codes with a clear code every 200 codes keep the width at 9 bits.
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    // Packs codes with the highest bit first. Older bits shifted out of acc have been written
    // already; at most 16 are pending at a time.
    auto put = [&](unsigned code) {
        acc = (acc << 9) | code;
        bits += 9;
        while (bits >= 8) {
            out.push_back(char((acc >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    };
    // 256 clears the decoder's table and 257 ends the data. Empty input gives these two codes
    // alone: 18 bits, padded with zeros to 80 40 40.
    put(256);
    int since = 0;
    for (unsigned char c : data) {
        // The decoder's table grows from 258 with the codes it reads, so 200 codes leave it well
        // below 511, where the width would change. A longer interval must respect that limit.
        if (since == 200) {
            put(256);
            since = 0;
        }
        put(c);
        ++since;
    }
    put(257);
    if (bits > 0) {
        out.push_back(char((acc << (8 - bits)) & 0xff));
    }
    return out;
}

std::string MakeJPEG(int width, int height, int components,
                     const std::function<uint8_t(int, int, int)>& sample, bool adobe)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The standard error handler ends the process on a fatal libjpeg error, so such a failure does
    // not come back to the caller.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    // Derives its settings from in_color_space, so that must be set before, while the quality and
    // marker choices must come after or they would be overwritten.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    if (components == 4) {
        jpeg_set_colorspace(&cinfo, JCS_CMYK);
        // Setting the CMYK colour space turns the Adobe marker on, so the caller's choice has to
        // be applied afterwards.
        cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(size_t(width) * size_t(components));
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = int(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                row[size_t(x * components + c)] = sample(x, y, c);
            }
        }
        JSAMPROW r = row.data();
        // This call advances next_scanline, which drives the loop.
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The library allocates the buffer and may replace it while it grows. mem and memSize are
    // final after jpeg_finish_compress, and the buffer is left to the caller to free.
    std::string out(reinterpret_cast<char*>(mem), memSize);
    jpeg_destroy_compress(&cinfo);
    free(mem);
    return out;
}

namespace {

// Offsets of the marker segments between the start marker and the start of scan.
std::vector<size_t> segment_offsets(const std::string& jpeg)
{
    std::vector<size_t> at;
    size_t p = 2;
    while (p + 4 <= jpeg.size()) {
        const unsigned marker = (uint8_t(jpeg[p]) << 8) | uint8_t(jpeg[p + 1]);
        at.push_back(p);
        if (marker == 0xFFDA) {
            break;
        }
        // The stored length counts its own two bytes but not the marker: a length of 14 means a
        // step of 16.
        p += 2 + ((uint8_t(jpeg[p + 2]) << 8) | uint8_t(jpeg[p + 3]));
    }
    return at;
}

}  // namespace

std::string StripAdobeSegments(const std::string& jpeg)
{
    std::string out = jpeg.substr(0, 2);
    const std::vector<size_t> at = segment_offsets(jpeg);
    for (size_t i = 0; i < at.size(); ++i) {
        const size_t p = at[i];
        const unsigned marker = (uint8_t(jpeg[p]) << 8) | uint8_t(jpeg[p + 1]);
        if (marker == 0xFFDA) {
            // From the start of scan on, everything is copied unchanged.
            out.append(jpeg, p, std::string::npos);
            break;
        }
        const size_t len = 2 + ((uint8_t(jpeg[p + 2]) << 8) | uint8_t(jpeg[p + 3]));
        // Goes by the marker alone, whatever the segment's content.
        if (marker != 0xFFEE) {
            out.append(jpeg, p, len);
        }
    }
    return out;
}

std::string InsertAdobeSegment(const std::string& jpeg, uint8_t transform, int after)
{
    const char seg[16] = {char(0xFF), char(0xEE), 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100,
                          0, 0, 0, 0, char(transform)};
    const std::vector<size_t> at = segment_offsets(jpeg);
    // Entry number `after` is where that many segments have passed. An index beyond the list falls
    // back to directly behind the start marker.
    const size_t p = after < int(at.size()) ? at[size_t(after)] : 2;
    std::string out = jpeg.substr(0, p);
    out.append(seg, 16);
    out.append(jpeg, p, std::string::npos);
    return out;
}

// The null body keeps a number that is reserved but not set a valid object. Numbers start at 1.
int PDFTestWriter::Reserve()
{
    mBodies.emplace_back("null");
    return int(mBodies.size());
}

void PDFTestWriter::Set(int num, const std::string& body)
{
    // at() throws for a number that was not reserved, 0 included.
    mBodies.at(size_t(num - 1)) = body;
}

int PDFTestWriter::Add(const std::string& body)
{
    const int num = Reserve();
    Set(num, body);
    return num;
}

void PDFTestWriter::SetStream(int num, const std::string& data,
                              const std::vector<std::string>& filters,
                              const std::string& extraDict, long long length)
{
    std::string encoded = data;
    // Encodes in reverse, since a decoder applies the first listed filter first. With
    // ASCII85Decode, FlateDecode the data are deflated first and then written as base 85.
    for (size_t i = filters.size(); i > 0; --i) {
        const std::string& f = filters[i - 1];
        if (f == "FlateDecode") {
            encoded = FlateEncode(encoded);
        } else if (f == "ASCIIHexDecode") {
            encoded = AsciiHexEncode(encoded);
        } else if (f == "ASCII85Decode") {
            encoded = Ascii85Encode(encoded);
        } else if (f == "RunLengthDecode") {
            encoded = RunLengthEncode(encoded);
        } else if (f == "LZWDecode") {
            encoded = LzwEncode(encoded);
        }  // other filters: the data are given encoded
    }
    // A length of zero or more is written as given, even if it differs from the real size. The
    // default counts the encoded bytes without the line break before endstream.
    std::string dict = "<< /Length " +
                       std::to_string(length >= 0 ? length : (long long)encoded.size());
    if (filters.size() == 1) {
        dict += " /Filter /" + filters[0];
    } else if (!filters.empty()) {
        dict += " /Filter [";
        for (const std::string& f : filters) {
            dict += " /" + f;
        }
        dict += " ]";
    }
    dict += " " + extraDict + " >>";
    Set(num, dict + "\nstream\n" + encoded + "\nendstream");
}

int PDFTestWriter::AddStream(const std::string& data, const std::vector<std::string>& filters,
                             const std::string& extraDict, long long length)
{
    const int num = Reserve();
    SetStream(num, data, filters, extraDict, length);
    return num;
}

// Leaves the writer unchanged, so it can be called again, for example with another trailer.
std::string PDFTestWriter::Finish(int root, const std::string& trailerExtra) const
{
    return PDFFile(mBodies, "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n",
                   "/Root " + std::to_string(root) + " 0 R " + trailerExtra);
}

// Catalog and page tree take numbers 1 and 2 before their bodies are known, because pages name
// their parent. One page with contents then gives stream 3, page 4 and Kids [ 4 0 R ].
std::string PDFTestWriter::SimpleDocument(const std::vector<std::string>& pageBodies,
                                          const std::vector<std::string>& contents)
{
    PDFTestWriter w;
    const int catalog = w.Reserve();
    const int pages = w.Reserve();
    std::string kids;
    for (size_t i = 0; i < pageBodies.size(); ++i) {
        std::string body = "<< /Type /Page /Parent " + std::to_string(pages) + " 0 R " +
                           pageBodies[i];
        // Pages beyond the end of contents get no Contents entry, and surplus contents are
        // ignored.
        if (i < contents.size()) {
            body += " /Contents " + std::to_string(w.AddStream(contents[i])) + " 0 R";
        }
        kids += std::to_string(w.Add(body + " >>")) + " 0 R ";
    }
    w.Set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [ " + kids + "] /Count " +
                     std::to_string(pageBodies.size()) + " >>");
    return w.Finish(catalog);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces an existing file. If the file cannot be opened, the stream stays in its failed state
// through the write and the answer is false.
bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

}  // namespace kv_test
