// Images, inline images and forms in the interpreter: what reaches the device for each image
// (role, size, colour map, key, invert flag), what is skipped, how inline data are read and
// how deep forms run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Gfx.h"
#include "GfxColorSpace.h"
#include "GfxImageColorMap.h"
#include "GfxState.h"
#include "InterpRecordingDev.h"
#include "InterpRecordingTwoPass.h"
#include "InterpTestSupport.h"
#include "PDFCatalog.h"
#include "PDFPage.h"
#include "PDFStream.h"
#include "PDFTestDocument.h"

namespace {

using interptest::RecordingDev;

// Logs every image call with what the device needs of it, and the first sample byte.
class ImageDev : public RecordingDev {
public:
    // Answers the interpreter's question whether the device blends. It decides the order and roles
    // in which an image and its soft mask arrive, so set it before the page runs.
    bool alpha = true;
    bool isSupportAlphaBlend() override { return alpha; }
    // Reads a single byte and leaves the rest of the data unread. For inline images the
    // interpreter must therefore find the end of the data itself before it goes on with the page.
    void drawImage(GfxState*, Object*, PDFStream* str, int width, int height,
                   GfxImageColorMap* map, int* keys, int inlineImg, int role) override
    {
        str->reset();
        const int first = str->getChar();
        std::string line = "image role=" + std::to_string(role) + " " + std::to_string(width) +
                           "x" + std::to_string(height) + " comps=" +
                           std::to_string(map->getNumPixelComps()) +
                           " mode=" + std::to_string(int(map->getColorSpace()->getMode())) +
                           " inline=" + std::to_string(inlineImg) + " first=" +
                           std::to_string(first);
        // keys is null for an image without a colour key. Only the first component's range is
        // logged, so /Mask [16 20 0 255 0 255] shows as key=16,20.
        if (keys != nullptr) {
            line += " key=" + std::to_string(keys[0]) + "," + std::to_string(keys[1]);
        }
        log.push_back(line);
    }
    // The stream is left untouched; size, invert flag and inline flag are all the tests compare.
    void drawImageMask(GfxState*, Object*, PDFStream*, int width, int height, int invert,
                       int inlineImg) override
    {
        log.push_back("mask " + std::to_string(width) + "x" + std::to_string(height) +
                      " invert=" + std::to_string(invert) + " inline=" +
                      std::to_string(inlineImg));
    }
    // Keeps the image, mask and fill entries in the order the device received them and drops state
    // updates and clips, so a test can compare whole sequences. Each rfind at position 0 is a
    // prefix test.
    std::vector<std::string> Images() const
    {
        std::vector<std::string> out;
        for (const std::string& l : log) {
            if (l.rfind("image", 0) == 0 || l.rfind("mask", 0) == 0 || l.rfind("fill", 0) == 0) {
                out.push_back(l);
            }
        }
        return out;
    }
};

// Holds what outlives a page: the device with its log and the recorder whose ops member counts
// operators. Gfx gets pointers to both, so they belong to the caller of run_page.
struct PageRun {
    ImageDev dev;
    interptest::RecordingTwoPass record;
};

// One page whose resources hold the given XObjects (name, stream body, stream dictionary).
struct XObject {
    // dict holds the dictionary entries without the enclosing angle brackets, and data is stored
    // as given, with no filter applied.
    std::string name, data, dict;
};

// Builds a one-page document, interprets it and leaves the results in run. It returns void because
// the fatal ASSERT macros need that. Document, catalog and Gfx are gone on return, so tests look
// only at run.
void run_page(const std::string& content, const std::vector<XObject>& xobjects, PageRun* run,
              const std::string& extraResources = "")
{
    kv_test::PDFTestWriter w;
    std::string names;
    // The XObjects are written before anything else, so their object numbers follow their order in
    // the vector. The soft-mask cases rely on this: their /SMask 1 0 R means the first entry.
    for (const XObject& x : xobjects) {
        names += "/" + x.name + " " + std::to_string(w.AddStream(x.data, {}, x.dict)) + " 0 R ";
    }
    const int contents = w.AddStream(content);
    // The page names its parent and the parent lists the page, so the parent's number is reserved
    // first and its body set once the page has a number.
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 200 200] /Resources << /XObject << " + names +
                           " >> " + extraResources + " >> /Contents " + std::to_string(contents) +
                           " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    kv_test::TestDocument doc(w.Finish(w.Add("<< /Type /Catalog /Pages " +
                                             std::to_string(pages) + " 0 R >>")));
    ASSERT_TRUE(doc);
    PDFCatalog catalog(doc.get(), nullptr);
    PDFPage* p = catalog.GetPage(1);
    ASSERT_NE(p, nullptr);
    Gfx gfx(&run->dev, 1, p, 72, p->GetBox(), 0, nullptr, 0, nullptr, &run->record);
    gfx.display(p->GetContents());
}

// Two pixels of three 8-bit components take 6 bytes. The depth is stated because an image without
// it is skipped.
const std::string kRgb2x1 = "/Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
                            "/ColorSpace /DeviceRGB";

TEST(InterpImage, RolesMasksAndSkippedImages)
{
    // The first byte, 0x10, is the first=16 of the expected lines.
    const std::string pixels("\x10\x20\x30\x40\x50\x60", 6);
    struct Case {
        const char* why;
        std::string content;
        std::vector<XObject> xobjects;
        bool alpha;
        std::vector<std::string> want;
    };
    // 4 x 3 samples of 8 bits are the 12 bytes of 0x80 used as mask data, logged as first=128.
    const std::string smaskDict = "/Type /XObject /Subtype /Image /Width 4 /Height 3 "
                                  "/BitsPerComponent 8 /ColorSpace /DeviceGray";
    // The role tells the device how to use an image: 0 for a plain one and 4 under an opacity
    // below 1. With a soft mask, a blending device gets the mask as 5 and then the image as 6.
    // Without blending, the image comes as 2, the mask as 1 and the image again as 2. In the mode
    // field 2 goes with the RGB images and 0 with the gray ones.
    const Case cases[] = {
        {"plain image", "/A Do", {{"A", pixels, kRgb2x1}}, true,
         {"image role=0 2x1 comps=3 mode=2 inline=0 first=16"}},
        {"under fill opacity 0.5", "/G gs /A Do", {{"A", pixels, kRgb2x1}}, true,
         {"image role=4 2x1 comps=3 mode=2 inline=0 first=16"}},
        {"colour key", "/K Do", {{"K", pixels, kRgb2x1 + " /Mask [16 20 0 255 0 255]"}}, true,
         {"image role=0 2x1 comps=3 mode=2 inline=0 first=16 key=16,20"}},
        {"missing depth of an image: skipped", "/A Do",
         {{"A", pixels, "/Type /XObject /Subtype /Image /Width 2 /Height 1 "
                        "/ColorSpace /DeviceRGB"}},
         true, {}},
        {"stencil with Decode [1 0] is inverted", "/M Do",
         {{"M", "\xF0", "/Type /XObject /Subtype /Image /Width 4 /Height 1 /ImageMask true "
                        "/Decode [1 0]"}},
         true, {"mask 4x1 invert=1 inline=0"}},
        {"stencil with Decode [1.0 0.0] is not", "/M Do",
         {{"M", "\xF0", "/Type /XObject /Subtype /Image /Width 4 /Height 1 /ImageMask true "
                        "/Decode [1.0 0.0]"}},
         true, {"mask 4x1 invert=0 inline=0"}},
        {"stencil of depth 2: skipped", "/M Do",
         {{"M", "\xF0", "/Type /XObject /Subtype /Image /Width 4 /Height 1 /ImageMask true "
                        "/BitsPerComponent 2"}},
         true, {}},
        // The soft mask goes first, at its own size, on a device that blends.
        {"soft mask, blending device", "/S Do",
         {{"M", std::string(12, '\x80'), smaskDict},
          {"S", pixels, kRgb2x1 + " /SMask 1 0 R"}},
         true,
         {"image role=5 4x3 comps=1 mode=0 inline=0 first=128",
          "image role=6 2x1 comps=3 mode=2 inline=0 first=16"}},
        {"soft mask, device without blending", "/S Do",
         {{"M", std::string(12, '\x80'), smaskDict},
          {"S", pixels, kRgb2x1 + " /SMask 1 0 R"}},
         false,
         {"image role=2 2x1 comps=3 mode=2 inline=0 first=16",
          "image role=1 4x3 comps=1 mode=0 inline=0 first=128",
          "image role=2 2x1 comps=3 mode=2 inline=0 first=16"}},
        {"soft mask without a depth: the image is skipped", "/S Do",
         {{"M", std::string(12, '\x80'), "/Type /XObject /Subtype /Image /Width 4 /Height 3 "
                                         "/ColorSpace /DeviceGray"},
          {"S", pixels, kRgb2x1 + " /SMask 1 0 R"}},
         true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PageRun run;
        // Has to come before run_page, which interprets the whole page.
        run.dev.alpha = c.alpha;
        // Each case gets the /G graphics state, but it takes effect only where the content says /G
        // gs.
        run_page(c.content, c.xobjects, &run,
                 "/ExtGState << /G << /ca 0.5 >> >>");
        EXPECT_EQ(run.dev.Images(), c.want);
        // The gs operator adds nothing to the count, and neither do extra device calls: the case
        // that draws image, mask and image again still counts 1.
        EXPECT_EQ(run.record.ops, 1) << "every Do of an image counts once, drawn or not";
    }
}

TEST(InterpImage, JpegColourSpacesDescribeTheDecodedPixels)
{
    // Four components, the first at 255 and the others at 0 in every pixel. The bytes are already
    // JPEG data, so the dictionary names the filter itself and the writer adds none.
    const std::string jpeg =
        kv_test::MakeJPEG(8, 8, 4, [](int, int, int c) { return uint8_t(c == 0 ? 255 : 0); });
    const std::string dict = "/Type /XObject /Subtype /Image /Width 8 /Height 8 "
                             "/BitsPerComponent 8 /Filter /DCTDecode /ColorSpace /DeviceCMYK";
    struct Case {
        const char* why;
        std::string extra;
        std::string want;
    };
    // Although the dictionary says DeviceCMYK, the colour map reports RGB mode with four
    // components, which is the layout of the decoded pixels. A full Decode array has 4 * 2 = 8
    // numbers; the last case has 6.
    const Case cases[] = {
        {"no Decode: four-component RGB", "", "comps=4 mode=" + std::to_string(int(csDeviceRGB))},
        {"Decode of (0, 1) pairs: the same", " /Decode [0 1 0 1 0 1 0 1]",
         "comps=4 mode=" + std::to_string(int(csDeviceRGB))},
        {"an inverting Decode: the same, the stream applies it", " /Decode [1 0 1 0 1 0 1 0]",
         "comps=4 mode=" + std::to_string(int(csDeviceRGB))},
        {"a Decode array of the wrong length: the same", " /Decode [1 0 1 0 1 0]",
         "comps=4 mode=" + std::to_string(int(csDeviceRGB))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PageRun run;
        run_page("/J Do", {{"J", jpeg, dict + c.extra}}, &run);
        // Fatal on purpose, since the next line indexes the first entry.
        ASSERT_EQ(run.dev.Images().size(), 1u);
        // Only this part of the line is compared, because the first sample depends on the JPEG
        // decoder.
        EXPECT_NE(run.dev.Images()[0].find(c.want), std::string::npos) << run.dev.Images()[0];
    }
    // Data that cannot be decoded skip their image only: the page goes on.
    PageRun broken;
    // The data begin with the JPEG start marker and then turn to plain text, so the failure comes
    // from decoding and not from an unknown format.
    run_page("/J Do 0 0 10 10 re f", {{"J", "\xFF\xD8 not a JPEG", dict}}, &broken);
    // The single entry left is the fill; the image never reaches the device.
    ASSERT_EQ(broken.dev.Images().size(), 1u);
    EXPECT_EQ(broken.dev.Images()[0].rfind("fill", 0), 0u);
}

TEST(InterpImage, InlineImagesReadTheirDataByTheirGeometry)
{
    // Hex data that spell "AEI(" and a raw image whose bytes hold "EI": neither ends the image,
    // and the fill after each is still seen.
    const std::string content =
        "BI /W 2 /H 1 /BPC 8 /CS /RGB /F /AHx ID 41454928FF00 > EI 0 0 5 5 re f "
        "BI /W 2 /H 1 /BPC 8 /CS /G ID EI EI 0 0 6 6 re f "
        "BI /W 1 /H 1 /IM true /D [1 0] ID \x80 EI";
    PageRun run;
    // The data length follows from size, depth and components: 2 * 1 * 3 = 6 bytes after hex
    // decoding, 2 * 1 * 1 = 2 raw bytes, and one bit rounded up to 1 byte for the mask. The first
    // bytes are 0x41 = 65 and 'E' = 69.
    run_page(content, {}, &run);
    const std::vector<std::string> images = run.dev.Images();
    // Three images with a fill after each of the first two. A data end found too early or too late
    // would lose an entry or add one.
    ASSERT_EQ(images.size(), 5u);
    EXPECT_EQ(images[0], "image role=0 2x1 comps=3 mode=2 inline=1 first=65");
    EXPECT_EQ(images[1].rfind("fill", 0), 0u);
    EXPECT_EQ(images[2], "image role=0 2x1 comps=1 mode=0 inline=1 first=69");
    EXPECT_EQ(images[3].rfind("fill", 0), 0u);
    EXPECT_EQ(images[4], "mask 1x1 invert=1 inline=1");
    // Each inline image counts twice (the image and BI), each fill once.
    EXPECT_EQ(run.record.ops, 3 * 2 + 2);
}

TEST(InterpImage, FormsRunWithTheirMatrixClippedToTheirBoxAndStopBelowTheirDepthLimit)
{
    // A form that fills a square and calls itself through the next level's name.
    std::vector<XObject> forms;
    // There are more levels than the interpreter will run, so the chain is cut by its depth limit
    // and not by running out of forms. Only the last level calls nothing.
    for (int level = 1; level <= 25; ++level) {
        const std::string next = level < 25 ? " /F" + std::to_string(level + 1) + " Do" : "";
        // The square is far larger than the 10 x 10 box, so the clip matters, and the matrix moves
        // each level one unit right of its caller.
        forms.push_back({"F" + std::to_string(level), "0 0 300 300 re f" + next,
                         "/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 1 0]"});
    }
    // Each form finds the next one through the page's resources (it has none of its own).
    PageRun run;
    run_page("/F1 Do", forms, &run);
    int fills = 0, clips = 0;
    for (const std::string& l : run.dev.log) {
        fills += l.rfind("fill", 0) == 0 ? 1 : 0;
        clips += l.rfind("clip", 0) == 0 ? 1 : 0;
    }
    // Each form fills once, so the count is the number of forms that ran: F1 to F21 draw, and the
    // Do of F22 is dropped without undoing what came before. A changed depth limit changes this
    // number and the next.
    EXPECT_EQ(fills, 21);
    EXPECT_EQ(clips, 21);  // each form that runs clips to its box
    // The 21st fill is shifted by the 21 matrices it runs under.
    bool shifted = false;
    // One CTM update that starts with a form's own matrix is enough to set the flag.
    for (const std::string& l : run.dev.log) {
        shifted = shifted || (l.rfind("updateCTM 1 0 0 1 1 0", 0) == 0);
    }
    EXPECT_TRUE(shifted);
}

}  // namespace
