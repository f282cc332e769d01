// SPDX-License-Identifier: Apache-2.0
#include "views/report/report_output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/descriptors.h"
#include "platform/system.h"
#include "platform/temp_files.h"

namespace velk {

namespace {

namespace fs = std::filesystem;

// Callers pass errno right after the failing call, before anything else can change it.
std::string errno_text(int err) { return std::strerror(err); }

bool path_exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Writes all of `data` to an open descriptor.
void write_all(int fd, const std::string& data, const std::string& path) {
    // write_descriptor may write fewer bytes than asked, so the loop advances by each count until
    // the whole text is written. EINTR retries the same remaining range; any other negative result
    // throws with the path.
    std::size_t done = 0;
    while (done < data.size()) {
        const auto n = write_descriptor(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ReportWriteError("Cannot write " + path + ": " + errno_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

PrivateDir::PrivateDir(const std::string& parent, const char* prefix, const char* failure)
    : path_(make_private_directory(parent, prefix)) {
    // An empty path from make_private_directory counts as failure, and errno then supplies the
    // reason text.
    if (path_.empty())
        throw ReportWriteError(std::string(failure) + " in " + parent + ": " + errno_text(errno));
}

PrivateDir::~PrivateDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a tree that cannot be removed is
    // simply left in place.
    fs::remove_all(path_, ec);
}

std::string PrivateDir::file(const std::string& name) const {
    // Only joins the name under the directory; nothing is created or checked.
    return (fs::path(path_) / name).string();
}

std::optional<std::string> get_pdf_generator(
    Platform platform, ProcessRunner& runner,
    const std::function<bool(const std::string&)>& file_exists) {
    if (platform == Platform::Windows) {
        // An empty file_exists falls back to path_exists. The x86 location is tried first, so it
        // wins when both exist.
        const auto exists = file_exists ? file_exists : path_exists;
        for (const char* path : {EDGE_PATH_X86, EDGE_PATH})
            if (exists(path)) return std::string(path);
        return std::nullopt;
    }
    // Returns the bare program name found by the runner, not a resolved path.
    for (const char* name : {"chromium-browser", "google-chrome", "chromium"})
        if (runner.find_program(name)) return std::string(name);
    return std::nullopt;
}

std::string report_temp_dir(
    Platform platform, const std::function<std::optional<std::string>(const std::string&)>& env) {
    // Off Windows, env is never consulted. On Windows, an unset TEMP and a missing env callback
    // both throw.
    if (platform != Platform::Windows) return "/tmp";
    std::optional<std::string> temp = env ? env("TEMP") : std::nullopt;
    if (!temp) throw ReportWriteError("The environment variable TEMP is not set");
    return *temp;
}

void write_report_file(const std::string& path, const std::string& html) {
    // Binary mode avoids newline translation; trunc replaces any earlier content. The check after
    // close also catches failures that surface only when buffered data is flushed.
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    if (!out) throw ReportWriteError("Cannot open " + path + " for writing: " + errno_text(errno));
    out.write(html.data(), static_cast<std::streamsize>(html.size()));
    out.close();
    if (!out) throw ReportWriteError("Cannot write " + path + ": " + errno_text(errno));
}

std::string write_report_temp_file(const std::string& dir, const std::string& html) {
    NewPrivateFile f =
        create_private_file(dir, std::string(REPORT_TEMP_PREFIX) + "_", REPORT_TEMP_SUFFIX);
    // A non-empty path means a name was chosen but creating it failed. The error text is appended
    // only when there is one.
    if (!f.fd.valid()) {
        if (!f.path.empty()) throw ReportWriteError("Cannot create " + f.path + ": " + f.error);
        throw ReportWriteError("Cannot create a temporary report file in " + dir +
                               (f.error.empty() ? "" : ": " + f.error));
    }
    write_all(f.fd.get(), html, f.path);
    // release() hands the descriptor over so the wrapper does not close it a second time. A
    // failing close is reported as a write failure of that path.
    if (close_descriptor(f.fd.release()) != 0)
        throw ReportWriteError("Cannot write " + f.path + ": " + errno_text(errno));
    return f.path;
}

std::vector<std::string> pdf_converter_args(const std::string& converter,
                                            const std::string& pdf_path,
                                            const std::string& html_path,
                                            const std::string& profile_dir, bool as_root) {
    // Without root this gives 11 elements: the converter, eight switches, the print target and the
    // page. Root adds "--no-sandbox" for 12. The HTML path stays last as the page to load.
    std::vector<std::string> argv = {converter,
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--no-pdf-header-footer",
                                     "--user-data-dir=" + profile_dir};
    if (as_root) argv.emplace_back("--no-sandbox");
    argv.push_back("--print-to-pdf=" + pdf_path);
    argv.push_back(html_path);
    return argv;
}

bool running_as_root() { return running_as_superuser(); }

std::optional<std::string> convert_to_pdf(ProcessRunner& runner, const std::string& converter,
                                          const std::string& html_path, const std::string& pdf_path,
                                          const std::string& temp_dir, bool as_root,
                                          std::chrono::milliseconds time_limit,
                                          const std::atomic<bool>* cancel) {
    std::optional<PrivateDir> profile;
    try {
        // A profile that cannot be made is returned as failure text, not thrown. The directory is
        // removed when this function returns, after the converter has ended.
        profile.emplace(temp_dir, "velk_report_profile_", "Cannot create a converter profile");
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    // A PDF left from before must not pass for this run's.
    std::error_code ec;
    // The stored time lets the check after the run tell a rewritten PDF from a stale one. If
    // exists itself errors, existed is false and only the size is checked.
    const bool existed = fs::exists(fs::path(pdf_path), ec);
    const auto before =
        existed ? fs::last_write_time(fs::path(pdf_path), ec) : fs::file_time_type{};

    RunOptions options;
    options.inherit_stdout = true;
    options.capture_stdout = false;
    options.capture_stderr = false;
    options.timeout = time_limit;
    options.cancel = cancel;
    const ProcessResult r = runner.run(
        pdf_converter_args(converter, pdf_path, html_path, profile->path(), as_root), options);
    switch (r.status) {
        case ProcessResult::Status::StartFailed:
            return "Cannot start " + converter + (r.error.empty() ? "" : ": " + r.error);
        case ProcessResult::Status::TimedOut: {
            // Cancellation also arrives as TimedOut; the cancel flag tells the two apart.
            if (cancel && cancel->load()) return converter + " cancelled";
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit);
            // For example, the 30-minute default gives 1800 seconds, which divides by 60 and reads
            // "30 minutes", while 90000 ms gives "90 seconds". Milliseconds are truncated, so 1500
            // ms reads "1 seconds".
            if (seconds.count() % 60 == 0)
                return converter + " did not finish within " + std::to_string(seconds.count() / 60) +
                       " minutes";
            return converter + " did not finish within " + std::to_string(seconds.count()) +
                   " seconds";
        }
        case ProcessResult::Status::Signalled:
            return converter + " ended abnormally" + (r.error.empty() ? "" : ": " + r.error);
        case ProcessResult::Status::Exited:
            break;
    }
    if (r.exit_code != 0)
        return "Command '" + converter + "' returned non-zero exit status " +
               std::to_string(r.exit_code) + ".";
    const auto size = fs::file_size(fs::path(pdf_path), ec);
    // A missing or empty file fails. So does a file that existed before with an unchanged write
    // time, even though the exit status was 0.
    if (ec || size == 0 || (existed && fs::last_write_time(fs::path(pdf_path), ec) == before))
        return converter + " exited with status 0 but wrote no PDF to " + pdf_path;
    return std::nullopt;
}

}  // namespace velk
