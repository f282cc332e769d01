// SPDX-License-Identifier: Apache-2.0
// The "Summary" tab: the scope at a glance (categories against the scope before, people, failed
// logons by source, the evidence's state and three charts). Loads off the event loop, in the
// pool of the other tabs, so the storyline's first page never waits for it.
#pragma once

#include <QString>
#include <vector>

#include "views/background_load.h"
#include "views/console_view.h"
#include "views/summary/summary_builder.h"

class QChartView;
class QLabel;
class QTreeView;
class QVBoxLayout;

namespace velk {

class TextTableModel;

class SummaryView : public ConsoleView {
    Q_OBJECT
  public:
    SummaryView(const ViewContext& context, QWidget* parent = nullptr);
    ~SummaryView() override;

    void build(const ViewScope& scope) override;
    void reload(const ViewScope& scope) override;

    bool loading() const { return load_.busy(); }
    // The summary on screen (empty before a first load).
    const ScopeSummary& summary() const { return summary_; }
    TextTableModel* category_model() const { return categories_; }
    TextTableModel* people_model() const { return people_; }

  private:
    struct Loaded {
        ScopeSummary summary;
        EvidenceState evidence;
    };
    void show(Loaded loaded, qint64 ms);
    void show_error(const QString& error);
    void open_category(int row);
    void open_person(int row);

    BackgroundLoad<Loaded> load_;
    ScopeSummary summary_;
    QLabel* caption_ = nullptr;
    QLabel* evidence_ = nullptr;
    TextTableModel* categories_ = nullptr;
    TextTableModel* people_ = nullptr;
    TextTableModel* failed_ = nullptr;
    QVBoxLayout* charts_ = nullptr;
    std::vector<QChartView*> chart_views_;
};

}  // namespace velk
