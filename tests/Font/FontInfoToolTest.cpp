// The font tool over the installed programs and a broken one: what it prints, its exit
// status, and the repaired TrueType it writes, which FreeType must load.
#include "FontProgramFixtures.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#ifdef KV_FONT_INFO

using namespace fontfix;

namespace {

// Runs the font tool as a child process and judges it by its printed text, its exit status and the
// file it writes. Tests use installed fonts or write a small input under /tmp, call run with a
// command line and search the captured output. Repaired TrueType programs are then opened with
// FreeType as an independent check. The tests expect status 0 for a usable program, 1 for an
// unusable or absent one and 2 for a call without arguments; -1 means that no exit status was
// obtained.
struct ToolRun {
    std::string out;
    int status;
};

ToolRun run(const std::string& args)
{
    ToolRun r {{}, -1};
    // The command passes through a shell, so a path with spaces would be split. Error output is
    // discarded and does not reach out.
    FILE* pipe = popen((std::string(KV_FONT_INFO) + " " + args + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return r;
    }
    char buf[4096];
    // Reading goes on to the end before pclose; closing early could stop a tool that is still
    // writing.
    for (size_t n; (n = fread(buf, 1, sizeof(buf), pipe)) > 0;) {
        r.out.append(buf, n);
    }
    const int status = pclose(pipe);
    // pclose returns a wait status, from which the exit code must be extracted.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string temp_path(const char* name)
{
    // The process number keeps test processes running at the same time from sharing files.
    return "/tmp/kv-font-info-" + std::to_string(getpid()) + "-" + name;
}

bool freetype_loads(const std::string& path, long* glyphs)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        return false;
    }
    FT_Face face = nullptr;
    const bool ok = FT_New_Face(library, path.c_str(), 0, &face) == 0;
    // The face exists only if loading succeeded, and it is released before its library. On failure
    // glyphs keeps its old value.
    if (ok) {
        *glyphs = face->num_glyphs;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return ok;
}

}  // namespace

TEST(FontInfoTool, TrueTypeCmapsAndRepairedPrograms)
{
    const std::string repaired = temp_path("dejavu.ttf");
    const ToolRun r = run(std::string("-o ") + repaired + " " + kDejaVuSans);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("kind: TrueType"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("platform 3 encoding 1, 'A' -> glyph 36"), std::string::npos) << r.out;
    long glyphs = 0;
    EXPECT_TRUE(freetype_loads(repaired, &glyphs));
    EXPECT_GT(glyphs, 1000);

    // A program without post and with glyph 2 stored before glyph 1 is rewritten.
    const Glyf g = glyf_tables({Bytes{}, Bytes{1, 2, 3, 4, 5, 6}, Bytes{7, 8, 9}}, {0, 2, 1},
                               false);
    // The three glyphs are stated in hhea, hmtx and maxp alike, and FreeType must still report
    // three after the rewrite.
    const Bytes broken = make_ttf({{"cmap", cmap_format4(0x41, 0x43, -0x40)}, {"glyf", g.glyf},
                                   {"head", head_table(0)}, {"hhea", hhea_table(3)},
                                   {"hmtx", hmtx_table(3)}, {"loca", g.loca},
                                   {"maxp", maxp_table(3)}, {"zero", Bytes{}}});
    const std::string input = temp_path("broken.ttf");
    FILE* file = std::fopen(input.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(broken.data(), 1, broken.size(), file);
    std::fclose(file);
    const std::string output = temp_path("broken-repaired.ttf");
    const ToolRun fixed = run("-o " + output + " " + input);
    EXPECT_EQ(fixed.status, 0);
    EXPECT_NE(fixed.out.find("(rewritten)"), std::string::npos) << fixed.out;
    EXPECT_TRUE(freetype_loads(output, &glyphs));
    EXPECT_EQ(glyphs, 3);
    for (const std::string& p : {repaired, input, output}) {
        std::remove(p.c_str());
    }
}

TEST(FontInfoTool, CompactAndType1Programs)
{
    const ToolRun otf = run(kUrwOpenType);
    EXPECT_EQ(otf.status, 0);
    EXPECT_NE(otf.out.find("name: NimbusSans-Regular"), std::string::npos) << otf.out;
    EXPECT_NE(otf.out.find("box: -0.21 -0.299 1.032 1.075"), std::string::npos) << otf.out;
    EXPECT_NE(otf.out.find("offsets: charset "), std::string::npos);
    // The line end is part of the search, so a longer name that starts with A cannot match.
    EXPECT_NE(otf.out.find("  65 0x41 A\n"), std::string::npos);

    const ToolRun t1 = run(kUrwSymbolType1);
    EXPECT_EQ(t1.status, 0);
    EXPECT_NE(t1.out.find("name: StandardSymbolsPS"), std::string::npos) << t1.out;
    // Code 97 is the letter a in Latin encodings; alpha shows that the font's own encoding was
    // used.
    EXPECT_NE(t1.out.find("  97 0x61 alpha\n"), std::string::npos);
}

TEST(FontInfoTool, UnusableInputAndUsage)
{
    const std::string junk = temp_path("junk.ttf");
    FILE* file = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // The header announces 0x40 = 64 tables, whose directory would take 64 x 16 = 1024 bytes, but
    // the data ends after these 12.
    const unsigned char bytes[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x40, 0, 0, 0, 0, 0, 0};
    std::fwrite(bytes, 1, sizeof(bytes), file);
    std::fclose(file);
    const ToolRun r = run("-o " + junk + ".out " + junk);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("usable: no"), std::string::npos) << r.out;
    FILE* none = std::fopen((junk + ".out").c_str(), "rb");
    EXPECT_EQ(none, nullptr);  // nothing written for an unusable program
    if (none != nullptr) {
        std::fclose(none);
    }
    std::remove(junk.c_str());
    EXPECT_EQ(run("").status, 2);
    EXPECT_EQ(run("/nonexistent/font.ttf").status, 1);
}

#endif
