// Stream readers. JPEG decoding goes through libjpeg-turbo with every size checked before
// memory is taken; inline image data are cut out of the content stream and decoded through
// their own filters by the platform parser, over a one-object document made for them.
#include "PDFStream.h"

#include "Dict.h"
#include "GString.h"
#include "Object.h"
#include "gmem.h"

#include <CoreGraphics/CGPDFDocument.h>
#include <CoreGraphics/KVCGPDFStream.h>

#include "CException.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <openjpeg.h>

// The sizes add up to 16 bytes, the full length CopyJPEGSegment demands of the segment before it
// cuts it up. IsYCbCrColor takes its answer from the seventh piece, the single last byte, so the
// order and number of entries matter there too.
const int nJPEGMarkerAdobeSegmentStructure[7] = {2, 2, 5, 2, 2, 2, 1};

namespace {

// ---- JPEG decoding ------------------------------------------------------------------------

// Progressive data may hold any number of scans; beyond this many the data are refused, so a
// small file cannot keep the decoder busy without end.
constexpr int kMaxJPEGScans = 1000;

// The library knows only the address of pub. It must stay the first member, because jpeg_on_error
// casts that address back to reach the jump buffer.
struct JPEGError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

struct JPEGProgress {
    jpeg_progress_mgr pub;
    JPEGError* error;
};

// libjpeg does not expect its error exit to return. The jump lands in the latest setjmp made on
// this JPEGError, so a function that calls into the library must have set it in a frame that is
// still running.
void jpeg_on_error(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JPEGError*>(cinfo->err)->jump, 1);
}

// The decoder's messages would reach standard error, which CUPS reads as status lines.
void jpeg_on_message(j_common_ptr, int) {}
void jpeg_on_output(j_common_ptr) {}

// Called every few rows: a cancelled job stops decoding as if the data were broken.
void jpeg_on_progress(j_common_ptr cinfo)
{
    if (kv_cg::DecodeCancelled()) {
        jpeg_on_error(cinfo);
    }
    // The scan number exists only in the decompressor's structure, hence the test before the cast.
    if (cinfo->is_decompressor) {
        j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > kMaxJPEGScans) {
            jpeg_on_error(cinfo);
        }
    }
}

// Filled when a decode succeeds. The samples then belong to the caller, who releases them with
// free.
struct DecodedJPEG {
    uint8_t* samples = nullptr;  // malloc'd, width * height * components, rows top first
    int width = 0;
    int height = 0;
    int components = 0;  // 1, 3 or 4
    int rows = 0;        // rows the data held; those below them are missing
};

// The Decode array of a JPEG image applied to its samples as they are stored, one table a
// component; a component without a pair of numbers in the array keeps the default. An Adobe
// segment says nothing about inverted samples: writers mark those by the array.
struct SampleDecode {
    uint8_t table[4][256];
    bool identity = true;

    SampleDecode(Dict* dict, int components)
    {
        // The four tables start as the identity, including those of components the image does not
        // have, so the row converters can take pointers to them without asking how many are in
        // use.
        for (int c = 0; c < 4; ++c) {
            for (int v = 0; v < 256; ++v) {
                table[c][v] = uint8_t(v);
            }
        }
        if (dict == nullptr) {
            return;
        }
        Object decode;
        dict->lookup("Decode", &decode);
        // The full key is tried first, then the short one that inline images use.
        if (decode.isNull()) {
            decode.free();
            dict->lookup("D", &decode);
        }
        // Anything but an array gives no pairs, and an odd last element is dropped by the
        // division.
        const int pairs = decode.isArray() ? decode.arrayGetLength() / 2 : 0;
        for (int c = 0; c < components && c < pairs; ++c) {
            Object a, b;
            decode.arrayGet(2 * c, &a);
            decode.arrayGet(2 * c + 1, &b);
            // The pair 0 1 is the default mapping, so it leaves the table and the identity flag
            // alone.
            if (a.isNum() && b.isNum() && (a.getNum() != 0 || b.getNum() != 1)) {
                const double lo = a.getNum(), hi = b.getNum();
                for (int v = 0; v < 256; ++v) {
                    // Maps the byte through the pair and rounds. With the pair 1 0, sample 0 gives
                    // 255, sample 255 gives 0 and sample 100 gives 155.5, stored as 155. Pairs
                    // reaching outside 0 ... 1 are clamped to a byte.
                    const double x = (lo + v * (hi - lo) / 255.0) * 255.0 + 0.5;
                    table[c][v] = uint8_t(x < 0 ? 0 : x > 255 ? 255 : int(x));
                }
                identity = false;
            }
            a.free();
            b.free();
        }
        decode.free();
    }
};


// JPEG 2000 data (a JP2 file or a bare codestream), decoded through openjpeg into the same
// form: 8-bit samples, one to four components of equal size.
struct JPXSource {
    // The position stays within 0 ... length: reads are cut to what is left, and skips and seeks
    // beyond the end are refused. The subtraction of pos from length in the callbacks depends on
    // it, as both are unsigned.
    const uint8_t* data;
    size_t length;
    size_t pos;
};

OPJ_SIZE_T jpx_read(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* s = static_cast<JPXSource*>(user);
    // The value -1 is openjpeg's sign for the end of the stream. A cancelled job gives the same
    // answer, so the decoder runs out of data at its next read.
    if (s->pos >= s->length || kv_cg::DecodeCancelled()) {
        return OPJ_SIZE_T(-1);
    }
    const size_t n = std::min<size_t>(count, s->length - s->pos);
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return n;
}

OPJ_OFF_T jpx_skip(OPJ_OFF_T count, void* user)
{
    auto* s = static_cast<JPXSource*>(user);
    if (count < 0 || size_t(count) > s->length - s->pos) {
        return -1;
    }
    s->pos += size_t(count);
    return count;
}

OPJ_BOOL jpx_seek(OPJ_OFF_T offset, void* user)
{
    auto* s = static_cast<JPXSource*>(user);
    if (offset < 0 || size_t(offset) > s->length) {
        return OPJ_FALSE;
    }
    s->pos = size_t(offset);
    return OPJ_TRUE;
}

void jpx_quiet(const char*, void*) {}

bool is_jpx(const uint8_t* data, size_t length)
{
    static const uint8_t jp2[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 13, 10, 0x87, 10};
    // The length is tested before the bytes in both cases, so short data are simply not recognised
    // and go on to the JPEG decoder.
    return (length >= 12 && std::memcmp(data, jp2, 12) == 0) ||
           (length >= 4 && data[0] == 0xFF && data[1] == 0x4F && data[2] == 0xFF &&
            data[3] == 0x51);
}

bool decode_jpx_here(const uint8_t* data, size_t length, DecodedJPEG* out)
{
    // Relies on is_jpx having accepted the data: of the two beginnings it knows, only the bare
    // codestream has 0xFF as its first byte, so that byte is enough to choose the codec.
    const bool codestream = data[0] == 0xFF;
    opj_codec_t* codec = opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
    if (codec == nullptr) {
        return false;
    }
    opj_set_error_handler(codec, jpx_quiet, nullptr);
    opj_set_warning_handler(codec, jpx_quiet, nullptr);
    opj_set_info_handler(codec, jpx_quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    JPXSource source{data, length, 0};
    opj_stream_t* stream = opj_stream_default_create(OPJ_TRUE);
    opj_image_t* image = nullptr;
    bool ok = false;
    if (stream != nullptr && opj_setup_decoder(codec, &parameters)) {
        // No release function is given, since the source lives in this frame. It must outlast the
        // stream, which is destroyed before the return.
        opj_stream_set_user_data(stream, &source, nullptr);
        opj_stream_set_user_data_length(stream, length);
        opj_stream_set_read_function(stream, jpx_read);
        opj_stream_set_skip_function(stream, jpx_skip);
        opj_stream_set_seek_function(stream, jpx_seek);
        ok = opj_read_header(stream, codec, &image) && image != nullptr &&
             opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
    }
    if (ok) {
        // The count is brought to a form the row converters know: two components give 1 and more
        // than four give 4, the surplus ones being ignored.
        const int comps = image->numcomps >= 4 ? 4 : image->numcomps >= 3 ? 3 : 1;
        const uint64_t w = image->comps[0].w, h = image->comps[0].h;
        // The bound counts four bytes a pixel whatever the number of components, because that is
        // what the drawing form takes later. The product is made in 64 bits.
        ok = image->numcomps >= 1 && w > 0 && h > 0 && w <= uint64_t(PDFStream::kMaxJPEGSide) &&
             h <= uint64_t(PDFStream::kMaxJPEGSide) &&
             w * h * 4 <= uint64_t(PDFStream::kMaxJPEGPixelBytes);
        for (int c = 0; ok && c < comps; ++c) {
            // The copy below uses one index for the components together, so a component of another
            // size, such as subsampled colour, refuses the image.
            const opj_image_comp_t& comp = image->comps[c];
            ok = comp.data != nullptr && comp.w == w && comp.h == h && comp.prec >= 1 &&
                 comp.prec <= 16;
        }
        uint8_t* samples = ok ? static_cast<uint8_t*>(std::calloc(size_t(w * h), size_t(comps)))
                              : nullptr;
        if (samples != nullptr) {
            for (int c = 0; c < comps; ++c) {
                const opj_image_comp_t& comp = image->comps[c];
                // Brings samples to 8 bits: at 12 bits the shift is 4 and 4095 becomes 255. Signed
                // samples are first moved up by half their range, so at 8 bits -128 becomes 0 and
                // 127 becomes 255.
                const int shift = int(comp.prec) - 8;
                const int offset = comp.sgnd ? 1 << (comp.prec - 1) : 0;
                for (uint64_t i = 0; i < w * h; ++i) {
                    int v = comp.data[i] + offset;
                    v = shift > 0 ? v >> shift : v << -shift;
                    samples[i * uint64_t(comps) + uint64_t(c)] =
                        uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
                }
            }
            out->samples = samples;
            out->width = int(w);
            out->height = int(h);
            out->components = comps;
            out->rows = int(h);
        }
        ok = samples != nullptr;
    }
    // Successes and failures both come through here, as the image may exist even when the header
    // or the data failed to decode.
    if (image != nullptr) {
        opj_image_destroy(image);
    }
    if (stream != nullptr) {
        opj_stream_destroy(stream);
    }
    opj_destroy_codec(codec);
    return ok;
}

// The decoder reads all the data of a tile at once and then works on it for seconds: it runs
// apart, so that a cancelled job need not wait for it.
bool decode_jpx(const uint8_t* data, size_t length, DecodedJPEG* out)
{
    // Shared between this function and the task. If the wait ends early, the task still holds its
    // own copy of the input and its own output, and the last holder to let go frees whatever
    // samples were made. The caller's bytes may be gone by then, which is why they are copied.
    struct Work {
        std::string data;
        DecodedJPEG out;
        bool ok = false;
        ~Work() { std::free(out.samples); }
    };
    auto work = std::make_shared<Work>();
    work->data.assign(reinterpret_cast<const char*>(data), length);
    const bool done = kv_cg::RunUnlessCancelled([work] {
        work->ok = decode_jpx_here(reinterpret_cast<const uint8_t*>(work->data.data()),
                                   work->data.size(), &work->out);
    });
    if (!done || !work->ok) {
        return false;
    }
    *out = work->out;
    // The samples have passed to the caller; without this the destructor of Work would free them
    // as well.
    work->out.samples = nullptr;
    return true;
}

// Only plain data live in this frame: the error path leaves it by longjmp.
bool decode_jpeg(const uint8_t* data, size_t length, DecodedJPEG* out)
{
    if (data != nullptr && is_jpx(data, length)) {
        return decode_jpx(data, length, out);
    }
    jpeg_decompress_struct cinfo;
    JPEGError error;
    JPEGProgress progress;
    // Volatile because it is assigned between setjmp and a possible longjmp. Otherwise its value
    // after the jump would be indeterminate, and the error path could free a wrong pointer or lose
    // the block.
    uint8_t* volatile samples = nullptr;
    // Zeroed before the jump point is set: the error path destroys the structure, and that does
    // nothing harmful when the creation itself failed and no memory manager is in place.
    std::memset(&cinfo, 0, sizeof(cinfo));
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = jpeg_on_error;
    error.pub.emit_message = jpeg_on_message;
    error.pub.output_message = jpeg_on_output;
    if (setjmp(error.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        std::free(samples);
        return false;
    }
    if (data == nullptr || length < 4) {
        return false;
    }
    jpeg_create_decompress(&cinfo);
    progress.pub.progress_monitor = jpeg_on_progress;
    progress.error = &error;
    cinfo.progress = &progress.pub;
    jpeg_mem_src(&cinfo, data, (unsigned long)length);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // The output form has to be chosen between reading the header and starting the decoder.
    // libjpeg then converts to grey, RGB or CMYK itself, so later code depends on the number of
    // components alone. Two components, or more than four, are refused.
    const int comps = cinfo.num_components;
    if (comps == 1) {
        cinfo.out_color_space = JCS_GRAYSCALE;
    } else if (comps == 3) {
        cinfo.out_color_space = JCS_RGB;
    } else if (comps == 4) {
        cinfo.out_color_space = JCS_CMYK;
    } else {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Tested before jpeg_start_decompress, which takes the decoder's working memory. The header's
    // sizes are known by now, and the product is made in 64 bits so that it does not wrap.
    const uint64_t w = cinfo.image_width, h = cinfo.image_height;
    if (w == 0 || h == 0 || w > uint64_t(PDFStream::kMaxJPEGSide) ||
        h > uint64_t(PDFStream::kMaxJPEGSide) ||
        w * h * 4 > uint64_t(PDFStream::kMaxJPEGPixelBytes)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    // The output sizes are valid only once decompression has started, so the buffer cannot be
    // sized from them any earlier.
    const size_t rowBytes = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    samples = static_cast<uint8_t*>(std::calloc(size_t(cinfo.output_height), rowBytes));
    if (samples == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = samples + size_t(cinfo.output_scanline) * rowBytes;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
            break;  // truncated data: the rest is missing
        }
    }
    // Taken before the decoder is torn down. The scanline counter is the number of rows delivered,
    // and the callers paint what lies below it white.
    out->rows = int(cinfo.output_scanline);
    out->width = int(cinfo.output_width);
    out->height = int(cinfo.output_height);
    out->components = cinfo.output_components;
    // Finishing in the normal way would raise an error when rows are still unread; aborting
    // accepts an image that broke off early.
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out->samples = samples;
    return true;
}

// One row of decoded samples as drawing pixels, 4 bytes each (see PDFStream::reset).
void pixels_row(const uint8_t* s, uint8_t* d, long width, int model, bool byFormula,
                const SampleDecode& decode)
{
    // The width is a count of pixels and need not be one row: DecodeForDrawing passes the whole
    // image in a single call. Model 0 is grey, 1 is RGB and 2 has four components; the source
    // moves on by 1, 3 or 4 bytes a pixel.
    const uint8_t* t0 = decode.table[0];
    const uint8_t* t1 = decode.table[1];
    const uint8_t* t2 = decode.table[2];
    const uint8_t* t3 = decode.table[3];
    for (long i = 0; i < width; ++i, d += 4) {
        if (model == 0) {
            d[0] = d[1] = d[2] = t0[s[0]];
            d[3] = 255;
            s += 1;
        } else if (model == 1) {
            d[0] = t0[s[0]];
            d[1] = t1[s[1]];
            d[2] = t2[s[2]];
            d[3] = 255;
            s += 3;
        } else if (byFormula) {
            // Truncated in double precision; the fourth byte stays 0.
            const double k = 255.0 - t3[s[3]];
            // With a first sample of 55 and a fourth of 51, k is 204 and the result is 200 * 204 /
            // 255 = 160.
            d[0] = uint8_t((255.0 - t0[s[0]]) * k / 255.0);
            d[1] = uint8_t((255.0 - t1[s[1]]) * k / 255.0);
            d[2] = uint8_t((255.0 - t2[s[2]]) * k / 255.0);
            d[3] = 0;
            s += 4;
        } else {
            // Drawn as an opaque RGB image.
            const int k = t3[s[3]];
            // Gives the same colour bytes as the branch above, since both truncate the same
            // quotient; the fourth byte is what differs. Here k is the sample itself and is
            // subtracted in the formula.
            d[0] = uint8_t((255 - t0[s[0]]) * (255 - k) / 255);
            d[1] = uint8_t((255 - t1[s[1]]) * (255 - k) / 255);
            d[2] = uint8_t((255 - t2[s[2]]) * (255 - k) / 255);
            d[3] = 255;
            s += 4;
        }
    }
}

// One row of decoded samples as plain samples: 1 byte for grey, else 4 (see reset(int)).
void samples_row(const uint8_t* s, uint8_t* d, long width, int model,
                 const SampleDecode& decode)
{
    const uint8_t* t0 = decode.table[0];
    const uint8_t* t1 = decode.table[1];
    const uint8_t* t2 = decode.table[2];
    const uint8_t* t3 = decode.table[3];
    // Grey has its own loop because its output is one byte a pixel, while the loop below steps by
    // four.
    if (model == 0) {
        for (long i = 0; i < width; ++i) {
            d[i] = t0[s[i]];
        }
        return;
    }
    for (long i = 0; i < width; ++i, d += 4) {
        if (model == 1) {
            d[0] = t0[s[0]];
            d[1] = t1[s[1]];
            d[2] = t2[s[2]];
            d[3] = 0;  // carries nothing
            s += 3;
        } else {
            // Integer division, truncating; the fourth byte is 255.
            const int k = 255 - t3[s[3]];
            d[0] = uint8_t((255 - t0[s[0]]) * k / 255);
            d[1] = uint8_t((255 - t1[s[1]]) * k / 255);
            d[2] = uint8_t((255 - t2[s[2]]) * k / 255);
            d[3] = 255;
            s += 4;
        }
    }
}

// JPEG data decoded a row at a time: the decoder stays open between reads, so that an image of
// any size takes a row of memory rather than all its pixels. Only plain data live in the
// frames the error path leaves by longjmp.
struct JPEGRowDecoder {
    // The structure holds pointers to error and progress in the same object, so the object must
    // stay at one address while the decoder is open. That is why copying is ruled out.
    jpeg_decompress_struct cinfo;
    JPEGError error;
    JPEGProgress progress;
    // Tells the destructor that there is a decoder to destroy. It is set once the creation has
    // returned, so a failure inside the creation leaves it false.
    bool open = false;
    bool failed = false;

    JPEGRowDecoder() = default;
    JPEGRowDecoder(const JPEGRowDecoder&) = delete;
    JPEGRowDecoder& operator=(const JPEGRowDecoder&) = delete;
    ~JPEGRowDecoder()
    {
        if (open) {
            jpeg_destroy_decompress(&cinfo);
        }
    }
};

bool jpeg_start_rows(JPEGRowDecoder* j, const uint8_t* data, size_t length)
{
    std::memset(&j->cinfo, 0, sizeof(j->cinfo));
    j->cinfo.err = jpeg_std_error(&j->error.pub);
    j->error.pub.error_exit = jpeg_on_error;
    j->error.pub.emit_message = jpeg_on_message;
    j->error.pub.output_message = jpeg_on_output;
    if (setjmp(j->error.jump) != 0) {
        // Nothing is destroyed here: the destructor of the owner does it for this and the other
        // failures below, according to the open flag.
        j->failed = true;
        return false;
    }
    if (data == nullptr || length < 4) {
        return false;
    }
    jpeg_create_decompress(&j->cinfo);
    j->open = true;
    j->progress.pub.progress_monitor = jpeg_on_progress;
    j->progress.error = &j->error;
    j->cinfo.progress = &j->progress.pub;
    jpeg_mem_src(&j->cinfo, data, (unsigned long)length);
    if (jpeg_read_header(&j->cinfo, TRUE) != JPEG_HEADER_OK) {
        return false;
    }
    const int comps = j->cinfo.num_components;
    if (comps == 1) {
        j->cinfo.out_color_space = JCS_GRAYSCALE;
    } else if (comps == 3) {
        j->cinfo.out_color_space = JCS_RGB;
    } else if (comps == 4) {
        j->cinfo.out_color_space = JCS_CMYK;
    } else {
        return false;
    }
    // Only the sides are bounded here, not the bytes of the whole image as in decode_jpeg, since
    // the caller keeps one row of samples.
    const uint64_t w = j->cinfo.image_width, h = j->cinfo.image_height;
    if (w == 0 || h == 0 || w > uint64_t(PDFStream::kMaxJPEGSide) ||
        h > uint64_t(PDFStream::kMaxJPEGSide)) {
        return false;
    }
    jpeg_start_decompress(&j->cinfo);
    return true;
}

// The next row of samples; false at the end of the data or at damage (the rest is missing).
bool jpeg_next_row(JPEGRowDecoder* j, uint8_t* row)
{
    if (j->failed || j->cinfo.output_scanline >= j->cinfo.output_height) {
        return false;
    }
    // Set afresh on each call. The jump point made by jpeg_start_rows, or by the previous row,
    // belongs to a frame that has returned, and jumping there would be undefined.
    if (setjmp(j->error.jump) != 0) {
        j->failed = true;
        return false;
    }
    JSAMPROW r = row;
    if (jpeg_read_scanlines(&j->cinfo, &r, 1) != 1) {
        // Failure is lasting: later calls return at the top without entering the library again,
        // and the caller goes on filling rows with white until the height is reached.
        j->failed = true;
        return false;
    }
    return true;
}

// Most significant byte first, as JPEG stores its markers and lengths. Two bytes must be readable
// at the pointer.
uint16_t be16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

// ---- inline images -------------------------------------------------------------------------

bool is_white(int c)
{
    return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

bool is_delimiter(int c)
{
    // The second test is needed because strchr also finds the zero that ends the string, which
    // would make a zero byte a delimiter.
    return std::strchr("()<>[]{}/%", c) != nullptr && c != 0;
}

const char* full_filter_name(const char* name)
{
    static const char* const kShort[][2] = {
        {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"}, {"LZW", "LZWDecode"},
        {"Fl", "FlateDecode"},     {"RL", "RunLengthDecode"}, {"CCF", "CCITTFaxDecode"},
        {"DCT", "DCTDecode"}};
    // A name that is not in the table comes back as it was given, so full names pass through. The
    // result may then be the caller's own pointer, valid no longer than that string.
    for (const auto& pair : kShort) {
        if (std::strcmp(name, pair[0]) == 0) {
            return pair[1];
        }
    }
    return name;
}

void append_name(std::string* out, const char* name)
{
    out->push_back('/');
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        // Bytes that would end or alter the name are written as # and two hex digits: the name "A
        // B" becomes /A#20B. The pointer is unsigned so that bytes above 127 compare as such.
        if (*p <= 32 || *p >= 127 || *p == '#' || is_delimiter(*p)) {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "#%02X", *p);
            out->append(hex);
        } else {
            out->push_back(char(*p));
        }
    }
}

// PDF syntax of a direct value; false for what cannot appear in decode parameters.
bool append_value(std::string* out, Object* value, int depth)
{
    // The outermost value has depth 0, and arrays and dictionaries add one for what they hold. The
    // limit keeps the recursion bounded, even for values that contain themselves.
    if (depth > 8) {
        return false;
    }
    char number[64];
    switch (value->getType()) {
    case objBool:
        out->append(value->getBool() ? "true" : "false");
        return true;
    case objInt:
        std::snprintf(number, sizeof(number), "%d", value->getInt());
        out->append(number);
        return true;
    case objReal:
        // Fixed notation, because PDF numbers have no exponent form.
        std::snprintf(number, sizeof(number), "%.6f", value->getReal());
        out->append(number);
        return true;
    case objNull:
        out->append("null");
        return true;
    case objName:
        append_name(out, value->getName());
        return true;
    case objString: {
        // Written in hex, so parentheses, backslashes and binary bytes need no escaping: the
        // string AB becomes <4142>.
        out->push_back('<');
        GString* s = value->getString();
        for (int i = 0; i < s->getLength(); ++i) {
            std::snprintf(number, sizeof(number), "%02X", unsigned(uint8_t(s->getChar(i))));
            out->append(number);
        }
        out->push_back('>');
        return true;
    }
    case objArray: {
        out->push_back('[');
        for (int i = 0; i < value->arrayGetLength(); ++i) {
            Object item;
            // Taken without resolving references. A reference then reaches the default case and
            // fails the whole value, as it would point to nothing in the small document built by
            // decode_inline.
            value->arrayGetNF(i, &item);
            const bool ok = append_value(out, &item, depth + 1);
            item.free();
            if (!ok) {
                return false;
            }
            out->push_back(' ');
        }
        out->push_back(']');
        return true;
    }
    case objDict: {
        out->append("<<");
        for (int i = 0; i < value->dictGetLength(); ++i) {
            Object item;
            value->dictGetValNF(i, &item);
            append_name(out, value->dictGetKey(i));
            out->push_back(' ');
            const bool ok = append_value(out, &item, depth + 1);
            item.free();
            if (!ok) {
                return false;
            }
            out->push_back(' ');
        }
        out->append(">>");
        return true;
    }
    default:
        return false;
    }
}

// The bytes decoded through the filters, by the platform parser over a document that holds
// nothing but this stream. Null when the filters cannot be applied.
CFDataRef decode_inline(const std::string& raw, Object* filter, Object* parms,
                        CGPDFDataFormat* format)
{
    std::string filters;
    if (filter->isName()) {
        append_name(&filters, full_filter_name(filter->getName()));
    } else if (filter->isArray()) {
        filters.push_back('[');
        for (int i = 0; i < filter->arrayGetLength(); ++i) {
            Object f;
            filter->arrayGetNF(i, &f);
            // One element that is no name refuses the whole chain, since leaving a filter out
            // would decode the data wrongly.
            if (!f.isName()) {
                f.free();
                return nullptr;
            }
            append_name(&filters, full_filter_name(f.getName()));
            filters.push_back(' ');
            f.free();
        }
        filters.push_back(']');
    } else {
        return nullptr;
    }
    std::string params;
    // A null value means no parameters and leaves the text empty. Parameters that cannot be
    // written refuse the image, because the filters would run with the wrong settings.
    if (!parms->isNull() && !append_value(&params, parms, 0)) {
        return nullptr;
    }
    std::string pdf = "%PDF-1.7\n";
    long offsets[3];
    // The byte position is noted just before the object is appended, because the cross-reference
    // table needs exact offsets. Text added in front of an object must go in before its offset is
    // taken.
    offsets[0] = long(pdf.size());
    pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /KVInline 3 0 R >>\nendobj\n";
    offsets[1] = long(pdf.size());
    pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    offsets[2] = long(pdf.size());
    // The length is that of the raw bytes, so data that happen to contain the word endstream are
    // still read whole. The string carries zero bytes without harm.
    pdf += "3 0 obj\n<< /Length " + std::to_string(raw.size()) + " /Filter " + filters;
    if (!params.empty()) {
        pdf += " /DecodeParms " + params;
    }
    pdf += " >>\nstream\n";
    pdf += raw;
    pdf += "\nendstream\nendobj\n";
    const long xref = long(pdf.size());
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (long offset : offsets) {
        char line[32];
        // Table entries have a fixed size of 20 bytes, counting the space and newline at the end:
        // ten digits, a space, five digits, a space, the letter and those two.
        std::snprintf(line, sizeof(line), "%010ld 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";

    // The provider borrows the string's bytes and has no release function, so the string must
    // outlive the document. The document is released below, before the string goes out of scope.
    CGDataProviderRef provider = CGDataProviderCreateWithData(nullptr, pdf.data(), pdf.size(),
                                                              nullptr);
    CGPDFDocumentRef doc = CGPDFDocumentCreateWithProvider(provider);
    CGDataProviderRelease(provider);
    CFDataRef data = nullptr;
    CGPDFStreamRef stream = nullptr;
    if (CGPDFDictionaryGetStream(CGPDFDocumentGetCatalog(doc), "KVInline", &stream)) {
        // The data come back as a reference the caller owns, with the format telling whether they
        // are still an encoded image. When the stream is not found, null is returned and the
        // format stays as it was.
        data = CGPDFStreamCopyData(stream, format);
    }
    CGPDFDocumentRelease(doc);
    return data;
}

// Bytes of an unfiltered inline image, from its dictionary; -1 when they cannot be known.
long inline_image_bytes(Dict* dict)
{
    // Looks under the full key, then the short one. An absent entry gives the fallback, while one
    // that is present but no integer gives -1, which the range tests below refuse.
    auto number = [dict](const char* key, const char* abbrev, int fallback) {
        Object obj;
        dict->lookup(key, &obj);
        if (obj.isNull()) {
            dict->lookup(abbrev, &obj);
        }
        const int v = obj.isInt() ? obj.getInt() : obj.isNull() ? fallback : -1;
        obj.free();
        return v;
    };
    const int width = number("Width", "W", -1);
    const int height = number("Height", "H", -1);
    Object mask;
    dict->lookup("ImageMask", &mask);
    if (mask.isNull()) {
        dict->lookup("IM", &mask);
    }
    const bool isMask = mask.isBool() && mask.getBool();
    mask.free();
    int bits = number("BitsPerComponent", "BPC", isMask ? 1 : -1);
    int comps = 1;
    if (!isMask) {
        Object cs;
        dict->lookup("ColorSpace", &cs);
        if (cs.isNull()) {
            dict->lookup("CS", &cs);
        }
        if (cs.isName("DeviceGray") || cs.isName("G") || cs.isName("CalGray")) {
            comps = 1;
        } else if (cs.isName("DeviceRGB") || cs.isName("RGB") || cs.isName("CalRGB")) {
            comps = 3;
        } else if (cs.isName("DeviceCMYK") || cs.isName("CMYK")) {
            comps = 4;
        } else if (cs.isArray() && cs.arrayGetLength() > 0) {
            // Of the colour spaces given as arrays only the indexed ones are known here, with one
            // component a pixel. For the rest the size stays unknown, and addFilters searches for
            // the end of the data instead.
            Object family;
            cs.arrayGet(0, &family);
            comps = family.isName("Indexed") || family.isName("I") ? 1 : -1;
            family.free();
        } else {
            comps = -1;  // a named resource colour space: not known here
        }
        cs.free();
    } else {
        // An image mask has one bit a pixel, so this overrides whatever depth the dictionary
        // states.
        bits = 1;
    }
    if (width <= 0 || height <= 0 || comps <= 0 ||
        (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)) {
        return -1;
    }
    // Rows are padded to whole bytes. Ten pixels of one bit take 2 bytes; ten RGB pixels of four
    // bits are 120 bits and take 15.
    const uint64_t rowBytes = (uint64_t(width) * uint64_t(comps) * uint64_t(bits) + 7) / 8;
    const uint64_t total = rowBytes * uint64_t(height);
    return total > (uint64_t(1) << 31) ? -1 : long(total);
}

}  // namespace

// ---- APP14 segment -------------------------------------------------------------------------

int ParseJPEGSegment(const uint8_t* bytes, long length, const int* sizes, int count,
                     CFArrayRef* pieces)
{
    if (pieces == nullptr || bytes == nullptr || sizes == nullptr || count < 0) {
        return -50;
    }
    // The sizes are checked and added up before anything is created, so the pieces cut below stay
    // within the given length.
    long total = 0;
    for (int i = 0; i < count; ++i) {
        if (sizes[i] < 0) {
            return -50;
        }
        total += sizes[i];
    }
    if (total > length) {
        return -50;
    }
    CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, count,
                                                   &kCFTypeArrayCallBacks);
    if (array == nullptr) {
        return -50;
    }
    long offset = 0;
    for (int i = 0; i < count; ++i) {
        CFDataRef piece = CFDataCreate(kCFAllocatorDefault, bytes + offset, sizes[i]);
        // The array keeps its own reference to each piece, so the one from the creation is given
        // up here. The finished array belongs to the caller, who must release it.
        if (piece != nullptr) {
            CFArrayAppendValue(array, piece);
            CFRelease(piece);
        }
        offset += sizes[i];
    }
    *pieces = array;
    return 0;
}

int CopyJPEGSegment(const uint8_t* bytes, long length, uint16_t marker, unsigned* count,
                    CFArrayRef* pieces)
{
    // The length test also covers the first marker and its length field, bytes 2 to 5, which are
    // read before the loop makes its own check.
    if (bytes == nullptr || length <= 6 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        return -50;
    }
    long offset = 2;
    uint16_t current = be16(bytes + offset);
    // The length field counts itself but not the marker, hence the added 2: a field of 14 is a
    // segment of 16 bytes. The sum is at least 2, so the walk below always moves forward.
    long full = long(be16(bytes + offset + 2)) + 2;
    unsigned passed = 0;
    while (current != marker) {
        // The scan starts here and its coded data follow, which are not laid out as segments with
        // lengths. The search has to stop.
        if (current == 0xFFDA) {
            return -50;
        }
        offset += full;
        // Every read below stays inside the data: the marker and its length field.
        if (length <= offset + 4) {
            return -50;
        }
        current = be16(bytes + offset);
        full = long(be16(bytes + offset + 2)) + 2;
        ++passed;
    }
    if (count != nullptr) {
        *count = passed;
    }
    // Whatever marker was asked for, only a complete 16-byte APP14 segment is cut up. The count
    // has been written by this point, even when the segment is refused.
    if (current != 0xFFEE || full != 16 || offset + full > length) {
        return -50;
    }
    return ParseJPEGSegment(bytes + offset, length - offset, nJPEGMarkerAdobeSegmentStructure, 7,
                            pieces);
}

bool IsYCbCrColor(const uint8_t* bytes, long length)
{
    unsigned count = 0;
    CFArrayRef pieces = nullptr;
    if (CopyJPEGSegment(bytes, length, 0xFFEE, &count, &pieces) != 0) {
        return false;
    }
    bool answer = true;
    // The count is the number of segments before the one found. When APP14 comes first, its last
    // byte decides and must be 1; when other segments precede it, the answer is true without
    // looking at that byte. With no usable segment the function has already answered false.
    if (count == 0) {
        answer = false;
        if (CFArrayGetCount(pieces) == 7) {
            CFDataRef transform = static_cast<CFDataRef>(CFArrayGetValueAtIndex(pieces, 6));
            answer = CFDataGetLength(transform) == 1 && CFDataGetBytePtr(transform)[0] == 1;
        }
    }
    CFRelease(pieces);
    return answer;
}

// ---- PDFStream -----------------------------------------------------------------------------

// JPEG rows as they are read, each converted as the whole decode converts its pixels; rows the
// data do not hold read as white.
struct JPEGFlow {
    JPEGRowDecoder decoder;
    SampleDecode decode;
    std::vector<uint8_t> samples;
    std::vector<uint8_t> row;
    // Position in the converted row. When it equals the row's size the row is used up and the next
    // is decoded; StartJPEGFlow begins in that state.
    size_t rowPos = 0;
    long width = 0;
    long height = 0;
    long rowsDone = 0;
    int model = 0;
    bool byFormula = false;
    bool samplesForm = false;

    JPEGFlow(Dict* dict, int components) : decode(dict, components) {}

    size_t Read(uint8_t* out, size_t n)
    {
        size_t done = 0;
        while (done < n) {
            if (rowPos == row.size()) {
                // The end comes after the stated height and not at the end of the data, so the
                // total read always matches the size worked out from the header.
                if (rowsDone == height) {
                    break;
                }
                if (jpeg_next_row(&decoder, samples.data())) {
                    if (samplesForm) {
                        samples_row(samples.data(), row.data(), width, model, decode);
                    } else {
                        pixels_row(samples.data(), row.data(), width, model, byFormula, decode);
                    }
                } else if (samplesForm && model == 0) {
                    std::fill(row.begin(), row.end(), uint8_t(255));
                } else {
                    // Four bytes a pixel, in white with the fourth byte 0. Grey samples are a
                    // single byte and are handled above.
                    for (size_t i = 0; i < row.size(); i += 4) {
                        row[i] = row[i + 1] = row[i + 2] = 255;
                        row[i + 3] = 0;
                    }
                }
                ++rowsDone;
                rowPos = 0;
            }
            // A request may end inside a row or span several, so the copy is cut to the smaller of
            // what is wanted and what the row still holds. The remainder waits for the next call.
            const size_t run = std::min(n - done, row.size() - rowPos);
            std::memcpy(out + done, row.data() + rowPos, run);
            rowPos += run;
            done += run;
        }
        return done;
    }
};

namespace {

// Shared by all streams and only counted up, so the updates need to be atomic but need no ordering
// against other memory.
std::atomic<unsigned long> gTruncatedStreams{0};

// Bytes kept before the position when the window moves on, so that a scan may step back.
constexpr long kWindowKeep = 16;

}  // namespace

unsigned long PDFStream::TruncatedCount()
{
    return gTruncatedStreams.load(std::memory_order_relaxed);
}

PDFStream::PDFStream(CGPDFStream* stream)
    : mForm(Form::kSingle), mStream(stream), mArray(nullptr), mCount(0), mNext(0),
      mOwnData(nullptr), mOwnFormat(CGPDFDataFormatRaw), mDict(nullptr), mData(nullptr),
      mBytes(nullptr), mLength(0), mPos(0), mRef(1), mJPEGCopy(nullptr), mPixels(nullptr),
      mRowBytes(0), mPixelBytes(0), mWidth(0), mHeight(0), mColorModel(-1), mConverted(false)
{
    mDict = Dict::FromPlatform(CGPDFStreamGetDictionary(stream));
    // An empty Dict takes the place of a missing one, so lookups have something to work on. The
    // two constructors that delegate here replace it when they have a better one.
    if (mDict == nullptr) {
        mDict = new Dict();
    }
}

PDFStream::PDFStream(CGPDFDictionary* dict, const char* key) : PDFStream(nullptr)
{
    CGPDFStreamRef single = nullptr;
    CGPDFArrayRef array = nullptr;
    if (CGPDFDictionaryGetStream(dict, key, &single)) {
        mStream = single;
    } else if (CGPDFDictionaryGetArray(dict, key, &array)) {
        mForm = Form::kArray;
        mArray = array;
        mCount = long(CGPDFArrayGetCount(array));
        // For an array this stream serves to supply the dictionary; the data come from the
        // members, one after another, through NextMember. Elements that are no streams are passed
        // over.
        CGPDFStreamRef first = nullptr;
        for (long i = 0; i < mCount && first == nullptr; ++i) {
            CGPDFArrayGetStream(array, size_t(i), &first);
        }
        mStream = first;
    } else {
        return;
    }
    Dict* converted = Dict::FromPlatform(CGPDFStreamGetDictionary(mStream));
    if (converted != nullptr) {
        // The empty Dict made by the delegated constructor is given up through an Object before
        // its pointer is overwritten.
        Object old;
        old.initDict(mDict);
        old.free();
        mDict = converted;
    }
}

PDFStream::PDFStream(CFDataRef data, CGPDFDataFormat format, Dict* dict) : PDFStream(nullptr)
{
    mForm = Form::kMemory;
    // Takes over the caller's reference to the data. A second one is retained for the current view
    // below, because ReleaseData and the destructor each release their own.
    mOwnData = data;
    mOwnFormat = format;
    // Inline data are read where they stand, without a reset (the mask road reads them so).
    UseData(data != nullptr ? static_cast<CFDataRef>(CFRetain(data)) : nullptr);
    if (dict != nullptr) {
        Object old;
        old.initDict(mDict);
        old.free();
        mDict = dict;
    }
}

PDFStream::~PDFStream()
{
    // The open reader or flow goes first, while the buffers it works with still exist.
    ReleaseData();
    ReleaseDecoding();
    std::free(mWindow);
    if (mOwnData != nullptr) {
        CFRelease(mOwnData);
    }
    if (mDict != nullptr) {
        Object obj;
        obj.initDict(mDict);
        obj.free();
    }
}

void PDFStream::ReleaseData()
{
    // The view may rest on platform data, the window, decoded pixels or the JPEG copy. Only the
    // first is owned through mData; the others have their own owners, and here they are merely no
    // longer pointed at.
    if (mData != nullptr) {
        CFRelease(mData);
    }
    CloseReader();
    mWindowed = false;
    mData = nullptr;
    mBytes = nullptr;
    mLength = 0;
}

void PDFStream::ReleaseDecoding()
{
    // A JPEG flow reads its input straight from this copy, so ReleaseData, which closes the flow,
    // must have run before.
    delete mJPEGCopy;
    mJPEGCopy = nullptr;
    std::free(mPixels);
    mPixels = nullptr;
    mRowBytes = 0;
    mPixelBytes = 0;
    mWidth = 0;
    mHeight = 0;
    mColorModel = -1;
    mConverted = false;
}

void PDFStream::UseData(CFDataRef data)
{
    // Takes over the reference passed in and overwrites the old one without releasing it, so an
    // earlier view has to be dropped first. Null gives an empty view.
    mData = data;
    mBytes = data != nullptr ? CFDataGetBytePtr(data) : nullptr;
    mLength = data != nullptr ? long(CFDataGetLength(data)) : 0;
    if (mBytes == nullptr) {
        mLength = 0;
    }
}

CFDataRef PDFStream::CopyData(CGPDFDataFormat* format)
{
    *format = CGPDFDataFormatRaw;
    if (mForm == Form::kMemory) {
        *format = mOwnFormat;
        return mOwnData != nullptr ? static_cast<CFDataRef>(CFRetain(mOwnData)) : nullptr;
    }
    return mStream != nullptr ? CGPDFStreamCopyData(mStream, format) : nullptr;
}

void PDFStream::CloseReader()
{
    // Closing ends the supply of further bytes but leaves those in the window readable. With
    // reader and flow both null, the rest of the data is already in memory.
    if (mReader != nullptr) {
        kv_cg::PDFStreamCloseReader(mReader);
        mReader = nullptr;
    }
    delete mFlow;
    mFlow = nullptr;
}

size_t PDFStream::Pull(uint8_t* out, size_t n)
{
    if (mReader != nullptr) {
        return kv_cg::PDFStreamRead(mReader, out, n);
    }
    return mFlow != nullptr ? mFlow->Read(out, n) : 0;
}

bool PDFStream::StartJPEGFlow(const uint8_t* bytes, long length, bool samples)
{
    // The component count is not known until the header is read, so the tables are first built for
    // four and made again below with the true count.
    auto flow = std::make_unique<JPEGFlow>(mDict, 4);
    if (bytes == nullptr || length <= 0 || is_jpx(bytes, size_t(length)) ||
        !jpeg_start_rows(&flow->decoder, bytes, size_t(length))) {
        return false;
    }
    const jpeg_decompress_struct& c = flow->decoder.cinfo;
    const long w = long(c.output_width), h = long(c.output_height);
    const int comps = c.output_components;
    const int bpp = samples && comps == 1 ? 1 : 4;
    // The size is that of the converted output, not of the file. Returning false up to this point
    // leaves the stream's members as they were, so the caller can go on to decode the whole image.
    if (w * h * bpp <= kWindowBytes) {
        return false;  // small enough to be decoded whole
    }
    flow->decode = SampleDecode(mDict, comps);
    flow->width = w;
    flow->height = h;
    flow->model = comps == 1 ? 0 : comps == 3 ? 1 : 2;
    // Of interest for four components only: the choice decides the fourth byte that pixels_row
    // writes.
    flow->byFormula = flow->model == 2 && !IsYCbCrColor(bytes, length);
    flow->samplesForm = samples;
    flow->samples.resize(size_t(w) * size_t(comps));
    flow->row.resize(size_t(w) * size_t(bpp));
    // Marks the still empty row as used up, so the first read fetches a real one.
    flow->rowPos = flow->row.size();
    mColorModel = flow->model;
    mWidth = int16_t(w);
    mHeight = int16_t(h);
    mRowBytes = w * bpp;
    mPixelBytes = mRowBytes * h;
    mConverted = true;
    // Must be in place before FillWindow, which draws its bytes from the flow through Pull.
    mFlow = flow.release();
    FillWindow();
    return true;
}

// Data through the parser's reader: whole in the window when they fit it, else the window's
// first fill with the reader left open.
bool PDFStream::OpenReader(CGPDFStream* stream)
{
    kv_cg::PDFStreamReader* reader =
        stream != nullptr ? kv_cg::PDFStreamOpenReader(stream) : nullptr;
    if (reader == nullptr) {
        return false;
    }
    // Counted at each opening, so a stream that is reset and opened again counts again.
    if (kv_cg::PDFStreamReaderTruncated(reader)) {
        gTruncatedStreams.fetch_add(1, std::memory_order_relaxed);
    }
    mReader = reader;
    FillWindow();
    return true;
}

void PDFStream::FillWindow()
{
    mLength = 0;
    mPos = 0;
    for (;;) {
        // The room doubles from 65536 bytes up to kWindowBytes, so short streams take little
        // memory. At full size the loop stops with the source still open.
        if (mLength == mWindowRoom) {
            if (mWindowRoom >= kWindowBytes) {
                // Tells the resets that going back to position 0 is not enough, since the start of
                // the data may have left the window. They then open the source anew.
                mWindowed = true;
                break;
            }
            const long room = std::min(kWindowBytes, std::max(2 * mWindowRoom, 1L << 16));
            auto* grown = static_cast<uint8_t*>(gmalloc(int(room)));
            if (mLength > 0) {
                std::memcpy(grown, mWindow, size_t(mLength));
            }
            std::free(mWindow);
            mWindow = grown;
            mWindowRoom = room;
        }
        const size_t got = Pull(mWindow + mLength, size_t(mWindowRoom - mLength));
        // The source is exhausted, and the window holds everything from the first byte on.
        if (got == 0) {
            CloseReader();
            break;
        }
        mLength += long(got);
    }
    mBytes = mWindow;
}

long PDFStream::Ahead(long n)
{
    // A position of -1 stands for the newline between two members, which is still to be read; no
    // data bytes are offered before it.
    if (mPos < 0) {
        return 0;
    }
    while (mLength - mPos < n && (mReader != nullptr || mFlow != nullptr)) {
        // Up to 16 bytes before the position are kept. With position and length both at 1000, the
        // last 16 bytes move to the front and both become 16; at position 5 nothing is dropped.
        // What the window held earlier is overwritten, so pointers into it do not survive this.
        const long from = mPos - std::min(mPos, kWindowKeep);
        std::memmove(mWindow, mWindow + from, size_t(mLength - from));
        mLength -= from;
        mPos -= from;
        const size_t got = Pull(mWindow + mLength, size_t(mWindowRoom - mLength));
        if (got == 0) {
            CloseReader();
            break;
        }
        mLength += long(got);
    }
    // Fewer than the bytes asked for means the data end there, provided the request fits the
    // window beside the kept bytes.
    return std::max(0L, std::min(n, mLength - mPos));
}

void PDFStream::LoadMember(CGPDFStream* member)
{
    ReleaseData();
    // When no reader can be had, the member is copied whole. The format is not looked at: members
    // of an array are read as the bytes they give.
    if (!OpenReader(member)) {
        CGPDFDataFormat ignored = CGPDFDataFormatRaw;
        UseData(member != nullptr ? CGPDFStreamCopyData(member, &ignored) : nullptr);
    }
    mPos = 0;
}

bool PDFStream::NextMember()
{
    // Members that are no streams, or give no bytes, add nothing.
    while (mForm == Form::kArray && mNext < mCount) {
        CGPDFStreamRef member = nullptr;
        const bool isStream = CGPDFArrayGetStream(mArray, size_t(mNext), &member);
        // Moved on before loading, so that an empty or broken member is not tried twice.
        ++mNext;
        if (isStream) {
            LoadMember(member);
            if (mLength > 0) {
                return true;
            }
        }
    }
    return false;
}

void PDFStream::reset()
{
    if (mForm == Form::kArray) {
        ReleaseData();
        mNext = 0;
        if (!NextMember()) {
            ReleaseData();
        }
        mPos = 0;
        return;
    }
    // Read again in the same form (the colour scan, then the device): the data stand.
    if ((mReadAs == ReadAs::kPixels || mReadAs == ReadAs::kRaw) && !mWindowed) {
        // Raw bytes from the reader are the same for both kinds of reset, so either may rewind
        // them. Converted pixels may be rewound only by the kind that made them.
        mPos = 0;
        return;
    }
    // The flow is closed by the first call and its input freed by the second, so the order counts.
    ReleaseData();
    ReleaseDecoding();
    if (mForm == Form::kSingle && OpenReader(mStream)) {
        mReadAs = ReadAs::kRaw;
        return;
    }
    CGPDFDataFormat format = CGPDFDataFormatRaw;
    UseData(CopyData(&format));
    // Data that are still an encoded image are turned into pixels; when that fails the stream is
    // left empty and no error is raised.
    if (format != CGPDFDataFormatRaw) {
        DecodeForDrawing();
    }
    mPos = 0;
    mReadAs = ReadAs::kPixels;
}

void PDFStream::reset(int)
{
    if (mForm == Form::kArray) {
        reset();
        return;
    }
    if ((mReadAs == ReadAs::kSamples || mReadAs == ReadAs::kRaw) && !mWindowed) {
        mPos = 0;
        return;
    }
    ReleaseData();
    ReleaseDecoding();
    // Stays so until the decode has succeeded. After the exception below, a further reset starts
    // from the beginning and does not rewind over nothing.
    mReadAs = ReadAs::kNone;
    if (mForm == Form::kSingle && OpenReader(mStream)) {
        mReadAs = ReadAs::kRaw;
        return;
    }
    CGPDFDataFormat format = CGPDFDataFormatRaw;
    UseData(CopyData(&format));
    mPos = 0;
    if (format != CGPDFDataFormatRaw) {
        const bool ok = DecodeToSamples();
        // Unlike the other reset, this one reports an image that cannot be decoded by throwing.
        if (!ok) {
            CException::Throw(-108);
        }
    }
    mReadAs = ReadAs::kSamples;
}

void PDFStream::DecodeForDrawing()
{
    // The bytes must be copied before ReleaseData gives up the platform data. The copy stays for
    // as long as the flow may read from it.
    mJPEGCopy = new GString(reinterpret_cast<const char*>(mBytes), int(mLength));
    ReleaseData();
    if (StartJPEGFlow(reinterpret_cast<const uint8_t*>(mJPEGCopy->getCString()),
                      mJPEGCopy->getLength(), false)) {
        return;
    }
    DecodedJPEG jpeg;
    if (!decode_jpeg(reinterpret_cast<const uint8_t*>(mJPEGCopy->getCString()),
                     size_t(mJPEGCopy->getLength()), &jpeg)) {
        return;  // no image: the stream reads as empty
    }
    mColorModel = jpeg.components == 1 ? 0 : jpeg.components == 3 ? 1 : 2;
    const bool byFormula =
        mColorModel == 2 &&
        !IsYCbCrColor(reinterpret_cast<const uint8_t*>(mJPEGCopy->getCString()),
                      mJPEGCopy->getLength());
    mWidth = int16_t(jpeg.width);
    mHeight = int16_t(jpeg.height);
    mRowBytes = long(jpeg.width) * 4;
    mPixelBytes = mRowBytes * jpeg.height;
    mPixels = static_cast<uint8_t*>(std::calloc(size_t(mPixelBytes), 1));
    if (mPixels == nullptr) {
        std::free(jpeg.samples);
        mPixelBytes = 0;
        return;
    }
    const SampleDecode decode(mDict, jpeg.components);
    const long pixels = long(jpeg.width) * jpeg.height;
    // The whole image goes through as one run of pixels. Rows that were missing are converted from
    // zeros here and painted over just below.
    pixels_row(jpeg.samples, mPixels, pixels, mColorModel, byFormula, decode);
    // Rows the data do not hold print white, as the missing data of any other image.
    for (long i = long(jpeg.rows) * jpeg.width; i < pixels; ++i) {
        mPixels[i * 4] = mPixels[i * 4 + 1] = mPixels[i * 4 + 2] = 255;
    }
    std::free(jpeg.samples);
    mConverted = true;
    mBytes = mPixels;
    mLength = mPixelBytes;
}

bool PDFStream::DecodeToSamples()
{
    // JPEG 2000 data are not copied, since the flow would refuse them; they are decoded straight
    // from the current view.
    if (mLength > 0 && !is_jpx(mBytes, size_t(mLength))) {
        auto* copy = new GString(reinterpret_cast<const char*>(mBytes), int(mLength));
        ReleaseData();
        mJPEGCopy = copy;
        if (StartJPEGFlow(reinterpret_cast<const uint8_t*>(copy->getCString()),
                          copy->getLength(), true)) {
            return true;
        }
        // The flow declined, so the view is set on the copy for the whole decode. The copy is
        // owned by mJPEGCopy, not mData, so releasing the view afterwards leaves it intact.
        mBytes = reinterpret_cast<const uint8_t*>(copy->getCString());
        mLength = copy->getLength();
    }
    DecodedJPEG jpeg;
    const bool decoded = decode_jpeg(mBytes, size_t(mLength), &jpeg);
    ReleaseData();
    if (!decoded) {
        return false;
    }
    mColorModel = jpeg.components == 1 ? 0 : jpeg.components == 3 ? 1 : 2;
    const int bpp = mColorModel == 0 ? 1 : 4;
    mWidth = int16_t(jpeg.width);
    mHeight = int16_t(jpeg.height);
    mRowBytes = long(jpeg.width) * bpp;
    mPixelBytes = mRowBytes * jpeg.height;
    mPixels = static_cast<uint8_t*>(std::calloc(size_t(mPixelBytes), 1));
    if (mPixels == nullptr) {
        std::free(jpeg.samples);
        mPixelBytes = 0;
        return false;
    }
    const SampleDecode decode(mDict, jpeg.components);
    const long pixels = long(jpeg.width) * jpeg.height;
    const uint8_t* s = jpeg.samples;
    uint8_t* d = mPixels;
    const uint8_t* t0 = decode.table[0];
    const uint8_t* t1 = decode.table[1];
    const uint8_t* t2 = decode.table[2];
    const uint8_t* t3 = decode.table[3];
    if (mColorModel == 0) {
        // Unchanged samples can be copied in one go; the result is the same as through the tables.
        if (decode.identity) {
            std::memcpy(d, s, size_t(pixels));
        } else {
            for (long i = 0; i < pixels; ++i) {
                d[i] = t0[s[i]];
            }
        }
        const long held = long(jpeg.rows) * jpeg.width;
        std::memset(d + held, 255, size_t(pixels - held));
    } else {
        for (long i = 0; i < pixels; ++i, d += 4) {
            // The same arithmetic as in samples_row, which serves images too large to decode
            // whole. The two must be changed together, or an image's colours would depend on its
            // size.
            if (mColorModel == 1) {
                d[0] = t0[s[0]];
                d[1] = t1[s[1]];
                d[2] = t2[s[2]];
                d[3] = 0;  // carries nothing
                s += 3;
            } else {
                // Integer division, truncating; the fourth byte is 255.
                const int k = 255 - t3[s[3]];
                d[0] = uint8_t((255 - t0[s[0]]) * k / 255);
                d[1] = uint8_t((255 - t1[s[1]]) * k / 255);
                d[2] = uint8_t((255 - t2[s[2]]) * k / 255);
                d[3] = 255;
                s += 4;
            }
        }
        // Rows the data do not hold print white.
        for (long i = long(jpeg.rows) * jpeg.width; i < pixels; ++i) {
            mPixels[i * 4] = mPixels[i * 4 + 1] = mPixels[i * 4 + 2] = 255;
        }
    }
    std::free(jpeg.samples);
    mConverted = true;
    mBytes = mPixels;
    mLength = mPixelBytes;
    return true;
}

int PDFStream::getChar()
{
    // One unsigned comparison also sends the position -1 to the slow path.
    if (static_cast<unsigned long>(mPos) < static_cast<unsigned long>(mLength)) {
        return mBytes[mPos++];
    }
    return CharAfterData(true);
}

long PDFStream::ReadBytes(unsigned char* out, long n)
{
    long done = 0;
    while (done < n) {
        // Takes whole runs from memory. Where they end, a single getChar does the refill or the
        // step to the next member, including the newline between them, and the loop goes back to
        // copying.
        if (mPos >= 0 && mPos < mLength) {
            const long run = std::min(n - done, mLength - mPos);
            std::memcpy(out + done, mBytes + mPos, size_t(run));
            mPos += run;
            done += run;
            continue;
        }
        const int c = getChar();  // the next member of an array, or the end
        if (c < 0) {
            break;
        }
        out[done++] = (unsigned char)c;
    }
    return done;
}

int PDFStream::lookChar()
{
    if (static_cast<unsigned long>(mPos) < static_cast<unsigned long>(mLength)) {
        return mBytes[mPos];
    }
    // Looking does not consume, but it may load the next member or move the window, so the byte
    // pointer can change here too.
    return CharAfterData(false);
}

// Past the current data: the next member of an array, behind a newline. Writers split a page's
// contents between tokens without always ending a member with white space; run together, "f"
// and the next member's "0 1 0 rg" would read as "f0 1 0 rg" and lose both operators.
int PDFStream::CharAfterData(bool advance)
{
    // Comes first, so that a windowed stream is refilled before its end is taken for the end of
    // the member.
    if ((mReader != nullptr || mFlow != nullptr) && Ahead(1) > 0) {
        return advance ? mBytes[mPos++] : mBytes[mPos];
    }
    // The newline has been looked at but not read. Further looks repeat it; reading it moves to
    // the first byte of the member that is already loaded.
    if (mPos < 0) {
        if (advance) {
            mPos = 0;
        }
        return '\n';
    }
    if (mForm != Form::kArray || !NextMember()) {
        return -1;
    }
    // After a look the position is -1, so the newline is given again; after a read it is 0 and the
    // next character is the member's first byte.
    mPos = advance ? 0 : -1;
    return '\n';
}

// A page's decoded streams go when the page is done with them: a long job keeps only what its
// current page reads. The encoded bytes stay with the document, so a later reset (the next
// copy, a form drawn again) decodes them afresh. Inline image data is the stream itself and
// stays.
void PDFStream::close()
{
    if (mForm == Form::kMemory) {
        return;
    }
    ReleaseData();
    ReleaseDecoding();
    // Freed here and not in ReleaseData, which also runs between the members of an array, where
    // the same window is filled again.
    std::free(mWindow);
    mWindow = nullptr;
    mWindowRoom = 0;
    mReadAs = ReadAs::kNone;
    mPos = 0;
}

int PDFStream::incRef()
{
    return ++mRef;
}

int PDFStream::decRef()
{
    // Only counts. The holder that sees 0 must delete the stream itself, as the page's destructor
    // does.
    return --mRef;
}

int PDFStream::lookup(const char*, Object*)
{
    return 0;
}

Dict* PDFStream::getDict()
{
    return mDict;
}

void PDFStream::setDict(Dict* dict)
{
    mDict = dict;
}

// The format from the last filter's name, as the platform parser hands the data on: reading
// the data to learn it would decode the whole stream.
CGPDFDataFormat PDFStream::GetKind()
{
    if (mForm == Form::kMemory) {
        return mOwnFormat;
    }
    if (mForm != Form::kSingle || mStream == nullptr || mDict == nullptr) {
        return CGPDFDataFormatRaw;
    }
    Object filter, last;
    mDict->lookup("Filter", &filter);
    if (filter.isName()) {
        last.initName(filter.getName());
    } else if (filter.isArray() && filter.arrayGetLength() > 0) {
        // Filters apply in order, so the last one tells what the data are at the end: after
        // ASCII85Decode and DCTDecode they are JPEG. An element that is no name stays in last,
        // matches nothing below and gives raw.
        for (int i = 0; i < filter.arrayGetLength(); ++i) {
            last.free();
            filter.arrayGet(i, &last);
            if (!last.isName()) {
                break;  // no usable filter chain: the data read as raw, or not at all
            }
        }
    }
    CGPDFDataFormat format = CGPDFDataFormatRaw;
    if (last.isName("DCTDecode") || last.isName("DCT")) {
        format = CGPDFDataFormatJPEGEncoded;
    } else if (last.isName("JPXDecode")) {
        format = CGPDFDataFormatJPEG2000;
    }
    last.free();
    filter.free();
    return format;
}

const unsigned char* PDFStream::GetBytePtr()
{
    // Valid until the next reset, close or read past the current bytes, which may move or replace
    // what it points to.
    return mBytes;
}

long PDFStream::GetLength()
{
    // For a windowed stream this is what the window holds now, not the length of the whole data.
    return mLength;
}

int PDFStream::GetBytesPerPixel()
{
    // Grey samples from reset(int) take one byte. Before a decode the model is -1, which gives 4.
    return mColorModel == 0 ? 1 : 4;
}

bool PDFStream::IsImageFormatConverted()
{
    return mConverted;
}

PDFStream* PDFStream::addFilters(Object* dictObj)
{
    if (dictObj == nullptr || !dictObj->isDict()) {
        return nullptr;
    }
    Dict* dict = dictObj->getDict();
    Object filter, parms;
    dict->lookup("Filter", &filter);
    if (filter.isNull()) {
        dict->lookup("F", &filter);
    }
    dict->lookup("DecodeParms", &parms);
    if (parms.isNull()) {
        dict->lookup("DP", &parms);
    }
    const bool unfiltered =
        filter.isNull() || (filter.isArray() && filter.arrayGetLength() == 0);

    // The image's bytes: the length the dictionary gives (L or Length), the size the geometry
    // gives when unfiltered, else up to the EI that stands alone.
    std::string raw;
    long exact = -1;
    Object given;
    dict->lookup("Length", &given);
    if (given.isNull()) {
        dict->lookup("L", &given);
    }
    if (given.isInt() && given.getInt() >= 0) {
        exact = given.getInt();
    } else if (unfiltered) {
        exact = inline_image_bytes(dict);
    }
    given.free();
    if (exact >= 0) {
        // The reservation stops at 1 MiB, so a huge stated length takes no memory beforehand; the
        // string grows with the bytes that really arrive.
        raw.reserve(size_t(exact < (1L << 20) ? exact : (1L << 20)));
        for (long i = 0; i < exact; ++i) {
            const int c = getChar();
            if (c < 0) {
                break;
            }
            raw.push_back(char(c));
        }
    } else {
        // Up to an EI with white space before it (or at the start) and white space, a
        // delimiter or the end after it; the white space before it is no data. The window
        // moves on as the scan reads.
        int prev = -1;
        for (long avail; (avail = Ahead(3)) > 0; ++mPos) {
            const uint8_t c = mBytes[mPos];
            if (c == 'E' && avail >= 2 && mBytes[mPos + 1] == 'I' &&
                (prev < 0 || is_white(prev)) &&
                (avail == 2 || is_white(mBytes[mPos + 2]) || is_delimiter(mBytes[mPos + 2]))) {
                // In "x", newline, "EI" the newline has already been added and is taken off again.
                // In "xEI" the letters follow a character that is not white, so they count as
                // data.
                if (!raw.empty()) {
                    raw.pop_back();
                }
                break;
            }
            raw.push_back(char(c));
            prev = c;
        }
    }

    CGPDFDataFormat format = CGPDFDataFormatRaw;
    CFDataRef data = nullptr;
    if (unfiltered) {
        data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(raw.data()),
                            CFIndex(raw.size()));
    } else if (filter.isName() && std::strcmp(full_filter_name(filter.getName()), "DCTDecode") == 0) {
        // A lone JPEG filter is left to the stream's own decoder, so the bytes are handed on
        // encoded with the format saying so. Longer chains go through the platform parser.
        format = CGPDFDataFormatJPEGEncoded;
        data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(raw.data()),
                            CFIndex(raw.size()));
    } else {
        data = decode_inline(raw, &filter, &parms, &format);
    }
    filter.free();
    parms.free();
    // The new stream takes over one reference to the dictionary and one to the data. The first is
    // added here because the caller keeps its own; the second comes from the creation above.
    dict->incRef();
    return new PDFStream(data, format, dict);
}
