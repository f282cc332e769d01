// The CSV report of `auditpol /get /category:* /r` and the rows it is read into.
#include <string>
#include <vector>

#include "baseline_lines.h"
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

    const Lines lines = policy_lines_from_auditpol_csv(text);
    FUZZ_CHECK(lines.size() <= (rows.empty() ? 0 : rows.size() - 1));
    for (const auto& line : lines) FUZZ_CHECK(line.find(": ") != std::string::npos);
    return 0;
}
