// pdf-trace: interprets the pages of a PDF with a device that records every call and prints
// the calls, one line each, with the state values they are about. With --summary only the
// number of calls of each kind and the drawing-operation count are printed per page.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#include "CPDFDataManager.h"
#include "Gfx.h"
#include "InterpRecordingDev.h"
#include "PDFCatalog.h"
#include "PDFPage.h"
#include "PDFStream.h"
#include "ToolDocument.h"

#include "OutputDev/TwoPass.h"

namespace {

// Counts what the interpreter reports for blank- and colour-page detection.
class CountingRecord : public TwoPass {
public:
    // All three callbacks feed one counter, so colour changes are part of the "drawing operations"
    // printed: one fill colour change and one setOPCount make 2.
    void setOPCount() override { ++ops; }
    void updateFillColor(GfxState*, int) override { ++ops; }
    void updateStrokeColor(GfxState*, int) override { ++ops; }
    int ops = 0;
};

void print_usage()
{
    std::fprintf(stderr,
                 "usage: pdf-trace [--page N] [--dpi D] [--crop] [--summary] [file.pdf | -]\n"
                 "  Interprets each page (or page N) at D dots per inch (default 72) and prints\n"
                 "  the output-device calls; --crop clips to the page's crop box first.\n");
}

}  // namespace

int main(int argc, char** argv)
{
    // 0 stands for all pages.
    int onlyPage = 0;
    double dpi = 72;
    bool summary = false;
    bool crop = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) {
            onlyPage = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--dpi") == 0 && i + 1 < argc) {
            dpi = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--summary") == 0) {
            summary = true;
        } else if (std::strcmp(argv[i], "--crop") == 0) {
            crop = true;
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            print_usage();
            return 0;
        } else if (path == nullptr) {
            path = argv[i];
        } else {
            print_usage();
            return 2;
        }
    }
    // Written as a negated range so that NaN, which atof can return, is refused as well; text that
    // is no number gives 0 and fails too.
    if (!(dpi > 0 && dpi <= 10000)) {
        std::fprintf(stderr, "pdf-trace: the resolution must lie in (0, 10000]\n");
        return 2;
    }

    CPDFDataManager data;
    if (!ReadToolDocument("pdf-trace", path, &data)) {
        return 1;
    }
    PDFCatalog catalog(data.GetPDFDocument(), nullptr);
    const int pages = catalog.GetNumWalkedPages();
    for (int n = 1; n <= pages; ++n) {
        if (onlyPage != 0 && n != onlyPage) {
            continue;
        }
        PDFPage* page = catalog.GetPage(n);
        // A new device and counter for each page keep the log and the count from running on into
        // the next.
        interptest::RecordingDev dev;
        CountingRecord counter;
        {
            // The inner block ends the interpreter's life before the log is read, so any call made
            // while it is torn down is included. The device and counter are declared outside
            // because it works through pointers to them.
            Gfx gfx(&dev, n, page, dpi, page->GetBox(), crop ? 1 : 0, page->GetCropBox(), 0,
                    nullptr, &counter);
            // The save and restore pair brackets the content, so that the page runs inside a state
            // of its own.
            gfx.saveState();
            gfx.display(page->GetContents());
            gfx.restoreState();
        }
        std::printf("page %d: %zu calls", n, dev.log.size());
        std::printf(", %d drawing operations", counter.ops);
        std::printf("\n");
        if (summary) {
            std::map<std::string, int> counts;
            for (const std::string& line : dev.log) {
                // The name of a call is the text up to the first space: "name 1 2" counts under
                // "name". A line without a space is taken whole, as find then returns npos. The
                // map sorts the summary by name.
                counts[line.substr(0, line.find(' '))]++;
            }
            for (const auto& [name, count] : counts) {
                std::printf("  %-24s %d\n", name.c_str(), count);
            }
        } else {
            for (const std::string& line : dev.log) {
                std::printf("  %s\n", line.c_str());
            }
        }
    }
    return 0;
}
