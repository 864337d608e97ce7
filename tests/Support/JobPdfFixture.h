// Small PDF documents for the job-control and end-to-end tests: one page per entry of
// `contents`, with a correct cross-reference table.
#pragma once

#include "PDFFile.h"

#include <string>
#include <vector>

namespace job_test {

// What a page of an empty entry gets: no contents at all, or an empty content stream.
enum class EmptyContents { kLeftOut, kEmptyStream };

// Every page dictionary holds `pageEntries` besides its type, parent and contents.
inline std::string MakePDF(const std::vector<std::string>& contents,
                           const std::string& pageEntries,
                           EmptyContents empty = EmptyContents::kLeftOut)
{
    const int pages = static_cast<int>(contents.size());
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        kids += std::to_string(3 + 2 * i) + " 0 R ";
    }
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) {
        const std::string stream = std::to_string(4 + 2 * i);
        const bool referenced = !contents[i].empty() || empty == EmptyContents::kEmptyStream;
        objects.push_back("<< /Type /Page /Parent 2 0 R " + pageEntries +
                          (referenced ? " /Contents " + stream + " 0 R" : std::string()) + " >>");
        objects.push_back("<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" +
                          contents[i] + "\nendstream");
    }
    return kv_test::PDFFile(objects);
}

// A4 pages; an empty entry makes a page without content.
inline std::string MakePDF(const std::vector<std::string>& contents)
{
    return MakePDF(contents, "/MediaBox [0 0 595 842]");
}

// A PDF of `pages` pages that each draw one line.
inline std::string MakePDF(int pages)
{
    return MakePDF(std::vector<std::string>(static_cast<size_t>(pages), "0 0 m 100 100 l S"));
}

}  // namespace job_test
