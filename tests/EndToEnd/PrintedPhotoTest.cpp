// Photo correction and red-eye removal through the test stand-in of the photo-enhancement
// framework: the calls it gets, in order, and the corrected pixels on every printed copy. The
// stand-in inverts what it corrects and clears the red of what it removes red eyes from.
#include "FilterRun.h"
#include "KQPPStream.h"
#include "PDFTestWriter.h"
#include "PhotoFrameworkRoot.h"
#include "PrintedJob.h"

#include <ColorSync/ColorSync.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using photo_test::PhotoRoot;

// How the stand-in changes a pixel.
enum class Change { kNone, kInverted, kRedRemoved, kRedRemovedInverted };

// A 300 x 240 photograph, red growing to the right and green downwards, its pixels changed as
// the stand-in would; with `masked` a second copy below it under a soft mask of another size,
// opaque on its left half only. `pad` black columns and rows are added right and below, in the
// same place on the page.
std::string photo_document(bool masked, Change change = Change::kNone, int pad = 0)
{
    std::string pixels;
    for (int y = 0; y < 240 + pad; ++y) {
        for (int x = 0; x < 300 + pad; ++x) {
            if (x >= 300 || y >= 240) {
                pixels.append(3, '\0');
                continue;
            }
            int rgb[3] = {x * 255 / 299, y * 255 / 239, 60};
            if (change == Change::kRedRemoved || change == Change::kRedRemovedInverted) {
                rgb[0] = 0;
            }
            for (int c = 0; c < 3; ++c) {
                const bool invert = change == Change::kInverted ||
                                    change == Change::kRedRemovedInverted;
                pixels += char(invert ? 255 - rgb[c] : rgb[c]);
            }
        }
    }
    kv_test::PDFTestWriter w;
    const std::string photo = "/Type /XObject /Subtype /Image /Width " +
                              std::to_string(300 + pad) + " /Height " + std::to_string(240 + pad) +
                              " /ColorSpace /DeviceRGB /BitsPerComponent 8";
    const int image = w.AddStream(pixels, {"FlateDecode"}, photo);
    std::string resources = "/Im1 " + std::to_string(image) + " 0 R";
    std::string content = "q 300 0 0 240 100 500 cm /Im1 Do Q\n";
    if (masked) {
        std::string alpha;
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 100; ++x) {
                alpha += char(x < 50 ? 255 : 0);
            }
        }
        const int mask = w.AddStream(alpha, {"FlateDecode"},
                                     "/Type /XObject /Subtype /Image /Width 100 /Height 60 "
                                     "/ColorSpace /DeviceGray /BitsPerComponent 8");
        const int softened = w.AddStream(pixels, {"FlateDecode"},
                                         photo + " /SMask " + std::to_string(mask) + " 0 R");
        resources += " /Im2 " + std::to_string(softened) + " 0 R";
        content += "q 300 0 0 240 100 150 cm /Im2 Do Q\n";
    }
    const int contents = w.AddStream(content);
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /XObject << " + resources +
                           " >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const int catalog = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    return w.Finish(catalog);
}

// A photograph of 300 x 270 cut into three strips of 300 x 90, drawn edge to edge (a little
// taller than the smallest photograph corrected as one, whose edge rounding would decide).
std::string strip_document(Change change)
{
    kv_test::PDFTestWriter w;
    std::string resources, content;
    for (int k = 0; k < 3; ++k) {
        std::string pixels;
        for (int y = 90 * k; y < 90 * (k + 1); ++y) {
            for (int x = 0; x < 300; ++x) {
                const int rgb[3] = {x * 255 / 299, y * 255 / 269, 60};
                for (int c : rgb) {
                    pixels += char(change == Change::kInverted ? 255 - c : c);
                }
            }
        }
        const int strip = w.AddStream(pixels, {"FlateDecode"},
                                      "/Type /XObject /Subtype /Image /Width 300 /Height 90 "
                                      "/ColorSpace /DeviceRGB /BitsPerComponent 8");
        resources += " /S" + std::to_string(k) + " " + std::to_string(strip) + " 0 R";
        content += "q 300 0 0 90 100 " + std::to_string(500 + 180 - 90 * k) + " cm /S" +
                   std::to_string(k) + " Do Q\n";
    }
    const int contents = w.AddStream(content);
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /XObject <<" + resources +
                           " >> >> /Contents " + std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const int catalog = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    return w.Finish(catalog);
}

// The photograph in an ICC-tagged space: Adobe RGB (1998), or the same profile renamed so that
// the printer path does not know it.
std::string tagged_document(bool renamed)
{
    ColorSyncProfileRef adobe = ColorSyncProfileCreateWithName(kColorSyncAdobeRGB1998Profile);
    CFDataRef icc = ColorSyncProfileCopyData(adobe, nullptr);
    std::string profile(reinterpret_cast<const char*>(CFDataGetBytePtr(icc)),
                        size_t(CFDataGetLength(icc)));
    CFRelease(icc);
    CFRelease(adobe);
    const size_t at = profile.find("Adobe RGB (1998)");
    if (renamed && at != std::string::npos) {
        profile.replace(at, 16, "Adobe RGB (1999)");
    }
    std::string pixels;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 300; ++x) {
            pixels += char(x * 255 / 299);
            pixels += char(y * 255 / 239);
            pixels += char(60);
        }
    }
    kv_test::PDFTestWriter w;
    const int icc_stream = w.AddStream(profile, {"FlateDecode"}, "/N 3");
    const int image = w.AddStream(pixels, {"FlateDecode"},
                                  "/Type /XObject /Subtype /Image /Width 300 /Height 240 "
                                  "/BitsPerComponent 8 /ColorSpace [/ICCBased " +
                                      std::to_string(icc_stream) + " 0 R]");
    const int contents = w.AddStream("q 300 0 0 240 100 500 cm /Im1 Do Q\n");
    const int pages = w.Reserve();
    const int page = w.Add("<< /Type /Page /Parent " + std::to_string(pages) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im1 " +
                           std::to_string(image) + " 0 R >> >> /Contents " +
                           std::to_string(contents) + " 0 R >>");
    w.Set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
    const int catalog = w.Add("<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>");
    return w.Finish(catalog);
}

struct Printed {
    std::vector<std::vector<uint8_t>> sheets;   // RGB, one a printed page
    uint32_t width = 0, height = 0;
    std::string err;
};

// Prints the document at 300 dpi; `root` null prints over the staged tree.
Printed print(const std::string& pdf, const std::string& options, int copies,
              const PhotoRoot* root = nullptr, const std::string& script = "")
{
    filter_run::FilterOptions run;
    if (root != nullptr) {
        run.ppd = root->PPD();
        run.extraEnv = {"KOLVA_ROOT=" + root->Root(), "KV_PHOTO_LOG=" + root->LogPath(),
                        "KV_PHOTO_SCRIPT=" + script};
    }
    const filter_run::FilterResult result = printed_job::PrintDocument(
        "photo-" + std::to_string(copies), pdf,
        {"42", "user", "title", std::to_string(copies), "Resolution=300dpi " + options}, run);
    Printed out;
    out.err = result.err;
    kqpp::Job job;
    EXPECT_TRUE(printed_job::ReadPrinted(result, &job));
    for (const kqpp::Page& page : job.pages) {
        out.sheets.push_back(kqpp::ComposePage(job.settings, page, 0, 0, &out.width, &out.height));
    }
    return out;
}

std::vector<std::string> without(std::vector<std::string> names, const std::string& prefix)
{
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string& n) { return n.rfind(prefix, 0) == 0; }),
                names.end());
    return names;
}

TEST(PrintedPhoto, CorrectedPixelsPrintOnEveryCopyInTheOrderOfTheCalls)
{
    const std::string pdf = photo_document(false);
    // What the corrected photograph must look like: the document's own pixels changed so.
    const Printed expected = print(photo_document(false, Change::kInverted), "", 1);
    const Printed plain = print(pdf, "", 1);
    PhotoRoot root(KV_PHOTO_FRAMEWORK);
    const Printed photo = print(pdf, "ColorManagement=1", 3, &root);
    ASSERT_EQ(expected.sheets.size(), 1u);
    ASSERT_EQ(photo.sheets.size(), 3u);
    ASSERT_NE(plain.sheets, expected.sheets);
    for (size_t copy = 0; copy < 3; ++copy) {
        EXPECT_TRUE(photo.sheets[copy] == expected.sheets[0])
            << "copy " << copy + 1 << " prints the corrected photo";
    }
    const std::vector<std::string> calls = root.Calls();
    ASSERT_GE(calls.size(), 11u);
    const std::vector<std::string> first(calls.begin(), calls.begin() + 10);
    const std::vector<std::string> names = root.Names();
    const std::vector<std::string> order = {
        "PhotoGetSupportInfo", "PhotoCreateJob", "PhotoCreate",     "PhotoInit",
        "PhotoDoSamp",         "PhotoGetSizeInfo", "PhotoSrcAdd",   "PhotoDestGet",
        "PhotoSrcRelease",     "PhotoDestroy"};
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 10), order);
    EXPECT_EQ(names.back(), "PhotoDestroyJob") << "the photo job ends with the job";
    EXPECT_EQ(std::count(names.begin(), names.end(), "PhotoCreateJob"), 1);
    // What the framework reads at its offsets.
    EXPECT_EQ(calls[1], "PhotoCreateJob enhance=1 stretch=1 size=64 tone=0 filter=0 gain=0 "
                        "camera=0 gamma=18 printer=1 media=0 reserved=1");
    EXPECT_EQ(calls[2], "PhotoCreate options size=64 minus=-1,-1 five=5");
    EXPECT_EQ(calls[4].substr(0, 63),
              "PhotoDoSamp 0,0 300x240 bits=24 format=1 row=900 zero=1 first=0");
    EXPECT_NE(calls[4].find("last=1"), std::string::npos);
    EXPECT_EQ(calls[5], "PhotoGetSizeInfo 1 0,0,299,239");
    EXPECT_EQ(calls[7], "PhotoDestGet 0,0 300x240 info=300x240 again=0,0");
    EXPECT_EQ(calls[8], "PhotoSrcRelease 0,0,300,240");
}

TEST(PrintedPhoto, WithoutTheFrameworkTheJobPrintsAsWithoutThePhotoOptions)
{
    const std::string pdf = photo_document(true);
    const Printed plain = print(pdf, "", 2);
    const Printed asked = print(pdf, "ColorManagement=1 FixRedEye=1 KFNGain=3", 2);
    ASSERT_EQ(asked.sheets.size(), 2u);
    EXPECT_EQ(asked.sheets, plain.sheets);
    // A framework that opens no photo job leaves the job the same.
    PhotoRoot root(KV_PHOTO_FRAMEWORK);
    const Printed refused = print(pdf, "ColorManagement=1", 2, &root, "job=0");
    EXPECT_EQ(refused.sheets, plain.sheets);
    EXPECT_EQ(without(root.Names(), "DRVRedEye"),
              (std::vector<std::string>{"PhotoGetSupportInfo", "PhotoCreateJob"}));
}

TEST(PrintedPhoto, StripsOfOnePhotographAreCorrectedTogether)
{
    const Printed expected = print(strip_document(Change::kInverted), "", 1);
    PhotoRoot root(KV_PHOTO_FRAMEWORK);
    const Printed photo = print(strip_document(Change::kNone), "ColorManagement=1", 2, &root);
    ASSERT_EQ(photo.sheets.size(), 2u);
    EXPECT_TRUE(photo.sheets[0] == expected.sheets[0]);
    EXPECT_TRUE(photo.sheets[1] == expected.sheets[0]);
    // One framework image over the three strips, sampled and read back piece by piece.
    std::vector<std::string> calls;
    for (const std::string& c : root.Calls()) {
        if (c.rfind("PhotoCreateJob", 0) != 0 && c.rfind("PhotoGetSupportInfo", 0) != 0) {
            calls.push_back(c.substr(0, c.find(" bits=")));
        }
        if (c == "PhotoDestroy") {
            break;   // the first page's correction
        }
    }
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "PhotoCreate options size=64 minus=-1,-1 five=5",
                         "PhotoInit stretch=1 src=300x270",
                         "PhotoDoSamp 0,0 300x90",
                         "PhotoDoSamp 0,90 300x90",
                         "PhotoDoSamp 0,180 300x90",
                         "PhotoGetSizeInfo 1 0,0,299,89",
                         "PhotoGetSizeInfo 1 0,90,299,179",
                         "PhotoGetSizeInfo 1 0,180,299,269",
                         "PhotoSrcAdd 0,0 300x90 row=900",
                         "PhotoSrcAdd 0,90 300x90 row=900",
                         "PhotoSrcAdd 0,180 300x90 row=900",
                         "PhotoDestGet 0,0 300x90 info=300x90 again=0,0",
                         "PhotoDestGet 0,90 300x90 info=300x90 again=0,90",
                         "PhotoDestGet 0,180 300x90 info=300x90 again=0,180",
                         "PhotoSrcRelease 0,0,300,90",
                         "PhotoSrcRelease 0,90,300,180",
                         "PhotoSrcRelease 0,180,300,270",
                         "PhotoDestroy"}));
}

TEST(PrintedPhoto, GreySheetsPrintTheImagesOwnPixels)
{
    // Corrected pixels are colour: a sheet printed grey converts the image's own samples.
    const std::string pdf = photo_document(true);
    const Printed plain = print(pdf, "ColorModel=Gray", 1);
    PhotoRoot root(KV_PHOTO_FRAMEWORK);
    const Printed photo = print(pdf, "ColorModel=Gray ColorManagement=1", 1, &root);
    const std::vector<std::string> names = root.Names();
    EXPECT_NE(std::count(names.begin(), names.end(), "PhotoDestGet"), 0) << "corrected";
    EXPECT_TRUE(photo.sheets == plain.sheets);
}

TEST(PrintedPhoto, SoftMaskedPhotosPrintTheSameOnEveryCopy)
{
    // The second photograph's mask is a fifth of its size: its block is made for every draw at
    // the corrected size, and the stored pixels are never rewritten.
    const std::string pdf = photo_document(true);
    const Printed expected = print(photo_document(true, Change::kInverted), "", 1);
    PhotoRoot root(KV_PHOTO_FRAMEWORK);
    const Printed photo = print(pdf, "ColorManagement=1", 2, &root);
    ASSERT_EQ(photo.sheets.size(), 2u);
    for (size_t copy = 0; copy < 2; ++copy) {
        EXPECT_TRUE(photo.sheets[copy] == expected.sheets[0]) << "copy " << copy + 1;
    }
}

TEST(PrintedPhoto, FrameworkRefusalsDegradeToCorrectionImageByImage)
{
    const std::string pdf = photo_document(false);
    const Printed plain = print(pdf, "", 1);
    const Printed inverted = print(photo_document(false, Change::kInverted), "", 1);
    const struct {
        const char* script;
        std::vector<std::string> calls;   // the first photo calls after the job's start
        bool inverted;
    } cases[] = {
        // Initialisation of the group refused: the image is initialised and enhanced alone.
        {"init=5*1",
         {"PhotoCreate", "PhotoInit", "PhotoDestroy", "PhotoCreate", "PhotoInit",
          "PhotoDoEnhance", "PhotoDestroy"},
         true},
        // Sampling refused.
        {"samp=0",
         {"PhotoCreate", "PhotoInit", "PhotoDoSamp", "PhotoDestroy", "PhotoCreate", "PhotoInit",
          "PhotoDoEnhance", "PhotoDestroy"},
         true},
        // The framework asks for enhancement image by image after sampling.
        {"init=0x10000",
         {"PhotoCreate", "PhotoInit", "PhotoDoSamp", "PhotoDoEnhance", "PhotoDestroy"},
         true},
        // A band refused: its buffers go, what was added is released.
        {"srcadd=3",
         {"PhotoCreate", "PhotoInit", "PhotoDoSamp", "PhotoGetSizeInfo", "PhotoSrcAdd",
          "PhotoDestroy", "PhotoCreate", "PhotoInit", "PhotoDoEnhance", "PhotoDestroy"},
         true},
        // No framework image at all: the image keeps its own pixels.
        {"create=1", {"PhotoCreate", "PhotoCreate"}, false},
    };
    for (const auto& c : cases) {
        PhotoRoot root(KV_PHOTO_FRAMEWORK);
        const Printed photo = print(pdf, "ColorManagement=1", 1, &root, c.script);
        std::vector<std::string> names = root.Names();
        ASSERT_GE(names.size(), 2 + c.calls.size()) << c.script;
        EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.begin() + 2 + long(c.calls.size())),
                  c.calls)
            << c.script;
        EXPECT_TRUE(photo.sheets == (c.inverted ? inverted : plain).sheets) << c.script;
    }
}

TEST(PrintedPhoto, RedEyeRemovalAloneAndBeforeCorrection)
{
    const std::string pdf = photo_document(false);
    for (const bool correct : {false, true}) {
        PhotoRoot root(KV_PHOTO_FRAMEWORK);
        const Printed photo =
            print(pdf, correct ? "FixRedEye=1 ColorManagement=1" : "FixRedEye=1", 2, &root);
        ASSERT_EQ(photo.sheets.size(), 2u);
        EXPECT_EQ(photo.sheets[1], photo.sheets[0]) << correct;
        const std::vector<std::string> calls = root.Calls();
        std::vector<std::string> redEye;
        for (const std::string& c : calls) {
            if (c.rfind("DRVRedEye", 0) == 0) {
                redEye.push_back(c);
            }
        }
        ASSERT_GE(redEye.size(), 6u) << correct;
        EXPECT_EQ(std::vector<std::string>(redEye.begin(), redEye.begin() + 6),
                  (std::vector<std::string>{"DRVRedEye_InitializeJob 0",
                                            "DRVRedEye_Start 300x240 bits=8 zero=0",
                                            "DRVRedEye_SetImage 0,0 300x240 row=900",
                                            "DRVRedEye_AutoRemove images=1", "DRVRedEye_End",
                                            "DRVRedEye_TerminateJob 0"}))
            << correct;
        // Red removed, then inverted when correction follows.
        const Printed expected = print(
            photo_document(false, correct ? Change::kRedRemovedInverted : Change::kRedRemoved), "",
            1);
        EXPECT_TRUE(photo.sheets[0] == expected.sheets[0]) << correct;
    }
}

TEST(PrintedPhoto, TheColourSpaceIsToldFromFeatureVersion15)
{
    const std::string pdf = photo_document(false);
    const Printed plain = print(pdf, "", 1);
    const Printed inverted = print(photo_document(false, Change::kInverted), "", 1);
    const struct {
        const char* library;
        const char* version;
        bool told, corrected;
    } cases[] = {
        {KV_PHOTO_FRAMEWORK, "14", false, true},
        {KV_PHOTO_FRAMEWORK, "15", true, true},
        {KV_PHOTO_FRAMEWORK_NO_COLOR_SPACE, "14", false, true},
        // Needed from version 15 on: without it the framework is not bound at all.
        {KV_PHOTO_FRAMEWORK_NO_COLOR_SPACE, "15", false, false},
    };
    for (const auto& c : cases) {
        PhotoRoot root(c.library, c.version);
        const Printed photo = print(pdf, "ColorManagement=1", 1, &root);
        const std::vector<std::string> names = root.Names();
        const bool told =
            std::find(names.begin(), names.end(), "PhotoSetColorSpace") != names.end();
        EXPECT_EQ(told, c.told) << c.library << " " << c.version;
        if (told) {
            EXPECT_EQ(root.Calls()[2], "PhotoSetColorSpace job code=1");
        }
        EXPECT_EQ(names.empty(), !c.corrected) << c.library << " " << c.version;
        EXPECT_TRUE(photo.sheets == (c.corrected ? inverted : plain).sheets)
            << c.library << " " << c.version;
    }
}

TEST(PrintedPhoto, TaggedCopiesReachTheFrameworkInASpaceItTakes)
{
    // From version 15 the copy of an ICC-tagged photograph carries the framework's code of its
    // space; one the printer path does not know is converted to sRGB first.
    std::string rawFirst;
    for (const bool renamed : {false, true}) {
        PhotoRoot root(KV_PHOTO_FRAMEWORK, "15");
        (void)print(tagged_document(renamed), "ColorManagement=1", 1, &root);
        std::string told, sampled;
        for (const std::string& c : root.Calls()) {
            if (c.rfind("PhotoSetColorSpace", 0) == 0 && told.empty()) {
                told = c;
            }
            if (c.rfind("PhotoDoSamp", 0) == 0 && sampled.empty()) {
                sampled = c.substr(c.find("first="));
            }
        }
        EXPECT_EQ(told, renamed ? "PhotoSetColorSpace job code=1" : "PhotoSetColorSpace job code=0");
        if (!renamed) {
            EXPECT_EQ(sampled, "first=0,255,60 last=1") << "Adobe RGB is taken as it stands";
            rawFirst = sampled;
        } else {
            EXPECT_NE(sampled, rawFirst) << "converted before sampling";
            EXPECT_FALSE(sampled.empty());
        }
    }
}

TEST(PrintedPhoto, OnlyAFrameworkOfThePhotoFolderIsLoaded)
{
    const std::string pdf = photo_document(false);
    const Printed plain = print(pdf, "", 1);
    for (const char* name : {"../KFN/KVPhotoEnhance.framework",
                             "/Library/Printers/KOLVA/InkjetPrinter2/KFN/KVPhotoEnhance.framework"}) {
        PhotoRoot root(KV_PHOTO_FRAMEWORK, "", name);
        const Printed photo = print(pdf, "ColorManagement=1 FixRedEye=1", 1, &root);
        EXPECT_TRUE(root.Calls().empty()) << name;
        EXPECT_TRUE(photo.sheets == plain.sheets) << name;
    }
}

TEST(PrintedPhoto, ACorrectedImageOfAnotherSizePrintsWhole)
{
    // The framework answers output rectangles 20 pixels larger: the bitmap and the soft mask's
    // block take the corrected size, and the photo is drawn whole into the image's place.
    for (const bool masked : {false, true}) {
        const Printed expected = print(photo_document(masked, Change::kInverted, 20), "", 1);
        PhotoRoot root(KV_PHOTO_FRAMEWORK);
        const Printed photo = print(photo_document(masked), "ColorManagement=1", 2, &root,
                                    "grow=20");
        ASSERT_EQ(photo.sheets.size(), 2u);
        EXPECT_TRUE(photo.sheets[0] == expected.sheets[0]) << masked;
        EXPECT_TRUE(photo.sheets[1] == expected.sheets[0]) << masked;
    }
}

}  // namespace
