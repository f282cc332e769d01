// SPDX-License-Identifier: Apache-2.0
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QTabWidget>
#include <QTextEdit>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>

#include "account_facts.h"
#include "column_sort.h"
#include "console_fakes.h"
#include "console_log.h"
#include "ingest/cups_record.h"
#include "ingest/kernel_record.h"
#include "state_keys.h"
#include "temp_dir.h"
#include "velk_db.h"
#include "velk_gui.h"
#include "views/accounts/users_view.h"
#include "views/activity/activity_tables_view.h"
#include "views/background_load.h"
#include "views/storyline/story_builder.h"
#include "views/storyline/storyline_view.h"
#include "views/table_tab.h"

namespace velk {
namespace {

// Reads a fixture under VELK_TEST_FIXTURES/linux one line at a time; a missing or empty file fails
// the expectation with the file's name but still returns an empty list, so the caller goes on.
std::vector<std::string> fixture_lines(const std::string& name) {
    std::ifstream in(std::string(VELK_TEST_FIXTURES) + "/linux/" + name);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    EXPECT_FALSE(out.empty()) << name;
    return out;
}

template <class View>
void wait_loaded(View* view) {
    QElapsedTimer t;
    t.start();
    while (view->loading() && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(view->loading());
}

// Overloads give the tests one way to read rows, whether they come from a plain model or from an
// activity view.
QStringList row_of(const TextTableModel* m, int row) { return m->row_cells(row); }
QStringList row_of(const ActivityTableView* v, int row) { return v->row_values(row); }

std::vector<QString> column_of(const TextTableModel* m, int col) {
    // Collects one column from top to bottom in display order, which is why the sort tests can
    // compare it directly with an expected order.
    std::vector<QString> out;
    for (int r = 0; r < m->rowCount(); ++r) out.push_back(m->cell(r, col));
    return out;
}
std::vector<QString> column_of(const ActivityTableView* v, int col) {
    std::vector<QString> out;
    for (int r = 0; r < v->row_count(); ++r) out.push_back(v->cell(r, col));
    return out;
}

QWidget* newest_popup(const QString& title) {
    // Keeps the last visible top-level detail popup with that title, so a newly opened one wins
    // over older ones; returns nullptr when none matches.
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "detail_popup" && w->windowTitle() == title && w->isVisible())
            found = w;
    return found;
}

QString popup_body(QWidget* popup) {
    // The detail body may be either a plain or a rich text edit named "detail_text"; it gives an
    // empty string when neither exists.
    if (auto* t = popup->findChild<QPlainTextEdit*>("detail_text")) return t->toPlainText();
    if (auto* t = popup->findChild<QTextEdit*>("detail_text")) return t->toPlainText();
    return {};
}

void close_popups() {
    // Closes every detail popup whatever its title, then runs pending events once so the closes
    // take effect before the next lookup.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "detail_popup") w->close();
    QCoreApplication::processEvents();
}

// Holds every thread of a pool the console's workers run on (the shared one by default): work
// started meanwhile waits until release(). The semaphores belong to the held tasks as much as to
// this object: a task woken by release() may still be inside acquire() when this is gone.
class PoolHeld {
  public:
    explicit PoolHeld(QThreadPool* pool = QThreadPool::globalInstance())
        : threads_(pool->maxThreadCount()), state_(std::make_shared<State>()) {
        for (int i = 0; i < threads_; ++i)
            pool->start([state = state_] {
                state->started.release();
                state->gate.acquire();
            });
        // Blocks until every task is running, so on return every thread is occupied and any work
        // started later queues behind the gate.
        state_->started.acquire(threads_);
    }
    // Releasing in the destructor means a scoped PoolHeld always frees its threads at the end of
    // its block, as the sort tests rely on.
    ~PoolHeld() { release(); }
    PoolHeld(const PoolHeld&) = delete;
    PoolHeld& operator=(const PoolHeld&) = delete;
    void release() {
        // Guards the release so it happens only once; a second call would add threads_ more
        // permits than there are held tasks.
        if (released_) return;
        released_ = true;
        state_->gate.release(threads_);
    }

  private:
    struct State {
        QSemaphore started, gate;
    };
    int threads_;
    std::shared_ptr<State> state_;
    bool released_ = false;
};

// The column's texts in the order the rule sorts them.
std::vector<QString> sorted_texts(const std::vector<QString>& texts, bool reverse) {
    std::vector<QString> out;
    // Maps the indices returned by sorted_row_order back to their texts, which gives the expected
    // column after a sort by the same rule.
    for (const int i : sorted_row_order(texts, reverse))
        out.push_back(texts[static_cast<std::size_t>(i)]);
    return out;
}

bool busy_cursor_shown() {
    // True only while an application override cursor is set and its shape is the busy cursor.
    return QApplication::overrideCursor() &&
           QApplication::overrideCursor()->shape() == Qt::BusyCursor;
}

// The console's accounts, whose lookup of "gate_user" waits at the gate.
class GatedAccounts : public test::FakeAccounts {
  public:
    explicit GatedAccounts(test::FakeAccounts base) : test::FakeAccounts(std::move(base)) {}
    std::optional<UserEntry> user_by_name(const std::string& name) const override {
        // Only lookups of "gate_user" stop at the gate; every other name goes straight to the base
        // accounts.
        if (name == "gate_user") gate.pass();
        return test::FakeAccounts::user_by_name(name);
    }
    // It is mutable because user_by_name is const and still has to pass the gate.
    mutable test::WorkerGate gate;
};

class TableViewsTest : public ::testing::Test {
  protected:
    // store_ is built from a file in dir_, which works because dir_ is declared before store_ and
    // so is constructed first.
    TableViewsTest() : store_(dir_.file("velk_audit.db")) {
        store_.init_db();
        set_console_log_stream(&log_);
        // The log is captured at debug level so the tests can look for the views' progress
        // messages through logged().
        console_log().set_level(spdlog::level::debug);
    }
    ~TableViewsTest() override {
        // The gate is released first: a worker stuck in the lookup of "gate_user" would otherwise
        // keep waitForDone below from ever returning.
        gated_.gate.release();
        close_popups();
        // The GUI is destroyed before the pools are drained, and the fixture's members are
        // destroyed only after every worker that reads them has finished.
        gui_.reset();
        // Workers still running read the fixture's store and accounts: none outlives it.
        for (QThreadPool* pool :
             {QThreadPool::globalInstance(), first_screen_pool(), view_load_pool()})
            pool->waitForDone();
        set_console_log_stream(nullptr);
        console_log().set_level(spdlog::level::warn);
    }

    // The console with its own tabs, "Previous Week" seen from `now` (with the gated accounts
    // when `gated`).
    void open(LocalDateTime now, bool gated = false) {
        clock_ = std::make_unique<FixedClock>(from_local(now));
        ConsoleContext ctx = test::test_context(
            store_.path(), prompt_, opener_,
            gated ? static_cast<const AccountDatabase&>(gated_) : accounts_, *clock_);
        ctx.tabs.reset();
        gui_ = std::make_unique<VelkAuditGUI>(std::move(ctx));
        // Waits for each activity table and the users view to finish their first load before
        // returning; an id whose view is absent or of another type is skipped.
        for (ViewId id : {ViewId::Printing, ViewId::ExternalMedia, ViewId::EventReview}) {
            auto* v = dynamic_cast<ActivityTableView*>(gui_->view(id));
            if (v) wait_loaded(v);
        }
        if (auto* u = users()) wait_loaded(u);
    }
    // dynamic_cast gives nullptr when the view is missing or of another type, and callers assert
    // on that.
    ActivityTableView* table(ViewId id) { return dynamic_cast<ActivityTableView*>(gui_->view(id)); }
    UsersView* users() { return dynamic_cast<UsersView*>(gui_->view(ViewId::Users)); }

    void event(const std::string& ts, const std::string& id, const std::string& category,
               const std::string& details, const std::string& source = "LinuxAudit",
               const std::optional<std::string>& raw = std::nullopt) {
        // Stores one event with an empty hash; the source defaults to "LinuxAudit", and raw stays
        // unset unless a raw record is given.
        EventRecord r;
        r.event_id = id;
        r.timestamp = ts;
        r.source = source;
        r.category = category;
        r.details = details;
        r.hash = "";
        r.raw = raw;
        store_.log_event(r);
    }
    // More events than a sort runs on the event loop for, in the week before 2025-01-15, with
    // distinct details that are not in timestamp order.
    void many_events(int n) {
        // Uses its own read-write connection and a single transaction, so all n inserts are
        // committed together.
        SQLite::Database db(store_.path(), SQLite::OPEN_READWRITE);
        SQLite::Transaction tx(db);
        SQLite::Statement st(
            db,
            "INSERT INTO audit_events (event_id, timestamp, source, category, "
            "details, hash) VALUES (?, ?, 'LinuxAudit', 'Process Execution', ?, '')");
        // The ids cycle through four values, so many rows share each event id.
        const char* ids[] = {"4688", "4624", "1100", "4625"};
        for (int i = 0; i < n; ++i) {
            char ts[32];
            // The timestamp is i seconds after midnight on 8 January: i = 3725 gives 01:02:05, and
            // n = 60000 reaches 16:39:59.
            std::snprintf(ts, sizeof ts, "2025-01-08 %02d:%02d:%02d", i / 3600, i / 60 % 60,
                          i % 60);
            st.bind(1, ids[i % 4]);
            st.bind(2, ts);
            // (i * 7919) % n scatters the user numbers: for n = 60000, i = 1 gives u7919 and i = 2
            // gives u15838, so sorting by details differs from timestamp order.
            st.bind(3, "User: u" + std::to_string((i * 7919) % n) + " | Exe: /usr/bin/tool" +
                           std::to_string(i % 13));
            st.exec();
            // The reset lets the same prepared statement run again with the next row's bindings.
            st.reset();
        }
        tx.commit();
    }
    // Looks for a substring anywhere in the captured log.
    bool logged(const std::string& s) const { return log_.str().find(s) != std::string::npos; }

    // Declared first, so the temporary directory exists before the store and is removed only after
    // it.
    test::TempDir dir_;
    Store store_;
    std::ostringstream log_;
    test::FakeAccounts accounts_ = test::admitted_accounts();
    // It holds the same accounts as accounts_ but with the gate; open() uses it only when `gated`
    // is true.
    GatedAccounts gated_{test::admitted_accounts()};
    test::FakePrompt prompt_;
    test::FakeOpener opener_;
    std::unique_ptr<FixedClock> clock_;
    std::unique_ptr<VelkAuditGUI> gui_;
};

TEST_F(TableViewsTest, TabsTheirPlaceTablesAndHeadings) {
    open(make_local(2025, 1, 15, 10));
    std::vector<QString> titles;
    for (int i = 0; i < gui_->notebook()->count(); ++i)
        titles.push_back(gui_->notebook()->tabText(i));
    const auto pos = [&](const char* t) {
        return std::find(titles.begin(), titles.end(), QString(t)) - titles.begin();
    };
    EXPECT_LT(pos("Storyline"), pos("Printing"));
    EXPECT_LT(pos("Printing"), pos("External Media"));
    EXPECT_LT(pos("External Media"), pos("Users"));
    EXPECT_LT(pos("Users"), pos("Event Review"));
    EXPECT_LT(pos("Event Review"), static_cast<long>(titles.size()));
    EXPECT_TRUE(logged("Building Printing Tab"));
    EXPECT_TRUE(logged("Building Media Tab"));
    EXPECT_TRUE(logged("Building Users Tab"));
    EXPECT_TRUE(logged("Building Event Review Tab"));

    struct Want {
        const char* table;
        std::vector<std::pair<const char*, int>> headings;
    } want[] = {
        {"print_tree",
         {{"Timestamp", 150},
          {"User", 150},
          {"Document", 300},
          {"Printer", 200},
          {"Action", 100},
          {"Pages", 70},
          {"Copies", 70},
          {"Size", 120}}},
        {"media_tree", {{"Timestamp", 150}, {"Device Name", 300}, {"Instance ID", 400}}},
        {"event_tree",
         {{"Timestamp", 140},
          {"Event_id", 60},
          {"Category", 150},
          {"Source", 150},
          {"Details", 500}}},
        {"users_tree",
         {{"Username", 150},
          {"Status", 100},
          {"Groups", 300},
          {"Last Logon", 150},
          {"Pwd Never Expires", 120},
          {"Interactive", 100},
          {"Pwd Last Changed", 120},
          {"Pwd Expires", 110}}},
    };
    // Each table is found by object name, then its column count, heading texts and section widths
    // are checked in column order.
    for (const auto& w : want) {
        auto* tree = gui_->findChild<QTreeView*>(w.table);
        ASSERT_NE(tree, nullptr) << w.table;
        ASSERT_EQ(tree->model()->columnCount(), static_cast<int>(w.headings.size())) << w.table;
        for (int c = 0; c < static_cast<int>(w.headings.size()); ++c) {
            EXPECT_EQ(tree->model()->headerData(c, Qt::Horizontal).toString(),
                      w.headings[static_cast<std::size_t>(c)].first);
            EXPECT_EQ(tree->header()->sectionSize(c),
                      w.headings[static_cast<std::size_t>(c)].second)
                << w.table << " " << c;
        }
    }
}

TEST_F(TableViewsTest, PrintingFromRealPageLogLines) {
    // Wednesday 2009-06-03: "Previous Week" is 2009-05-25 .. 2009-05-31.
    for (const auto& line : fixture_lines("cups-page_log-1.txt"))
        if (auto rec = parse_cups_line(line)) store_.log_event(cups_event(*rec));
    // A 101-character user name in the week shows in the table as its first 100 characters plus
    // "...".
    event("2009-05-27 09:00:00", "307", "Printing",
          "Doc: C:\\report.txt | User: " + std::string(101, 'u') +
              " | Printer: office | Action: Printed",
          "CUPS");
    // 1 June falls after the week's last day, so this event must not appear.
    event("2009-06-01 09:00:00", "307", "Printing", "Doc: Job 99 | User: later", "CUPS");
    open(make_local(2009, 6, 3, 10));
    auto* v = table(ViewId::Printing);
    ASSERT_NE(v, nullptr);
    // The fatal tester fails at once if the table's model breaks a model rule.
    QAbstractItemModelTester tester(v->item_model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_GE(v->row_count(), 2);
    // Newest first: the invented one of the 27th comes before the page log's 26th.
    EXPECT_EQ(row_of(v, 0), (QStringList{"2009-05-27 09:00:00", QString(100, 'u') + "...",
                                         "C:\\report.txt", "office", "Printed", "", "", ""}));
    const int last = v->row_count() - 1;
    // The last row is the oldest one, the page log's line of 26 May.
    EXPECT_EQ(row_of(v, last), (QStringList{"2009-05-26 14:31:48", "user1234", "Job 300", "KM-3060",
                                            "Printed", "", "", ""}));
    EXPECT_TRUE(logged("Refreshing printing logs"));
    // The row counts in both log lines must match the table's row count.
    EXPECT_TRUE(logged("Printing logs fetched: " + std::to_string(v->row_count()) + " rows"));
    EXPECT_TRUE(logged("View loaded: Printing, " + std::to_string(v->row_count()) + " items"));

    // The popup shows the full user name.
    v->table()->selectionModel()->select(v->item_model()->index(0, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    v->on_double_click();
    QWidget* popup = newest_popup("Print Event Details");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup_body(popup).toStdString(),
              "Timestamp: 2009-05-27 09:00:00\nUser: " + std::string(101, 'u') +
                  "\nDocument: C:\\report.txt\nPrinter: office\nAction: Printed\nPages: \n"
                  "Copies: \nSize: \n\nRaw Details:\n"
                  "Doc: C:\\report.txt | User: " +
                  std::string(101, 'u') + " | Printer: office | Action: Printed");
}

TEST_F(TableViewsTest, MediaFromRealKernelLines) {
    // Wednesday 2025-03-26: the "Mar 21" lines fall into "Previous Week".
    const LocalDateTime now = make_local(2025, 3, 26, 10);
    int stored = 0;
    for (const auto& line : fixture_lines("messages-busybox-attached-scsi-cdrom-sr0.log")) {
        // Each line's time is worked out relative to `now`; lines without a time are skipped, and
        // only lines that yield a device event are stored.
        const auto time = kernel_record_time(line, now);
        if (!time) continue;
        if (auto dev = device_event(kernel_message(line, *time))) {
            store_.log_event(kernel_event(*time, std::move(*dev)));
            ++stored;
        }
    }
    ASSERT_GE(stored, 2);  // the CD-ROM and USB disconnects
    // 20 March lies inside the week, so this stored device event adds the second row.
    event("2025-03-20 08:00:00", "6416", "Device", "Device: USBSTOR\\DISK&VEN_X&PROD_Y\\0001",
          "Security");
    open(now);
    auto* v = table(ViewId::ExternalMedia);
    ASSERT_NE(v, nullptr);
    std::vector<QStringList> rows;
    for (int r = 0; r < v->row_count(); ++r) rows.push_back(row_of(v, r));
    ASSERT_EQ(rows.size(), 2u) << "only storage: the USB disconnects are not listed";
    EXPECT_EQ(rows[0][1], "Optical Drive (CDROM/DVD) (sr0)");
    EXPECT_EQ(rows[0][2], "sr0");
    // For this event the instance id appears as both the Device Name and the Instance ID.
    EXPECT_EQ(rows[1], (QStringList{"2025-03-20 08:00:00", "USBSTOR\\DISK&VEN_X&PROD_Y\\0001",
                                    "USBSTOR\\DISK&VEN_X&PROD_Y\\0001"}));
}

TEST_F(TableViewsTest, EventReviewSearchFilterSortAndPopup) {
    event("2025-01-07 08:00:00", "4624", "Logon Success", "User: daemon | Exe: /usr/sbin/cron");
    event("2025-01-07 09:00:00", "4625", "Logon Failed", "User: daemon | Exe: /usr/sbin/sshd");
    event("2025-01-07 10:00:00", "4688", "Process Execution",
          "User: daemon | Exe: /bin/ls | Outcome: Failure");
    event("2025-01-07 11:00:00", "307", "Printing", "Doc: Job 1 | User: bob | Printer: p", "CUPS");
    event("2025-01-07 12:00:00", "1100", "Service Shutdown", "Audit daemon stopping");
    open(make_local(2025, 1, 15, 10));
    auto* v = table(ViewId::EventReview);
    ASSERT_NE(v, nullptr);
    QAbstractItemModelTester tester(v->item_model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(v->row_count(), 5);
    EXPECT_EQ(v->cell(0, 0), "2025-01-07 12:00:00");

    auto* search = v->findChild<QLineEdit*>("search_var");
    auto* go = v->findChild<QPushButton*>("event_search_go");
    auto* box = v->findChild<QCheckBox*>("var_event_show_sys");
    ASSERT_TRUE(search && go && box);
    // The system-users box starts ticked, so every event is listed.
    EXPECT_TRUE(box->isChecked());

    // Typing alone does not reload; "Go" does.
    search->setText("fail");
    QCoreApplication::processEvents();
    EXPECT_EQ(v->row_count(), 5);
    go->click();
    wait_loaded(v);
    EXPECT_EQ(column_of(v, 1), (std::vector<QString>{"4688", "4625"}));

    // " bob" matches only the printing event's "User: bob".
    search->setText(" bob");
    go->click();
    wait_loaded(v);
    EXPECT_EQ(column_of(v, 1), (std::vector<QString>{"307"}));

    // Unticked: daemon's (uid 1) success goes, its failures and the user-less event stay.
    search->clear();
    // Unticking the box reloads by itself, without Go; the search is cleared first, so only the
    // box filters the rows.
    box->setChecked(false);
    wait_loaded(v);
    EXPECT_EQ(column_of(v, 1), (std::vector<QString>{"1100", "307", "4688", "4625"}));

    // Event_id sorts as numbers, ascending first, then the other way.
    v->table()->header()->sectionClicked(1);
    EXPECT_EQ(column_of(v, 1), (std::vector<QString>{"307", "1100", "4625", "4688"}));
    v->table()->header()->sectionClicked(1);
    EXPECT_EQ(column_of(v, 1), (std::vector<QString>{"4688", "4625", "1100", "307"}));

    // The popup of a sorted row is still that row's.
    v->table()->selectionModel()->select(v->item_model()->index(3, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    v->on_double_click();
    QWidget* popup = newest_popup("Event Details");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup_body(popup),
              "Timestamp: 2025-01-07 11:00:00\nID: 307\nCategory: Printing\nSource: CUPS\n\n"
              "Details:\nDoc: Job 1 | User: bob | Printer: p");
}

// Each table's detail window shows the source's records behind the row under its text; a row
// stored before raw records were kept says so.
TEST_F(TableViewsTest, DetailWindowsShowTheRawRecords) {
    // Real lines: a CUPS page-log line and a kernel line of a USB stick.
    const std::string page_line =
        "KM-3060 bob 300 [26/May/2009:14:31:48 +0200] total 1 - localhost Job 300 - -";
    const std::string kernel_line =
        "Jan  8 10:00:00 ws kernel: usb-storage 1-1:1.0: USB Mass Storage device detected";
    event("2025-01-08 09:00:00", "307", "Printing", "Doc: Job 300 | User: bob | Printer: KM-3060",
          "CUPS", page_line);
    event("2025-01-08 10:00:00", "2003", "Device Connected",
          "Device: usb-storage 1-1:1.0: USB Mass Storage device detected", "Kernel", kernel_line);
    event("2025-01-08 11:00:00", "4624", "Logon Success", "User: carol | Exe: /usr/sbin/sshd");
    open(make_local(2025, 1, 15, 10));

    // Returns the raw-records pane's text, or a marker that tells whether the popup or its pane
    // was missing.
    const auto raw_of = [](QWidget* popup) -> std::string {
        if (!popup) return "(no popup)";
        auto* t = popup->findChild<QPlainTextEdit*>("raw_records_text");
        return t ? t->toPlainText().toStdString() : "(no raw records)";
    };
    const auto double_click = [&](ActivityTableView* v, int row, const char* title) {
        // The selection is cleared first so that only the requested row is selected when the popup
        // opens.
        v->table()->selectionModel()->clearSelection();
        v->table()->selectionModel()->select(
            v->item_model()->index(row, 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        v->on_double_click();
        return raw_of(newest_popup(QString::fromLatin1(title)));
    };
    auto* printing = table(ViewId::Printing);
    auto* media = table(ViewId::ExternalMedia);
    auto* review = table(ViewId::EventReview);
    ASSERT_TRUE(printing && media && review);
    EXPECT_EQ(double_click(printing, 0, "Print Event Details"), page_line);
    close_popups();
    EXPECT_EQ(double_click(media, 0, "Media Event Details"), kernel_line);
    close_popups();
    // Event Review, newest first: the old row, the kernel line, the page-log line.
    ASSERT_EQ(review->row_count(), 3);
    // Row 0 is the 11:00 logon, which was stored without a raw record.
    EXPECT_EQ(double_click(review, 0, "Event Details"), NO_RAW_RECORDS);
    close_popups();
    EXPECT_EQ(double_click(review, 1, "Event Details"), kernel_line);
    close_popups();
    // After a sort the popup is still its row's.
    review->table()->header()->sectionClicked(1);  // event ids as numbers: 307, 2003, 4624
    ASSERT_EQ(review->cell(0, 1), "307");
    EXPECT_EQ(double_click(review, 0, "Event Details"), page_line);
    close_popups();
    EXPECT_EQ(double_click(review, 2, "Event Details"), NO_RAW_RECORDS);
    close_popups();
}

// A search over the last load's rows and a search after the store changed give what a new
// query gives; a sort, then a search, shows the search in query order again.
TEST_F(TableViewsTest, EventReviewSearchSeesWhatTheStoreHoldsNow) {
    event("2025-01-07 08:00:00", "4624", "Logon Success", "User: alice | Exe: /usr/sbin/sshd");
    event("2025-01-07 09:00:00", "4625", "Logon Failed", "User: bob | Exe: /usr/sbin/sshd");
    event("2025-01-07 10:00:00", "4688", "Process Execution", "User: bob | Exe: /bin/SSH-keygen");
    open(make_local(2025, 1, 15, 10));
    auto* v = table(ViewId::EventReview);
    ASSERT_NE(v, nullptr);
    auto* search = v->findChild<QLineEdit*>("search_var");
    auto* go = v->findChild<QPushButton*>("event_search_go");
    ASSERT_TRUE(search && go);
    // Sets the term, clicks Go, waits for the reload and returns the id column.
    const auto search_for = [&](const char* term) {
        search->setText(QString::fromUtf8(term));
        go->click();
        wait_loaded(v);
        return column_of(v, 1);
    };
    // The sort comes before the searches so the test can check that a search result returns to
    // newest-first query order.
    v->table()->header()->sectionClicked(1);  // 4624, 4625, 4688
    // "ssh" also matches "SSH-keygen", so all three events are found, newest first.
    EXPECT_EQ(search_for("ssh"), (std::vector<QString>{"4688", "4625", "4624"}));
    EXPECT_EQ(search_for("bob"), (std::vector<QString>{"4688", "4625"}));
    // New events in the scope, one of them older than the rest, then the same search.
    event("2025-01-07 11:00:00", "4720", "User Mgmt", "User: bob | Exe: /usr/sbin/useradd");
    // This event is older than the rest, so it comes last; "BOB" matches the "bob" search as well.
    event("2025-01-06 07:00:00", "4647", "Logoff", "User: BOB | Exe: /usr/sbin/sshd");
    EXPECT_EQ(search_for("bob"), (std::vector<QString>{"4720", "4688", "4625", "4647"}));
    EXPECT_EQ(search_for("ssh"), (std::vector<QString>{"4688", "4625", "4624", "4647"}));
    EXPECT_EQ(search_for(""), (std::vector<QString>{"4720", "4688", "4625", "4624", "4647"}));
    // The empty search fetched all five events from the store.
    EXPECT_TRUE(logged("Event logs fetched: 5 rows"));
}

// The first sort of a large column runs on a worker: the event loop stays free (a timer fires
// while the rows are still in query order), the busy cursor shows, then the rule's order comes.
TEST_F(TableViewsTest, EventReviewLargeSortLeavesTheEventLoopFree) {
    // 60,000 rows are enough that the first sort of the Details column goes to a worker.
    many_events(60000);
    open(make_local(2025, 1, 15, 10));
    auto* v = table(ViewId::EventReview);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->row_count(), 60000);
    const std::vector<QString> query_order = column_of(v, 4);

    // Occupies the shared pool, so the sort's worker cannot start and the unsorted, busy state
    // stays observable until release().
    PoolHeld pool;
    bool fired = false, unsorted_then = false, busy_then = false;
    // A zero-delay timer fires on the next turn of the event loop and records the state the user
    // would see at that moment.
    QTimer::singleShot(0, v, [&] {
        fired = true;
        unsorted_then = column_of(v, 4) == query_order;
        busy_then = busy_cursor_shown();
    });
    v->table()->header()->sectionClicked(4);
    // Gives the timer up to 100 slices of 10 ms to fire.
    for (int i = 0; i < 100 && !fired; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(fired);
    EXPECT_TRUE(unsorted_then);
    EXPECT_TRUE(busy_then);
    EXPECT_TRUE(treeview_sorting(v->table()));

    // Freeing the pool lets the held sort worker run and deliver its order.
    pool.release();
    QElapsedTimer t;
    t.start();
    while (treeview_sorting(v->table()) && t.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(treeview_sorting(v->table()));
    // The first click sorts ascending, by the same rule sorted_texts uses.
    EXPECT_EQ(column_of(v, 4), sorted_texts(query_order, false));
    EXPECT_FALSE(busy_cursor_shown());
    EXPECT_TRUE(v->table()->header()->isSortIndicatorShown());
    EXPECT_EQ(v->table()->header()->sortIndicatorSection(), 4);
    // The next click on that heading would sort the other way.
    EXPECT_TRUE(next_sort_reverse(v->table(), 4));
}

// While a large sort runs, a newer sort, a reload or a search wins: the older order is never
// applied, the busy cursor goes, and that heading still sorts ascending next.
TEST_F(TableViewsTest, EventReviewNewerSortOrLoadWinsOverARunningSort) {
    many_events(60000);
    open(make_local(2025, 1, 15, 10));
    auto* v = table(ViewId::EventReview);
    ASSERT_NE(v, nullptr);
    auto* search = v->findChild<QLineEdit*>("search_var");
    auto* go = v->findChild<QPushButton*>("event_search_go");
    ASSERT_TRUE(search && go);
    // The timestamps are distinct, so they identify rows when the test compares final orders.
    const std::vector<QString> stamps = column_of(v, 0);  // distinct, newest first
    const std::vector<QString> ids = column_of(v, 1);
    const std::vector<QString> details = column_of(v, 4);
    // by_id holds the expected timestamps after an ascending Event_id sort, built with the same
    // rule the view uses.
    std::vector<QString> by_id;
    for (const int i : sorted_row_order(ids, false))
        by_id.push_back(stamps[static_cast<std::size_t>(i)]);
    // "tool1" also matches tool10, tool11 and tool12, since the suffix runs from 0 to 12, and the
    // rows stay newest first.
    std::vector<QString> tool1;
    for (std::size_t i = 0; i < details.size(); ++i)
        if (details[i].contains("tool1")) tool1.push_back(stamps[i]);

    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        std::vector<QString> stamps;  // the rows at the end, by timestamp
        bool indicator;
    } cases[] = {
        {"a sort of Event_id", [&] { v->table()->header()->sectionClicked(1); }, by_id, true},
        {"a reload", [&] { go->click(); }, stamps, false},
        {"a search",
         [&] {
             search->setText("tool1");
             go->click();
         },
         tool1, false},
    };
    // Each case starts from an unfiltered reload in query order, so the cases do not affect one
    // another.
    for (const auto& c : cases) {
        search->clear();
        go->click();
        wait_loaded(v);
        ASSERT_EQ(column_of(v, 0), stamps) << c.what;
        {
            // The Details sort is held while the newer action runs; leaving the block releases the
            // pool, so the stale worker runs and its result has to be ignored.
            PoolHeld pool;
            v->table()->header()->sectionClicked(4);
            ASSERT_TRUE(treeview_sorting(v->table())) << c.what;
            c.meanwhile();
        }
        QElapsedTimer t;
        t.start();
        // Waits until neither a sort nor a load is running.
        while ((treeview_sorting(v->table()) || v->loading()) && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Whatever the Details sort's worker still delivers goes nowhere.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        EXPECT_EQ(column_of(v, 0), c.stamps) << c.what;
        EXPECT_EQ(v->table()->header()->isSortIndicatorShown(), c.indicator) << c.what;
        // The abandoned Details sort never counted, so heading 4 would still sort ascending next.
        EXPECT_FALSE(next_sort_reverse(v->table(), 4)) << c.what;
        EXPECT_FALSE(busy_cursor_shown()) << c.what;
    }
}

// The Event Review shows the first rows of a load while it reads the rest, and they are the
// first rows of the whole load; a heading sort and a search asked for meanwhile wait for the
// whole load (the rows on screen stay as they are) and then apply to all of it.
TEST_F(TableViewsTest, EventReviewFirstRowsWhileTheRestIsRead) {
    {
        // 1500 events at 10:00:00 onward on 8 January, with ids cycling over three values, users
        // u0..u36 and tool suffixes 0..4.
        SQLite::Database db(store_.path(), SQLite::OPEN_READWRITE);
        SQLite::Transaction tx(db);
        SQLite::Statement st(db,
                             "INSERT INTO audit_events (event_id, timestamp, source, category, "
                             "details, hash) VALUES (?, ?, 'LinuxAudit', ?, ?, '')");
        const char* ids[] = {"4688", "4624", "4647"};
        for (int i = 0; i < 1500; ++i) {
            char ts[32];
            // 10 + i / 3600 stays 10 for i below 1500, so the last one is 10:24:59.
            std::snprintf(ts, sizeof ts, "2025-01-08 %02d:%02d:%02d", 10 + i / 3600, i / 60 % 60,
                          i % 60);
            st.bind(1, ids[i % 3]);
            st.bind(2, ts);
            st.bind(3, i % 3 == 0 ? "Process Execution" : "Logon");
            st.bind(4, "User: u" + std::to_string(i % 37) + " | Exe: /usr/bin/tool" +
                           std::to_string(i % 5));
            st.exec();
            st.reset();
        }
        tx.commit();
    }
    // The oldest event, read last (newest first): its user's lookup holds the load.
    event("2025-01-08 09:00:00", "4624", "Logon", "User: gate_user | Exe: /usr/sbin/sshd");
    // The gated accounts are used, so the lookup of "gate_user" can hold the load.
    open(make_local(2025, 1, 15, 10), true);
    auto* v = table(ViewId::EventReview);
    ASSERT_NE(v, nullptr);
    auto* box = v->findChild<QCheckBox*>("var_event_show_sys");
    auto* search = v->findChild<QLineEdit*>("search_var");
    auto* go = v->findChild<QPushButton*>("event_search_go");
    ASSERT_TRUE(box && search && go);
    // With the box ticked, all 1500 events plus gate_user's are listed.
    ASSERT_EQ(v->row_count(), 1501);
    QAbstractItemModelTester tester(v->item_model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);

    // Takes every row's values in display order, so whole loads can be compared.
    const auto all_rows = [&] {
        std::vector<QStringList> out;
        for (int r = 0; r < v->row_count(); ++r) out.push_back(v->row_values(r));
        return out;
    };
    // Unticked, each user is looked up once: the load stops at the gate with the rest read.
    const auto start_held_load = [&] {
        gated_.gate.arm();
        box->setChecked(!box->isChecked());
        QElapsedTimer t;
        t.start();
        // Waits until the first rows appear or the load ends, for up to 20 s.
        while (v->loading() && v->row_count() == 0 && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };

    // Ticking first makes the toggle inside start_held_load untick the box.
    box->setChecked(true);
    start_held_load();  // unticked
    ASSERT_TRUE(v->loading());
    ASSERT_EQ(static_cast<std::size_t>(v->row_count()), EVENT_REVIEW_FIRST_ROWS);
    const std::vector<QStringList> early = all_rows();
    EXPECT_EQ(v->table()->cursor().shape(), Qt::BusyCursor);
    // A row chosen among the first stays chosen and in sight when the rest comes.
    v->table()->selectionModel()->select(v->item_model()->index(700, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    v->table()->scrollTo(v->item_model()->index(700, 0));
    const int scrolled = v->table()->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    // Letting the gate pass finishes the load.
    gated_.gate.release();
    wait_loaded(v);
    EXPECT_EQ(first_selected_row(v->table()), 700);
    EXPECT_EQ(v->table()->verticalScrollBar()->value(), scrolled);
    const std::vector<QStringList> whole = all_rows();
    ASSERT_EQ(whole.size(), 1501u);
    EXPECT_EQ(early, std::vector<QStringList>(whole.begin(), whole.begin() + 1000));
    // gate_user's event is the oldest, so it is the last row.
    EXPECT_EQ(whole.back().value(4), "User: gate_user | Exe: /usr/sbin/sshd");

    // Ticked again (no lookups), then unticked and held once more.
    box->setChecked(true);
    wait_loaded(v);
    gated_.gate.arm();
    box->setChecked(false);
    {
        QElapsedTimer t;
        t.start();
        while (v->loading() && v->row_count() == 0 && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_TRUE(v->loading());
    ASSERT_EQ(all_rows(), early);
    // A sort and a search asked for during the held load must wait until the whole load has
    // arrived.
    v->table()->header()->sectionClicked(1);  // Event_id
    EXPECT_TRUE(treeview_sorting(v->table()));
    search->setText("u1");
    go->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(all_rows(), early);  // neither sorted nor searched nor emptied for a new query
    EXPECT_TRUE(v->loading());

    gated_.gate.release();
    QElapsedTimer t;
    t.start();
    while ((v->loading() || treeview_sorting(v->table())) && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_FALSE(v->loading());
    ASSERT_FALSE(treeview_sorting(v->table()));
    // The search over all the events, then the sort of its rows, as if asked for afterwards.
    std::vector<QStringList> found;
    for (const auto& r : whole)
        if (r.value(4).toLower().contains("u1") || r.value(2).toLower().contains("u1"))
            found.push_back(r);
    std::vector<QString> ids;
    for (const auto& r : found) ids.push_back(r.value(1));
    std::vector<QStringList> want;
    for (const int i : sorted_row_order(ids, false))
        want.push_back(found[static_cast<std::size_t>(i)]);
    // Matches of u1 and u10..u19 give well over 100 rows, so the comparison is not trivial.
    ASSERT_GT(want.size(), 100u);
    EXPECT_EQ(all_rows(), want);
    // The sort counts as done ascending, so the next click on Event_id reverses it.
    EXPECT_TRUE(next_sort_reverse(v->table(), 1));
}

// The storyline and the Event Review load while every other load of the console waits, and
// while the shared pool is taken.
TEST_F(TableViewsTest, FirstScreenLoadsDoNotWaitForTheOtherTabs) {
    event("2025-01-07 08:00:00", "4624", "Logon Success", "User: alice | Exe: /usr/sbin/sshd");
    event("2025-01-07 11:00:00", "307", "Printing", "Doc: Job 1 | User: bob | Printer: p", "CUPS");
    // The GUI is built here rather than through open(), because open() waits for the Printing
    // load, which cannot run while its pool is held.
    clock_ = std::make_unique<FixedClock>(from_local(make_local(2025, 1, 15, 10)));
    ConsoleContext ctx = test::test_context(store_.path(), prompt_, opener_, accounts_, *clock_);
    ctx.tabs.reset();
    {
        // Only the shared pool and the views' load pool are held; the first-screen pool stays
        // free.
        PoolHeld shared;
        PoolHeld others(view_load_pool());
        gui_ = std::make_unique<VelkAuditGUI>(std::move(ctx));
        auto* story = dynamic_cast<StorylineView*>(gui_->view(ViewId::Storyline));
        auto* review = table(ViewId::EventReview);
        ASSERT_TRUE(story && review);
        QElapsedTimer t;
        t.start();
        while ((story->page()->loading() || review->loading()) && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_FALSE(story->page()->loading());
        EXPECT_FALSE(review->loading());
        EXPECT_EQ(story->page()->story_items().size(), 2u);
        EXPECT_EQ(review->row_count(), 2);
        // Printing stays loading because every thread of its pool is taken.
        EXPECT_TRUE(table(ViewId::Printing)->loading());  // still waiting for its thread
    }
    // Leaving the block released both pools, so Printing can now load its one event.
    wait_loaded(table(ViewId::Printing));
    EXPECT_EQ(table(ViewId::Printing)->row_count(), 1);
}

TEST_F(TableViewsTest, ErrorRowsAndTheirPopups) {
    open(make_local(2025, 1, 15, 10));
    // The events table goes away under the console.
    {
        // A separate connection drops the table after the console has opened, so the next refresh
        // fails.
        auto db = open_database(store_.path());
        db->exec("DROP TABLE audit_events");
    }
    struct Case {
        ViewId id;
        const char* popup;
        const char* prefix;
        const char* log;
    } cases[] = {
        {ViewId::Printing, "Print Event Details",
         "Timestamp: Error loading data\nUser: no such table",
         "Error refreshing printing logs: no such table"},
        {ViewId::ExternalMedia, "Media Event Details",
         "Timestamp: Error loading data\nDevice: no such table",
         "Error refreshing media logs: no such table"},
        {ViewId::EventReview, "Event Details",
         "Timestamp: Error loading data\nID: \nCategory: \nSource: \nDetails: no such table",
         "Error refreshing event logs: no such table"},
    };
    // Refreshing makes each table replace its rows with a single error row.
    gui_->refresh_data();
    for (const auto& c : cases) {
        auto* v = table(c.id);
        wait_loaded(v);
        ASSERT_EQ(v->row_count(), 1) << c.popup;
        EXPECT_EQ(v->cell(0, 0), "Error loading data");
        EXPECT_TRUE(logged(c.log)) << c.log;
        v->table()->selectionModel()->select(
            v->item_model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        v->on_double_click();
        QWidget* popup = newest_popup(c.popup);
        ASSERT_NE(popup, nullptr);
        // The error text appears in the popup's second field after "Error loading data".
        EXPECT_TRUE(popup_body(popup).startsWith(c.prefix)) << popup_body(popup).toStdString();
    }
}

TEST_F(TableViewsTest, EmptyScopeGivesEmptyTablesAndNoSelectionNoPopup) {
    open(make_local(2025, 1, 15, 10));
    for (ViewId id : {ViewId::Printing, ViewId::ExternalMedia, ViewId::EventReview}) {
        auto* v = table(id);
        EXPECT_EQ(v->row_count(), 0);
        // Double clicking an empty table must open no popup.
        v->on_double_click();
    }
    EXPECT_EQ(newest_popup("Event Details"), nullptr);
}

// The collector's account facts (the shadow file and the login records it read as root) fill
// in Last Logon, the password's columns and "Locked"; an account without facts keeps "Unknown".
TEST_F(TableViewsTest, UsersTableTakesTheCollectorsAccountFacts) {
    // Four users; dave gets no facts and keeps every "Unknown".
    accounts_.users = {{"alice", 1000, 1000, "", "/home/alice", "/bin/bash"},
                       {"bob", 1001, 1001, "", "/home/bob", "/bin/bash"},
                       {"carol", 1002, 1002, "", "/home/carol", "/bin/bash"},
                       {"dave", 1003, 1003, "", "/home/dave", "/bin/bash"}};
    accounts_.groups = {{"alice", 1000, {}},
                        {"bob", 1001, {}},
                        {"carol", 1002, {}},
                        {"dave", 1003, {}},
                        {"auditors", 2000, {"alice"}}};
    AccountFactsMap facts;
    // Day 20439 is 2025-12-17, which becomes Pwd Last Changed; a maximum age of 99999 gives
    // "Never" expires and "Yes" for never expires.
    facts["alice"] = parse_shadow_line("alice:$y$j9T$Fq0wXc$hq2Vb:20439:0:99999:7:::")->facts;
    facts["alice"].login_records = true;
    // Last logon is stored in seconds: the microsecond count divided by 1,000,000.
    facts["alice"].last_logon =
        from_local_us(make_local(2025, 1, 14, 8, 5)).time_since_epoch().count() / 1000000;
    // The "!" before the hash shows as Locked, and a maximum of 90 days after 2025-12-17 gives
    // 2026-03-17.
    facts["bob"] = parse_shadow_line("bob:!$y$j9T$Fq0wXc$hq2Vb:20439:0:90:7:::")->facts;
    // bob has login records but no last logon, so Last Logon shows "Never" rather than "Unknown".
    facts["bob"].login_records = true;
    // A shadow entry of "!" alone leaves carol Active with "No password" in Pwd Expires.
    facts["carol"] = parse_shadow_line("carol:!:20439::::::")->facts;
    store_.set_state(ACCOUNT_FACTS_KEY, account_facts_json(facts));
    open(make_local(2025, 1, 15, 10));
    UsersView* v = users();
    ASSERT_NE(v, nullptr);
    wait_loaded(v);
    ASSERT_EQ(v->model()->rowCount(), 4);
    EXPECT_EQ(row_of(v->model(), 0),
              (QStringList{"alice", "Active", "alice, auditors", "2025-01-14 08:05", "Yes", "Yes",
                           "2025-12-17", "Never"}));
    EXPECT_EQ(row_of(v->model(), 1), (QStringList{"bob", "Locked", "bob", "Never", "No", "Yes",
                                                  "2025-12-17", "2026-03-17"}));
    EXPECT_EQ(row_of(v->model(), 2), (QStringList{"carol", "Active", "carol", "Unknown", "Yes",
                                                  "Yes", "2025-12-17", "No password"}));
    EXPECT_EQ(row_of(v->model(), 3), (QStringList{"dave", "Active", "dave", "Unknown", "Unknown",
                                                  "Yes", "Unknown", "Unknown"}));
    // Reads the foreground colour of a row's first cell as its name string.
    const auto fg = [&](int r) {
        return v->model()->data(v->model()->index(r, 0), Qt::ForegroundRole).value<QColor>().name();
    };
    EXPECT_EQ(fg(0), "#ff9800");  // never expires
    EXPECT_EQ(fg(1), "#ff5f5f");  // locked
}

TEST_F(TableViewsTest, UsersTableTagsFilterErrorAndPopup) {
    accounts_.users = {{"root", 0, 0, "", "/root", "/bin/bash"},
                       {"daemon", 1, 1, "", "/usr/sbin", "/usr/sbin/nologin"},
                       {"alice", 1000, 1000, "", "/home/alice", "/bin/bash"},
                       {"ghost", 1005, 4242, "", "/home/ghost", "/bin/bash"},
                       {"bob", 1001, 1001, "", "/home/bob", "/bin/bash"}};
    accounts_.groups = {{"root", 0, {}},     {"daemon", 1, {}}, {"sudo", 27, {"alice"}},
                        {"alice", 1000, {}}, {"bob", 1001, {}}, {"auditors", 2000, {"alice"}}};
    open(make_local(2025, 1, 15, 10));
    UsersView* v = users();
    ASSERT_NE(v, nullptr);
    QAbstractItemModelTester tester(v->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    // ghost's primary group 4242 is missing: the listing ends there with the error row.
    ASSERT_EQ(v->model()->rowCount(), 4);
    EXPECT_EQ(row_of(v->model(), 2),
              (QStringList{"alice", "Active", "alice, sudo, auditors", "Unknown", "Unknown", "Yes",
                           "Unknown", "Unknown"}));
    // daemon's nologin shell makes Interactive "No".
    EXPECT_EQ(row_of(v->model(), 1)[5], "No");
    EXPECT_EQ(v->model()->cell(3, 0), "Error");
    EXPECT_TRUE(logged("Error fetching Linux users: "));
    v->table()->selectionModel()->select(v->model()->index(3, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The error row's popup shows "Error" as the username, its status text and empty remaining
    // fields.
    v->on_user_double_click();
    QWidget* popup = newest_popup("User Details");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup_body(popup), "Username: Error\nStatus: " + v->model()->cell(3, 1) +
                                     "\nGroups: \nLast Logon: \nPassword Never Expires: "
                                     "\nInteractive: \nPassword Last Changed: "
                                     "\nPassword Expires: ");
    close_popups();

    // Interactive only: daemon is skipped unread; ghost is interactive, so its missing group
    // still ends the listing.
    v->findChild<QCheckBox*>("var_users_interactive_only")->setChecked(true);
    wait_loaded(v);
    EXPECT_EQ(column_of(v->model(), 0), (std::vector<QString>{"root", "alice", "Error"}));

    // Windows accounts with their tags and colours.
    test::FakeWindowsAccounts groups;
    groups.groups = {"Users"};
    // A fake Windows directory of five accounts whose flag values set the expected status and
    // colour of each row.
    class Dir : public WindowsUserDirectory {
      public:
        std::vector<WindowsUserInfo> local_users() const override {
            return {{"Administrator", 0x0002 | 0x10000, 0},
                    {"Locked", 0x0010 | 0x10000, 0},
                    {"Orange", 0x10000, 0},
                    {"DefaultAccount", 0x0002, 0},
                    {"Plain", 0, 0}};
        }
    } dir;
    AccountSources win;
    win.platform = Platform::Windows;
    win.windows_users = &dir;
    win.windows_groups = &groups;
    v->set_account_sources(win);
    v->findChild<QCheckBox*>("var_users_interactive_only")->setChecked(false);
    wait_loaded(v);
    ASSERT_EQ(v->model()->rowCount(), 5);
    const auto fg = [&](int r) {
        return v->model()->data(v->model()->index(r, 0), Qt::ForegroundRole).value<QColor>().name();
    };
    // The first three rows are grey, red and orange, and Plain's row has no colour.
    EXPECT_EQ(fg(0), "#888888");
    EXPECT_EQ(fg(1), "#ff5f5f");
    EXPECT_EQ(fg(2), "#ff9800");
    EXPECT_FALSE(v->model()->data(v->model()->index(4, 0), Qt::ForegroundRole).isValid());
    // The account with the 0x0002 flag shows "Disabled", and it takes its groups from the fake
    // Windows groups.
    EXPECT_EQ(row_of(v->model(), 0), (QStringList{"Administrator", "Disabled", "Users", "Never",
                                                  "Yes", "Yes", "Unknown", "Unknown"}));
    EXPECT_EQ(row_of(v->model(), 3)[5], "No");
    // A manual refresh reloads the same five accounts.
    v->findChild<QPushButton*>("refresh_users_button")->click();
    wait_loaded(v);
    EXPECT_EQ(v->model()->rowCount(), 5);
    v->findChild<QCheckBox*>("var_users_interactive_only")->setChecked(true);
    wait_loaded(v);
    EXPECT_EQ(column_of(v->model(), 0),
              (std::vector<QString>{"Administrator", "Locked", "Orange", "Plain"}));
}

TEST_F(TableViewsTest, RefreshDataReloadsTheTables) {
    open(make_local(2025, 1, 15, 10));
    auto* v = table(ViewId::EventReview);
    // The store is empty when the console opens, so the events added below only appear after a
    // refresh.
    EXPECT_EQ(v->row_count(), 0);
    event("2025-01-08 08:00:00", "4624", "Logon Success", "User: alice");
    event("2025-01-08 09:00:00", "307", "Printing", "Doc: Job 2 | User: alice", "CUPS");
    // Refreshing reloads both tables from the store, which now holds two events, one of them
    // printing.
    gui_->refresh_data();
    wait_loaded(v);
    wait_loaded(table(ViewId::Printing));
    EXPECT_EQ(v->row_count(), 2);
    EXPECT_EQ(table(ViewId::Printing)->row_count(), 1);
}

}  // namespace
}  // namespace velk
