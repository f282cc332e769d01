// SPDX-License-Identifier: Apache-2.0
// The "Generate Audit Report" tab: auditor name, notes and the button that writes the report.
#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "views/background_load.h"
#include "views/console_view.h"
#include "views/report/report_document.h"
#include "views/report/report_pdf.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace velk {

// What the worker hands back to the event loop.
struct ReportOutcome {
    bool pdf_mode = false;
    std::string path;       // the chosen file
    std::string temp_html;  // PDF mode: the temporary HTML file
    std::optional<std::string> pdf_error;
    std::size_t bytes = 0;
    bool cancelled = false;  // nothing was written, nothing is left
    std::string digest;      // SHA-256 of the written file
};

class ReportView : public ConsoleView {
    Q_OBJECT

  public:
    ReportView(const ViewContext& context, QWidget* parent = nullptr);

    void build(const ViewScope& scope) override;
    void show_scope_label(const QString& label) override;

    // The converter to run, or absent.
    std::optional<std::string> get_pdf_generator() const;
    // The button's action: warning, save dialog, then the report built off the event loop.
    void generate_report();

    // True while a generation runs off the event loop.
    bool generating() const { return load_.busy(); }
    // The Cancel button's action: the running generation stops and leaves nothing behind.
    void cancel_report();

    // How PDFs are cut into parts and converted (tests make the parts small).
    void set_pdf_settings(const ReportPdfSettings& settings) { pdf_settings_ = settings; }

  signals:
    // A generation ended: written (and opened) or given up.
    void report_finished();

  private:
    void finish(ReportOutcome outcome, qint64 ms);
    void fail(const QString& error);
    void set_running(bool running);

    QLabel* lbl_report_scope_ = nullptr;
    QLineEdit* auditor_name_ = nullptr;
    QPlainTextEdit* report_notes_ = nullptr;
    QPushButton* generate_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QLabel* progress_label_ = nullptr;
    std::shared_ptr<std::atomic<bool>> cancel_;
    ReportPdfSettings pdf_settings_;
    QTimer* progress_timer_ = nullptr;
    BackgroundLoad<ReportOutcome> load_;
};

}  // namespace velk
