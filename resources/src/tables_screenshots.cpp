// SPDX-License-Identifier: Apache-2.0
// Renders the four table tabs (Printing, External Media, Users, Event Review), a sorted column
// and a detail popup to PNG files, on a given database, for visual checks:
//   velk_tables_screenshots DB_PATH FIXTURES_DIR OUTPUT_DIR
// Real CUPS page-log and kernel lines from FIXTURES_DIR/linux are moved to the Wednesday of the
// previous week and stored through the collector's parsers first.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <cstdio>
#include <fstream>

#include "column_sort.h"
#include "console_application.h"
#include "ingest/cups_record.h"
#include "ingest/kernel_record.h"
#include "opener.h"
#include "prompt.h"
#include "resources.h"
#include "velk_db.h"
#include "velk_gui.h"
#include "views/activity/activity_tables_view.h"
#include "views/accounts/users_view.h"

using namespace velk;

namespace {

// Keeps processing events until ms milliseconds have passed, at most 20 ms per call. Work that
// finishes later, for example on worker threads, is therefore still handled, which a fixed number
// of rounds would not ensure.
void settle(int ms = 300) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Same as the console tool: it settles, grabs the widget, writes the PNG, prints the outcome and
// returns whether the write succeeded.
bool save(QWidget* w, const QString& dir, const QString& name) {
    settle();
    const QString path = QDir(dir).filePath(name);
    const bool ok = w->grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qUtf8Printable(path));
    return ok;
}

// Every question is refused without showing anything, so no shot blocks on a dialog.
class QuietPrompt : public DesktopPrompt {
  public:
    using DesktopPrompt::DesktopPrompt;
    bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
    std::optional<DateRange> ask_date_range(QWidget*, const QString&) override {
        return std::nullopt;
    }
};

// This machine's user database, with the running user admitted to the console.
class AdmittedAccounts : public AccountDatabase {
  public:
    // Lookups other than the "auditors" group and the process identity are passed straight to the
    // machine's own account database.
    std::optional<UserEntry> user_by_name(const std::string& n) const override {
        return system_accounts().user_by_name(n);
    }
    std::optional<UserEntry> user_by_uid(std::uint32_t uid) const override {
        return system_accounts().user_by_uid(uid);
    }
    std::optional<GroupEntry> group_by_name(const std::string& n) const override {
        // The "auditors" group is invented with gid 4242424 and user_ as its only member. Every
        // other group name comes from the system.
        if (n == "auditors") return GroupEntry{"auditors", 4242424, {user_}};
        return system_accounts().group_by_name(n);
    }
    std::vector<UserEntry> all_users() const override { return system_accounts().all_users(); }
    std::vector<GroupEntry> all_groups() const override { return system_accounts().all_groups(); }
    std::uint32_t real_uid() const override { return system_accounts().real_uid(); }
    // Reporting only gid 4242424 makes the process appear to belong to the invented "auditors"
    // group.
    std::vector<std::uint32_t> process_group_ids() const override { return {4242424}; }
    std::optional<std::string> login_name() const override { return user_; }
    // The same name is returned as the login name and, through the env lambda in main, as USER, so
    // the three agree.
    std::string user_ = "auditor";
};

// A file that cannot be opened yields no lines, so its fixture adds nothing to the store.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Indexed by month minus one; these are the English month abbreviations written in CUPS dates and
// classic syslog stamps.
const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The real lines, dated on `day`, through the collector's parsers into the store.
int ingest_fixtures(const Store& store, const std::string& fixtures, Date day) {
    const int y = static_cast<int>(day.year());
    const unsigned m = static_cast<unsigned>(day.month());
    const unsigned d = static_cast<unsigned>(day.day());
    char cups_date[32], classic[16];
    // For 2025-03-05 this writes "[05/Mar/2025:", exactly 13 characters. Replacing the 13
    // characters from '[' therefore swaps only the date and leaves the time after the colon as it
    // was.
    std::snprintf(cups_date, sizeof cups_date, "[%02u/%s/%04d:", d, MONTHS[m - 1], y);
    // For the 5th this writes "Mar  5", 6 characters, which replaces the month and day at the
    // start of a "Mar 12 10:15:30" stamp and leaves its time in place.
    std::snprintf(classic, sizeof classic, "%s %2u", MONTHS[m - 1], d);
    int n = 0;
    for (const char* f : {"cups-page_log-1.txt", "cups-page_log-2.txt"})
        for (std::string line : lines_of(fixtures + "/linux/" + f)) {
            const auto at = line.find('[');
            // Lines with no '[' or too short to hold a full date after it are skipped, so replace
            // never runs past the end of the line.
            if (at == std::string::npos || line.size() < at + 13) continue;
            line.replace(at, 13, cups_date);
            // Only lines the CUPS parser accepts are stored and counted.
            if (auto rec = parse_cups_line(line)) {
                EventRecord e = cups_event(*rec);
                e.raw = line;  // as the collector keeps it
                store.log_event(e);
                ++n;
            }
        }
    // The classic stamp carries no year, so kernel_record_time reads it relative to this time.
    const LocalDateTime now = local_now();
    for (const char* f : {"messages-busybox-attached-scsi-cdrom-sr0.log",
                          "syslog-usb-storage-classic-1.log", "syslog-usb-storage-classic-2.log"})
        for (std::string line : lines_of(fixtures + "/linux/" + f)) {
            // A line needs at least 16 characters: the 15-character classic stamp and something
            // after it.
            if (line.size() < 16) continue;
            line.replace(0, 6, classic);
            const auto time = kernel_record_time(line, now);
            if (!time) continue;
            // Only messages that device_event recognises are stored; other kernel lines are
            // dropped.
            if (auto dev = device_event(kernel_message(line, *time))) {
                EventRecord e = kernel_event(*time, std::move(*dev));
                e.raw = line;
                store.log_event(e);
                ++n;
            }
        }
    // The count printed by main is the number of events actually stored from both kinds of
    // fixture.
    return n;
}

}  // namespace

// Returns 2 with fewer than three arguments, and otherwise 0 or 1 as for the console tool.
int main(int argc, char** argv) {
    ConsoleApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DB_PATH FIXTURES_DIR OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string db = argv[1];
    const QString out = QString::fromLocal8Bit(argv[3]);
    QDir().mkpath(out);

    // The schema is initialised before any event is stored.
    const Store store(db);
    store.init_db();
    const ScopeWindow prev = scope_window(SCOPE_PREVIOUS_WEEK, std::nullopt);
    // The fixture day is two days after the start of the previous-week scope window.
    const Date wednesday = date_of(prev.start + std::chrono::days{2});
    std::printf("stored %d events from real lines\n", ingest_fixtures(store, argv[2], wednesday));

    QuietPrompt prompt;
    DesktopOpener opener;
    AdmittedAccounts accounts;
    ConsoleContext context;
    context.db_path = db;
    context.accounts = &accounts;
    context.prompt = &prompt;
    context.opener = &opener;
    // USER is answered from accounts.user_ so that it matches the admitted login name. Other
    // variables come from the real environment.
    context.env = [&](const std::string& name) -> std::optional<std::string> {
        if (name == "USER") return accounts.user_;
        const char* v = std::getenv(name.c_str());
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    context.resource_dirs =
        default_resource_dirs(QCoreApplication::applicationDirPath().toStdString());
    VelkAuditGUI gui(std::move(context));
    gui.setWindowState(Qt::WindowNoState);
    gui.resize(1200, 800);
    gui.show();
    // Gives the window time to load its views from the store before the first tab is grabbed.
    settle(1500);

    bool ok = true;
    QTabWidget* tabs = gui.notebook();
    // Only the four named tabs are saved. The file name comes from the title, for example
    // "External Media" becomes "tab_external_media.png".
    for (int i = 0; i < tabs->count(); ++i) {
        const QString title = tabs->tabText(i);
        if (title != "Printing" && title != "External Media" && title != "Users" &&
            title != "Event Review")
            continue;
        tabs->setCurrentIndex(i);
        ok = save(&gui, out, "tab_" + title.toLower().replace(' ', '_') + ".png") && ok;
    }

    // A sorted column: Event Review by Event_id, then a search.
    auto* events = dynamic_cast<ActivityTableView*>(gui.view(ViewId::EventReview));
    if (events) {
        tabs->setCurrentWidget(events->parentWidget() ? events : events);
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == "Event Review") tabs->setCurrentIndex(i);
        // A large scope loads and sorts on workers: each shot waits for its rows.
        const auto sort_by = [&](int column) {
            while (events->loading()) settle(100);
            events->table()->header()->sectionClicked(column);
            while (treeview_sorting(events->table())) settle(100);
        };
        sort_by(1);
        ok = save(&gui, out, "event_review_sorted_event_id.png") && ok;
        // Sorting the same column a second time gives the order that the file name calls
        // descending.
        sort_by(1);
        ok = save(&gui, out, "event_review_sorted_event_id_desc.png") && ok;
        sort_by(4);
        ok = save(&gui, out, "event_review_sorted_details.png") && ok;
        // Select adds the first row to the selection; on_double_click below opens the popup for
        // the selected row.
        events->table()->selectionModel()->select(
            events->item_model()->index(0, 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The selected row's popup, saved and closed.
        const auto save_popup = [&](const QString& name) {
            // Each visible top-level popup named "detail_popup" is saved and closed, so a popup
            // left open does not turn up in the next shot. ok is captured by reference.
            events->on_double_click();
            settle();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "detail_popup" && w->isVisible()) {
                    ok = save(w, out, name) && ok;
                    w->close();
                }
        };
        save_popup("event_details_popup.png");
        // The first audit event's popup too, with the records behind it.
        const QAbstractItemModel* m = events->item_model();
        // ClearAndSelect replaces the earlier selection, so the popup shows the first row whose
        // column 3 is "LinuxAudit". Only that one row is shot.
        for (int r = 0; r < m->rowCount(); ++r) {
            if (m->index(r, 3).data().toString() != "LinuxAudit") continue;
            events->table()->selectionModel()->select(
                m->index(r, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            save_popup("event_details_popup_audit.png");
            break;
        }
        // A search for "fail" runs through the view's own entry and button, then gets a second to
        // show its results.
        events->findChild<QLineEdit*>("search_var")->setText("fail");
        events->findChild<QPushButton*>("event_search_go")->click();
        settle(1000);
        ok = save(&gui, out, "event_review_search_fail.png") && ok;
    }
    auto* media = dynamic_cast<ActivityTableView*>(gui.view(ViewId::ExternalMedia));
    // The media popup is only attempted when the view has rows, and only a popup titled "Media
    // Event Details" is saved.
    if (media && media->row_count() > 0) {
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == "External Media") tabs->setCurrentIndex(i);
        media->table()->selectionModel()->select(
            media->item_model()->index(0, 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        media->on_double_click();
        settle();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "detail_popup" && w->isVisible() &&
                w->windowTitle() == "Media Event Details")
                ok = save(w, out, "media_details_popup.png") && ok;
    }
    return ok ? 0 : 1;
}
