// SPDX-License-Identifier: Apache-2.0
// The "System Changes" tab: hardware and audit-policy baselines against the collector's latest
// snapshots, side by side, and the request to accept the present hardware.
#pragma once

#include "views/console_view.h"
#include "views/review/system_changes_rows.h"

class QPlainTextEdit;
class QSplitter;

namespace velk {

class SystemChangesView : public ConsoleView {
    Q_OBJECT

  public:
    SystemChangesView(const ViewContext& context, QWidget* parent = nullptr);

    // Builds the tab: the two panes and the button row, then the first load.
    void build(const ViewScope& scope) override;
    // refresh_changes_list, from refresh_data.
    void reload(const ViewScope&) override { refresh_changes_list(); }

    // Rewrites both panes from the four list keys. Store failures escape.
    void refresh_changes_list();
    // Asks, then sets update_baseline_request for the collector.
    void request_baseline_update();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    static void write_pane(QPlainTextEdit* pane, const ChangesPane& content);

    QPlainTextEdit* hw_text_ = nullptr;
    QPlainTextEdit* pol_text_ = nullptr;
    QSplitter* panes_ = nullptr;
    bool panes_sized_ = false;
};

}  // namespace velk
