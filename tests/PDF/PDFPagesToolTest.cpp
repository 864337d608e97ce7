// The page-listing tool reads a document from a file and from standard input alike.
#include "PDFTestWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#ifdef KV_PDF_PAGES

namespace {

// Collects what the command writes to standard output. A pipe that cannot be opened gives an empty
// string.
std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), pipe)) > 0;) {
        out.append(buf, n);
    }
    pclose(pipe);
    return out;
}

}  // namespace

TEST(PDFPagesTool, FileAndStandardInputAgree)
{
    const std::string doc = kv_test::PDFTestWriter::SimpleDocument(
        {"/MediaBox [0 0 200 300] /Rotate 90", "/MediaBox [0 0 400 500]"},
        {"q 1 0 0 1 5 5 cm (a) Tj Q", "0 0 m"});
    // The process number in the name keeps test runs at the same time from sharing a file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kv-pages-" + std::to_string(getpid()) + ".pdf"))
                                 .string();
    ASSERT_TRUE(kv_test::WriteFile(path, doc));
    const std::string tool = KV_PDF_PAGES;
    const std::string fromFile = run(tool + " --tokens 1 " + path);
    const std::string fromStdin = run(tool + " --tokens 1 < " + path);
    // Removed before the checks, so a failed one leaves no file behind.
    std::remove(path.c_str());
    EXPECT_EQ(fromFile, fromStdin);
    // Two failed runs would agree on empty output, so the text itself is checked too: the page
    // count, the rotation, the operators of page 1 and the box of page 2.
    EXPECT_NE(fromFile.find("pages in tree 2"), std::string::npos);
    EXPECT_NE(fromFile.find("rotate 90"), std::string::npos);
    EXPECT_NE(fromFile.find("1 0 0 1 5 5 cm"), std::string::npos);
    EXPECT_NE(fromFile.find("[0 0 400 500]"), std::string::npos);
}

#endif
