// SPDX-License-Identifier: Apache-2.0
#include "views/summary/summary_view.h"

#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "console_log.h"
#include "event_chain.h"
#include "text_table_model.h"
#include "theme.h"
#include "view_helpers.h"
#include "views/summary/summary_charts.h"
#include "views/table_tab.h"

namespace velk {

namespace {

// Each column key is the heading lower-cased with spaces turned into underscores, so "Failed
// logons" becomes "failed_logons". The first column gets `first_width` and the others 110.
std::vector<TableColumn> columns_of(const std::vector<std::string>& headings, int first_width) {
    std::vector<TableColumn> cols;
    for (std::size_t i = 0; i < headings.size(); ++i) {
        const QString h = QString::fromStdString(headings[i]);
        cols.push_back({h.toLower().replace(' ', '_'), h, i == 0 ? first_width : 110});
    }
    return cols;
}

// Replaces the model's rows entirely. Every cell passes through `safe_text` before it is shown.
void fill(TextTableModel* model, const SummaryTable& table) {
    std::vector<QStringList> rows;
    for (const auto& r : table.rows) {
        QStringList cells;
        for (const auto& c : r) cells << safe_text(std::string_view(c));
        rows.push_back(std::move(cells));
    }
    model->set_rows(std::move(rows));
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ui_font(11, true));
    // Leaves 10 pixels above each heading and 4 below, separating it from the table above.
    label->setContentsMargins(0, 10, 0, 4);
    return label;
}

}  // namespace

// Only sets up the loader on the shared view pool. The widgets come in `build`.
SummaryView::SummaryView(const ViewContext& context, QWidget* parent)
    : ConsoleView(context, parent), load_(this, this, view_load_pool()) {
    setObjectName(QStringLiteral("summary_view"));
}

// The widgets are created once. `reload` and `show` write to `caption_`, the three models,
// `evidence_` and `charts_`, so these must all exist before the `reload` at the end.
void SummaryView::build(const ViewScope& scope) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("summary_scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("summary_body"));
    scroll->setWidget(body);
    auto* layout = new QVBoxLayout(body);

    auto* title = new QLabel(QStringLiteral("The Scope at a Glance"), body);
    set_style_kind(title, STYLE_HEADER_LABEL);
    layout->addWidget(title);
    caption_ = new QLabel(body);
    caption_->setObjectName(QStringLiteral("summary_caption"));
    caption_->setWordWrap(true);
    layout->addWidget(caption_);

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    layout->addLayout(columns);

    // An empty summary gives each table its headings and columns before any data has been read.
    const ScopeSummary empty;
    const auto table = [&](const char* name, const SummaryTable& t, int width, QVBoxLayout* into) {
        auto* model = new TextTableModel(columns_of(t.headings, width), this);
        QTreeView* view = make_table_view(QString::fromLatin1(name), model, model->columns(), body);
        view->setMinimumHeight(220);
        into->addWidget(view);
        return std::pair{model, view};
    };
    left->addWidget(
        heading(QStringLiteral("Events by category (double-click: Event Review)"), body));
    // The category column is wider, at 190, because its labels are the longest first cells.
    auto [cats, cats_view] = table("summary_categories", summary_category_table(empty), 190, left);
    categories_ = cats;
    cats_view->setMinimumHeight(420);
    connect(cats_view, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& i) { open_category(i.row()); });

    right->addWidget(
        heading(QStringLiteral("People, the busiest first (double-click: Event Review)"), body));
    auto [people, people_view] = table("summary_people", summary_people_table(empty), 130, right);
    people_ = people;
    connect(people_view, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& i) { open_person(i.row()); });
    right->addWidget(heading(QStringLiteral("Failed logons by source"), body));
    // The failed-logon table takes no double-click, so only its model is kept.
    failed_ = table("summary_failed", summary_failed_table(empty), 130, right).first;
    right->addWidget(heading(QStringLiteral("Evidence"), body));
    evidence_ = new QLabel(body);
    evidence_->setObjectName(QStringLiteral("summary_evidence"));
    evidence_->setWordWrap(true);
    evidence_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    right->addWidget(evidence_);
    right->addStretch(1);

    // The charts sit below both columns. Every `show` fills this layout anew.
    charts_ = new QVBoxLayout;
    layout->addLayout(charts_);
    layout->addStretch(1);
    reload(scope);
}

// Its workers ask the context's account database, which may end with the view.
SummaryView::~SummaryView() { load_.stop_and_wait(); }

// Everything the worker uses is copied into its lambda: the store path, options and window. The
// worker runs off the view's thread and must not reach into the view.
void SummaryView::reload(const ViewScope& scope) {
    caption_->setText(QStringLiteral("Reading the scope..."));
    const std::string db_path = context().store->path();
    SummaryOptions options;
    options.is_system_account = [platform = context().platform,
                                 accounts = context().accounts](const std::string& user) {
        return velk::is_system_account(user, platform, *accounts);
    };
    const ScopeWindow window = scope.window;
    load_.start_progressive(
        [db_path, options, window](LoadProgress<Loaded>& progress) {
            Loaded out;
            // The check hook lets a newer `reload` stop this read part way through the scope.
            out.summary = load_summary(db_path, window, options,
                                       [&progress] { progress.stop_if_superseded(); });
            std::string head;
            // An unreadable chain head does not fail the load; its message becomes the chain text
            // instead. A failure reading the health rows does fail it and reaches `show_error`.
            try {
                head = event_chain_head_text(read_event_chain_head(db_path));
            } catch (const std::exception& e) {
                head = std::string("unreadable: ") + e.what();
            }
            out.evidence = evidence_state(Store(db_path).get_health_checks(), head);
            return out;
        },
        [this](Loaded loaded, qint64 ms) { show(std::move(loaded), ms); },
        [this](const QString& error) { show_error(error); }, {});
}

void SummaryView::show(Loaded loaded, qint64 ms) {
    // The summary is kept as a member after the tables are filled. The caption shows 0 for the
    // scope before when it was not read.
    summary_ = std::move(loaded.summary);
    const ScopeSummary& s = summary_;
    caption_->setText(
        QStringLiteral("%1 to %2: %3 events; the scope before (%4 to %5): %6. Working hours: %7.")
            .arg(QString::fromStdString(format_date(s.scope_start)),
                 QString::fromStdString(format_date(s.scope_end)), QString::number(s.events),
                 QString::fromStdString(format_date(s.previous_start)),
                 QString::fromStdString(format_date(s.previous_end)),
                 QString::number(s.previous_events.value_or(0)),
                 QString::fromStdString(working_hours_text(s.hours))));
    fill(categories_, summary_category_table(s));
    fill(people_, summary_people_table(s));
    fill(failed_, summary_failed_table(s));

    const EvidenceState& e = loaded.evidence;
    QStringList lines;
    lines << QStringLiteral("Event chain: %1%2")
                 .arg(safe_text(std::string_view(e.chain)),
                      e.chain_status.empty() ? QString()
                                             : QStringLiteral(" (Event Store check: %1)")
                                                   .arg(QString::fromStdString(e.chain_status)));
    lines << QStringLiteral("Vault files: %1 recorded, %2 not verified")
                 .arg(e.vault_files)
                 .arg(e.vault_unverified);
    // Failing checks are joined with "; ", or shown as "none" when there are none.
    lines << QStringLiteral("Checks not passing: %1")
                 .arg(e.checks_not_passing.empty() ? QStringLiteral("none")
                                                   : safe_text(std::string_view(std::string([&] {
                                                         std::string j;
                                                         for (const auto& c : e.checks_not_passing)
                                                             j += (j.empty() ? "" : "; ") + c;
                                                         return j;
                                                     }()))));
    lines << QStringLiteral("Records lost by the kernel: %1")
                 .arg(e.records_lost.empty() ? QStringLiteral("no check recorded")
                                             : safe_text(std::string_view(e.records_lost)));
    evidence_->setText(lines.join('\n'));

    // Each `show` replaces the charts. The old views leave the layout and are deleted later, once
    // control is back in the event loop.
    for (QChartView* v : chart_views_) {
        charts_->removeWidget(v);
        v->deleteLater();
    }
    chart_views_.clear();
    for (const SummaryChartData& data : summary_chart_data(s)) {
        // The view takes the new chart, drawn in the console's colours because `for_print` is
        // false.
        auto* view = new QChartView(make_summary_chart(data, false));
        view->setObjectName(data.object_name);
        view->setRenderHint(QPainter::Antialiasing);
        view->setMinimumHeight(300);
        charts_->addWidget(view);
        chart_views_.push_back(view);
    }
    // The count logged is the number of people rows plus category rows.
    log_view_loaded(QStringLiteral("Summary"), s.people.size() + s.categories.size(), ms);
}

// Only the caption changes here. The tables, evidence and charts keep what the last successful
// load showed.
void SummaryView::show_error(const QString& error) {
    console_log().error("Error loading the summary: {}", error.toStdString());
    caption_->setText(QStringLiteral("Error loading the summary: ") + safe_text(error));
}

// Does nothing for a row out of range or when the context offers no filtered opening.
void SummaryView::open_category(int row) {
    if (row < 0 || row >= categories_->rowCount() || !context().open_filtered) return;
    // By its label: a heading sort reorders the rows.
    const std::string label = categories_->cell(row, 0).toStdString();
    const auto& cats = summary_categories();
    const auto it = std::find_if(cats.begin(), cats.end(),
                                 [&](const SummaryCategory& c) { return label == c.label; });
    if (it == cats.end()) return;
    const SummaryCategory& c = *it;
    // The filter is the row's first stored category, otherwise its first event id, otherwise
    // empty.
    const std::string_view what = !c.categories.empty()
                                      ? c.categories.front()
                                      : (c.event_ids.empty() ? "" : c.event_ids.front());
    context().open_filtered(ViewId::EventReview,
                            QString::fromUtf8(what.data(), static_cast<qsizetype>(what.size())));
}

// Opens Event Review filtered by the account cell's text exactly as it is shown in the table.
void SummaryView::open_person(int row) {
    if (row < 0 || row >= people_->rowCount() || !context().open_filtered) return;
    context().open_filtered(ViewId::EventReview, people_->cell(row, 0));
}

}  // namespace velk
