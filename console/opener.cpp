// SPDX-License-Identifier: Apache-2.0
#include "opener.h"

#include "platform/shell_open.h"

namespace velk {

namespace {

// The shell's open action where this build has one (Windows); false: use xdg-open.
bool opened_by_shell(Platform platform, const std::string& target) {
    if (platform != Platform::Windows) return false;
    try {
        return shell_open(target);
    } catch (const ShellOpenError& e) {
        throw OpenerError(e.what());
    }
}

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
    if (opened_by_shell(platform_, path)) return;
    run_xdg_open(path);
}

void DesktopOpener::open_in_browser(const std::string& path_or_url) {
    if (opened_by_shell(platform_, path_or_url)) return;
    // A bare path becomes a file URL, so the browser (not a document viewer) gets it.
    std::string target = path_or_url;
    if (target.find("://") == std::string::npos && !target.empty() && target.front() == '/')
        target = "file://" + target;
    run_xdg_open(target);
}

}  // namespace velk
