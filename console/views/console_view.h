// A tab of the console. Each view is a QWidget subclass in console/views that the shell places
// in its notebook (see tab_registry.h) and reloads through refresh_data.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

namespace velk {

class VelkAuditGUI;

// The tabs in the console's tab order.
enum class ViewId {
    Storyline,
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

class ConsoleView : public QWidget {
    Q_OBJECT
  public:
    ConsoleView(VelkAuditGUI& gui, QWidget* parent = nullptr);

    // Fills the tab and, for a view that shows data, loads it for the current scope. Runs once,
    // after the tab was added.
    virtual void build() = 0;
    // Reloads for the current scope (the storyline: fetch_story_data). refresh_data calls it
    // for the views it reloads; the manual review and the report are not reloaded.
    virtual void reload() {}
    // A scope pick clears the manual review on screen; the shell has already reset the store.
    virtual void clear_manual_review() {}
    // The scope label changed (the report tab shows it too).
    virtual void show_scope_label(const QString& label) { (void)label; }
    // The manual review's check boxes; only the manual review has them (the report reads them).
    virtual std::optional<ManualChecks> manual_checks() const { return std::nullopt; }

  protected:
    VelkAuditGUI& gui() const { return *gui_; }

  private:
    VelkAuditGUI* gui_;
};

}  // namespace velk
