// SPDX-License-Identifier: Apache-2.0
// VelkAuditGUI: the auditor console's main window, its access gate, header, scope selection
// and tab set, and the shared operations its views use.
#pragma once

#include <QImage>
#include <QMainWindow>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "detail_popup.h"
#include "opener.h"
#include "platform/accounts.h"
#include "platform/process.h"
#include "prompt.h"
#include "text_table_model.h"
#include "velk_config.h"
#include "velk_db.h"
#include "velk_utils.h"
#include "views/console_view.h"
#include "views/tab_registry.h"
#include "windows_accounts.h"

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;
class QTreeView;

namespace velk {

// Everything the console takes from its surroundings; main passes the real ones, tests fakes.
struct ConsoleContext {
    std::string db_path = DB_PATH;
    Platform platform = BUILD_PLATFORM;
    const Clock* clock = &system_clock();
    const AccountDatabase* accounts = &system_accounts();
    const WindowsSessionAccounts* windows_accounts = &system_windows_accounts();
    Prompt* prompt = nullptr;
    Opener* opener = nullptr;
    ProcessRunner* runner = &system_process_runner();
    // Searched in order by get_resource_path, before the working directory.
    std::vector<std::string> resource_dirs;
    // The environment ("USER", "DISPLAY", Windows "TEMP"); absent when unset.
    std::function<std::optional<std::string>(const std::string& name)> env;
    // The tabs to build; absent: the console's own (console_tabs()).
    std::optional<std::vector<TabSpec>> tabs;
    // The evidence vault the report lists.
    std::string vault_path = VAULT_PATH;
};

// The program ends here with this exit status (access refused: 0; database unusable: 1).
class ConsoleExit : public std::runtime_error {
  public:
    ConsoleExit(int status, const std::string& why) : std::runtime_error(why), status_(status) {}
    int status() const noexcept { return status_; }

  private:
    int status_;
};

class VelkAuditGUI : public QMainWindow {
    Q_OBJECT
  public:
    // Runs the construction steps: gate, window, icons, logo, database access test, styles,
    // header, tabs. ConsoleExit when the program is to end; other errors escape.
    explicit VelkAuditGUI(ConsoleContext context, QWidget* parent = nullptr);
    ~VelkAuditGUI() override;

    // --- construction steps ---
    bool check_auditor_group();
    void setup_styles();
    void create_header();
    void create_tabs();
    // Reloads every view that exists, in the fan-out order, for the scope in force (a scope
    // pick, F5 and "Reload"), and says so in the status bar.
    void refresh_data();
    // When the views were last asked to read the store.
    const std::optional<LocalDateTime>& views_read() const { return views_read_; }

    // --- shared view operations ---
    static QString safe_text(const QString& value, int max_length = 0);
    bool is_system_account(const std::optional<std::string>& user_name) const;
    std::string get_resource_path(const std::string& file_name) const;
    static void sort_treeview_column(QTreeView* view, int column, bool reverse);
    DetailPopup* show_detail_popup(const QString& title, const DetailFields& fields,
                                   const QString& details,
                                   std::optional<StoryPopupActions> story_actions = std::nullopt,
                                   std::optional<QString> raw_records = std::nullopt);
    void open_user_guide();

    // --- scope selection ---
    // A pick in the selector (also of the scope already shown).
    void on_scope_change(const QString& scope);
    void check_scope_for_today();
    void update_scope_label(bool custom = false);

    // The selected scope name, and the confirmed custom range (absent before a first one).
    const std::string& scope_var() const { return scope_var_; }
    const std::optional<DateRange>& custom_range() const { return custom_range_; }
    // Start date at 00:00:00 and end date at 23:59:59 of the custom range.
    std::optional<LocalDateTime> custom_start() const;
    std::optional<LocalDateTime> custom_end() const;
    // The window of the selected scope, by the console's convention, computed now.
    ScopeWindow current_scope_window() const;

    // --- what the views share ---
    const Store& store() const { return store_; }
    Prompt& prompt() const { return *context_.prompt; }
    Opener& opener() const { return *context_.opener; }
    ProcessRunner& runner() const { return *context_.runner; }
    const Clock& clock() const { return *context_.clock; }
    Platform platform() const { return context_.platform; }
    const AccountDatabase& accounts() const { return *context_.accounts; }
    const WindowsSessionAccounts& windows_accounts() const { return *context_.windows_accounts; }
    const std::string& vault_path() const { return context_.vault_path; }
    std::optional<std::string> env(const std::string& name) const;
    const std::string& icon_path_ico() const { return icon_path_ico_; }
    const std::string& icon_path_png() const { return icon_path_png_; }
    // The icon the dialogs take: the .ico on Windows, the .png elsewhere.
    QString dialog_icon_path() const;
    const std::optional<QImage>& logo_img() const { return logo_img_; }

    // The selected scope as the views take it.
    ViewScope current_view_scope() const;
    // Storyline signatures that the auditor has hidden.
    std::set<std::string> hidden_filters;

    // The view of a tab, or null when that tab has not been built.
    ConsoleView* view(ViewId id) const;
    QTabWidget* notebook() const { return notebook_; }

  private:
    void load_icons();
    void load_logo();
    void test_database_access();
    void connect_scope_selector();
    void show_views_read();

    ConsoleContext context_;
    Store store_;
    ViewContext view_context_;
    std::string icon_path_ico_;
    std::string icon_path_png_;
    std::optional<QImage> logo_img_;

    std::string scope_var_ = SCOPE_PREVIOUS_WEEK;
    std::optional<DateRange> custom_range_;

    QWidget* central_ = nullptr;
    QFrame* header_ = nullptr;
    QLabel* lbl_logo_ = nullptr;
    QComboBox* scope_selector_ = nullptr;
    QLabel* lbl_scope_dates_ = nullptr;
    QTabWidget* notebook_ = nullptr;
    std::map<ViewId, ConsoleView*> views_;
    std::optional<LocalDateTime> views_read_;
};

}  // namespace velk
