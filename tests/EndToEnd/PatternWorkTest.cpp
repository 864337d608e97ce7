// Pattern and mesh pages whose work once grew without bound: a page of 30 lines of text filled
// with a 2-point tiling pattern (minutes, inside the clip of the glyphs), and a page of a
// million mesh triangles (hundreds of megabytes, one display-list fill each). Each prints in
// seconds and bounded memory, and SIGTERM ends either within a second.
#include "FilterRun.h"
#include "PDFTestWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string one_page(kv_test::PDFTestWriter& w, const std::string& resources,
                     const std::string& contents)
{
    const int stream = w.AddStream(contents);
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << " + resources +
                           " >> /Contents " + std::to_string(stream) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const int root = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    return w.Finish(root);
}

// 30 lines of 20-point bold text, each filled with a pattern of 2-point cells.
std::string pattern_text_pdf()
{
    kv_test::PDFTestWriter w;
    const int font = w.Add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold"
                           " /Encoding /WinAnsiEncoding >>");
    const int tiles = w.AddStream("1 0 0 rg 0 0 1 1 re f 0 0 1 rg 1 1 1 1 re f", {},
                                  "/PatternType 1 /PaintType 1 /TilingType 1"
                                  " /BBox [0 0 2 2] /XStep 2 /YStep 2 /Resources << >>");
    std::string contents = "BT /F 20 Tf /Pattern cs /P scn 40 800 Td\n";
    for (int i = 0; i < 30; ++i) {
        contents += "(The quick brown fox jumps over) Tj 0 -26 Td\n";
    }
    contents += "ET\n";
    return one_page(w,
                    "/Font << /F " + std::to_string(font) + " 0 R >> /Pattern << /P " +
                        std::to_string(tiles) + " 0 R >>",
                    contents);
}

// A lattice of 1000 x 501 vertices over the page (999,000 triangles), smooth RGB.
std::string mesh_pdf()
{
    constexpr int kColumns = 1000, kRows = 501;
    std::string data;
    data.reserve(size_t(kColumns) * kRows * 7);
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kColumns; ++c) {
            const int x = c * 65535 / (kColumns - 1), y = r * 65535 / (kRows - 1);
            const char v[7] = {char(x >> 8),          char(x & 0xFF), char(y >> 8),
                               char(y & 0xFF),        char(c * 255 / kColumns),
                               char(r * 255 / kRows), char(128)};
            data.append(v, 7);
        }
    }
    kv_test::PDFTestWriter w;
    const int mesh = w.AddStream(data, {"FlateDecode"},
                                 "/ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 16"
                                 " /BitsPerComponent 8 /VerticesPerRow " +
                                     std::to_string(kColumns) +
                                     " /Decode [50 545 50 790 0 1 0 1 0 1]");
    return one_page(w, "/Shading << /M " + std::to_string(mesh) + " 0 R >>", "/M sh\n");
}

struct PrintRun {
    int status = -1;      // exit status, 1000 + signal, -1 when it had to be killed
    double seconds = 0;   // from the start, or from SIGTERM when one was sent
    long peakKB = 0;
};

// Prints `pdf` at `resolution` with its output thrown away; with `termAfter` > 0, sends
// SIGTERM that many seconds after the start. A run still going `limit` seconds after the start
// (or after SIGTERM) is killed.
PrintRun print(const std::string& pdf, const std::string& resolution, double termAfter, double limit)
{
    std::vector<std::string> env = {"KOLVA_ROOT=" + filter_run::RootFolder(), "LANG=C",
                                    "PATH=/usr/bin:/bin", "PPD=" + filter_run::StagedPPD()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("ASAN_OPTIONS=", 0) == 0 || text.rfind("UBSAN_OPTIONS=", 0) == 0) {
            env.push_back(text);
        }
    }
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + KV_SOURCE_DIR +
                  "/tests/Support/LeakSuppressions.supp");
    std::vector<std::string> args = {"KOLVA_LP", "62", "user", "title", "1", resolution, pdf};
    std::vector<char*> argv = filter_run::ExecList(args), envp = filter_run::ExecList(env);
    const std::string program = KV_FILTER_PROGRAM;
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    PrintRun run;
    auto from = start;
    bool termed = termAfter <= 0;
    int status = 0;
    struct rusage usage {};
    for (;;) {
        const pid_t done = wait4(child, &status, WNOHANG, &usage);
        const auto now = Clock::now();
        if (done == child) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
            run.seconds = std::chrono::duration<double>(now - from).count();
            run.peakKB = usage.ru_maxrss;
            return run;
        }
        const double elapsed = std::chrono::duration<double>(now - from).count();
        if (!termed && elapsed >= termAfter) {
            kill(child, SIGTERM);
            from = Clock::now();
            termed = true;
        } else if (elapsed > limit) {
            kill(child, SIGKILL);
            wait4(child, &status, 0, &usage);
            run.seconds = elapsed;
            return run;
        }
        usleep(5000);
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define KV_MEMORY_FIGURES_DISABLED 1   // the sanitizer's own memory hides the job's
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_MEMORY_FIGURES_DISABLED 1
#endif
#endif

class PatternWork : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string base = "/tmp/kv-pattern-work-" + std::to_string(getpid());
        mText = base + "-text.pdf";
        mMesh = base + "-mesh.pdf";
        ASSERT_TRUE(kv_test::WriteFile(mText, pattern_text_pdf()));
        ASSERT_TRUE(kv_test::WriteFile(mMesh, mesh_pdf()));
    }
    void TearDown() override
    {
        std::remove(mText.c_str());
        std::remove(mMesh.c_str());
    }
    std::string mText, mMesh;
};

// The text page took a minute at 600 dpi, the mesh page 570 MB at 300 dpi; the bounds leave
// room for a loaded machine and the sanitizers.
TEST_F(PatternWork, PagesPrintInSecondsAndBoundedMemory)
{
    const PrintRun text = print(mText, "Resolution=600dpi", 0, 120);
    EXPECT_EQ(text.status, 0);
    EXPECT_LT(text.seconds, 30.0);
    const PrintRun mesh = print(mMesh, "Resolution=300dpi", 0, 120);
    EXPECT_EQ(mesh.status, 0);
    EXPECT_LT(mesh.seconds, 30.0);
#ifndef KV_MEMORY_FIGURES_DISABLED
    EXPECT_LT(text.peakKB, 150 * 1024);
    EXPECT_LT(mesh.peakKB, 150 * 1024);
#endif
}

// SIGTERM in the middle of either page ends the job within a second (the sanitizers' leak
// check at the exit is given two more on a loaded machine).
TEST_F(PatternWork, SigtermEndsEitherPageWithinASecond)
{
#ifdef KV_MEMORY_FIGURES_DISABLED
    constexpr double kLimit = 3.0;
#else
    constexpr double kLimit = 1.0;
#endif
    for (const std::string* pdf : {&mText, &mMesh}) {
        SCOPED_TRACE(*pdf);
        const PrintRun run = print(*pdf, "Resolution=1200dpi", 0.5, 10);
        // 0 as well when the cancel is found between the page and the end of the job.
        EXPECT_NE(run.status, -1) << "still running ten seconds after SIGTERM";
        EXPECT_LT(run.seconds, kLimit);
    }
}

}  // namespace
