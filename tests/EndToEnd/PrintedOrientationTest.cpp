// A landscape document printed with and without an orientation option: with none its page turns
// to fit the portrait sheet whole, as CUPS users expect; an explicit option always wins.
#include "KQPPStream.h"
#include "PDFFile.h"
#include "PrintedJob.h"

#include <gtest/gtest.h>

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
    return kv_test::PDFFile(objects);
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
    bool landscape;   // the job's "Landscape": only an option sets it for one page a sheet
    const char* why;
};

TEST(PrintedOrientation, ALandscapeDocumentTurnsUnlessAnOptionSaysOtherwise)
{
    const OrientationCase cases[] = {
        {"0 0 842 595", "", "", true, false, "no option: the wide page turns by itself"},
        {"0 0 842 595", "", "orientation-requested=3", false, false, "portrait asked for"},
        {"0 0 842 595", "", "Landscape=0", false, false, "the setting key asked for"},
        {"0 0 842 595", "", "landscape", true, true, "landscape asked for"},
        {"0 0 595 842", "/Rotate 90", "", true, false, "a tall page shown turned"},
        {"0 0 842 595", "/CropBox [0 0 500 595]", "", false, false, "the crop box is what shows"},
    };
    for (const OrientationCase& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string options = std::string("Resolution=300dpi ColorModel=Gray ") + c.options;
        kqpp::Job job;
        ASSERT_TRUE(printed_job::ReadPrinted(
            printed_job::PrintDocument("orientation", landscape_pdf(c.box, c.extra),
                                       {"7", "user", "title", "1", options}),
            &job));
        ASSERT_EQ(job.pages.size(), 1u);
        const std::string key = "\nKQPP.PrintAreaHeight=";
        const size_t at = ("\n" + job.settings).find(key);
        ASSERT_NE(at, std::string::npos);
        const uint32_t height = std::atoi(job.settings.c_str() + at + key.size() - 1);
        const Sheet sheet(job.pages[0]);
        EXPECT_EQ(job.settings.find("Landscape=1") != std::string::npos, c.landscape);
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
