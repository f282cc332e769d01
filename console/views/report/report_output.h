// SPDX-License-Identifier: Apache-2.0
// Writing the report: the converter lookup, the files and the PDF conversion. No widgets, so the
// tab and the unattended report share them.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"
#include "velk_config.h"

namespace velk {

inline constexpr const char* EDGE_PATH_X86 =
    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
inline constexpr const char* EDGE_PATH =
    "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe";

// The first temporary file name part and its end.
inline constexpr const char* REPORT_TEMP_PREFIX = "velk_report_temp";
inline constexpr const char* REPORT_TEMP_SUFFIX = ".html";

// How long the converter may run before it counts as failed.
inline constexpr std::chrono::minutes PDF_CONVERTER_TIME_LIMIT{30};

class ReportWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A fresh directory of `parent`, the user's alone, named `prefix` + a unique part; its whole
// tree goes with it. ReportWriteError "{failure} in {parent}: {error}" when none can be made.
class PrivateDir {
  public:
    PrivateDir(const std::string& parent, const char* prefix, const char* failure);
    ~PrivateDir();
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const;

  private:
    std::string path_;
};

// Windows: the Edge paths that exist, x86 first. Elsewhere: the first of "chromium-browser",
// "google-chrome", "chromium" on the search path, as that bare name. Absent when none.
std::optional<std::string> get_pdf_generator(
    Platform platform, ProcessRunner& runner,
    const std::function<bool(const std::string&)>& file_exists = {});

// Windows: the "TEMP" variable (ReportWriteError when unset); elsewhere "/tmp".
std::string report_temp_dir(
    Platform platform, const std::function<std::optional<std::string>(const std::string&)>& env);

// The document into `path`, as UTF-8; ReportWriteError on failure.
void write_report_file(const std::string& path, const std::string& html);

// The document into a new file of `dir` named "velk_report_temp" + unique part + ".html", created
// exclusively (never an existing file or link) and readable by the user alone. Returns its path.
std::string write_report_temp_file(const std::string& dir, const std::string& html);

// The converter's argument vector. The headless switches keep it off the network and away from
// any profile, and leave out the browser's own page header and footer; the sandbox is switched off only for root, where Chromium refuses to start with it.
std::vector<std::string> pdf_converter_args(const std::string& converter,
                                            const std::string& pdf_path,
                                            const std::string& html_path,
                                            const std::string& profile_dir, bool as_root);

// Whether this process runs as root (never on Windows).
bool running_as_root();

// Converts `html_path` into `pdf_path` with a fresh profile under `temp_dir`. Absent on
// success; else the failure's text (not started, exit status, time limit, no file written).
// The converter's standard output is inherited, its standard error discarded.
// `time_limit` bounds the run; a `cancel` that turns true ends it ("... cancelled").
std::optional<std::string> convert_to_pdf(
    ProcessRunner& runner, const std::string& converter, const std::string& html_path,
    const std::string& pdf_path, const std::string& temp_dir, bool as_root,
    std::chrono::milliseconds time_limit = PDF_CONVERTER_TIME_LIMIT,
    const std::atomic<bool>* cancel = nullptr);

}  // namespace velk
