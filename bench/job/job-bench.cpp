// Whole-job benchmark: prints documents through the staged filter as CUPS would and reports,
// per job, wall and CPU seconds, pages per second and the filter's peak resident memory, beside
// the floor measured in the same run: clearing every band, converting the same band bytes
// through the colour manager (colour jobs at 300 and 600 dpi) and one memset of the printer
// stream's size. The ratio says how far the job is from what its bytes cost at least.
//
// Usage: job-bench                       the standard jobs, then the real documents
//        job-bench N [options]           N pages of random vector art only
//        job-bench real [name...]        the real documents only (all, or those named)
// Environment: KV_BENCH_FILTER and KOLVA_ROOT run another build of the filter (to compare
// two builds in one run).
//
// Real documents are pages cut with qpdf from PDFs that Debian documentation packages install
// (scripts/install-deps.sh). Each is printed at 600 dpi by the filter and, in the same run, by
// Ghostscript into 8-bit CMYK and by MuPDF into banded CMYK where they are installed, all on one
// core (the bench pins itself: KV_BENCH_CPU names the core, else the last one it may use). It
// reports pages per second of CPU time (best of KV_BENCH_RUNS, default 3), our rate over each
// peer's, peak memory, and a hash of every page's raster records (KV_BENCH_HASHES=file appends
// them one a line, to compare the printer streams of two builds).
#include "CMControl.h"
#include "JobPdfFixture.h"
#include "KQPPStream.h"
#include "KVLPColorManager.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Writes one page as plain PDF operators, in points on a 595 x 842 page: 60 filled rectangles, 60
// stroked curves, then one clipped fill. Shapes may run over the right and top edges, as only
// their starting corner is kept on the page.
std::string page_content(std::mt19937& random)
{
    std::uniform_real_distribution<double> x(0, 595);
    std::uniform_real_distribution<double> y(0, 842);
    std::uniform_real_distribution<double> unit(0, 1);
    std::string text;
    char line[256];
    for (int i = 0; i < 60; ++i) {
        snprintf(line, sizeof line, "%.3f %.3f %.3f rg %.1f %.1f %.1f %.1f re f\n", unit(random),
                 unit(random), unit(random), x(random), y(random), 20 + 150 * unit(random),
                 20 + 150 * unit(random));
        text += line;
    }
    for (int i = 0; i < 60; ++i) {
        snprintf(line, sizeof line,
                 "%.3f %.3f %.3f RG %.1f w %.1f %.1f m %.1f %.1f %.1f %.1f %.1f %.1f c S\n",
                 unit(random), unit(random), unit(random), 0.5 + 6 * unit(random), x(random),
                 y(random), x(random), y(random), x(random), y(random), x(random), y(random));
        text += line;
    }
    // The fill covers the whole page but the clip lets only a 200 x 200 square through. q and Q
    // keep the clip from reaching anything after it.
    snprintf(line, sizeof line, "q %.1f %.1f 200 200 re W n 0 0 1 rg 0 0 595 842 re f Q\n",
             x(random) * 0.5, y(random) * 0.5);
    text += line;
    return text;
}

std::vector<std::string> vector_pages(int pages)
{
    // The fixed seed repeats the same document on every run of a build, so timings can be
    // compared. One generator serves all pages, which makes each page different.
    std::mt19937 random(20261227);
    std::vector<std::string> contents;
    for (int p = 0; p < pages; ++p) {
        contents.push_back(page_content(random));
    }
    return contents;
}

// The sample's page contents: its pages use no resources and unfiltered streams.
std::vector<std::string> sample_pages()
{
    // A file that cannot be opened reads as empty and gives no pages.
    std::ifstream file(KV_BENCH_SAMPLE, std::ios::binary);
    const std::string pdf((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> contents;
    // Every stream in the file is taken as one page, found by its keywords alone without parsing
    // objects.
    for (size_t at = 0; (at = pdf.find("stream\n", at)) != std::string::npos;) {
        // "stream" followed by a newline also matches the tail of "endstream"; the three letters
        // before it tell the two apart.
        if (at >= 3 && pdf.compare(at - 3, 3, "end") == 0) {
            at += 7;
            continue;
        }
        const size_t end = pdf.find("\nendstream", at);
        if (end == std::string::npos) {
            break;
        }
        // The content starts after the 7 characters of the keyword and its newline, and stops
        // before the newline that precedes endstream.
        contents.push_back(pdf.substr(at + 7, end - at - 7));
        // 10 is the length of that newline plus endstream, so the search goes on behind the whole
        // stream.
        at = end + 10;
    }
    return contents;
}

// Repeats the unit as a whole, so pages a and b with times = 2 become a, b, a, b.
std::vector<std::string> repeat(const std::vector<std::string>& unit, int times)
{
    std::vector<std::string> all;
    for (int i = 0; i < times; ++i) {
        all.insert(all.end(), unit.begin(), unit.end());
    }
    return all;
}

std::string temp_path(const char* what)
{
    // The process id keeps two benches running at once from overwriting each other's files.
    return "/tmp/kv-job-bench-" + std::to_string(getpid()) + "-" + what;
}

bool write_file(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only at fclose, so its result counts as well. It stands
    // first in the condition so that the file is closed even after a short write.
    return fclose(file) == 0 && ok;
}

// Returns an empty vector both for an empty file and for one that cannot be opened; callers test
// for emptiness.
std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
}

// What one child process cost. exit stays -1 when the child was never started, holds its exit code
// when it ended by itself, and is 128 plus the signal number when it was killed.
struct JobTime {
    double wall = 0;     // seconds
    double cpu = 0;      // seconds, user + system of the filter
    double peakMB = 0;
    int exit = -1;
};

const std::string& filter_program()
{
    // The environment is read once, on the first call, so every job of a run uses the same
    // program.
    static const std::string program =
        getenv("KV_BENCH_FILTER") ? getenv("KV_BENCH_FILTER") : KV_FILTER_PROGRAM;
    return program;
}

const std::string& root_folder()
{
    static const std::string root =
        getenv("KOLVA_ROOT") ? getenv("KOLVA_ROOT") : KV_BENCH_ROOT_DIR;
    return root;
}

// Prints `pdf` with `options`; the printer stream goes to `output` (/dev/null to drop it).
JobTime run_filter(const std::string& pdf, const std::string& options, const std::string& output)
{
    const std::string input = temp_path("in.pdf");
    JobTime t;
    if (!write_file(input, pdf)) {
        fprintf(stderr, "job-bench: cannot write %s\n", input.c_str());
        return t;
    }
    const std::string& root = root_folder();
    const std::string& program = filter_program();
    const std::string ppd = root + "/Library/Printers/PPDs/Contents/Resources/KOLVA-LP.ppd";
    fflush(stdout);  // the child must not repeat what is buffered
    // The clock starts before the fork, so the wall time includes starting the process.
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // Set in the child only; the bench's own environment stays as it was.
        setenv("KOLVA_ROOT", root.c_str(), 1);
        setenv("PPD", ppd.c_str(), 1);
        // Redirects by reopening, so output is truncated on every run and holds the stream of the
        // latest one. The child leaves through _exit, which does not flush stdio buffers inherited
        // from the bench.
        if (freopen(output.c_str(), "w", stdout) == nullptr ||
            freopen("/dev/null", "w", stderr) == nullptr) {
            _exit(126);
        }
        // The arguments follow the CUPS filter convention: job id, user, title, copies, options
        // and the file to print.
        execl(program.c_str(), "KOLVA_LP", "1", "bench", "job-bench", "1", options.c_str(),
              input.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl failed. 126 and 127 thus mark a child that never became the
        // filter.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child, along with descendants it has waited for, where
    // getrusage would add up all earlier children of the bench.
    wait4(child, &status, 0, &usage);
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Linux gives ru_maxrss in kilobytes. It is the peak of the largest single process, not a sum
    // over several.
    t.peakMB = double(usage.ru_maxrss) / 1024.0;
    // A filter killed by signal 11, for example, is reported as 139.
    t.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    unlink(input.c_str());
    return t;
}

// Runs `argv` with its output to /dev/null; CPU time and peak memory of the child.
JobTime run_program(const std::vector<std::string>& argv)
{
    JobTime t;
    // The pointers lead into the strings of argv, which must stay unchanged until the exec; the
    // null entry added at the end closes the list for execvp.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (freopen("/dev/null", "w", stdout) == nullptr ||
            freopen("/dev/null", "w", stderr) == nullptr) {
            _exit(126);
        }
        // Unlike run_filter, which is given a path, this looks the program up in PATH. A missing
        // one ends with 127.
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    t.peakMB = double(usage.ru_maxrss) / 1024.0;
    t.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return t;
}

// ---- the printer stream, read record by record (a 1200 dpi page does not fit in memory
// decoded whole)

uint32_t u32(const uint8_t* p)
{
    // Reads a little-endian word byte by byte, so p needs no alignment: 01 02 00 00 gives 513.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The header of one raster record, eight 32-bit words, and a pointer to the packed bytes behind
// it. data leads into Stream::bytes and is valid only as long as that vector is alive and
// unchanged.
struct Record {
    int32_t plane;
    uint32_t band, firstLine, width, lines, pixelCount, rowBytes, packed;
    const uint8_t* data;  // packed bytes
};

struct StreamPage {
    std::vector<Record> rasters;
    size_t bytes = 0;  // of the page's records
};

// A decoded view of one printer stream. Records in pages point into bytes, so a copy of the struct
// would still refer to the buffer of the first one.
struct Stream {
    std::vector<uint8_t> bytes;
    std::map<std::string, long> settings;
    std::vector<StreamPage> pages;
};

// Walks the stream as records of a tag, a length and that many payload bytes. Job settings, page
// starts and rasters are picked out; other tags are stepped over. Rasters are only located here
// and stay packed until someone needs their pixels.
bool read_stream(const std::string& path, Stream* s)
{
    s->bytes = read_file(path);
    const uint8_t* p = s->bytes.data();
    size_t at = 0;
    while (s->bytes.size() - at >= 8) {
        const uint32_t tag = u32(p + at);
        const uint32_t length = u32(p + at + 4);
        // Compared by subtraction, so a huge length cannot overflow the sum. A record running past
        // the end makes the call fail, though the pages found so far remain in s.
        if (length > s->bytes.size() - at - 8) {
            return false;
        }
        const uint8_t* payload = p + at + 8;
        if (tag == kqpp::kTagJobStart && length >= 4) {
            // The settings text starts after the first four payload bytes and holds one key=value
            // pair per line.
            const std::string text(reinterpret_cast<const char*>(payload) + 4, length - 4);
            for (size_t line = 0; line < text.size();) {
                // A last line without a newline ends at the end of the text, as npos is larger
                // than any size.
                const size_t end = std::min(text.find('\n', line), text.size());
                const size_t eq = text.find('=', line);
                // A line without = is skipped: the next = then lies on a later line or is npos,
                // and neither is below end.
                if (eq < end) {
                    // Values are kept as numbers: RasterBandHeight=128 is stored as 128, and a
                    // value that is not a number as 0.
                    s->settings[text.substr(line, eq - line)] = atol(text.c_str() + eq + 1);
                }
                line = end + 1;
            }
        } else if (tag == kqpp::kTagPageStart) {
            s->pages.emplace_back();
        } else if (tag == kqpp::kTagRaster && !s->pages.empty() && length >= 32) {
            Record r{int32_t(u32(payload)), u32(payload + 4), u32(payload + 8), u32(payload + 12),
                     u32(payload + 16), u32(payload + 20), u32(payload + 24), u32(payload + 28),
                     payload + 32};
            s->pages.back().rasters.push_back(r);
        }
        // Counts each record from the page start on, whatever its tag, with its 8 header bytes.
        // Records before the first page belong to no page and are left out.
        if (!s->pages.empty()) {
            s->pages.back().bytes += 8 + length;
        }
        at += 8 + length;
    }
    // A stream without pages still counts as read if the file had any bytes; a missing or empty
    // file does not.
    return !s->pages.empty() || s->bytes.size() > 0;
}

// ---- the floor

double cpu_now()
{
    // CPU time of the bench itself. Children are not included, and time spent waiting for the core
    // does not count.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Plain run marks, as the converters expect them (not timed: marking is the filter's work).
void mark_runs(uint32_t* row, int width, uint32_t white)
{
    // Whole words are compared here, top byte included, so a white pixel with another tag does not
    // make the row blank.
    bool blank = true;
    for (int x = 0; x < width && blank; ++x) {
        blank = row[x] == white;
    }
    if (blank) {
        // A blank row gets the flag on its first word and no run lengths at all: 0x82FFFFFF
        // becomes 0xA2FFFFFF.
        row[0] = (row[0] & ~(0x3Cu << 24)) | 0x20u << 24;
        return;
    }
    for (int x = 0; x < width;) {
        int end = x + 1;
        while (end < width && row[end] == row[x]) {
            ++end;
        }
        const uint32_t n = uint32_t(end - x);
        // Clears the four mark bits first, so old marks cannot mix with new ones. A run of two
        // pixels of 0x82000000 then starts with 0x8A000000.
        row[x] &= ~(0x3Cu << 24);
        if (n <= 3) {
            row[x] |= n << 26;
        } else {
            row[x] |= 0x10u << 24;
            // The length takes the place of the second pixel's colour, which repeats the first
            // one's.
            row[x + 1] = n;
        }
        x = end;
    }
}

// The colour table and the control opened on it. The control is initialised from a pointer into
// table, so the vector must not change or go away while the control is in use.
struct ColourManager {
    std::vector<uint8_t> table;
    CMControl* control = nullptr;

    bool Open()
    {
        table = read_file(root_folder() +
                          "/Library/Printers/KOLVA/InkjetPrinter2/ColorTable/"
                          "KVLPColorTable.bundle/Contents/Resources/LUT.data");
        // Without a table control stays null, which measure_floor takes as the sign to leave out
        // conversion.
        if (table.empty()) {
            return false;
        }
        auto* section = reinterpret_cast<CMDecisionTable*>(table.data());
        unsigned int size = unsigned(table.size()), offset = 0;
        // The calls build on each other, from section and offset to the control and its settings,
        // so && keeps their order and stops at the first failure.
        return CMOpen___(&section, &size, nullptr, &offset) == 0 &&
               CMInitialize___(&control, section, offset) == 0 &&
               CMSetColorMatchIntent___(control, 0) == 0 && CMSettingEnable___(control) == 0;
    }
};

// RGBX pages at the job's resolution, taken from the same document printed at 1200 dpi: the
// band bytes the filter converts, sampled every `step` dots.
struct PagePixels {
    int width = 0, height = 0;
    std::vector<uint32_t> words;
};

// Takes one dot out of every step in both directions, without averaging, so colours stay exactly
// as printed. step is 2 for a 600 dpi job and 4 for 300 dpi.
std::vector<PagePixels> pages_from_1200(const Stream& fine, int step, int width, int height)
{
    std::vector<PagePixels> pages;
    std::vector<uint8_t> band;
    for (const StreamPage& page : fine.pages) {
        PagePixels out;
        out.width = width;
        out.height = height;
        // Rows that no record covers keep this value, the same one measure_floor hands to
        // mark_runs as white.
        out.words.assign(size_t(width) * size_t(height), 0x82FFFFFFu);
        for (const Record& r : page.rasters) {
            // Only records with plane -1 are read as RGBX pixels here; the other planes are passed
            // over.
            if (r.plane != -1 || r.pixelCount == 0) {
                continue;
            }
            // A record that does not unpack is left out, and its rows stay white.
            if (!kqpp::UnpackBits(r.data, r.packed, size_t(r.rowBytes) * r.lines, &band, 4)) {
                continue;
            }
            for (uint32_t line = 0; line < r.lines; ++line) {
                const uint32_t y = r.firstLine + line;
                if (y % uint32_t(step) != 0 || y / uint32_t(step) >= uint32_t(height)) {
                    continue;
                }
                const auto* row =
                    reinterpret_cast<const uint32_t*>(band.data() + size_t(line) * r.rowBytes);
                uint32_t* target = &out.words[size_t(y / uint32_t(step)) * size_t(width)];
                // Stops at the narrower of the target and the record, so neither row is overrun;
                // what remains on the right stays white.
                for (int x = 0; x < width && uint32_t(x * step) < r.width; ++x) {
                    target[x] = row[x * step];
                }
            }
        }
        pages.push_back(std::move(out));
    }
    return pages;
}

long setting(const Stream& s, const char* key, long otherwise)
{
    const auto found = s.settings.find(key);
    return found != s.settings.end() ? found->second : otherwise;
}

struct Floor {
    double seconds = 0;  // for the unit document, one pass
    bool converted = false;
};

// Clears every band of each page of `job` (RGBX, the band height, the widest row), converts
// the bands the job printed from `pixels` when given, and sets the stream's size in memory.
Floor measure_floor(const Stream& job, const std::vector<PagePixels>* pixels, ColourManager* cm)
{
    const long bandHeight = setting(job, "RasterBandHeight", 128);
    const long areaHeight = setting(job, "KQPP.PrintAreaHeight", 0);
    const long areaWidth = setting(job, "KQPP.PrintAreaWidth", 0);
    // Rounded up to a multiple of 8, so 4961 becomes 4968, then widened to the widest raster
    // record, so that the band and plane buffers can take every record's row.
    uint32_t width = uint32_t(areaWidth + 7) / 8 * 8;
    for (const StreamPage& page : job.pages) {
        for (const Record& r : page.rasters) {
            width = std::max(width, r.width);
        }
    }
    // Rounds up. If the stream gives no area height, this is 0 and the clearing part of the floor
    // costs nothing.
    const size_t bands = size_t((areaHeight + bandHeight - 1) / bandHeight);
    const size_t bandWords = size_t(width) * size_t(bandHeight);
    std::vector<uint32_t> band(bandWords);
    std::vector<uint8_t> planes[5];
    unsigned char* p[5];
    for (int i = 0; i < 5; ++i) {
        planes[i].assign(size_t((width + 7) / 8 * 8) * size_t(bandHeight), 0);
        p[i] = planes[i].data();
    }
    size_t outputBytes = 0;
    for (const StreamPage& page : job.pages) {
        outputBytes = std::max(outputBytes, page.bytes);
    }
    // Sized for the largest page and reused for all of them; the extra byte keeps the buffer from
    // being empty.
    std::vector<uint8_t> output(outputBytes + 1);

    // The bands each page converts, marked beforehand.
    std::vector<std::vector<std::pair<uint32_t, std::vector<uint32_t>>>> work(job.pages.size());
    Floor floor;
    if (pixels != nullptr && cm != nullptr && cm->control != nullptr) {
        floor.converted = true;
        for (size_t n = 0; n < job.pages.size() && n < pixels->size(); ++n) {
            const PagePixels& pp = (*pixels)[n];
            for (const Record& r : job.pages[n].rasters) {
                // The plane 4 records tell which bands the job printed, so a band's other planes
                // do not bring it in again. A record wider than the sampled pixels is left out,
                // because the row copy below would run past them.
                if (r.plane != 4 || r.width > uint32_t(pp.width)) {
                    continue;
                }
                std::vector<uint32_t> b(size_t(r.width) * r.lines, 0x82FFFFFFu);
                for (uint32_t line = 0; line < r.lines; ++line) {
                    // The row follows from the band number, so band 3 with 128 rows starts at 384.
                    // Rows below the sampled pixels stay white.
                    const uint32_t y = r.band * uint32_t(bandHeight) + line;
                    if (y < uint32_t(pp.height)) {
                        std::memcpy(&b[size_t(line) * r.width], &pp.words[size_t(y) * pp.width],
                                    r.width * 4u);
                    }
                    mark_runs(&b[size_t(line) * r.width], int(r.width), 0x82FFFFFFu);
                }
                work[n].emplace_back(r.lines, std::move(b));
            }
        }
    }
    double best = 1e30;
    // Repeated three times for the same reason as the jobs: the smallest CPU time is the least
    // disturbed one.
    for (int pass = 0; pass < 3; ++pass) {
        const double start = cpu_now();
        for (size_t n = 0; n < job.pages.size(); ++n) {
            for (size_t b = 0; b < bands; ++b) {
                // Every band of the page is cleared, printed or not, whereas only the bands
                // collected in work are converted.
                std::memset(band.data(), 0xFF, bandWords * 4);
                // The empty asm claims to read the buffer. Without it the compiler could drop a
                // memset whose result is overwritten by the next one.
                asm volatile("" : : "r"(band.data()) : "memory");
            }
            for (auto& [lines, words] : work[n]) {
                // Recovers the record's width, since words was sized as width times lines.
                const int w = int(words.size() / lines);
                const int even = (w + 1) / 2 * 2;
                for (int i = 0; i < 5; ++i) {
                    std::memset(p[i], 0, size_t((even + 7) / 8 * 8) * lines);
                }
                int flags[4] = {0, 0, 0, 0};
                (void)CMinteporatRGBXtoCMYKX_C___(cm->control, int(lines), even, words.data(), p,
                                                  flags);
            }
            // Stands for writing the page's share of the printer stream: as many bytes as its
            // records took.
            std::memset(output.data(), int(n & 0xFF), job.pages[n].bytes);
        }
        asm volatile("" : : "r"(band.data()), "r"(output.data()), "r"(p[0]) : "memory");
        best = std::min(best, cpu_now() - start);
    }
    floor.seconds = best;
    return floor;
}

// One job of the standard list. colour and dpi do not alter the job, which options alone controls;
// they decide whether and how the floor includes conversion, so they must agree with options.
struct Scenario {
    const char* name;
    std::vector<std::string> unit;  // one copy of the document
    int copies;                     // how many times the unit repeats in the job
    std::string options;
    int dpi;
    bool colour;
};

void run_scenario(const Scenario& s, ColourManager* cm)
{
    const std::string pdf = job_test::MakePDF(repeat(s.unit, s.copies));
    const std::string out = temp_path("job.prn");
    // The best of three: other work on the machine only ever adds time.
    JobTime t = run_filter(pdf, s.options, out);
    // A first run that fails is reported as it is, with its exit code, instead of being repeated.
    for (int i = 1; i < 3 && t.exit == 0; ++i) {
        const JobTime again = run_filter(pdf, s.options, out);
        if (again.cpu < t.cpu) {
            t = again;
        }
    }
    const int pages = int(s.unit.size()) * s.copies;

    // The floor from the unit document's own stream.
    const std::string unitOut = temp_path("unit.prn");
    (void)run_filter(job_test::MakePDF(s.unit), s.options, unitOut);
    Stream unit;
    const bool read = read_stream(unitOut, &unit);
    unlink(unitOut.c_str());
    std::vector<PagePixels> pixels;
    // The pixels come from a print at 1200 dpi, so a job at that resolution gets a floor without
    // conversion, and so does a grey one.
    bool convert = s.colour && s.dpi < 1200 && read;
    if (convert) {
        std::string fineOptions = s.options;
        const size_t at = fineOptions.find("Resolution=");
        if (at != std::string::npos) {
            // If Resolution= is the last option, find returns npos and the erase reaches the end
            // of the string. "Resolution=600dpi" is thus replaced as a whole by the 1200 dpi
            // setting.
            fineOptions.erase(at, fineOptions.find(' ', at) - at);
        }
        fineOptions = "Resolution=1200dpi " + fineOptions;
        const std::string fineOut = temp_path("fine.prn");
        (void)run_filter(job_test::MakePDF(s.unit), fineOptions, fineOut);
        Stream fine;
        if (read_stream(fineOut, &fine)) {
            const long w = setting(unit, "KQPP.PrintAreaWidth", 0);
            const long h = setting(unit, "KQPP.PrintAreaHeight", 0);
            // Leaves a margin of 8 columns and 128 rows around the print area, because
            // measure_floor skips records wider than these pixels: a width of 4961 gives 4976.
            pixels = pages_from_1200(fine, 1200 / s.dpi, int(w + 7) / 8 * 8 + 8, int(h) + 128);
        }
        unlink(fineOut.c_str());
    }
    // An unread stream gives a floor of zero, which the report below prints as ratio 0.
    Floor floor = read ? measure_floor(unit, convert ? &pixels : nullptr, cm) : Floor{};
    // The floor was measured on one copy of the document, so it is scaled to the whole job. Only
    // the short unit stream has to be held in memory for this.
    const double floorSeconds = floor.seconds * s.copies;
    struct stat info {};
    const double streamMB = stat(out.c_str(), &info) == 0 ? double(info.st_size) / 1e6 : 0;
    unlink(out.c_str());
    printf("%-22s %3d pages  exit %3d  wall %7.3f s  cpu %7.3f s  %6.1f pages/s  %7.2f ms/page  "
           "peak %6.1f MB  stream %8.1f MB  floor %7.2f ms/page%s  ratio %5.2f\n",
           s.name, pages, t.exit, t.wall, t.cpu, pages / t.cpu, 1000 * t.cpu / pages, t.peakMB,
           streamMB, 1000 * floorSeconds / pages, floor.converted ? " (conv)" : "       ",
           floorSeconds > 0 ? t.cpu / floorSeconds : 0.0);
    fflush(stdout);
}

// ---- real documents

struct RealDoc {
    const char* name;
    const char* source;  // an installed PDF
    const char* pages;   // qpdf's page range
};

// qpdf keeps the order and the repeats of a range, so "images" gives 15 pages from six different
// ones, and "vector" gives 16 in the order listed.
const RealDoc kRealDocs[] = {
    {"text", "/usr/share/doc/debmake-doc/debmake-doc.en.pdf", "11-60"},
    {"cjk", "/usr/share/doc/debmake-doc/debmake-doc.ja.pdf", "11-30"},
    {"images", "/usr/share/doc/asymptote/asymptote.pdf",
     "135-138,165,166,135-138,165,166,135-137"},
    {"vector", "/usr/share/doc/asymptote/asymptote.pdf",
     "168,51,170,131,132,98,154,116,125,45,122,158,127,117,118,120"},
    {"long", "/usr/share/doc/gnuplot/gnuplot.pdf", "1-300"},
};

bool installed(const char* program)
{
    // The shell's own lookup is used, with its output dropped, so only the exit status tells
    // whether the program is in PATH.
    const std::string probe = std::string("command -v ") + program + " >/dev/null 2>&1";
    return system(probe.c_str()) == 0;
}

// Keeps the bench and every child on one core.
int pin_to_one_core()
{
    // An affinity set here is inherited through fork and exec, so the filter and its peers all run
    // on the same core as the bench.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return -1;
    }
    int core = -1;
    if (const char* chosen = getenv("KV_BENCH_CPU")) {
        core = atoi(chosen);
    } else {
        // No break: the last allowed core wins, as each hit replaces the one before.
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &allowed)) {
                core = c;
            }
        }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    // -1 tells the caller that pinning failed. The benchmark still goes on, and its heading shows
    // core -1.
    return sched_setaffinity(0, sizeof one, &one) == 0 ? core : -1;
}

// The hash so far goes in and the new one comes out, so a page can be hashed record by record as
// if its bytes were joined.
uint64_t fnv1a(uint64_t hash, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 0x100000001b3ull;
    }
    return hash;
}

// One hash per page over its raster records as written (the pinned-stream test's hash).
std::vector<uint64_t> page_hashes(const std::vector<uint8_t>& bytes)
{
    // Covers the payloads of the raster records, not their tags and lengths. The bytes are hashed
    // still packed, so a change in packing alters the hash even when the pixels are equal. A
    // broken record ends the walk with the pages found so far.
    std::vector<uint64_t> pages;
    const uint8_t* p = bytes.data();
    for (size_t at = 0; bytes.size() - at >= 8;) {
        const uint32_t tag = u32(p + at);
        const uint32_t length = u32(p + at + 4);
        if (length > bytes.size() - at - 8) {
            break;
        }
        if (tag == kqpp::kTagPageStart) {
            // The starting value of 64-bit FNV-1a; a page without rasters keeps it as its hash.
            pages.push_back(0xcbf29ce484222325ull);
        } else if (tag == kqpp::kTagRaster && !pages.empty()) {
            pages.back() = fnv1a(pages.back(), p + at + 8, length);
        }
        at += 8 + length;
    }
    return pages;
}

int bench_runs()
{
    const char* runs = getenv("KV_BENCH_RUNS");
    // Zero, a negative number or text that is not a number falls back to 3.
    return runs != nullptr && atoi(runs) > 0 ? atoi(runs) : 3;
}

// The best of `runs`: other work on the core only ever adds time.
template <class Run>
JobTime best_of(int runs, Run run)
{
    // There is at least one run, whatever runs says, and a failing first run is returned at once
    // with its exit code.
    JobTime t = run();
    for (int i = 1; i < runs && t.exit == 0; ++i) {
        const JobTime again = run();
        if (again.cpu < t.cpu) {
            t = again;
        }
    }
    return t;
}

void run_real_doc(const RealDoc& d, bool gs, bool mupdf, const std::string& options, int dpi)
{
    const std::string cut = temp_path((std::string(d.name) + ".pdf").c_str());
    if (access(d.source, R_OK) != 0 ||
        run_program({"qpdf", "--empty", "--pages", d.source, d.pages, "--", cut}).exit > 3) {
        printf("%-8s skipped: %s is not installed\n", d.name, d.source);
        return;
    }
    std::ifstream file(cut, std::ios::binary);
    const std::string pdf((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string out = temp_path("real.prn");
    const int runs = bench_runs();
    const JobTime ours = best_of(runs, [&] { return run_filter(pdf, options, out); });
    // Each run overwrites out, so these are the hashes of the last run, which need not be the
    // fastest one.
    const std::vector<uint64_t> hashes = page_hashes(read_file(out));
    unlink(out.c_str());
    // Pages are counted in the printer stream, not in the PDF, and the same count is used for the
    // peers' rates.
    const int pages = int(hashes.size());
    uint64_t all = 0xcbf29ce484222325ull;
    for (uint64_t h : hashes) {
        // Chains the page hashes in order, so the single value printed changes with any page and
        // with their sequence.
        all = fnv1a(all, reinterpret_cast<const uint8_t*>(&h), sizeof h);
    }
    if (const char* list = getenv("KV_BENCH_HASHES")) {
        // Opened for appending, so the lists of several documents and runs collect in one file,
        // each line with document, options, page number and hash.
        if (FILE* f = fopen(list, "a")) {
            for (size_t n = 0; n < hashes.size(); ++n) {
                fprintf(f, "%s %s %zu 0x%016" PRIx64 "\n", d.name, options.c_str(), n + 1,
                        hashes[n]);
            }
            fclose(f);
        }
    }
    // Both peers render the same cut file at our resolution, with their output going to /dev/null.
    const std::string r = "-r" + std::to_string(dpi);
    JobTime g, m;
    if (gs) {
        g = best_of(runs, [&] {
            return run_program({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=bitcmyk",
                                "-dGrayValues=256", r, "-sOutputFile=/dev/null", cut});
        });
    }
    if (mupdf) {
        m = best_of(runs, [&] {
            return run_program({"mutool", "draw", "-q", "-c", "cmyk", "-B", "256", "-r",
                                std::to_string(dpi), "-F", "pam", "-o", "/dev/null", cut});
        });
    }
    unlink(cut.c_str());
    const double rate = pages / ours.cpu;
    // Gives one peer's column of the report. The factor is our rate over the peer's, so 10 pages/s
    // against 4 prints 2.50x; failures are padded to 34 characters to keep the columns in line.
    auto peer = [&](const JobTime& t, bool ran) {
        char text[96];
        if (!ran || t.exit != 0) {
            snprintf(text, sizeof text, "%-34s", ran ? "failed" : "not installed");
        } else {
            snprintf(text, sizeof text, "%6.2f pages/s %5.2fx peak %6.1f MB", pages / t.cpu,
                     rate / (pages / t.cpu), t.peakMB);
        }
        return std::string(text);
    };
    printf("%-8s %3d pages exit %3d  %6.2f pages/s  peak %6.1f MB | gs %s | mupdf %s | "
           "hash %016" PRIx64 "\n",
           d.name, pages, ours.exit, rate, ours.peakMB, peer(g, gs).c_str(), peer(m, mupdf).c_str(),
           all);
    fflush(stdout);
}

void run_real_docs(const std::vector<std::string>& only)
{
    // Comes before any program is started, since only children started afterwards inherit the
    // core.
    const int core = pin_to_one_core();
    const bool gs = installed("gs");
    const bool mupdf = installed("mutool");
    const char* extra = getenv("KV_BENCH_REAL_OPTIONS");
    const int dpi = 600;
    // The extra options reach our filter only. A value of ColorModel=Gray would print in grey here
    // while the peers still render CMYK.
    const std::string options =
        "Resolution=" + std::to_string(dpi) + "dpi" + (extra ? std::string(" ") + extra : "");
    if (!installed("qpdf")) {
        printf("real documents skipped: qpdf is not installed\n");
        return;
    }
    printf("real documents at %d dpi (%s), on core %d, CPU time best of %d; ratios are our "
           "pages/s over the peer's\n",
           dpi, options.c_str(), core, bench_runs());
    for (const RealDoc& d : kRealDocs) {
        // Names must match exactly; one that matches no document is ignored without a message.
        if (only.empty() || std::find(only.begin(), only.end(), d.name) != only.end()) {
            run_real_doc(d, gs, mupdf, options, dpi);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "real") {
        run_real_docs(std::vector<std::string>(argv + 2, argv + argc));
        return 0;
    }
    if (argc > 1) {
        // atoi gives 0 for text that is not a number, so an unknown word ends in the usage
        // message.
        const int pages = std::atoi(argv[1]);
        const std::string options = argc > 2 ? argv[2] : "";
        if (pages <= 0) {
            fprintf(stderr, "usage: job-bench [pages [options]]\n");
            return 1;
        }
        // The stream is dropped here, so this mode measures a single run without hashes or a
        // floor.
        const JobTime t = run_filter(job_test::MakePDF(vector_pages(pages)), options, "/dev/null");
        printf("pages: %d  options: \"%s\"  exit: %d\n", pages, options.c_str(), t.exit);
        printf("seconds per page: %.3f  (total %.3f s, cpu %.3f s)\n", t.wall / pages, t.wall,
               t.cpu);
        printf("peak memory: %.1f MB\n", t.peakMB);
        // Passes the filter's exit code on, so a calling script notices a failed job.
        return t.exit;
    }
    ColourManager cm;
    // A missing table does not end the run: the jobs are still timed, but against a lower floor.
    if (!cm.Open()) {
        fprintf(stderr, "job-bench: no colour table; the floors leave out conversion\n");
    }
    printf("filter: %s\nroot: %s\n", filter_program().c_str(), root_folder().c_str());
    printf("times are the filter's CPU seconds, best of three; floor: every band cleared, the\n"
           "printed bands converted (conv), a memset of the stream's size; ratio = cpu / floor\n");
    const std::vector<std::string> sample = sample_pages();
    const std::string fill = "0.2 0.5 0.8 rg 0 0 595 842 re f";
    // Each job repeats its unit to make start-up weigh less per page: the blank page, the cheapest
    // one, is printed 50 times.
    const Scenario scenarios[] = {
        {"sample colour 600", sample, 25, "Resolution=600dpi", 600, true},
        {"sample grey 600", sample, 25, "Resolution=600dpi ColorModel=Gray", 600, false},
        {"sample colour 300", sample, 25, "Resolution=300dpi", 300, true},
        {"sample colour 1200", sample, 5, "Resolution=1200dpi", 1200, true},
        {"fill colour 600", {fill}, 20, "Resolution=600dpi", 600, true},
        {"fill grey 600", {fill}, 20, "Resolution=600dpi ColorModel=Gray", 600, false},
        {"blank colour 600", {""}, 50, "Resolution=600dpi", 600, true},
        {"vector art colour 600", vector_pages(2), 5, "Resolution=600dpi", 600, true},
    };
    for (const Scenario& s : scenarios) {
        run_scenario(s, &cm);
    }
    // Must come after the scenarios: it pins the process to one core and never undoes this, so
    // they would otherwise run pinned as well.
    run_real_docs({});
    return 0;
}
