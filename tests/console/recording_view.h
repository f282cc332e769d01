// SPDX-License-Identifier: Apache-2.0
// A view for the shell's tests that records what the shell asks of it.
#pragma once

#include <string>
#include <vector>

#include "views/console_view.h"
#include "views/tab_registry.h"

namespace velk::test {

// Shared log of every recording view: "build Storyline", "reload Printing", ...
inline std::vector<std::string>& view_log() {
    // This function-local static is one log shared by every RecordingView in the binary, and
    // nothing here ever clears it.
    static std::vector<std::string> log;
    return log;
}

// Each override appends "<verb> <name>" to the shared log instead of drawing anything, so a test
// can compare the order of calls across all tabs.
class RecordingView : public ConsoleView {
  public:
    RecordingView(const ViewContext& context, QWidget* parent, std::string name)
        : ConsoleView(context, parent), name_(std::move(name)) {
        // The tab title becomes the widget's Qt object name.
        setObjectName(QString::fromStdString(name_));
    }
    void build(const ViewScope&) override { view_log().push_back("build " + name_); }
    void reload(const ViewScope&) override { view_log().push_back("reload " + name_); }
    void clear_manual_review() override { view_log().push_back("clear " + name_); }
    void show_scope_label(const QString& label) override {
        // The log only records that a label was shown, while last_label keeps the most recent text
        // for the test to check.
        last_label = label;
        view_log().push_back("label " + name_);
    }
    QString last_label;

  private:
    std::string name_;
};

inline TabSpec recording_tab(ViewId id, const char* title, const char* message) {
    // The lambda captures the title pointer, not a copy. The literals passed in from
    // all_recording_tabs live for the whole program, so the log reads "build External Media" and
    // so on.
    return TabSpec{id, title, message, [title](const ViewContext& context, QWidget* parent) {
                       return new RecordingView(context, parent, title);
                   }};
}

// The eleven tabs of the console, each a recording view.
inline std::vector<TabSpec> all_recording_tabs() {
    // There is one entry per ViewId. The messages differ from the titles; for example, External
    // Media has "Building Media Tab".
    return {
        recording_tab(ViewId::Storyline, "Storyline", "Building Storyline Tab"),
        recording_tab(ViewId::Summary, "Summary", "Building Summary Tab"),
        recording_tab(ViewId::Printing, "Printing", "Building Printing Tab"),
        recording_tab(ViewId::ExternalMedia, "External Media", "Building Media Tab"),
        recording_tab(ViewId::Users, "Users", "Building Users Tab"),
        recording_tab(ViewId::SystemChanges, "System Changes", "Building Changes Tab"),
        recording_tab(ViewId::ManualReview, "Manual Review", "Building Manual Review Tab"),
        recording_tab(ViewId::SystemValidation, "System Validation", "Building Validation Tab"),
        recording_tab(ViewId::EventReview, "Event Review", "Building Event Review Tab"),
        recording_tab(ViewId::LogArchive, "Log Archive", "Building Archive Tab"),
        recording_tab(ViewId::Report, "Generate Audit Report", "Building Report Tab"),
    };
}

}  // namespace velk::test
