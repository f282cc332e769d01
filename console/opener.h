// SPDX-License-Identifier: Apache-2.0
// Opening files, folders and pages in the desktop's applications. Every opener of the console
// goes through Opener, so tests record the calls and nothing starts.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/process.h"
#include "velk_config.h"

namespace velk {

// The opener could not be started (or the shell refused the path).
class OpenerError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Opener {
  public:
    virtual ~Opener() = default;
    // A file or folder with the desktop's default application; returns once the opener
    // command has returned. OpenerError when it cannot be started.
    virtual void open_path(const std::string& path) = 0;
    // A path or URL in the default web browser. OpenerError when it cannot be started.
    virtual void open_in_browser(const std::string& path_or_url) = 0;
};

// Linux: "xdg-open" with the path as its only argument, run through `runner` and waited on;
// its exit status is not looked at. Windows: the shell's open action.
class DesktopOpener : public Opener {
  public:
    explicit DesktopOpener(ProcessRunner& runner = system_process_runner(),
                           Platform platform = BUILD_PLATFORM)
        : runner_(&runner), platform_(platform) {}
    void open_path(const std::string& path) override;
    void open_in_browser(const std::string& path_or_url) override;

  private:
    void run_xdg_open(const std::string& target);
    ProcessRunner* runner_;
    Platform platform_;
};

}  // namespace velk
