// SPDX-License-Identifier: Apache-2.0
// Every message box, question and file dialog of the console goes through Prompt, so tests
// answer them and nothing blocks.
#pragma once

#include <QString>
#include <optional>
#include <utility>

#include "velk_utils.h"

class QWidget;

namespace velk {

// A confirmed custom range: start date and end date, both included.
using DateRange = std::pair<Date, Date>;

// What a save dialog offers: one file type and the extension added to a bare name.
struct SaveFileRequest {
    QString type_name;          // "PDF Files"
    QString pattern;            // "*.pdf"
    QString default_extension;  // ".pdf"
};

class Prompt {
  public:
    virtual ~Prompt() = default;
    virtual void show_info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
    // True for yes.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // True for OK; closing the box counts as cancel.
    virtual bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) = 0;
    // The chosen path, or absent when no file was chosen.
    virtual std::optional<QString> ask_save_file(QWidget* parent,
                                                 const SaveFileRequest& request) = 0;
    // The date-range dialog over `parent`, waited on; absent when cancelled or closed.
    virtual std::optional<DateRange> ask_date_range(QWidget* parent, const QString& icon_path) = 0;
};

// The real dialogs of the desktop.
class DesktopPrompt : public Prompt {
  public:
    explicit DesktopPrompt(const Clock& clock = system_clock()) : clock_(&clock) {}
    void show_info(QWidget* parent, const QString& title, const QString& text) override;
    void show_warning(QWidget* parent, const QString& title, const QString& text) override;
    void show_error(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> ask_save_file(QWidget* parent, const SaveFileRequest& request) override;
    std::optional<DateRange> ask_date_range(QWidget* parent, const QString& icon_path) override;

  private:
    const Clock* clock_;
};

}  // namespace velk
