// Small PDF documents for the job-control and end-to-end tests: one page per entry of
// `contents` (an empty entry makes a page without content), with a correct cross-reference
// table.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace job_test {

inline std::string MakePDF(const std::vector<std::string>& contents)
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
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842]" +
                          (contents[i].empty() ? std::string() : " /Contents " + stream + " 0 R") +
                          " >>");
        objects.push_back("<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" +
                          contents[i] + "\nendstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof(line), "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A PDF of `pages` pages that each draw one line.
inline std::string MakePDF(int pages)
{
    return MakePDF(std::vector<std::string>(static_cast<size_t>(pages), "0 0 m 100 100 l S"));
}

}  // namespace job_test
