// SPDX-License-Identifier: Apache-2.0
#include "views/report/report_view.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>
#include <map>

#include "console_application.h"
#include "console_log.h"
#include "resources.h"
#include "theme.h"
#include "view_helpers.h"
#include "views/report/report_gather.h"
#include "views/report/report_output.h"

namespace velk {

namespace {

// The first arg call fills %1–%3 with the background, foreground and family; %4 takes the point
// size and %5 the weight.
QString label_css(const QFont& font) {
    return QStringLiteral(
               "background-color: %1; color: %2; font-family: '%3'; font-size: %4pt; "
               "font-weight: %5;")
        .arg(QString::fromLatin1(COLOR_BG), QString::fromLatin1(COLOR_FG), font.family())
        .arg(font.pointSize())
        .arg(font.bold() ? QStringLiteral("bold") : QStringLiteral("normal"));
}

// The width of n zeros in the font stands for the width of n characters: 40 for the name entry, 60
// for the notes.
int chars_wide(const QFont& font, int n) {
    return QFontMetrics(font).horizontalAdvance(QString(n, QLatin1Char('0')));
}

// Progress shows only for a generation that takes longer than this.
constexpr int PROGRESS_DELAY_MS = 500;

}  // namespace

ReportView::ReportView(const ViewContext& context, QWidget* parent)
    : ConsoleView(context, parent), load_(this, this) {
    setObjectName(QStringLiteral("report_tab"));
}

void ReportView::build(const ViewScope& scope) {
    // The Window colour with auto-fill makes the tab paint its own COLOR_BG background.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(COLOR_BG));
    setPalette(pal);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto* title = new QLabel(QStringLiteral("Generate Audit Report"));
    title->setObjectName(QStringLiteral("report_title"));
    set_style_kind(title, STYLE_HEADER_LABEL);
    layout->addWidget(title, 0, Qt::AlignLeft);
    layout->addSpacing(20);

    const QFont scope_font = ui_font(11);
    // Starts from the scope given to build; show_scope_label replaces the text later.
    lbl_report_scope_ = new QLabel(QString::fromStdString(scope_label(scope.window)));
    lbl_report_scope_->setObjectName(QStringLiteral("lbl_report_scope"));
    lbl_report_scope_->setFont(scope_font);
    lbl_report_scope_->setStyleSheet(label_css(scope_font));
    lbl_report_scope_->setContentsMargins(0, 5, 0, 5);
    layout->addWidget(lbl_report_scope_, 0, Qt::AlignLeft);

    const QFont label_font = ui_font(10);
    auto* name_label = new QLabel(QStringLiteral("Auditor Name:"));
    name_label->setObjectName(QStringLiteral("lbl_auditor_name"));
    name_label->setStyleSheet(label_css(label_font));
    layout->addSpacing(10);
    layout->addWidget(name_label, 0, Qt::AlignLeft);

    auditor_name_ = new QLineEdit;
    auditor_name_->setObjectName(QStringLiteral("auditor_name"));
    auditor_name_->setFixedWidth(chars_wide(auditor_name_->font(), 40));
    // The login name of the terminal's user (getlogin); GetUserName on Windows.
    try {
        // A lookup may throw or return nothing; either way the entry stays empty for the auditor
        // to fill in.
        std::optional<std::string> login;
        if (context().platform == Platform::Windows)
            login = context().windows_accounts->current_user_name();
        else
            login = context().accounts->login_name();
        if (login) auditor_name_->setText(QString::fromStdString(*login));
    } catch (const std::exception&) {
        // The entry stays empty.
    }
    layout->addSpacing(5);
    layout->addWidget(auditor_name_, 0, Qt::AlignLeft);
    layout->addSpacing(5);

    auto* notes_label = new QLabel(QStringLiteral("Notes:"));
    notes_label->setObjectName(QStringLiteral("lbl_report_notes"));
    notes_label->setStyleSheet(label_css(label_font));
    layout->addSpacing(10);
    layout->addWidget(notes_label, 0, Qt::AlignLeft);

    report_notes_ = new QPlainTextEdit;
    report_notes_->setObjectName(QStringLiteral("report_notes"));
    {
        const QFontMetrics fm(report_notes_->font());
        // The notes box fits 60 characters across and 5 lines down, plus the frame and the
        // document margin on both sides in each direction.
        const int frame = 2 * report_notes_->frameWidth() +
                          static_cast<int>(2 * report_notes_->document()->documentMargin());
        report_notes_->setFixedSize(chars_wide(report_notes_->font(), 60) + frame,
                                    5 * fm.lineSpacing() + frame);
    }
    layout->addSpacing(5);
    layout->addWidget(report_notes_, 0, Qt::AlignLeft);
    layout->addSpacing(5);

    generate_button_ = new QPushButton(QStringLiteral("Generate PDF Report"));
    generate_button_->setObjectName(QStringLiteral("btn_generate_report"));
    generate_button_->setCursor(Qt::PointingHandCursor);
    generate_button_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: #ffffff; font-family: '%2'; "
                       "font-size: 12pt; font-weight: bold; padding: 10px 20px; border: none; }"
                       "QPushButton:hover { background: #005c99; }"
                       "QPushButton:disabled { background: #4a4a4a; color: #9a9a9a; }")
            .arg(QString::fromLatin1(COLOR_ACCENT), QString::fromLatin1(FONT_UI)));
    connect(generate_button_, &QPushButton::clicked, this,
            guarded_handler([this] { generate_report(); }));
    layout->addSpacing(20);
    layout->addWidget(generate_button_, 0, Qt::AlignLeft);
    layout->addSpacing(20);

    cancel_button_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_button_->setObjectName(QStringLiteral("btn_cancel_report"));
    // Hidden until set_running(true) shows it.
    cancel_button_->hide();
    connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel_report(); });
    layout->addWidget(cancel_button_, 0, Qt::AlignLeft);
    layout->addSpacing(5);

    progress_label_ = new QLabel(QStringLiteral("Generating report..."));
    progress_label_->setObjectName(QStringLiteral("report_progress"));
    progress_label_->setStyleSheet(label_css(ui_font(10)));
    // Shown only by the timer below or by a cancel.
    progress_label_->hide();
    layout->addWidget(progress_label_, 0, Qt::AlignLeft);
    layout->addStretch(1);

    progress_timer_ = new QTimer(this);
    // Each set_running(true) restarts it. On timeout the label shows only if the run is still
    // going, so a report finished within 500 ms shows no progress.
    progress_timer_->setSingleShot(true);
    connect(progress_timer_, &QTimer::timeout, this, [this] {
        if (generating()) progress_label_->show();
    });
}

void ReportView::show_scope_label(const QString& label) {
    // The label does not exist before build; until then the text is dropped.
    if (lbl_report_scope_) lbl_report_scope_->setText(label);
}

std::optional<std::string> ReportView::get_pdf_generator() const {
    return velk::get_pdf_generator(context().platform, *context().runner);
}

void ReportView::set_running(bool running) {
    generate_button_->setEnabled(!running);
    cancel_button_->setVisible(running);
    cancel_button_->setEnabled(running);
    if (running) {
        // Reset on each start, because a cancel leaves "Cancelling..." in the label; stopping the
        // timer keeps a pending timeout from showing the label after the run.
        progress_label_->setText(QStringLiteral("Generating report..."));
        progress_timer_->start(PROGRESS_DELAY_MS);
    } else {
        progress_timer_->stop();
        progress_label_->hide();
    }
}

void ReportView::cancel_report() {
    // Only the shared flag is set; the worker sees it at its next check. The button is disabled so
    // a second click does nothing, and the label shows at once, without the 500 ms delay.
    if (!generating() || !cancel_) return;
    *cancel_ = true;
    cancel_button_->setEnabled(false);
    progress_label_->setText(QStringLiteral("Cancelling..."));
    progress_label_->show();
}

void ReportView::generate_report() {
    // A click while a generation runs is ignored.
    if (generating()) return;
    Prompt& prompt = *context().prompt;

    // 1. Pre-flight: the manual checks as on screen, the health rows read once.
    ManualChecks checks;
    // Without stored manual checks, both count as unchecked.
    checks = context().manual_checks().value_or(ManualChecks{});
    std::vector<HealthRow> health = context().store->get_health_checks();
    if (const auto warning = preflight_warning(checks.tamper, checks.visitor, health)) {
        // A declined warning returns before any file is chosen or any state changes.
        if (!prompt.ask_ok_cancel(this, "Audit Warning", QString::fromStdString(*warning))) return;
    }

    // 2.-4. The converter and the file.
    const std::optional<std::string> converter = get_pdf_generator();
    std::optional<QString> chosen;
    // With no converter, the report is saved as HTML, and the dialog asks for an .html file.
    if (converter) {
        chosen = prompt.ask_save_file(this, {"PDF Files", "*.pdf", ".pdf"});
    } else {
        prompt.show_info(this, "PDF Generator Not Found",
                         "No compatible PDF generator (Edge/Chrome/Chromium) found.\n\nPlease "
                         "save the report as HTML and print it to PDF using your browser.");
        chosen = prompt.ask_save_file(this, {"HTML Files", "*.html", ".html"});
    }
    // Cancelling the save dialog ends here, before set_running.
    if (!chosen) return;

    // 5. What the auditor entered, and the scope.
    ReportInputs inputs;
    inputs.auditor_name = auditor_name_->text().toStdString();
    inputs.notes_text = report_notes_->toPlainText().toStdString();
    inputs.tamper_checked = checks.tamper;
    inputs.visitor_checked = checks.visitor;
    inputs.window = context().scope().window;
    inputs.logo_loaded = context().logo_loaded;

    // Everything the worker reads is copied here: it must not touch the window.
    ReportSources sources;
    sources.db_path = context().store->path();
    sources.vault_path = context().vault_path;
    sources.platform = context().platform;
    sources.clock = context().clock;
    {
        const AccountDatabase* accounts = context().accounts;
        const Platform platform = context().platform;
        // The worker gets the account database pointer and the platform by value, not the view.
        sources.is_system_account = [accounts, platform](const std::string& user) {
            return velk::is_system_account(user, platform, *accounts);
        };
        // Only the logo and icon are resolved here; any other name comes back unchanged.
        std::map<std::string, std::string> resolved;
        for (const char* name : {RESOURCE_LOGO_PNG, RESOURCE_ICON_PNG})
            resolved[name] = context().resource_path(name);
        sources.resource_path = [resolved](const std::string& name) {
            const auto it = resolved.find(name);
            return it == resolved.end() ? name : it->second;
        };
    }
    // The account database is read here, on the event loop, like the users tab reads it.
    const AccountFactsMap facts = stored_account_facts(context().store->path());
    std::vector<ReportAccount> accounts =
        report_accounts(context().platform, *context().accounts, &facts);
    // A temporary directory is needed only in PDF mode; HTML mode writes straight to the chosen
    // path.
    const std::string temp_dir =
        converter ? report_temp_dir(context().platform,
                                    [this](const std::string& n) { return context().env(n); })
                  : std::string();

    ProcessRunner* runner = context().runner;
    const bool pdf_mode = converter.has_value();
    const std::string path = chosen->toStdString();
    const std::string converter_name = converter.value_or(std::string());
    const ReportPdfSettings settings = pdf_settings_;
    // The flag is shared: the member lets cancel_report set it, and the captures keep it alive for
    // this run's worker after a later run replaces cancel_.
    auto cancel = cancel_ = std::make_shared<std::atomic<bool>>(false);
    // Progress goes to the label on the event loop; the view may be gone by then.
    const QPointer<ReportView> self(this);
    // tell runs on the worker. It skips once a cancel is set or the view is gone, and queues the
    // label change to the view's event loop. The queued call checks again, since a cancel or the
    // end of the run can come in between.
    const auto tell = [self, cancel](const ReportProgress& p) {
        if (cancel->load() || !self) return;
        const QString text = QString::fromStdString(progress_text(p));
        QMetaObject::invokeMethod(
            self.data(),
            [self, cancel, text] {
                if (self && self->generating() && !cancel->load())
                    self->progress_label_->setText(text);
            },
            Qt::QueuedConnection);
    };
    sources.on_rows = [cancel, tell](std::size_t rows) {
        // Throwing from the row callback is how a cancel stops gather_report part way; the worker
        // turns it into a cancelled outcome.
        if (cancel->load()) throw ReportCancelled();
        tell({ReportProgress::Stage::Gathering, rows, 0, 0, 0});
    };
    set_running(true);
    load_.start(
        [=, health = std::move(health), accounts = std::move(accounts)]() mutable {
            ReportOutcome out;
            out.pdf_mode = pdf_mode;
            out.path = path;
            ReportData data;
            try {
                data = gather_report(sources, inputs, health, std::move(accounts));
            } catch (const ReportCancelled&) {
                out.cancelled = true;
                return out;
            }
            // Gathered counts only the printing, media and storyline rows.
            tell({ReportProgress::Stage::Gathered,
                  data.printing.size() + data.media.size() + data.storyline.size(), 0, 0, 0});
            std::error_code ec;
            // HTML mode: the report is written at the chosen path and hashed, with no temporary
            // file; a file_size error goes to ec.
            if (!pdf_mode) {
                write_report_html_file(path, data);
                out.bytes = static_cast<std::size_t>(std::filesystem::file_size(path, ec));
                out.digest = write_report_digest(path);
                return out;
            }
            // The whole-report HTML starts as a new empty file in temp_dir, which make_report_pdf
            // fills.
            out.temp_html = write_report_temp_file(temp_dir, std::string());
            // Removing the file and clearing the path means finish neither opens nor removes it.
            const auto drop_temp = [&out] {
                std::error_code ignored;
                std::filesystem::remove(out.temp_html, ignored);
                out.temp_html.clear();
            };
            try {
                const ReportPdfResult r =
                    make_report_pdf(data, *runner, converter_name, out.temp_html, path, temp_dir,
                                    running_as_root(), settings, cancel.get(), tell);
                out.bytes = static_cast<std::size_t>(std::filesystem::file_size(path, ec));
                if (r.cancelled) {
                    drop_temp();
                    out.cancelled = true;
                } else if (r.error) {
                    out.pdf_error = r.error;  // the HTML stays: the auditor is given it
                } else {
                    // A failed digest counts as a PDF error, so finish opens the HTML even though
                    // the PDF exists.
                    try {
                        out.digest = write_report_digest(path);
                    } catch (const std::exception& e) {
                        out.pdf_error =
                            std::string("The SHA-256 file was not written: ") + e.what();
                    }
                }
            } catch (const ReportCancelled&) {
                // ReportCancelled from make_report_pdf comes from a cancel before the parts were
                // converted.
                drop_temp();
                out.cancelled = true;
            } catch (...) {
                // Any other exception removes the temporary HTML and then leaves the worker
                // function unchanged.
                drop_temp();
                throw;
            }
            return out;
        },
        [this](ReportOutcome outcome, qint64 ms) { finish(std::move(outcome), ms); },
        [this](const QString& error) { fail(error); });
}

void ReportView::finish(ReportOutcome outcome, qint64 ms) {
    // Called first, so the button is usable again whatever happens below.
    set_running(false);
    console_log().debug("Report written: {}, {} bytes, {} ms", outcome.path, outcome.bytes, ms);
    Prompt& prompt = *context().prompt;
    try {
        // A cancel shows no dialog; report_finished is still emitted.
        if (outcome.cancelled) {
            console_log().info("Report cancelled: {}", outcome.path);
            emit report_finished();
            return;
        }
        const QString saved =
            QStringLiteral("Report saved to:\n") + QString::fromStdString(outcome.path) +
            QStringLiteral("\n\nSHA-256: ") + QString::fromStdString(outcome.digest);
        if (!outcome.pdf_mode) {
            prompt.show_info(this, "Success", saved);
            context().opener->open_in_browser("file://" + outcome.path);
        } else {
            std::optional<std::string> error = outcome.pdf_error;
            if (!error) {
                prompt.show_info(this, "Success", saved);
                try {
                    // The temporary HTML is removed only after the PDF has opened; if opening
                    // throws, the error branch below shows the message and opens the HTML instead.
                    context().opener->open_path(outcome.path);
                    // The report is in the PDF; the whole report in HTML goes.
                    std::error_code ec;
                    std::filesystem::remove(outcome.temp_html, ec);
                } catch (const std::exception& e) {
                    error = e.what();
                }
            }
            if (error) {
                prompt.show_error(this, "PDF Error",
                                  QStringLiteral("Failed to generate PDF: ") +
                                      QString::fromStdString(*error) +
                                      QStringLiteral("\n\nOpening HTML instead."));
                // On a PDF error, the whole-report HTML is kept and opened in the browser.
                context().opener->open_in_browser(outcome.temp_html);
            }
        }
    } catch (...) {
        // A failure in the dialogs or the openers goes to report_handler_error, and
        // report_finished is still emitted.
        report_handler_error();
    }
    emit report_finished();
}

void ReportView::fail(const QString& error) {
    // Called first, so the view leaves the running state even though no outcome arrived.
    set_running(false);
    // As for an error escaping a handler: no box, the text on standard error.
    console_log().error("Report generation failed: {}", error.toStdString());
    std::fprintf(stderr, "Exception in event handler: %s\n", qUtf8Printable(error));
    std::fflush(stderr);
    emit report_finished();
}

}  // namespace velk
