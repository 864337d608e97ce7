// The file form of numbered PDF objects: the objects in order from number 1, the
// cross-reference table that finds them, and the trailer.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kv_test {

// `objects[i]` is the body of object i + 1; `trailerEntries` go into the trailer after its Size.
inline std::string PDFFile(const std::vector<std::string>& objects,
                           const std::string& header = "%PDF-1.4\n",
                           const std::string& trailerEntries = "/Root 1 0 R")
{
    std::string pdf = header;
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
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " " + trailerEntries +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace kv_test
