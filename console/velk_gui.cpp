// SPDX-License-Identifier: Apache-2.0
#include "velk_gui.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>

#include "access_gate.h"
#include "column_sort.h"
#include "console_application.h"
#include "console_log.h"
#include "resources.h"
#include "state_keys.h"
#include "theme.h"
#include "view_helpers.h"
#include "views/tab_registry.h"

namespace velk {

namespace {

constexpr const char* WINDOW_TITLE = "Velk Audit - Compliance Suite";
// Each pair is a state key and the value written to it at start-up. test_database_access writes
// them, so every launch sets the manual checks to "0", "0" and empty notes.
constexpr const char* MANUAL_CHECK_KEYS[][2] = {
    {MANUAL_CHECK_TAMPER_KEY, "0"}, {MANUAL_CHECK_VISITOR_KEY, "0"}, {MANUAL_CHECK_NOTES_KEY, ""}};

bool file_exists(const std::string& path) {
    // The error_code overload turns a permission or I/O error into false instead of an exception.
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    const auto full = std::filesystem::absolute(path, ec);
    // When no absolute path can be formed, the given path is shown unchanged.
    return ec ? path : full.string();
}

// Reads an image file; the reader's own text on failure.
QImage read_image(const std::string& path) {
    QImageReader reader(QString::fromStdString(path));
    QImage image = reader.read();
    // A null image means reading failed, and the reader's errorString becomes the exception text.
    if (image.isNull()) throw std::runtime_error(reader.errorString().toStdString());
    return image;
}

}  // namespace

VelkAuditGUI::VelkAuditGUI(ConsoleContext context, QWidget* parent)
    : QMainWindow(parent), context_(std::move(context)), store_(context_.db_path, *context_.clock) {
    // The prompt is checked before the group gate because the gate's failure paths show boxes
    // through it. The opener is needed later by open_user_guide.
    if (!context_.prompt || !context_.opener)
        throw std::invalid_argument("the console needs a prompt and an opener");
    auto& log = console_log();
    log.debug("Initializing VelkAuditGUI");
    log.debug("Checking auditor group membership");

    // The order in this constructor matters. The gate runs before any window set-up. load_icons
    // sets icon_path_png_, which load_logo falls back on. The database is tested before any view
    // reads from it. create_header makes central_ and its layout, which create_tabs adds to.
    if (!check_auditor_group()) {
        log.warn("Access denied: User not in auditors group");
        // The still-empty main window is hidden before the error box appears. ConsoleExit then
        // ends start-up with status 0.
        hide();
        prompt().show_error(nullptr, "Access Denied",
                            "Permission Denied.\n\nYou must be a member of the 'auditors' group "
                            "to access this application.");
        throw ConsoleExit(0, "access denied");
    }

    setObjectName(QStringLiteral("velk_main_window"));
    setWindowTitle(WINDOW_TITLE);
    resize(1200, 800);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(COLOR_BG));
    setPalette(pal);
    setAutoFillBackground(true);

    load_icons();
    load_logo();
    // This only sets the maximised state; the window appears when it is shown later.
    setWindowState(windowState() | Qt::WindowMaximized);

    // The four detail maps and the hidden set start empty (members).
    test_database_access();

    log.debug("Setting up styles");
    setup_styles();
    log.debug("Creating header");
    create_header();
    log.debug("Creating tabs");
    create_tabs();
    log.debug("Initialization complete");
}

VelkAuditGUI::~VelkAuditGUI() = default;

bool VelkAuditGUI::check_auditor_group() {
    try {
        GateDecision decision;
        // The platform decides which gate runs. Only Admitted lets the console open.
        // NotActiveInSession gets its own warning here, and every other refusal is reported by the
        // constructor's box.
        if (context_.platform == Platform::Windows) {
            decision = auditor_gate_windows(*context_.windows_accounts);
        } else {
            decision = auditor_gate_posix(accounts(), env("USER"));
        }
        if (decision == GateDecision::NotActiveInSession) {
            prompt().show_warning(
                nullptr, "Permission Issue",
                "You are a member of the 'auditors' group, but it is not active in this "
                "session.\n\nPlease log out and log back in, or run 'newgrp auditors' to apply "
                "permissions.");
            return false;
        }
        return decision == GateDecision::Admitted;
    } catch (const std::exception& e) {
        console_log().error("Error checking group membership: {}", e.what());
        return false;
    }
}

void VelkAuditGUI::load_icons() {
    console_log().debug("Loading icons");
    // Both paths are resolved even when the files are absent, because dialog_icon_path returns
    // them regardless.
    icon_path_ico_ = get_resource_path(RESOURCE_ICON_ICO);
    icon_path_png_ = get_resource_path(RESOURCE_ICON_PNG);
    try {
        // On Windows the .ico is set first, and a readable PNG then replaces it on both platforms.
        if (context_.platform == Platform::Windows && file_exists(icon_path_ico_))
            setWindowIcon(QIcon(QString::fromStdString(icon_path_ico_)));
        if (file_exists(icon_path_png_)) {
            const QIcon icon(QPixmap::fromImage(read_image(icon_path_png_)));
            setWindowIcon(icon);
            // Every window opened later (popups, dialogs) takes it too.
            QApplication::setWindowIcon(icon);
        }
    } catch (const std::exception& e) {
        console_log().error("Failed to load window icon: {}", e.what());
    }
}

void VelkAuditGUI::load_logo() {
    const std::string logo_path = get_resource_path(RESOURCE_LOGO_PNG);
    // The logo file is tried first and the PNG icon second. When both fail, logo_img_ stays empty
    // and the header shows only the title.
    if (file_exists(logo_path)) {
        try {
            logo_img_ = read_image(logo_path);
        } catch (const std::exception& e) {
            console_log().error("Failed to load logo image from {}: {}", logo_path, e.what());
        }
    }
    if (!logo_img_ && file_exists(icon_path_png_)) {
        try {
            logo_img_ = read_image(icon_path_png_);
        } catch (const std::exception& e) {
            console_log().error("Failed to load fallback logo from {}: {}", icon_path_png_,
                                e.what());
        }
    }
}

void VelkAuditGUI::test_database_access() {
    try {
        // The writes check write access and the health-check read checks read access. Both run
        // before any view is built.
        for (const auto& kv : MANUAL_CHECK_KEYS) store_.set_state(kv[0], kv[1]);
        // The console writes only its own file; the event store it needs to read.
        store_.get_health_checks();
    } catch (const StoreError& e) {
        // Only operational store errors get the box and exit status 1. Any other StoreError is
        // rethrown unchanged to the caller.
        if (!e.operational()) throw;
        console_log().error("DB Error: {}", e.what());
        prompt().show_error(
            nullptr, "Database Error",
            QString("Unable to access the database.\n\nError: %1\n\nPossible causes:\n1. You "
                    "are not a member of the 'auditors' group.\n2. You need to log out and log "
                    "back in to apply group membership.\n3. The service has not set permissions "
                    "correctly (try restarting the service).")
                .arg(QString::fromStdString(e.what())));
        throw ConsoleExit(1, e.what());
    }
}

void VelkAuditGUI::setup_styles() {
    // The theme applies only when the running instance is a QApplication. Under a plain core
    // application no theme is set.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        apply_console_theme(*app);
}

// Builds the central column with the fixed 60-pixel header band. The logo, title, Reload, guide
// and scope group are placed left to right, with a stretch after the title.
void VelkAuditGUI::create_header() {
    central_ = new QWidget(this);
    central_->setObjectName(QStringLiteral("central"));
    auto* layout = new QVBoxLayout(central_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(central_);

    header_ = new QFrame(central_);
    header_->setObjectName(QStringLiteral("header"));
    set_style_kind(header_, STYLE_PANEL);
    header_->setFixedHeight(60);
    auto* band = new QHBoxLayout(header_);
    band->setContentsMargins(0, 0, 0, 0);
    band->setSpacing(0);
    layout->addWidget(header_);

    if (logo_img_) {
        try {
            // If header_logo or any placing step throws, the label is deleted and the header goes
            // on without a logo.
            const QImage shown = header_logo(*logo_img_);
            lbl_logo_ = new QLabel(header_);
            lbl_logo_->setObjectName(QStringLiteral("header_logo"));
            set_style_kind(lbl_logo_, STYLE_PANEL);
            lbl_logo_->setPixmap(QPixmap::fromImage(shown));
            lbl_logo_->setContentsMargins(20, 5, 5, 5);
            band->addWidget(lbl_logo_, 0, Qt::AlignVCenter);
        } catch (...) {
            // A logo that cannot be placed leaves the header without one.
            delete lbl_logo_;
            lbl_logo_ = nullptr;
        }
    }

    auto* title = new QLabel(QStringLiteral("Velk Audit"), header_);
    title->setObjectName(QStringLiteral("header_title"));
    set_style_kind(title, STYLE_HEADER_LABEL);
    // The title takes the 20-pixel left margin only when there is no logo; otherwise the logo
    // label already provides it.
    title->setContentsMargins(lbl_logo_ ? 0 : 20, 15, 20, 15);
    band->addWidget(title, 0, Qt::AlignVCenter);
    band->addStretch(1);

    // The same scope read again: no rotation question, no reset of the manual review.
    auto* reload = new QPushButton(QStringLiteral("Reload"), header_);
    reload->setObjectName(QStringLiteral("btn_reload"));
    reload->setToolTip(QStringLiteral("Read every view again for the same scope (F5)"));
    reload->setCursor(Qt::PointingHandCursor);
    connect(reload, &QPushButton::clicked, this, guarded_handler([this] { refresh_data(); }));
    band->addWidget(reload, 0, Qt::AlignVCenter);
    band->addSpacing(10);
    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // As an application shortcut, F5 also reloads while a popup or dialog of this application is
    // active.
    f5->setContext(Qt::ApplicationShortcut);
    connect(f5, &QShortcut::activated, this, guarded_handler([this] { refresh_data(); }));

    auto* guide = new QPushButton(QStringLiteral("Open User Guide (PDF)"), header_);
    guide->setObjectName(QStringLiteral("btn_user_guide"));
    guide->setCursor(Qt::PointingHandCursor);
    connect(guide, &QPushButton::clicked, this, guarded_handler([this] { open_user_guide(); }));
    band->addWidget(guide, 0, Qt::AlignVCenter);
    band->addSpacing(20);

    auto* scope_group = new QFrame(header_);
    scope_group->setObjectName(QStringLiteral("scope_group"));
    set_style_kind(scope_group, STYLE_PANEL);
    auto* group = new QHBoxLayout(scope_group);
    group->setContentsMargins(0, 15, 0, 15);
    group->setSpacing(0);
    auto* caption = new QLabel(QStringLiteral("Audit Scope:"), scope_group);
    caption->setObjectName(QStringLiteral("lbl_scope_caption"));
    set_style_kind(caption, STYLE_PANEL);
    caption->setContentsMargins(5, 0, 5, 0);
    group->addWidget(caption);

    scope_selector_ = new QComboBox(scope_group);
    scope_selector_->setObjectName(QStringLiteral("scope_var"));
    scope_selector_->setEditable(false);
    // The order of the items is the order shown. Index 0, SCOPE_PREVIOUS_WEEK, is the one selected
    // at start.
    for (const char* name : {SCOPE_PREVIOUS_WEEK, SCOPE_PRESENT_WEEK, SCOPE_CURRENT_MONTH,
                             SCOPE_PREVIOUS_MONTH, SCOPE_CUSTOM})
        scope_selector_->addItem(QString::fromLatin1(name));
    scope_selector_->setCurrentIndex(0);
    scope_selector_->setMinimumContentsLength(14);
    scope_selector_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    group->addSpacing(5);
    group->addWidget(scope_selector_);
    group->addSpacing(5);

    lbl_scope_dates_ = new QLabel(scope_group);
    lbl_scope_dates_->setObjectName(QStringLiteral("lbl_scope_dates"));
    set_style_kind(lbl_scope_dates_, STYLE_PANEL);
    lbl_scope_dates_->setStyleSheet(
        QString("font-family: '%1'; font-size: 9pt; font-style: italic;").arg(FONT_UI));
    lbl_scope_dates_->setContentsMargins(10, 0, 10, 0);
    group->addWidget(lbl_scope_dates_);
    band->addWidget(scope_group, 0, Qt::AlignVCenter);
    band->addSpacing(20);

    connect_scope_selector();
    // Fills the dates label for the initially selected scope before any pick is made.
    update_scope_label();
}

void VelkAuditGUI::connect_scope_selector() {
    // `activated` fires on every pick, also of the scope already shown.
    connect(scope_selector_, &QComboBox::activated, this, guarded_handler([this](int index) {
                // The item's text, not its index, is passed on, so on_scope_change identifies a
                // scope by its name.
                on_scope_change(scope_selector_->itemText(index));
            }));
}

// A holder widget gives the notebook a 10-pixel margin. view_context_ is filled completely before
// the first tab is created, because tab.create receives it.
void VelkAuditGUI::create_tabs() {
    notebook_ = new QTabWidget(central_);
    notebook_->setObjectName(QStringLiteral("notebook"));
    notebook_->setDocumentMode(true);
    notebook_->tabBar()->setDrawBase(false);  // no border under the tabs
    auto* holder = new QWidget(central_);
    holder->setObjectName(QStringLiteral("notebook_holder"));
    auto* margins = new QVBoxLayout(holder);
    margins->setContentsMargins(10, 10, 10, 10);
    margins->addWidget(notebook_);
    central_->layout()->addWidget(holder);

    view_context_.store = &store_;
    view_context_.prompt = context_.prompt;
    view_context_.opener = context_.opener;
    view_context_.runner = context_.runner;
    view_context_.clock = context_.clock;
    view_context_.platform = context_.platform;
    view_context_.accounts = context_.accounts;
    view_context_.windows_accounts = context_.windows_accounts;
    view_context_.vault_path = context_.vault_path;
    // The scope is computed anew on each call, so a view sees the scope that is current when it
    // asks, not the one it was built with.
    view_context_.scope = [this] { return current_view_scope(); };
    view_context_.resource_path = [this](const std::string& name) {
        return get_resource_path(name);
    };
    view_context_.env = [this](const std::string& name) { return env(name); };
    view_context_.logo_loaded = logo_img_.has_value();
    view_context_.manual_checks = [this]() -> std::optional<ManualChecks> {
        // Returns nullopt when no manual review tab exists, as with a tab list that leaves it out.
        if (ConsoleView* review = view(ViewId::ManualReview)) return review->manual_checks();
        return std::nullopt;
    };
    view_context_.show_detail_popup =
        [this](const QString& title, const DetailFields& fields, const QString& details,
               std::optional<StoryPopupActions> story, std::optional<QString> raw) {
            return show_detail_popup(title, fields, details, std::move(story), std::move(raw));
        };
    view_context_.hidden_filters = &hidden_filters;
    view_context_.open_filtered = [this](ViewId id, const QString& filter) {
        // Switches to the target tab before applying the filter. An id with no view does nothing.
        if (ConsoleView* v = view(id)) {
            notebook_->setCurrentWidget(v);
            v->show_filtered(filter);
        }
    };

    // A tab list in the context replaces the default console_tabs().
    const std::vector<TabSpec> tabs = context_.tabs ? *context_.tabs : console_tabs();
    for (const auto& tab : tabs) {
        console_log().debug(tab.build_message);
        // Each view is built at once with the present scope. A repeated id keeps both tabs, but
        // views_ holds only the later view.
        ConsoleView* view = tab.create(view_context_, notebook_);
        notebook_->addTab(view, QString::fromUtf8(tab.title));
        views_[tab.id] = view;
        view->build(current_view_scope());
    }
    // The first tab is selected only when at least one was added. The status bar then records when
    // the views were read.
    if (notebook_->count() > 0) notebook_->setCurrentIndex(0);
    show_views_read();
}

void VelkAuditGUI::show_views_read() {
    // views_read_ keeps the read time for later use, and the status bar shows it formatted.
    views_read_ = local_now(clock());
    statusBar()->setObjectName(QStringLiteral("status_bar"));
    statusBar()->showMessage(QStringLiteral("Views read at %1")
                                 .arg(QString::fromStdString(format_timestamp(*views_read_))));
}

void VelkAuditGUI::refresh_data() {
    console_log().debug("Refreshing all data views");
    // The scope is computed once, so every view reloads with the same window. Views go in
    // refresh_order rather than tab order, and ids without a view are skipped.
    const ViewScope scope = current_view_scope();
    for (ViewId id : refresh_order())
        if (auto* v = view(id)) v->reload(scope);
    show_views_read();
}

ConsoleView* VelkAuditGUI::view(ViewId id) const {
    const auto it = views_.find(id);
    // Returns nullptr for an id that has no tab.
    return it == views_.end() ? nullptr : it->second;
}

QString VelkAuditGUI::safe_text(const QString& value, int max_length) {
    return velk::safe_text(value, max_length);
}

bool VelkAuditGUI::is_system_account(const std::optional<std::string>& user_name) const {
    return velk::is_system_account(user_name, context_.platform, accounts());
}

std::string VelkAuditGUI::get_resource_path(const std::string& file_name) const {
    // The search directories come from the context, so tests can point them elsewhere.
    return velk::get_resource_path(file_name, context_.resource_dirs);
}

void VelkAuditGUI::sort_treeview_column(QTreeView* view, int column, bool reverse) {
    velk::sort_treeview_column(view, column, reverse);
}

DetailPopup* VelkAuditGUI::show_detail_popup(const QString& title, const DetailFields& fields,
                                             const QString& details,
                                             std::optional<StoryPopupActions> story_actions,
                                             std::optional<QString> raw_records) {
    return velk::show_detail_popup(this, title, fields, details, std::move(story_actions),
                                   std::move(raw_records));
}

void VelkAuditGUI::open_user_guide() {
    const std::string path = get_resource_path(RESOURCE_USER_GUIDE);
    // A missing guide only shows an error box; the opener is not called.
    if (!file_exists(path)) {
        prompt().show_error(this, "Error", "User Guide not found.");
        return;
    }
    try {
        opener().open_path(path);
    } catch (const OpenerError& e) {
        // Without a working opener the auditor can still open the guide by hand.
        console_log().error("Failed to open the User Guide {}: {}", path, e.what());
        prompt().show_error(
            this, "Error",
            QString("Unable to open the User Guide.\n\nThe guide is at:\n%1\n\nDetails: %2")
                .arg(QString::fromStdString(absolute_path(path)), QString::fromUtf8(e.what())));
    }
}

std::optional<std::string> VelkAuditGUI::env(const std::string& name) const {
    // An env function in the context replaces the process environment completely. A nullopt from
    // it does not fall back to getenv.
    if (context_.env) return context_.env(name);
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

QString VelkAuditGUI::dialog_icon_path() const {
    // The .ico is used on Windows and the PNG elsewhere. The path is returned even when the file
    // does not exist.
    return QString::fromStdString(context_.platform == Platform::Windows ? icon_path_ico_
                                                                         : icon_path_png_);
}

// Returns nullopt without a custom range; otherwise the start of the range's first day.
std::optional<LocalDateTime> VelkAuditGUI::custom_start() const {
    if (!custom_range_) return std::nullopt;
    return start_of_day(custom_range_->first);
}

std::optional<LocalDateTime> VelkAuditGUI::custom_end() const {
    if (!custom_range_) return std::nullopt;
    // The end is the last second of the range's final day. For a range ending on some day, the
    // result is that day at 23:59:59.
    return start_of_day(custom_range_->second) + std::chrono::hours(23) + std::chrono::minutes(59) +
           std::chrono::seconds(59);
}

ScopeWindow VelkAuditGUI::current_scope_window() const {
    // The window is derived anew on every call from scope_var_, custom_range_ and the clock.
    return scope_window(scope_var_, custom_range_, clock());
}

ViewScope VelkAuditGUI::current_view_scope() const {
    ScopeWindow window = current_scope_window();
    // The bounds are taken before the window is moved into the result, so they are read from a
    // window that is still intact.
    const QueryBounds bounds = query_bounds(window);
    return {std::move(window), bounds};
}

}  // namespace velk
