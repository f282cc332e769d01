// SPDX-License-Identifier: Apache-2.0
// The report as a PDF of any size: the document cut into parts between table rows, the parts
// converted side by side, joined into one PDF with numbered pages, and the digest beside it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "views/report/report_document.h"

namespace velk {

struct ReportPdfSettings {
    // Table rows in one part: a part the converter lays out in seconds.
    std::size_t rows_per_part = 2000;
    // Parts converted at the same time; 0: the machine's cores.
    unsigned jobs = 0;
    // One part running longer fails the whole conversion.
    std::chrono::milliseconds part_time_limit = std::chrono::minutes{10};
};

// Where a generation stands, for the tab's label and the unattended run's lines.
struct ReportProgress {
    enum class Stage { Gathering, Gathered, Written, Converted, Joined };
    Stage stage = Stage::Gathering;
    std::size_t rows = 0;   // Gathering, Gathered, Written
    std::size_t part = 0;   // Converted: parts done so far
    std::size_t parts = 0;  // Written, Converted
    std::size_t pages = 0;  // Joined
};
using ReportProgressFn = std::function<void(const ReportProgress&)>;

// "Gathering rows: 1000", "Rows gathered: 1200", "Document written: 1200 rows in 3 parts"
// (without parts: "Document written: 1200 rows"),
// "Part 2 of 3 converted", "Parts joined: 75 pages".
std::string progress_text(const ReportProgress& progress);

// Thrown out of a generation the auditor cancelled.
class ReportCancelled : public std::runtime_error {
  public:
    ReportCancelled() : std::runtime_error("Report cancelled") {}
};

// Cuts the document text, fed in pieces of any size, into part documents of at most
// `rows_per_part` table rows each (fewer only where a table ends). A cut falls between two rows
// of a table, or right after a table; every part has the document's head, and a part that
// continues a table opens it again with its header row. The headings, the meta block and the
// signature block stay in the one part that holds them.
class ReportPartSplitter {
  public:
    using PartFn = std::function<void(const std::string& part)>;
    ReportPartSplitter(std::size_t rows_per_part, PartFn on_part);

    void feed(std::string_view text);
    // The rest as the last part.
    void finish();

    std::size_t parts() const { return parts_; }
    std::size_t rows() const { return rows_; }

  private:
    void scan(bool final);
    void cut(bool inside_table);

    std::size_t limit_;
    PartFn on_part_;
    std::string pending_;  // not yet looked at
    std::string head_;     // up to and including "<body>"
    std::string part_;     // the part being filled
    std::string header_row_;
    bool have_head_ = false;
    bool in_table_ = false;
    bool header_done_ = false;
    std::size_t header_start_ = 0;
    bool cut_due_ = false;
    std::size_t rows_in_part_ = 0;
    std::size_t rows_ = 0;
    std::size_t parts_ = 0;
};

// The converted parts (PDF files, in order) as one PDF at `out_path`, every page stamped at its
// foot with `footer_left` and "Page N of M". Returns M. std::runtime_error when a part cannot
// be read or the PDF cannot be written.
std::size_t join_pdf_parts(const std::vector<std::string>& part_pdfs, const std::string& out_path,
                           const std::string& footer_left);

struct ReportPdfResult {
    std::optional<std::string> error;  // why there is no PDF; absent on success
    bool cancelled = false;
    std::size_t parts = 0;
    std::size_t pages = 0;
};

// The document of `data` into `temp_html` (the whole report, kept for the auditor) and cut into
// parts under `temp_dir`; the parts converted by `converter`, side by side; joined and numbered
// into `pdf_path`, which is written only when every part converted (it appears whole, by a
// rename). Every other file it makes is gone when it returns. A failure to write the document
// throws (ReportWriteError); ReportCancelled when `cancel` turns true before the parts are
// converted, else a cancel is the result's `cancelled`.
ReportPdfResult make_report_pdf(const ReportData& data, ProcessRunner& runner,
                                const std::string& converter, const std::string& temp_html,
                                const std::string& pdf_path, const std::string& temp_dir,
                                bool as_root, const ReportPdfSettings& settings,
                                const std::atomic<bool>* cancel, const ReportProgressFn& progress);

// The table rows of the document (every section's, header rows not counted).
std::size_t report_row_count(const ReportData& data);

// The HTML report written to `path` in pieces.
void write_report_html_file(const std::string& path, const ReportData& data);

// The file's SHA-256, also written beside it as `path` + ".sha256" in the sha256sum format
// ("<digest>  <file name>"), so `sha256sum -c` in its folder checks it. Returns the digest.
std::string write_report_digest(const std::string& path);

}  // namespace velk
