// The mark painter's distance mapping with quarter turns taken out, the mark records it fills
// for the tiling-mark library, and the mark settings' Base64 option texts and legacy clean-up.
#include "CAltKVParams.h"
#include "DeviceTestSupport.h"
#include "Security.h"
#include "TestBase64.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace {

// Mark settings over a test job (600 dpi, a printing area of 4600 x 6400 dots) with the given
// CUPS options; the settings object is the process's one and is disposed at the end.
class MarkJob {
public:
    // The options are attached first, because the settings are initialised from the job. Failures
    // are reported with EXPECT, since ASSERT cannot return from a constructor.
    explicit MarkJob(const std::map<std::string, std::string>& options)
    {
        device_test::AttachOptions(job, {options.begin(), options.end()});
        EXPECT_EQ(CAltKVParams::OnInitialize(&job.data, nullptr), 0);
    }
    // Runs before the job member is destroyed, so the settings never outlive the job they were
    // initialised from. The tests put each MarkJob in its own block, so that one is disposed
    // before the next is set up.
    ~MarkJob() { CAltKVParams::Dispose(); }

    device_test::TestJob job{{}};
};

}  // namespace

TEST(MarkPainter, StampRecordForTheLibrary)
{
    // Dots per point: 600 / 72 is about 8.33, so a line space of 9 points becomes 75 dots.
    const double scale = 600.0 / 72;
    {
        SCOPED_TRACE("placed stamp");
        MarkJob marks({{"KVIJ_StMk", "1"}, {"KVIJ_StTx", kv_test::Base64("COPY")}, {"KVIJ_StAg", "30"},
                       {"KVIJ_StDs", "40"}, {"KVIJ_StCl", "2"}, {"KVIJ_StBL", "9"},
                       {"KVIJ_StBo", "1"}, {"KVIJ_StUL", "1"}, {"KVIJ_StEn", "3"},
                       {"KVIJ_StFN", "Helvetica"}});
        SecurityMarkRecord r;
        // The second argument picks the mark: 0 fills the record from the stamp settings, 1 from
        // the trust mark settings.
        Security().setTilingSecurityInfo(&r.info, 0);
        const CGRect rect = globalAltKVParams->getPDEstampMarkRect();
        EXPECT_EQ(r.info.arrangement, 0);
        EXPECT_EQ(r.info.markKind, 7u);
        // A placed stamp's angle is turned round: 30 becomes 360 - 30 = 330.
        EXPECT_FLOAT_EQ(r.info.angle, 330);
        // The density option is a percentage, so 40 becomes an alpha of 0.4.
        EXPECT_FLOAT_EQ(r.info.alpha, 0.4f);
        EXPECT_EQ(r.info.colorCode, 2);
        EXPECT_FLOAT_EQ(r.info.lineSpace, float(9 * scale));
        EXPECT_STREQ(r.info.fontName, "Helvetica");
        EXPECT_FLOAT_EQ(r.info.fontSize, 100);  // the size itself: the painter scales it
        EXPECT_NEAR(r.info.drawRect.width, rect.size.width * scale, 1e-6);
        EXPECT_NEAR(r.info.drawRect.y, rect.origin.y * scale, 1e-6);
        // A placed stamp is drawn once, so its tile is as high as the rectangle it is drawn in.
        EXPECT_EQ(r.info.tileRect.height, r.info.drawRect.height);
        // Packs the five flags into one number, bold highest and circled lowest, so that one
        // comparison covers them all. The expected 0b10111 has every flag set but italic, for
        // which no option is given.
        EXPECT_EQ(int(r.info.bold) << 4 | r.info.italic << 3 | r.info.underline << 2 |
                      r.info.boxed << 1 | r.info.circled,
                  0b10111);
        EXPECT_EQ(r.info.stringEncoding, uint32_t(kCFStringEncodingUTF8));
        EXPECT_EQ(r.info.stringCount, 1);
        EXPECT_EQ(r.nodes[0].kind, 23);
        EXPECT_STREQ(r.nodes[0].text, "COPY");
        // The node after the last counted text stays empty.
        EXPECT_EQ(r.nodes[1].text[0], 0);
    }
    {
        SCOPED_TRACE("tiled stamp");
        MarkJob marks({{"KVIJ_StMk", "1"}, {"KVIJ_StTl", "1"}, {"KVIJ_StAg", "-30"},
                       {"KVIJ_StTx", kv_test::Base64("COPY")}});
        SecurityMarkRecord r;
        Security().setTilingSecurityInfo(&r.info, 0);
        EXPECT_EQ(r.info.arrangement, 1);
        EXPECT_FLOAT_EQ(r.info.angle, -30);   // tiled angles go to the library as they are
        // Unlike the placed stamp's plain 100, a tiled stamp's size is already converted to dots
        // when it reaches the record.
        EXPECT_FLOAT_EQ(r.info.fontSize,
                        float(globalAltKVParams->getPDEstampMarkFontSize() * scale));
        // The whole printing area in dots (S holds on an upright page fed along its width).
        EXPECT_NEAR(r.info.drawRect.width * r.info.drawRect.height, 4600.0 * 6400.0, 1);
        // Before this only the product of the sides is checked, 4600 x 6400 = 29,440,000, which
        // holds whichever side is the width.
        EXPECT_EQ(r.info.drawRect.x, 0);
    }
    {
        SCOPED_TRACE("placed angles wrap once");
        // The map type is spelled out because a lone pair of strings in nested braces has other
        // readings, such as an iterator range. The stamp is not switched on here, yet its record
        // is still filled.
        MarkJob marks(std::map<std::string, std::string>{{"KVIJ_StAg", "-30"}});
        SecurityMarkRecord r;
        Security().setTilingSecurityInfo(&r.info, 0);
        // 360 - (-30) is 390, and one wrap brings it back to 30.
        EXPECT_FLOAT_EQ(r.info.angle, 30);
    }
}

TEST(MarkPainter, TrustRecordForTheLibrary)
{
    const double scale = 600.0 / 72;
    {
        SCOPED_TRACE("square tile, two lines");
        MarkJob marks({{"KVIJ_TrMk", "1"}, {"KVIJ_TrMS", "3"}, {"KVIJ_TrT1", kv_test::Base64("ONE")},
                       {"KVIJ_TrT2", kv_test::Base64("TWO")}, {"KVIJ_TrBo", "1"}, {"KVIJ_TrIt", "1"},
                       {"KVIJ_TrUL", "1"}, {"KVIJ_TrCl", "1"}});
        SecurityMarkRecord r;
        Security().setTilingSecurityInfo(&r.info, 1);
        EXPECT_EQ(r.info.arrangement, 2);
        // The square tile has a fixed size in dots and does not follow the 4600 x 6400 printing
        // area, unlike the paper-sized case below.
        EXPECT_EQ(r.info.drawRect.width, 4096);
        EXPECT_EQ(r.info.tileRect.height, 4096);
        // None of the options above gives an angle or a density, so this and the alpha are the
        // values used in their absence.
        EXPECT_FLOAT_EQ(r.info.angle, -40);
        EXPECT_NEAR(r.info.alpha, 0.6668, 1e-4);
        EXPECT_EQ(r.info.colorCode, 1);
        EXPECT_FLOAT_EQ(r.info.fontSize,
                        float(globalAltKVParams->getPDESecuInfTrustMarkFontSize() * scale));
        EXPECT_FLOAT_EQ(r.info.lineSpace,
                        float(globalAltKVParams->getPDESecuInfTrustMarkStrBlank() * scale));
        // Only the underline reaches a trust record.
        EXPECT_EQ(r.info.bold + r.info.italic, 0);
        EXPECT_EQ(r.info.underline, 1);
        EXPECT_EQ(r.info.stringCount, 2);
        EXPECT_STREQ(r.nodes[0].text, "ONE");
        EXPECT_STREQ(r.nodes[1].text, "TWO");
        EXPECT_EQ(r.nodes[0].kind, 2);
        // Two texts fill two nodes; the third keeps its zero kind.
        EXPECT_EQ(r.nodes[2].kind, 0);
    }
    {
        SCOPED_TRACE("paper-sized, three lines");
        MarkJob marks({{"KVIJ_TrDM", "1"}, {"KVIJ_TrT1", kv_test::Base64("A")},
                       {"KVIJ_TrT2", kv_test::Base64("B")}, {"KVIJ_TrT3", kv_test::Base64("C")}});
        SecurityMarkRecord r;
        Security().setTilingSecurityInfo(&r.info, 1);
        // The paper-sized trust mark shares arrangement 1 with the tiled stamp, and its rectangle
        // is the printing area.
        EXPECT_EQ(r.info.arrangement, 1);
        EXPECT_NEAR(r.info.drawRect.width, 4600, 1e-3);
        EXPECT_NEAR(r.info.drawRect.height, 6400, 1e-3);
        EXPECT_EQ(r.info.stringCount, 3);
        EXPECT_STREQ(r.nodes[2].text, "C");
        // The nodes form a chain, and the null link after the third text is what ends it.
        EXPECT_EQ(r.nodes[2].next, nullptr);
    }
    {
        SCOPED_TRACE("no second line: one line counts, however many follow");
        MarkJob marks({{"KVIJ_TrT1", kv_test::Base64("A")}, {"KVIJ_TrT3", kv_test::Base64("C")}});
        SecurityMarkRecord r;
        Security().setTilingSecurityInfo(&r.info, 1);
        // Counting stops at the first missing text. The third text is not moved up into the gap
        // either, so the second node stays empty.
        EXPECT_EQ(r.info.stringCount, 1);
        EXPECT_EQ(r.nodes[1].text[0], 0);
    }
}

TEST(MarkPainter, TransformDeltaTakesOutQuarterTurns)
{
    // The four numbers are the scaling and turning part of a matrix; x and y are what the distance
    // (3, 5) should become.
    struct Case { double m[4]; double x, y; const char* why; };
    const Case cases[] = {
        {{8.33, 0, 0, 8.33}, 8.33 * 3, 8.33 * 5, "upright: unchanged"},
        {{0, 8.33, -8.33, 0}, 8.33 * 3, 8.33 * 5, "a quarter turn is taken out"},
        {{0, -8.33, 8.33, 0}, 8.33 * 3, 8.33 * 5, "the other quarter turn too"},
        {{-8.33, 0, 0, -8.33}, 8.33 * 3, 8.33 * 5, "a half turn too"},
        {{8.33, 0, 0, -8.33}, 8.33 * 3, -8.33 * 5, "a mirror stays: the sign of y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        double x = 0, y = 0;
        // In PDF's matrix order the second case would plainly map (3, 5) to (-41.65, 24.99). With
        // the quarter turn taken out it is (24.99, 41.65), the same as upright. In the mirrored
        // case no turn is removed, so y stays at -41.65.
        Security::transformDelta(c.m, 3, 5, &x, &y);
        EXPECT_NEAR(x, c.x, 1e-9);
        EXPECT_NEAR(y, c.y, 1e-9);
    }
}

TEST(MarkSettings, Base64OptionTexts)
{
    std::string out;
    EXPECT_EQ(CAltKVParams::GetBase64DecodeString("Q09QWQ==", "", &out), 0);
    EXPECT_EQ(out, "COPY");
    // An empty text is no error: the default is handed back with status 0.
    EXPECT_EQ(CAltKVParams::GetBase64DecodeString("", "kept", &out), 0);
    EXPECT_EQ(out, "kept");
    // 256 is a multiple of four and Q is a valid Base64 letter, so it is the length that is
    // refused.
    EXPECT_EQ(CAltKVParams::GetBase64DecodeString(std::string(256, 'Q'), "", &out), -50);
    // Padding with no data before it is refused as well, rather than read as an empty text.
    EXPECT_EQ(CAltKVParams::GetBase64DecodeString("====", "", &out), -50);
    // The text itself is valid, so the code -108 is for the null output alone.
    EXPECT_EQ(CAltKVParams::GetBase64DecodeString("QQ==", "", nullptr), -108);
}

TEST(MarkSettings, LegacyCleanUpRemovesOnlyOurOwnFiles)
{
    // The clean-up works only inside the fixed mark folder: a folder of this test's own there.
    const std::string base = CAltKVParams::kLegacyMarkFolder;
    (void)mkdir("/tmp/KOLVALaser", 0700);
    (void)mkdir(base.c_str(), 0700);
    // The process number keeps runs at the same time out of each other's folders.
    const std::string folder = base + "/test-" + std::to_string(getpid());
    const std::string outside = "/tmp/kv-cleanup-" + std::to_string(getpid());
    // mkdir also fails when the name is already taken, so the test goes on only with folders it
    // has just made itself.
    if (mkdir(folder.c_str(), 0700) != 0 || mkdir(outside.c_str(), 0700) != 0) {
        GTEST_SKIP() << "no folder of our own under " << base;
    }
    auto touch = [](const std::string& path) { std::ofstream(path) << "x"; };
    // lstat looks at the link itself; stat would follow it and report on the target instead.
    auto exists = [](const std::string& path) {
        struct stat st{};
        return lstat(path.c_str(), &st) == 0;
    };
    for (const char* name : {"0_TB.pdf", "3_TB.pdf", "5_TB.pdf", "a.pdf", "Dummy.pdf",
                             "7_WM.pdf", "note.txt"}) {
        // Both folders get the same names, so a deletion that lands in the wrong one is noticed.
        touch(folder + "/" + name);
        touch(outside + "/" + name);
    }
    touch(outside + "/target.pdf");
    // Both links have names the passes would otherwise delete: 1 is below the limit of 4 used
    // later, and link.pdf looks like a backup. The directory 2_TB.pdf tests the same for something
    // that is not a file.
    ASSERT_EQ(symlink((outside + "/target.pdf").c_str(), (folder + "/1_TB.pdf").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/target.pdf").c_str(), (folder + "/link.pdf").c_str()), 0);
    ASSERT_EQ(mkdir((folder + "/2_TB.pdf").c_str(), 0700), 0);
    const std::string linked = folder + "-link";
    ASSERT_EQ(symlink(outside.c_str(), linked.c_str()), 0);

    // Folders outside ours, or reached through a link, are left alone.
    for (const std::string& other : {outside, linked, base + "/../../" + outside.substr(5),
                                     std::string("/tmp/KOLVALaser/StampmarksX")}) {
        // The third path begins with the mark folder's own text but climbs out of it again;
        // substr(5) drops the leading "/tmp/". A comparison of the first characters alone would
        // let it pass.
        SCOPED_TRACE(other);
        // The limit of 100 is above every number used, so only the refusal of the folder can keep
        // these files.
        CAltKVParams::deleteOldFiles(other.c_str(), "_TB", 100);
        CAltKVParams::deleteBackupFiles(other.c_str(), "Dummy", nullptr);
    }
    for (const char* name : {"0_TB.pdf", "3_TB.pdf", "a.pdf", "target.pdf"}) {
        EXPECT_TRUE(exists(outside + "/" + name)) << name;
    }

    // Numbered "_TB" files below the limit go; links, folders and the rest stay.
    CAltKVParams::deleteOldFiles(folder.c_str(), "_TB", 4);
    // With a limit of 4, numbers 0 and 3 go and 5 stays. Numbers 1 and 2 are below it too, but
    // they are a link and a directory.
    EXPECT_FALSE(exists(folder + "/0_TB.pdf"));
    EXPECT_FALSE(exists(folder + "/3_TB.pdf"));
    EXPECT_TRUE(exists(folder + "/5_TB.pdf"));
    EXPECT_TRUE(exists(folder + "/1_TB.pdf"));
    EXPECT_TRUE(exists(folder + "/2_TB.pdf"));
    // An empty name to keep is found in every name: nothing goes.
    CAltKVParams::deleteBackupFiles(folder.c_str(), "Dummy", "");
    EXPECT_TRUE(exists(folder + "/a.pdf"));
    // Backups: ".pdf" files but the kept, tint-block and watermark ones; never through a link.
    CAltKVParams::deleteBackupFiles(folder.c_str(), "Dummy", nullptr);
    EXPECT_FALSE(exists(folder + "/a.pdf"));
    for (const char* name : {"Dummy.pdf", "7_WM.pdf", "5_TB.pdf", "note.txt", "link.pdf"}) {
        EXPECT_TRUE(exists(folder + "/" + name)) << name;
    }
    // The target would be gone if either pass had followed one of the links to it.
    EXPECT_TRUE(exists(outside + "/target.pdf"));

    // Only what the passes left is removed here. rmdir takes empty folders only, so the contents
    // go first, the inner directory next and the folder last.
    for (const char* name : {"5_TB.pdf", "Dummy.pdf", "7_WM.pdf", "note.txt", "1_TB.pdf",
                             "link.pdf"}) {
        std::remove((folder + "/" + name).c_str());
    }
    rmdir((folder + "/2_TB.pdf").c_str());
    rmdir(folder.c_str());
    // Removes the link and not the folder it points to, which is still needed for the loop below.
    std::remove(linked.c_str());
    for (const char* name : {"0_TB.pdf", "3_TB.pdf", "5_TB.pdf", "a.pdf", "Dummy.pdf",
                             "7_WM.pdf", "note.txt", "target.pdf"}) {
        std::remove((outside + "/" + name).c_str());
    }
    rmdir(outside.c_str());
}
