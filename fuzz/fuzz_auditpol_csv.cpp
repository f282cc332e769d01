// SPDX-License-Identifier: Apache-2.0
// The CSV report of `auditpol /get /category:* /r` and the rows it is read into.
#include <string>
#include <vector>

#include "baseline_lines.h"
#include "details.h"
#include "fuzz_check.h"

using namespace velk;

namespace {

// Every field quoted, quotes doubled, each row ended by a line feed: the reader's own form.
std::string write_csv(const std::vector<std::vector<std::string>>& rows) {
    std::string out;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) out += ',';
            out += '"';
            for (const char c : row[i]) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
        }
        out += '\n';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string text(fuzz::as_text(data, size));
    const auto rows = read_csv(text);
    // The rows written out again read back as the same rows.
    FUZZ_CHECK(read_csv(write_csv(rows)) == rows);

    // The report is read without the blank space around it (a quote after leading blanks
    // opens a quoted field there, not in the untrimmed text).
    const auto report_rows = read_csv(trim(text));
    const Lines lines = policy_lines_from_auditpol_csv(text);
    FUZZ_CHECK(lines.size() <= (report_rows.empty() ? 0 : report_rows.size() - 1));
    for (const auto& line : lines) FUZZ_CHECK(line.find(": ") != std::string::npos);
    // The same report in the reader's own form gives the same lines.
    FUZZ_CHECK(policy_lines_from_auditpol_csv(write_csv(report_rows)) == lines);
    return 0;
}
