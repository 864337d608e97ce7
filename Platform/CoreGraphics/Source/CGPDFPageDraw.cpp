// Drawing a PDF page into a context. The page is rendered by the system's PostScript and PDF
// interpreter, run as its own process over a private copy of the document, at the resolution the
// context's transform asks for; its pixels (unpainted parts transparent) are then drawn over the
// page's media box like an image.
#include <CoreGraphics/CGContext.h>
#include <CoreGraphics/CGDataProvider.h>
#include <CoreGraphics/CGImage.h>
#include <CoreGraphics/CGPDFDocument.h>

#include "CGPDFInternal.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Installed locations only: the renderer is never looked up through the caller's PATH.
const char* const kRenderers[] = {"/usr/bin/gs", "/usr/local/bin/gs"};
constexpr double kMaxPixels = 64.0 * 1024 * 1024;
constexpr int kTimeoutSeconds = 60;

bool write_all(int fd, const uint8_t* data, size_t size)
{
    while (size != 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool read_all(int fd, std::vector<uint8_t>* out)
{
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        out->insert(out->end(), buffer, buffer + n);
    }
}

// A file made new in the private folder, never through a link, readable by its owner only.
int create_private(const std::string& path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Runs the renderer over the document and waits for it, bounded in time.
bool run_renderer(const std::string& input, const std::string& output, size_t page, double dpi)
{
    const char* program = nullptr;
    for (const char* candidate : kRenderers) {
        if (access(candidate, X_OK) == 0) {
            program = candidate;
            break;
        }
    }
    if (program == nullptr) {
        return false;
    }
    char resolution[32], first[48], last[48];
    std::snprintf(resolution, sizeof resolution, "-r%.3f", dpi);
    std::snprintf(first, sizeof first, "-dFirstPage=%zu", page);
    std::snprintf(last, sizeof last, "-dLastPage=%zu", page);
    const std::string out = "-sOutputFile=" + output;
    // The output name has no '%', so it names one file; the input is our own copy's fixed name.
    std::vector<const char*> argv = {program, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                     "-dNOPROMPT", "-sDEVICE=pngalpha", "-dTextAlphaBits=4",
                                     "-dGraphicsAlphaBits=4", resolution, first, last,
                                     out.c_str(), "-f", input.c_str(), nullptr};
    const char* envp[] = {"PATH=/usr/bin:/bin", "LANG=C", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program, &actions, nullptr,
                                    const_cast<char* const*>(argv.data()),
                                    const_cast<char* const*>(envp));
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    for (int waited = 0;; ++waited) {
        const pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) {
            break;
        }
        if (r < 0 && errno != EINTR) {
            return false;
        }
        if (waited >= kTimeoutSeconds * 100) {
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        const timespec tick{0, 10 * 1000 * 1000};
        nanosleep(&tick, nullptr);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The page's pixels at dpi, as a PNG image; NULL when it cannot be rendered.
CGImageRef render_page(CGPDFPageRef page, double dpi)
{
    const void* bytes = nullptr;
    size_t size = 0;
    if (page->doc == nullptr ||
        !kv_cg::ProviderBytes(page->doc->provider, &bytes, &size) || bytes == nullptr ||
        size == 0) {
        return nullptr;
    }
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") +
                         "/kv-pdfpage-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr) {
        return nullptr;
    }
    const std::string input = folder + "/page.pdf", output = folder + "/page.png";
    CGImageRef image = nullptr;
    int fd = create_private(input);
    bool ok = fd >= 0 && write_all(fd, static_cast<const uint8_t*>(bytes), size);
    if (fd >= 0) {
        ok = close(fd) == 0 && ok;
    }
    // Made here so that the renderer writes into a file only we may read.
    fd = ok ? create_private(output) : -1;
    if (fd >= 0) {
        close(fd);
        if (run_renderer(input, output, page->number, dpi)) {
            std::vector<uint8_t> png;
            fd = open(output.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0 && read_all(fd, &png) && !png.empty()) {
                CGDataProviderRef provider =
                    CGDataProviderCreateWithData(nullptr, png.data(), png.size(), nullptr);
                image = CGImageCreateWithPNGDataProvider(provider, nullptr, false,
                                                         kCGRenderingIntentDefault);
                CGDataProviderRelease(provider);
            }
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    unlink(input.c_str());
    unlink(output.c_str());
    rmdir(folder.c_str());
    return image;
}

}  // namespace

void CGContextDrawPDFPage(CGContextRef c, CGPDFPageRef page)
{
    if (c == nullptr || page == nullptr) {
        return;
    }
    CGRect box = CGPDFPageGetBoxRect(page, kCGPDFMediaBox);
    if (!(box.size.width > 0 && box.size.height > 0)) {
        return;
    }
    // The renderer shows the page turned by its /Rotate; it is placed upright at that size.
    const int rotation = CGPDFPageGetRotationAngle(page);
    if (rotation == 90 || rotation == 270) {
        std::swap(box.size.width, box.size.height);
    }
    const CGAffineTransform m = CGContextGetCTM(c);
    double scale = std::sqrt(std::fabs(m.a * m.d - m.b * m.c));
    if (!std::isfinite(scale) || scale <= 0) {
        return;
    }
    scale = std::clamp(scale, 0.05, 50.0);
    const double pixels = box.size.width * box.size.height * scale * scale;
    if (pixels > kMaxPixels) {
        scale *= std::sqrt(kMaxPixels / pixels);
    }
    CGImageRef image = render_page(page, 72.0 * scale);
    if (image != nullptr) {
        CGContextDrawImage(c, box, image);
        CGImageRelease(image);
    }
}
