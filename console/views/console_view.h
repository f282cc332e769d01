// SPDX-License-Identifier: Apache-2.0
// A tab of the console. Each view is a QWidget subclass in console/views that the shell places
// in its notebook (see tab_registry.h) and reloads through refresh_data. A view sees the shell
// only through its ViewContext and the scope it is given: never the main window itself.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "detail_popup.h"
#include "opener.h"
#include "platform/accounts.h"
#include "platform/process.h"
#include "prompt.h"
#include "velk_config.h"
#include "velk_db.h"
#include "velk_utils.h"
#include "windows_accounts.h"

namespace velk {

// The tabs in the console's tab order.
enum class ViewId {
    Storyline,
    Summary,
    Printing,
    ExternalMedia,
    Users,
    SystemChanges,
    ManualReview,
    SystemValidation,
    EventReview,
    LogArchive,
    Report,
};

// The two manual review check boxes as they are on screen.
struct ManualChecks {
    bool tamper = false;
    bool visitor = false;
};

// The audit scope a load shows: the selected scope's window and the bounds its queries take.
struct ViewScope {
    ScopeWindow window;
    QueryBounds bounds;
};

// What the shell lends its views, for as long as the window lives: the store, the services of
// the surroundings and the few answers only the shell holds.
struct ViewContext {
    const Store* store = nullptr;
    Prompt* prompt = nullptr;
    Opener* opener = nullptr;
    ProcessRunner* runner = nullptr;
    const Clock* clock = nullptr;
    Platform platform = BUILD_PLATFORM;
    const AccountDatabase* accounts = nullptr;
    const WindowsSessionAccounts* windows_accounts = nullptr;
    std::string vault_path;
    // The selected scope, computed now: for a view's own buttons between two reloads.
    std::function<ViewScope()> scope;
    std::function<std::string(const std::string& file_name)> resource_path;
    std::function<std::optional<std::string>(const std::string& name)> env;
    bool logo_loaded = false;
    // The manual review tab's check boxes; absent when that tab was not built.
    std::function<std::optional<ManualChecks>()> manual_checks;
    std::function<DetailPopup*(const QString& title, const DetailFields& fields,
                               const QString& details, std::optional<StoryPopupActions> story,
                               std::optional<QString> raw_records)>
        show_detail_popup;
    // Storyline signatures that the auditor has hidden (the console's one set).
    std::set<std::string>* hidden_filters = nullptr;
    // Brings a tab to the front showing the rows behind a figure (Event Review: its search).
    std::function<void(ViewId view, const QString& filter)> open_filtered;
};

class ConsoleView : public QWidget {
    Q_OBJECT
  public:
    ConsoleView(const ViewContext& context, QWidget* parent = nullptr);

    // Fills the tab and, for a view that shows data, loads it for the scope. Runs once, after
    // the tab was added.
    virtual void build(const ViewScope& scope) = 0;
    // Reloads for the scope (the storyline: fetch_story_data). refresh_data calls it for the
    // views it reloads; the manual review and the report are not reloaded.
    virtual void reload(const ViewScope& scope) { (void)scope; }
    // A scope pick clears the manual review on screen; the shell has already reset the store.
    virtual void clear_manual_review() {}
    // The scope label changed (the report tab shows it too).
    virtual void show_scope_label(const QString& label) { (void)label; }
    // The manual review's check boxes; only the manual review has them (the report reads them).
    virtual std::optional<ManualChecks> manual_checks() const { return std::nullopt; }
    // Shows the rows that `filter` finds (the Event Review's search); others ignore it.
    virtual void show_filtered(const QString& filter) { (void)filter; }

  protected:
    const ViewContext& context() const { return *context_; }

  private:
    const ViewContext* context_;
};

}  // namespace velk
