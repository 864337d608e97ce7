// Compact font programs for the simple fonts: the name from the Name INDEX, the encoding from
// the first Top DICT's charset, Encoding and CharStrings.
#include "Type1CFontFile.h"

#include "FontEncodingTables.h"
#include "FontProgramTables.h"
#include "GString.h"
#include "cff.h"
#include "gmem.h"

#include <cstring>

namespace {

// A CFF DICT operator takes at most 48 operands. readEncoding reads past any surplus ones without
// storing them, so the array cannot overflow.
constexpr int kMaxOperands = 48;

// Compares addresses, not contents: readCharset returns these three shared tables as they are, and
// readEncoding must not free them.
bool predefined(const uint16_t* charset)
{
    return charset == type1CISOAdobeCharset || charset == type1CExpertCharset ||
           charset == type1CExpertSubsetCharset;
}

}  // namespace

Type1CFontFile::Type1CFontFile(const char* data, int length)
    : mFile(reinterpret_cast<const unsigned char*>(data)),
      mLen(length > 0 ? length : 0),
      mName(nullptr),
      mEncoding(nullptr),
      mTopDictIdxPos(-1),
      mStringIdxPos(-1),
      mGsubrIdxPos(-1),
      mOk(false)
{
    // Some programs carry one byte before the header.
    if (mLen > 0 && mFile[0] != 1) {
        // From here on mFile points at the header itself, so offsets stored in the program can be
        // used as plain indexes into mFile.
        ++mFile;
        --mLen;
    }
    if (mLen < 4) {
        return;
    }
    CffIndex names;
    int start = 0;
    int end = 0;
    // Byte 2 of the header is the header's own size, which is where the Name INDEX begins.
    if (!Cff::ReadIndex(mFile, mLen, mFile[2], &names) || names.count == 0 ||
        !Cff::IndexElement(mFile, names, 0, &start, &end)) {
        return;
    }
    mName = new GString(reinterpret_cast<const char*>(mFile + start), end - start);
    // The name alone makes the reader usable. The INDEXes located below are optional, and their
    // positions stay -1 when they cannot be read.
    mOk = true;

    CffIndex index;
    // The INDEXes follow one another without gaps: Name, Top DICT, String, Global Subr. Each start
    // is known only from the end of the one before, so a failure leaves all later positions at -1.
    if (Cff::ReadIndex(mFile, mLen, names.end, &index)) {
        mTopDictIdxPos = index.pos;
        if (Cff::ReadIndex(mFile, mLen, index.end, &index)) {
            mStringIdxPos = index.pos;
            if (Cff::ReadIndex(mFile, mLen, index.end, &index)) {
                mGsubrIdxPos = index.pos;
            }
        }
    }
}

Type1CFontFile::~Type1CFontFile()
{
    delete mName;
    if (mEncoding != nullptr) {
        for (int i = 0; i < 256; ++i) {
            gfree(mEncoding[i]);
        }
        gfree(mEncoding);
    }
}

const char* Type1CFontFile::getName()
{
    return mName != nullptr ? mName->getCString() : nullptr;
}

// Big-endian 16-bit value, 0 to 65535, or -1 when either byte lies outside the data. Callers must
// test for a negative result before narrowing it.
int Type1CFontFile::GetWord(int64_t pos) const
{
    if (pos < 0 || pos + 2 > mLen) {
        return -1;
    }
    return (mFile[pos] << 8) | mFile[pos + 1];
}

char** Type1CFontFile::getEncoding()
{
    // readEncoding allocates the table before it checks anything, so a failed attempt leaves a
    // table of NULLs that is returned from then on without another try.
    if (mEncoding == nullptr) {
        readEncoding();
    }
    return mEncoding;
}

void Type1CFontFile::getString(int sid, char* buffer, int size) const
{
    if (size <= 0) {
        return;
    }
    buffer[0] = '\0';
    // String ids below the standard count name built-in strings; higher ones index the String
    // INDEX after subtracting that count. With the format's 391 standard strings, id 391 is
    // element 0 of the INDEX.
    if (sid >= 0 && sid < kType1CStdStringCount) {
        std::strncpy(buffer, type1CStdStrings[sid], static_cast<size_t>(size - 1));
        buffer[size - 1] = '\0';
        return;
    }
    CffIndex strings;
    int start = 0;
    int end = 0;
    if (sid < 0 || !Cff::ReadIndex(mFile, mLen, mStringIdxPos, &strings) ||
        !Cff::IndexElement(mFile, strings, sid - kType1CStdStringCount, &start, &end)) {
        return;
    }
    const int n = end - start;
    // A name that does not fit with its terminator is given up as empty rather than cut, unlike
    // the standard strings above.
    if (n >= 256 || n >= size) {
        return;
    }
    std::memcpy(buffer, mFile + start, static_cast<size_t>(n));
    buffer[n] = '\0';
}

double Type1CFontFile::getNum(int* pos, bool* isReal) const
{
    *isReal = false;
    const int b0 = GetByte(*pos);
    // Moving to the end of the data guarantees that readEncoding's DICT loop stops, whether the
    // DICT ends there or earlier.
    auto past_end = [&]() {
        *pos = mLen;
        return 0.0;
    };
    if (b0 < 0) {
        return past_end();
    }
    // 28 introduces a signed 16-bit value: bytes FF FE give 0xFFFE, which the cast turns into -2.
    if (b0 == 28) {
        const int w = GetWord(*pos + 1);
        if (w < 0) {
            return past_end();
        }
        *pos += 3;
        return static_cast<int16_t>(w);
    }
    if (b0 == 29) {
        // Each half is checked before joining, because the joined value may be negative in its own
        // right. Bytes 00 01 00 00 give 65536.
        const int hi = GetWord(*pos + 1);
        const int lo = GetWord(*pos + 3);
        if (hi < 0 || lo < 0) {
            return past_end();
        }
        *pos += 5;
        return static_cast<int32_t>((uint32_t(hi) << 16) | uint32_t(lo));
    }
    // A real is packed two decimal characters to a byte with no length in front, so bytes are
    // consumed until AppendRealNibbles reports the end.
    if (b0 == 30) {
        char text[Cff::kRealTextBytes];
        int n = 0;
        int at = *pos + 1;
        for (;;) {
            const int byte = GetByte(at++);
            if (byte < 0) {
                return past_end();
            }
            if (Cff::AppendRealNibbles(byte, text, &n)) {
                break;
            }
        }
        *pos = at;
        *isReal = true;
        return Cff::RealTextValue(text, n);
    }
    // One-byte integers centred on 139: 32 gives -107, 139 gives 0 and 246 gives 107.
    if (b0 >= 32 && b0 <= 246) {
        *pos += 1;
        return b0 - 139;
    }
    if (b0 >= 247 && b0 <= 254) {
        const int b1 = GetByte(*pos + 1);
        if (b1 < 0) {
            return past_end();
        }
        *pos += 2;
        // Two-byte integers continue where the one-byte range stops: 247 0 gives 108, 250 255
        // gives 1131, 251 0 gives -108 and 254 255 gives -1131.
        return b0 <= 250 ? (b0 - 247) * 256 + b1 + 108 : -(b0 - 251) * 256 - b1 - 108;
    }
    *pos += 1;
    // Any other byte counts as 0 but is still consumed, so a caller's loop always advances.
    return 0;
}

const uint16_t* Type1CFontFile::readCharset(int offset, int glyphCount, int* size) const
{
    // Offsets 0, 1 and 2 are codes for the predefined charsets, not positions in the data.
    if (offset == 0) {
        *size = kType1CISOAdobeCharsetSize;
        return type1CISOAdobeCharset;
    }
    if (offset == 1) {
        *size = kType1CExpertCharsetSize;
        return type1CExpertCharset;
    }
    if (offset == 2) {
        *size = kType1CExpertSubsetCharsetSize;
        return type1CExpertSubsetCharset;
    }
    *size = 0;
    if (glyphCount <= 0) {
        return nullptr;
    }
    uint16_t* charset = static_cast<uint16_t*>(gmallocn(glyphCount, sizeof(uint16_t)));
    // Glyph 0 is .notdef and is not stored in the charset, so its id 0 comes from this clearing.
    // Glyphs that the data fails to cover keep 0 too.
    std::memset(charset, 0, sizeof(uint16_t) * static_cast<size_t>(glyphCount));
    *size = glyphCount;
    const int format = GetByte(offset);
    int64_t pos = int64_t(offset) + 1;
    if (format == 0) {
        // Format 0 holds one id for each glyph after the first, so 5 glyphs need 8 bytes. If the
        // list does not fit whole, none of it is read.
        if (int64_t(pos) + 2 * int64_t(glyphCount - 1) <= mLen) {
            for (int gid = 1; gid < glyphCount; ++gid, pos += 2) {
                charset[gid] = static_cast<uint16_t>(GetWord(pos));
            }
        }
    } else if (format == 1 || format == 2) {
        int gid = 1;
        while (gid < glyphCount) {
            const int first = GetWord(pos);
            // The formats differ only in the width of the count of further glyphs, one byte or
            // two. A range with first 10 and left 2 gives ids 10, 11 and 12.
            const int left = format == 1 ? GetByte(pos + 2) : GetWord(pos + 2);
            if (first < 0 || left < 0) {
                break;  // the data ended
            }
            pos += format == 1 ? 3 : 4;
            for (int k = 0; k <= left && gid < glyphCount; ++k, ++gid) {
                charset[gid] = static_cast<uint16_t>(first + k);
            }
        }
    }
    return charset;
}

void Type1CFontFile::readEncoding()
{
    mEncoding = static_cast<char**>(gmallocn(256, sizeof(char*)));
    for (int i = 0; i < 256; ++i) {
        mEncoding[i] = nullptr;
    }
    CffIndex top;
    int pos = 0;
    int end = 0;
    if (!mOk || !Cff::ReadIndex(mFile, mLen, mTopDictIdxPos, &top) || top.count == 0 ||
        !Cff::IndexElement(mFile, top, 0, &pos, &end)) {
        return;
    }

    double operands[kMaxOperands];
    int nOperands = 0;
    int charsetOffset = 0;
    int encodingOffset = 0;
    int charStringsOffset = 0;
    // DICT operands precede their operator, so numbers are collected until an operator byte
    // arrives and uses them.
    while (pos < end) {
        const int b0 = mFile[pos];
        if (b0 < 28 || b0 == 31) {
            int op = b0;
            ++pos;
            if (b0 == 12) {
                // Escaped operators get 0x100 added to keep them apart from one-byte ones: 12 15
                // becomes 0x10F and is not taken for charset, 15.
                op = 0x100 | (pos < end ? mFile[pos] : 0);
                ++pos;
            }
            // The three offsets wanted here are single operands, so the first one is enough; a
            // missing operand counts as 0.
            const int first = nOperands > 0 ? Cff::ToInt(operands[0]) : 0;
            if (op == 15) {
                charsetOffset = first;
            } else if (op == 16) {
                encodingOffset = first;
            } else if (op == 17) {
                charStringsOffset = first;
            }
            nOperands = 0;
            continue;
        }
        bool isReal = false;
        const double value = getNum(&pos, &isReal);
        if (pos > end) {
            break;  // a truncated operand ends the DICT
        }
        if (nOperands < kMaxOperands) {
            operands[nOperands++] = value;
        }
    }

    // A CharStrings INDEX outside the data gives no glyph count: the program has no usable
    // encoding, and nothing is allocated from the bad count.
    CffIndex charStrings;
    if (!Cff::ReadIndex(mFile, mLen, charStringsOffset, &charStrings)) {
        return;
    }
    const int nGlyphs = charStrings.count;

    // Encodings 0 and 1 are predefined and map codes straight to names, so the charset is not
    // needed.
    if (encodingOffset == 0 || encodingOffset == 1) {
        const char* const* names = encodingOffset == 0 ? standardEncoding : expertEncoding;
        for (int i = 0; i < 256; ++i) {
            if (names[i] != nullptr) {
                mEncoding[i] = copyString(names[i]);
            }
        }
        return;
    }

    int charsetSize = 0;
    const uint16_t* charset = readCharset(charsetOffset, nGlyphs, &charsetSize);
    const bool ownCharset = charset != nullptr && !predefined(charset);
    char buffer[256];
    // Names a code through the glyph's charset entry. Codes above 255, which a range can reach,
    // are ignored, and a code named twice keeps the later name.
    auto name_glyph = [&](int code, int gid) {
        if (code < 0 || code > 255 || charset == nullptr || gid >= charsetSize) {
            return;
        }
        getString(charset[gid], buffer, sizeof(buffer));
        gfree(mEncoding[code]);
        mEncoding[code] = copyString(buffer);
    };

    int64_t at = encodingOffset;
    const int formatByte = GetByte(at++);
    // The low seven bits are the format and the top bit announces a supplement: 0x81 is format 1
    // with a supplement.
    const int format = formatByte & 0x7F;
    // Stays true only while the main table has been read in full, since the supplement has no
    // offset of its own and starts wherever that table ends.
    bool complete = formatByte >= 0;
    if (format == 0 && complete) {
        const int nCodes = GetByte(at++);
        if (nCodes < 0) {
            complete = false;
        }
        // Glyph 0 has no code, so nCodes codes cover glyphs 1 to nCodes: 3 codes in a 10-glyph
        // font give last = 4.
        const int last = nCodes + 1 < nGlyphs ? nCodes + 1 : nGlyphs;
        for (int gid = 1; complete && gid < last; ++gid) {
            const int code = GetByte(at++);
            if (code < 0) {
                complete = false;
                break;
            }
            name_glyph(code, gid);
        }
        if (complete && nCodes + 1 > last) {
            // With 10 codes and 5 glyphs, last is 5 and four codes were read; the remaining 11 - 5
            // = 6 are skipped to reach the supplement.
            at += nCodes + 1 - last;  // codes for glyphs the program does not have
        }
    } else if (format == 1 && complete) {
        const int nRanges = GetByte(at++);
        int gid = 1;
        // Range bytes are consumed even after the glyphs run out, again to keep the position right
        // for the supplement.
        for (int r = 0; complete && r < nRanges; ++r) {
            const int first = GetByte(at++);
            const int left = GetByte(at++);
            if (first < 0 || left < 0) {
                complete = false;
                break;
            }
            for (int k = 0; k <= left && gid < nGlyphs; ++k, ++gid) {
                name_glyph(first + k, gid);
            }
        }
    }
    // Supplement entries pair a code with a string id directly, bypassing the charset. They come
    // last and so replace names given by the main table.
    if (complete && (formatByte & 0x80)) {
        const int nSups = GetByte(at++);
        for (int i = 0; i < nSups; ++i) {
            const int code = GetByte(at);
            const int sid = GetWord(at + 1);
            if (code < 0 || sid < 0) {
                break;
            }
            at += 3;
            getString(sid, buffer, sizeof(buffer));
            gfree(mEncoding[code]);
            mEncoding[code] = copyString(buffer);
        }
    }
    if (ownCharset) {
        gfree(const_cast<uint16_t*>(charset));
    }
}
