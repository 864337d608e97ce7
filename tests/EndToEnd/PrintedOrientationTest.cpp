// A landscape document printed with and without an orientation option: with none it turns to
// fit the portrait sheet whole, as CUPS users expect; an explicit option always wins.
#include "FilterRun.h"
#include "KQPPStream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

// One page of 842 x 595 points (or the given box, from 0 0): all blue, with a red square near
// the top right corner of the wide page.
std::string landscape_pdf(const std::string& box, const std::string& extra)
{
    const std::string content = "0 0 1 rg " + box + " re f 1 0 0 rg 700 400 100 100 re f";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "] " + extra +
            " /Resources << >> /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof(line), "%010zu 00000 n \n", offset);
        pdf += line;
    }
    return pdf + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
           "\n%%EOF\n";
}

// The printed sheet of a monochrome job (RGBX bands on plane 3), by fractions of its size.
class Sheet {
public:
    explicit Sheet(const kqpp::Page& page)
    {
        for (const kqpp::RasterRecord& r : page.rasters) {
            if (r.plane != 3 || r.bytes.empty()) {
                continue;
            }
            mWidth = std::max(mWidth, r.width);
            for (uint32_t line = 0; line < r.lines; ++line) {
                mRows[r.firstLine + line] = r.bytes.data() + line * r.rowBytes;
            }
        }
    }
    // 'w' paper or 'i' ink at (fx, fy) of the sheet.
    char At(double fx, double fy, uint32_t height) const
    {
        auto row = mRows.find(static_cast<uint32_t>(fy * height));
        if (row == mRows.end()) {
            return 'w';
        }
        const uint8_t* p = row->second + 4 * static_cast<uint32_t>(fx * mWidth);
        return p[0] > 200 && p[1] > 200 && p[2] > 200 ? 'w' : 'i';
    }

private:
    uint32_t mWidth = 0;
    std::map<uint32_t, const uint8_t*> mRows;
};

struct OrientationCase {
    const char* box;
    const char* extra;
    const char* options;
    bool turned;
    const char* why;
};

TEST(PrintedOrientation, ALandscapeDocumentTurnsUnlessAnOptionSaysOtherwise)
{
    const OrientationCase cases[] = {
        {"0 0 842 595", "", "", true, "no option: the wide page turns"},
        {"0 0 842 595", "", "orientation-requested=3", false, "portrait asked for"},
        {"0 0 842 595", "", "Landscape=0", false, "the setting key asked for"},
        {"0 0 842 595", "", "landscape", true, "landscape asked for"},
        {"0 0 595 842", "/Rotate 90", "", true, "a tall page shown turned"},
        {"0 0 842 595", "/CropBox [0 0 500 595]", "", false, "the crop box is what shows"},
    };
    for (const OrientationCase& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = "/tmp/kv-orientation-" + std::to_string(getpid()) + ".pdf";
        std::ofstream(path, std::ios::binary) << landscape_pdf(c.box, c.extra);
        const std::string options = std::string("Resolution=300dpi ColorModel=Gray ") + c.options;
        const filter_run::FilterResult run =
            filter_run::RunFilter({"7", "user", "title", "1", options, path});
        std::remove(path.c_str());
        ASSERT_EQ(run.status, 0) << run.err;
        kqpp::Job job;
        std::string error;
        ASSERT_TRUE(kqpp::ReadJob(std::vector<uint8_t>(run.out.begin(), run.out.end()), &job,
                                  &error))
            << error;
        ASSERT_EQ(job.pages.size(), 1u);
        const std::string key = "\nKQPP.PrintAreaHeight=";
        const size_t at = ("\n" + job.settings).find(key);
        ASSERT_NE(at, std::string::npos);
        const uint32_t height = std::atoi(job.settings.c_str() + at + key.size() - 1);
        const Sheet sheet(job.pages[0]);
        EXPECT_EQ(job.settings.find("Landscape=1") != std::string::npos, c.turned);
        if (c.turned) {
            // Whole: the page reaches into every corner of the sheet.
            for (double fx : {0.02, 0.98}) {
                for (double fy : {0.02, 0.98}) {
                    EXPECT_EQ(sheet.At(fx, fy, height), 'i') << fx << ", " << fy;
                }
            }
        } else {
            EXPECT_EQ(sheet.At(0.02, 0.98, height), 'i');
            EXPECT_EQ(sheet.At(0.5, 0.05, height), 'w') << "the unturned page is lower than the sheet";
        }
    }
}

}  // namespace
