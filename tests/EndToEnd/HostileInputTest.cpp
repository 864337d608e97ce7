// Small pages that once cost minutes or stopped the sanitizer build: a 300,000-element array,
// strokes of enormous curves, far coordinates. Each prints within two seconds, with exit 0.
// Long jobs, of drawings or of text, take no more memory than their first page.
#include "CairoPDF.h"
#include "FilterRun.h"
#include "JobPdfFixture.h"
#include "PDFFile.h"
#include "PDFTestWriter.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string long_array_page()
{
    std::string page = "[";
    for (int i = 0; i < 300000; ++i) {
        page += " 1";
    }
    return page + " ] 0 d 1 w 100 100 m 500 500 l S";
}

struct HostileCase {
    const char* why;
    std::string content;
};

TEST(HostileInput, SmallPagesPrintWithinTwoSeconds)
{
    const HostileCase cases[] = {
        {"a 300,000-element array", long_array_page()},
        {"strokes of enormous curves",
         "2 w 100 100 m 900000000 -800000000 -700000000 900000000 500 700 c S "
         "3 w 1 j 300 300 m 1000000 1000000 -1000000 1000000 300 301 c S "
         "[3 2] 0 d 300 300 m 2000000000 0 0 2000000000 310 310 c S"},
        {"enormous curves in a scaled space",
         "1 J 5 w 1000 0 0 1000 0 0 cm 0.1 0.1 m 3000000 -2000000 -2500000 3000000 0.5 0.8 c S"},
        {"a filled path from y = 0 to y = -300000000",
         "100 0 m 300 0 l 300 -300000000 l 100 -300000000 l h f"},
    };
    const std::string path = "/tmp/kv-hostile-" + std::to_string(getpid()) + ".pdf";
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.why);
        std::ofstream(path, std::ios::binary) << job_test::MakePDF({c.content});
        for (const char* resolution : {"Resolution=300dpi", "Resolution=1200dpi"}) {
            SCOPED_TRACE(resolution);
            const auto start = std::chrono::steady_clock::now();
            const filter_run::FilterResult run =
                filter_run::RunFilter({"60", "user", "title", "1", resolution, path});
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_LT(seconds, 2.0);
        }
    }
    std::remove(path.c_str());
}

// Peak resident memory of one filter run, in kilobytes; its output goes nowhere.
long peak_kb(const std::string& pdf, const std::string& options = "Resolution=300dpi")
{
    std::vector<std::string> env = {"KOLVA_ROOT=" + filter_run::RootFolder(), "LANG=C",
                                    "PATH=/usr/bin:/bin", "PPD=" + filter_run::StagedPPD()};
    std::vector<std::string> args = {"KOLVA_LP", "61", "user", "title", "1", options, pdf};
    std::vector<char*> argv = filter_run::ExecList(args), envp = filter_run::ExecList(env);
    const std::string program = KV_FILTER_PROGRAM;
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return usage.ru_maxrss;
}

// n pages, each with its own copy of one content stream that decodes to a megabyte (run-length
// encoded: mostly blanks), so that a kept page shows at once in the job's memory.
std::string repeated_page_pdf(int n)
{
    std::string encoded;
    const std::string drawing = "0 0 1 rg 100 100 200 200 re f\n";
    encoded += char(drawing.size() - 1) + drawing;   // a literal run
    for (int i = 0; i < 1000000 / 128; ++i) {
        encoded += char(129);                         // 257 - 129 = 128 blanks
        encoded += ' ';
    }
    encoded += char(128);                             // end of data
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 0; i < n; ++i) {
        kids += std::to_string(3 + 2 * i) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                          "/Resources << >> /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(encoded.size()) +
                          " /Filter /RunLengthDecode >>\nstream\n" + encoded + "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>";
    return kv_test::PDFFile(objects);
}

#if defined(__SANITIZE_ADDRESS__)
#define KV_MEMORY_FIGURES_DISABLED 1   // the sanitizer's own memory hides the job's
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_MEMORY_FIGURES_DISABLED 1
#endif
#endif

TEST(HostileInput, MemoryStaysFlatOverTheJobsPages)
{
#ifdef KV_MEMORY_FIGURES_DISABLED
    GTEST_SKIP() << "memory figures are measured in the plain build";
#endif
    const std::string base = "/tmp/kv-memory-" + std::to_string(getpid());
    std::ofstream(base + "-1.pdf", std::ios::binary) << repeated_page_pdf(1);
    std::ofstream(base + "-60.pdf", std::ios::binary) << repeated_page_pdf(60);
    std::ofstream(base + "-2000.pdf", std::ios::binary)
        << job_test::MakePDF(std::vector<std::string>(2000, "0 0 m 100 100 l S 5 5 50 50 re f"));
    const long one = peak_kb(base + "-1.pdf");
    const long sixty = peak_kb(base + "-60.pdf");
    const long many = peak_kb(base + "-2000.pdf");
    // A kept page would add its megabyte each time (about 140 MB for sixty); what is left is
    // the document itself (a megabyte) and the page objects, about a sixth of one page's
    // figure, now that the last sheet's band planes go before the next page draws.
    EXPECT_LE(double(sixty), 1.25 * double(one)) << one << " KB for one page, " << sixty
                                                 << " KB for sixty";
    EXPECT_LT(many, 64 * 1024) << "KB for 2000 pages";
    for (const char* n : {"-1.pdf", "-60.pdf", "-2000.pdf"}) {
        std::remove((base + n).c_str());
    }
}

// n pages of text in two embedded fonts, about 300 glyphs a page.
std::string text_pdf(int n)
{
    return cairo_pdf::Document(595, 842, [&](cairo_t* cr) {
        for (int page = 0; page < n; ++page) {
            for (int line = 0; line < 6; ++line) {
                const bool serif = line % 2 == 1;
                cairo_select_font_face(cr, serif ? "DejaVu Serif" : "DejaVu Sans",
                                       CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
                cairo_set_font_size(cr, 12 + line);
                cairo_move_to(cr, 40, 60 + 40 * line);
                const std::string text = "Page " + std::to_string(page) +
                                         ": the quick brown fox jumps over the lazy dog 0123";
                cairo_show_text(cr, text.c_str());
            }
            cairo_show_page(cr);
        }
    });
}

// Every glyph drawn once left its device outline behind (about 40 KB a page of text), and
// every page made its own copy of fonts the pages share (about 80 KB more): 1.6x for 150 pages.
TEST(HostileInput, MemoryStaysFlatOverALongTextJob)
{
#ifdef KV_MEMORY_FIGURES_DISABLED
    GTEST_SKIP() << "memory figures are measured in the plain build";
#endif
    const std::string base = "/tmp/kv-text-memory-" + std::to_string(getpid());
    std::ofstream(base + "-1.pdf", std::ios::binary) << text_pdf(1);
    std::ofstream(base + "-150.pdf", std::ios::binary) << text_pdf(150);
    const long one = peak_kb(base + "-1.pdf");
    const long many = peak_kb(base + "-150.pdf");
    EXPECT_LE(double(many), 1.2 * double(one)) << one << " KB for one page, " << many
                                                << " KB for 150";
    for (const char* n : {"-1.pdf", "-150.pdf"}) {
        std::remove((base + n).c_str());
    }
}

// n pages, each naming its own CID-keyed TrueType font; all of them share one program (a
// system font of 750 KB) and one glyph map of 65536 entries (128 KB once read), so that each
// page's font costs memory when it is read while the file stays small.
std::string own_fonts_pdf(int n)
{
    kv_test::PDFTestWriter w;
    const std::string program =
        kv_test::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    const int file = w.AddStream(program, {"FlateDecode"},
                                 "/Length1 " + std::to_string(program.size()));
    std::string map;
    for (int cid = 0; cid < 65536; ++cid) {
        map += char(cid >> 8);
        map += char(cid);
    }
    const int gids = w.AddStream(map, {"FlateDecode"});
    const int descriptor = w.Add(
        "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 "
        "1232] /ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 " +
        std::to_string(file) + " 0 R >>");
    const int pages = w.Reserve();
    std::string kids;
    for (int i = 0; i < n; ++i) {
        const int cid = w.Add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans "
                              "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                              "/Supplement 0 >> /FontDescriptor " +
                              std::to_string(descriptor) + " 0 R /CIDToGIDMap " +
                              std::to_string(gids) + " 0 R >>");
        const int font = w.Add("<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans "
                               "/Encoding /Identity-H /DescendantFonts [" +
                               std::to_string(cid) + " 0 R] >>");
        // "Hello" as glyph indices, two bytes each.
        const int content = w.AddStream("BT /F1 24 Tf 72 700 Td <002B0048004F004F0052> Tj ET");
        kids += std::to_string(w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                                     " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                                     std::to_string(font) + " 0 R >> >> /Contents " +
                                     std::to_string(content) + " 0 R >>")) +
                " 0 R ";
    }
    w.Set(pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    return w.Finish(w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>"));
}

// The first page of a long document prints in the memory of a short one: no later page's fonts
// are read before it.
TEST(HostileInput, StartUpReadsTheFontsOfThePagesThatPrintOnly)
{
#ifdef KV_MEMORY_FIGURES_DISABLED
    GTEST_SKIP() << "memory figures are measured in the plain build";
#endif
    const std::string base = "/tmp/kv-font-start-" + std::to_string(getpid());
    std::ofstream(base + "-1.pdf", std::ios::binary) << own_fonts_pdf(1);
    std::ofstream(base + "-300.pdf", std::ios::binary) << own_fonts_pdf(300);
    const long one = peak_kb(base + "-1.pdf");
    const long first = peak_kb(base + "-300.pdf", "Resolution=300dpi page-ranges=1");
    EXPECT_LE(double(first), 1.25 * double(one)) << one << " KB for one page, " << first
                                                  << " KB for the first of 300";
    for (const char* n : {"-1.pdf", "-300.pdf"}) {
        if (std::getenv("KV_KEEP_FIXTURE") == nullptr) {
            std::remove((base + n).c_str());
        }
    }
}

}  // namespace
