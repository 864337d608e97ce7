// Prints one A4 page filled by an axial shading, one by a triangle-mesh shading (painted as flat
// triangles) and one flat fill at 600 dpi through the staged filter, and reports the best wall
// and CPU seconds of a few runs of each. The flat page is the floor: the band output every page
// pays.
// Usage: shading-bench [runs]
#include "PDFTestWriter.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The resources text must be a complete dictionary, because it lands directly behind the
// /Resources key; a page that needs none passes "<< >>".
std::string one_page(const std::string& resources, const std::string& content)
{
    return kv_test::PDFTestWriter::SimpleDocument({"/MediaBox [0 0 595 842] /Resources " +
                                                   resources},
                                                  {content});
}

// The axis runs from the lower left to the upper right page corner, so the colour changes along
// both x and y, linearly from red to blue since /N is 1.
std::string axial_page()
{
    return one_page("<< /Shading << /S << /ShadingType 2 /ColorSpace /DeviceRGB"
                    " /Coords [0 0 595 842] /Function << /FunctionType 2 /Domain [0 1]"
                    " /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> >>",
                    "/S sh");
}

// A lattice of 100 x 140 vertices over the page, 8-bit coordinates and colours.
std::string mesh_page()
{
    kv_test::PDFTestWriter w;
    const int cols = 100, rows = 140;
    std::string data;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // Stretches the indices over the whole 16-bit range so that the lattice reaches the
            // page edges: column 99 gives 99 * 65535 / 99 = 65535, which /Decode maps to 595. The
            // largest product, 139 * 65535, still fits an int.
            const int x = c * 65535 / (cols - 1), y = r * 65535 / (rows - 1);
            // Each vertex takes 7 bytes, coordinates high byte first as PDF expects, then one byte
            // each for red, green and blue.
            data += char(x >> 8);
            data += char(x);
            data += char(y >> 8);
            data += char(y);
            data += char(c * 255 / (cols - 1));
            data += char(r * 255 / (rows - 1));
            data += char(128);
        }
    }
    // A type 5 mesh carries no edge flags, so /VerticesPerRow alone tells where a row ends and
    // must agree with the loop above.
    const int mesh = w.AddStream(data, {"FlateDecode"},
                                 "/ShadingType 5 /ColorSpace /DeviceRGB /VerticesPerRow " +
                                     std::to_string(cols) +
                                     " /BitsPerCoordinate 16 /BitsPerComponent 8"
                                     " /Decode [0 595 0 842 0 1 0 1 0 1]");
    const int contents = w.AddStream("/S sh");
    // Page and page tree refer to each other, so the tree's number is reserved first and its body
    // set once the page has a number.
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /Shading << /S " +
                           std::to_string(mesh) + " 0 R >> >> /Contents " +
                           std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const int root = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    return w.Finish(root);
}

std::string flat_page()
{
    return one_page("<< >>", "0.5 0.2 0.8 rg 0 0 595 842 re f");
}

// The exit value starts at -1, so a run that never reaches the filter counts as failed in main.
struct Time {
    double wall = 0, cpu = 0;
    int exit = -1;
};

Time run_filter(const std::string& pdf)
{
    char path[] = "/tmp/shading-bench-XXXXXX";
    const int fd = mkstemp(path);
    Time t;
    if (fd < 0 || write(fd, pdf.data(), pdf.size()) != ssize_t(pdf.size())) {
        return t;
    }
    close(fd);
    const char* rootEnv = getenv("KOLVA_ROOT");
    const std::string root = rootEnv ? rootEnv : KV_BENCH_ROOT_DIR;
    const std::string ppd = root + "/Library/Printers/PPDs/Contents/Resources/KOLVA-LP.ppd";
    // Text still buffered here would be copied into the child and written a second time when
    // freopen flushes it there.
    fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setenv("KOLVA_ROOT", root.c_str(), 1);
        setenv("PPD", ppd.c_str(), 1);
        // The child discards its output; 126 marks a failed redirection and 127 a failed exec.
        if (freopen("/dev/null", "w", stdout) == nullptr ||
            freopen("/dev/null", "w", stderr) == nullptr) {
            _exit(126);
        }
        execl(KV_FILTER_PROGRAM, "KOLVA_LP", "1", "bench", "shading-bench", "1",
              "Resolution=600dpi", path, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    // wait4 reports this child alone, whereas getrusage with RUSAGE_CHILDREN would add up all
    // earlier runs.
    wait4(child, &status, 0, &usage);
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Death by a signal becomes 128 plus its number, for example 137 for signal 9, so it is never
    // taken for success.
    t.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    unlink(path);
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    struct Job {
        const char* name;
        std::string pdf;
    } jobs[] = {{"flat full-page fill", flat_page()},
                {"full-page axial shading", axial_page()},
                {"full-page mesh shading", mesh_page()}};
    printf("%-26s %10s %10s\n", "600 dpi, A4", "wall s", "cpu s");
    int failed = 0;
    for (const Job& job : jobs) {
        Time best;
        for (int i = 0; i < runs; ++i) {
            const Time t = run_filter(job.pdf);
            if (t.exit != 0) {
                fprintf(stderr, "shading-bench: %s: the filter ended with %d\n", job.name,
                        t.exit);
                ++failed;
                break;
            }
            // The first run must be taken unconditionally, because best.wall starts at 0 and
            // nothing could beat it. The CPU time comes from the run with the best wall time, not
            // from a minimum of its own.
            if (i == 0 || t.wall < best.wall) {
                best = t;
            }
        }
        printf("%-26s %10.3f %10.3f\n", job.name, best.wall, best.cpu);
    }
    return failed == 0 ? 0 : 1;
}
