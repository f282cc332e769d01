// SPDX-License-Identifier: Apache-2.0
// A small valid PDF of blank pages, as a converter stand-in writes it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace velk::test {

// Objects are numbered from 1: the catalog is 1, the page tree 2, and the pages start at 3. For
// example, pages = 2 gives kids "3 0 R 4 0 R " and four objects in all.
inline std::string minimal_pdf(int pages) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                      " >>");
    for (int i = 0; i < pages; ++i)
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t k = 0; k < objects.size(); ++k) {
        // The byte offset is taken before each object is appended, so every xref entry points at
        // the start of its "N 0 obj" line.
        offsets.push_back(out.size());
        out += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The entry count is one more than the objects because entry 0 is the free head.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t off : offsets) {
        char line[32];
        // Each entry is 20 bytes: a ten-digit zero-padded offset, generation, "n" and the line
        // end.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    // startxref gives the offset of the "xref" keyword, which was taken before the table was
    // appended.
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

}  // namespace velk::test
