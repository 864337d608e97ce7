// Type 1 clear text: /FontName and /Encoding, line by line, every line cut to 255 bytes.
#include "Type1FontFile.h"

#include "FontEncodingTables.h"
#include "gmem.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// These limits count lines, not entries: the first bounds the search for the two keys, the second
// the encoding array that follows.
constexpr int kMaxLines = 100;
constexpr int kMaxEncodingLines = 300;
constexpr int kMaxLineBytes = 255;

// The line at *pos (up to CR or LF, at most 255 bytes kept); *pos moves past the line and the
// run of CR and LF bytes after it. False at the end of the data.
bool next_line(const char* data, int length, int* pos, std::string_view* line)
{
    if (*pos >= length) {
        return false;
    }
    const int start = *pos;
    int end = start;
    // The scan runs to the real end of the line even past 255 bytes, so the excess is dropped and
    // never returned as a line of its own.
    while (end < length && data[end] != '\r' && data[end] != '\n') {
        ++end;
    }
    *line = std::string_view(data + start, static_cast<size_t>(
                                               end - start > kMaxLineBytes ? kMaxLineBytes
                                                                           : end - start));
    // Swallowing the whole run makes CR LF a single break and keeps blank lines between text from
    // using up the callers' line limits.
    while (end < length && (data[end] == '\r' || data[end] == '\n')) {
        ++end;
    }
    *pos = end;
    return true;
}

// Splits on spaces and tabs only. The tokens are views into the caller's bytes, so text that must
// outlive them has to be copied.
std::vector<std::string_view> tokens_of(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > start) {
            out.push_back(line.substr(start, i - start));
        }
    }
    return out;
}

// A view has no terminator, so one is added here. The copy belongs to the reader and is released
// with gfree in the destructor.
char* copy_view(std::string_view text)
{
    char* out = static_cast<char*>(gmalloc(static_cast<int>(text.size()) + 1));
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

bool starts_with(std::string_view line, const char* prefix)
{
    // substr shortens the count to what the line holds, so a line shorter than the prefix simply
    // compares unequal.
    return line.substr(0, std::strlen(prefix)) == prefix;
}

}  // namespace

Type1FontFile::Type1FontFile(const char* data, int length) : mName(nullptr), mEncoding(nullptr)
{
    int pos = 0;
    std::string_view line;
    // The search ends with the first encoding found, so a /FontName after it is not read.
    for (int n = 0; n < kMaxLines && mEncoding == nullptr &&
                    next_line(data, length > 0 ? length : 0, &pos, &line);
         ++n) {
        if (starts_with(line, "/FontName")) {
            // The first name found wins. The key itself is 9 bytes long, so a shorter line than 10
            // has no room for a value.
            if (mName != nullptr || line.size() < 10) {
                continue;
            }
            // Starting at 9 steps over the key's own slash. In "/FontName /Abc def" the slash is
            // found at 10 and the name ends at 14, giving the 3 bytes "Abc".
            const size_t slash = line.find('/', 9);
            if (slash == std::string_view::npos) {
                continue;
            }
            size_t end = slash + 1;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t') {
                ++end;
            }
            mName = copy_view(line.substr(slash + 1, end - slash - 1));
        } else if (starts_with(line, "/Encoding StandardEncoding def")) {
            mEncoding = static_cast<char**>(gmallocn(256, sizeof(char*)));
            for (int i = 0; i < 256; ++i) {
                // Each name is copied because the destructor frees every entry, which the shared
                // table must not suffer.
                mEncoding[i] = standardEncoding[i] != nullptr ? copyString(standardEncoding[i])
                                                              : nullptr;
            }
        } else if (starts_with(line, "/Encoding 256 array")) {
            mEncoding = static_cast<char**>(gmallocn(256, sizeof(char*)));
            for (int i = 0; i < 256; ++i) {
                mEncoding[i] = nullptr;
            }
            // The shared position makes the array reading start on the line after the key. The
            // table must already exist, with NULL in every code that gets no entry.
            ReadEncodingArray(data, length, &pos);
        }
    }
}

// Every "dup code /name put" of a line is read, however many a line holds; a line whose second
// or last token is "def" ends the array.
void Type1FontFile::ReadEncodingArray(const char* data, int length, int* pos)
{
    std::string_view line;
    for (int n = 0; n < kMaxEncodingLines && next_line(data, length, pos, &line); ++n) {
        const std::vector<std::string_view> tokens = tokens_of(line);
        for (size_t i = 0; i + 2 < tokens.size(); ++i) {
            if (tokens[i] != "dup" || tokens[i + 2].empty() || tokens[i + 2][0] != '/') {
                continue;
            }
            const std::string_view number = tokens[i + 1];
            // Three digits at most keep the conversion within 999, and the test after it rejects
            // codes above 255.
            if (number.empty() || number.size() > 3 ||
                number.find_first_not_of("0123456789") != std::string_view::npos) {
                continue;
            }
            const int code = std::atoi(std::string(number).c_str());
            if (code > 255) {
                continue;
            }
            std::string_view name = tokens[i + 2].substr(1);
            // A code listed twice keeps its last name, so the earlier copy is released first.
            gfree(mEncoding[code]);
            mEncoding[code] = copy_view(name);
            // Together with the loop's own step this lands just after the name. In "dup 65 /A put
            // dup 66 /B put", i goes from 0 to 3, then finds the next "dup" at 4.
            i += 2;
        }
        // "readonly def" may also close a line of entries.
        if (tokens.size() >= 2 && (tokens[1] == "def" || tokens.back() == "def")) {
            // The test follows the token loop, so entries on the closing line have already been
            // stored.
            break;
        }
    }
}

Type1FontFile::~Type1FontFile()
{
    gfree(mName);
    if (mEncoding != nullptr) {
        for (int i = 0; i < 256; ++i) {
            gfree(mEncoding[i]);
        }
        gfree(mEncoding);
    }
}
