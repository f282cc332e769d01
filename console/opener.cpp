#include "opener.h"

#ifdef _WIN32
// windows.h first: shellapi.h builds on its types.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <QString>
#endif

namespace velk {

namespace {

#ifdef _WIN32
void shell_open(const std::string& target) {
    const auto wide = QString::fromStdString(target).toStdWString();
    const auto code = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (code <= 32)
        throw OpenerError("the shell could not open " + target + " (code " + std::to_string(code) +
                          ")");
}
#endif

}  // namespace

void DesktopOpener::run_xdg_open(const std::string& target) {
    RunOptions options;
    options.capture_stdout = false;
    options.capture_stderr = false;
    const auto result = runner_->run({"xdg-open", target}, options);
    if (!result.started())
        throw OpenerError(result.error.empty() ? "xdg-open could not be started" : result.error);
}

void DesktopOpener::open_path(const std::string& path) {
#ifdef _WIN32
    if (platform_ == Platform::Windows) return shell_open(path);
#endif
    run_xdg_open(path);
}

void DesktopOpener::open_in_browser(const std::string& path_or_url) {
#ifdef _WIN32
    if (platform_ == Platform::Windows) return shell_open(path_or_url);
#endif
    // A bare path becomes a file URL, so the browser (not a document viewer) gets it.
    std::string target = path_or_url;
    if (target.find("://") == std::string::npos && !target.empty() && target.front() == '/')
        target = "file://" + target;
    run_xdg_open(target);
}

}  // namespace velk
