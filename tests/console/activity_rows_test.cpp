// SPDX-License-Identifier: Apache-2.0
#include "views/activity/activity_rows.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.h"
#include "velk_db.h"

namespace velk {
namespace {

// Tests how stored activity events become display rows for the print, external-media and
// event-review views, and how those events are fetched. print_row, media_row and EventReviewRows
// turn an ActivityEvent into shown column values plus a full-details popup text. PackedEvent and
// LoadedEvents hold a whole load in packed form, and they must show, search and sort exactly as
// the built rows do, so several tests compare the two side by side. The fetch functions read a
// Store database between inclusive timestamp bounds, newest first, with one callback per event.
// fetch_all_events_kept also leaves a StoreSnapshot that reports whether the store changed since.
ActivityEvent ev(std::optional<std::string> details, std::optional<std::string> event_id = "307",
                 std::optional<std::string> category = "Printing",
                 std::optional<std::string> source = "CUPS") {
    return {std::string("2025-01-08 12:00:00"), std::move(event_id), std::move(category),
            std::move(source), std::move(details)};
}

// Builds a QStringList from UTF-8 literals, so expected rows can mix plain text and escaped bytes.
QStringList qs(std::initializer_list<const char*> v) {
    QStringList out;
    for (const char* s : v) out << QString::fromUtf8(s);
    return out;
}

// --- Printing -------------------------------------------------------------------------

TEST(PrintRows, FieldsShortenedAndFullDetails) {
    // 101 characters is one past the limit, so it shows as the first 100 followed by "...".
    const std::string long_user(101, 'u');
    struct Case {
        std::optional<std::string> details;
        // The shown columns in order are timestamp, user, document, printer, action, pages, copies
        // and size.
        QStringList values;
    } cases[] = {
        {"Doc: Job 12 | User: alice | Printer: office | Action: Printed",
         qs({"2025-01-08 12:00:00", "alice", "Job 12", "office", "Printed", "", "", ""})},
        // A page log that names the job: its count line, and a line per page.
        {"Doc: tour-test-job-2 | User: alice | Printer: velk_file | Action: Printed | Job: 2 | "
         "Pages: 3 | Size: A4 | Sides: one-sided | Host: localhost",
         qs({"2025-01-08 12:00:00", "alice", "tour-test-job-2", "velk_file", "Printed", "3", "",
             "A4"})},
        {"Doc: myjob | User: root | Printer: DeskJet | Action: Printed | Job: 2 | Page: 1 | "
         "Copies: 2 | Size: letter",
         qs({"2025-01-08 12:00:00", "root", "myjob", "DeskJet", "Printed", "page 1", "2",
             "letter"})},
        // A colon inside a value stays.
        {"Doc: C:\\report.txt | User: bob",
         qs({"2025-01-08 12:00:00", "bob", "C:\\report.txt", "", "", "", "", ""})},
        {"User: " + long_user + " | Doc: d",
         {"2025-01-08 12:00:00", QString::fromStdString(long_user.substr(0, 100)) + "...", "d", "",
          "", "", "", ""}},
        // No details, or details with control characters.
        {std::nullopt, qs({"2025-01-08 12:00:00", "", "", "", "", "", "", ""})},
        {"Doc: a\rb | Printer: p\x01q",
         qs({"2025-01-08 12:00:00", "", "ab", "pq", "", "", "", ""})},
    };
    // A value keeps any colon after its label's colon, as the Windows path shows. A single Page
    // field shows as "page N" while Pages gives the bare count, and control characters are dropped
    // from values.
    for (const auto& c : cases) {
        const ActivityRow row = print_row(ev(c.details));
        EXPECT_EQ(row.values, c.values) << c.details.value_or("<null>");
    }
    // The popup keeps the whole user name, lists every label even when it is empty, and ends with
    // the raw details unchanged.
    const ActivityRow full = print_row(ev("User: " + long_user + " | Doc: d"));
    EXPECT_EQ(full.full_details,
              QString::fromStdString("Timestamp: 2025-01-08 12:00:00\nUser: " + long_user +
                                     "\nDocument: d\nPrinter: \nAction: \nPages: \n"
                                     "Copies: \nSize: \n\n"
                                     "Raw Details:\nUser: " +
                                     long_user + " | Doc: d"));
}

// --- External Media -------------------------------------------------------------------

TEST(MediaRows, KeywordFilterAndInstanceId) {
    // Each case says whether the row is listed and, if so, what the device and instance columns
    // show.
    struct Case {
        const char* details;
        bool listed;
        const char* device;
        const char* instance;
    } cases[] = {
        {"Device: Optical Drive (CDROM/DVD) (sr0) | InstanceID: sr0 | Raw: scsi 2:0:0:0: "
         "Attached scsi CD-ROM sr0",
         true, "Optical Drive (CDROM/DVD) (sr0)", "sr0"},
        {"Device: USB Device | InstanceID: 1-1 | Action: Disconnected | Raw: usb 1-1: USB "
         "disconnect, device number 5",
         false, "", ""},
        {"Device: USBSTOR\\DISK&VEN_X&PROD_Y\\0001", true, "USBSTOR\\DISK&VEN_X&PROD_Y\\0001",
         "USBSTOR\\DISK&VEN_X&PROD_Y\\0001"},
        {"Device: USB Mass Storage | InstanceID: 1-1:1.0 | Raw: usb-storage 1-1:1.0: USB Mass "
         "Storage device detected",
         true, "USB Mass Storage", "1-1:1.0"},
        // InstanceId spelling; an empty present field stays empty.
        {"Device: eSATA disk | InstanceId: PORT2", true, "eSATA disk", "PORT2"},
        {"Device: DVD writer | InstanceID: ", true, "DVD writer", ""},
        // The keyword only in the raw text; no Device field gives "Unknown" twice.
        {"Name: x | Raw: usbstor thing", true, "Unknown", "Unknown"},
    };
    for (const auto& c : cases) {
        // Only details carrying a storage or optical device are listed; the plain USB disconnect
        // is not.
        ActivityEvent e = ev(std::string(c.details), "2003", "USB/Driver", "Kernel");
        const auto row = media_row(e);
        // Without an InstanceID field the instance column repeats the device text, and without a
        // Device field both columns read Unknown.
        ASSERT_EQ(row.has_value(), c.listed) << c.details;
        // Unlisted details yield no row, so only the listing is checked for them.
        if (!row) continue;
        EXPECT_EQ(row->values, qs({"2025-01-08 12:00:00", c.device, c.instance})) << c.details;
        // The popup carries the raw details whole after the labelled lines.
        EXPECT_EQ(row->full_details, QString("Timestamp: 2025-01-08 12:00:00\nDevice: ") +
                                         c.device + "\nInstance ID: " + c.instance +
                                         "\n\nRaw Details:\n" + c.details);
    }
    // NULL details are never listed.
    EXPECT_FALSE(media_row(ev(std::nullopt, "2003")).has_value());
}

// --- Event Review ---------------------------------------------------------------------

struct ReviewEvent {
    const char* event_id;
    const char* category;
    const char* details;
};

// The trailing indices are what kept() returns for each entry.
const ReviewEvent review_events[] = {
    {"4624", "Logon Success", "User: daemon | Exe: /usr/sbin/cron"},                       // 0
    {"4625", "Logon Failed", "User: daemon | Exe: /usr/sbin/sshd"},                        // 1
    {"4688", "Process Execution", "User: daemon | Exe: /bin/ls | Outcome: Failure"},       // 2
    {"4624", "Logon Success", "User: bob | Exe: /usr/bin/login"},                          // 3
    {"4624", "Logon Success", "User:bob | Exe: /usr/bin/login"},                           // 4
    {"1100", "Service Shutdown", "Audit daemon stopping"},                                 // 5
    {"4688", "Process Execution", "User: alice | Exe: /usr/bin/sudo | Outcome: Success"},  // 6
    {"4663", "File Access",
     "Syscall: renameat2 | Exe: /usr/sbin/velk_svc | User: root | Object: "
     "/var/log/audit/audit.log.velk-taken-1 | Key: velk_collector"},  // 7: the collector's own
};

// Runs every review event through one EventReviewRows with the given search and returns the
// indices of the events that produced a row.
std::vector<int> kept(const QString& search, bool show_system) {
    EventReviewFilter f;
    f.search = search;
    f.show_system = show_system;
    // Only daemon counts as a system account here, so root's entry 7 is hidden by another rule,
    // not by this predicate.
    f.is_system_account = [](const std::string& u) { return u == "daemon"; };
    EventReviewRows rows(f);
    std::vector<int> out;
    for (int i = 0; i < static_cast<int>(std::size(review_events)); ++i) {
        const auto& r = review_events[i];
        if (rows.row(ev(std::string(r.details), r.event_id, r.category, "LinuxAudit")))
            out.push_back(i);
    }
    return out;
}

TEST(EventReviewRowsTest, SearchAndAccountFilter) {
    struct Case {
        const char* search;
        bool show_system;
        std::vector<int> kept;
    } cases[] = {
        {"", true, {0, 1, 2, 3, 4, 5, 6, 7}},
        // Category "Logon Failed" and details "Outcome: Failure".
        {"fail", true, {1, 2}},
        {"FAIL", true, {1, 2}},
        // Untrimmed: the leading space belongs to the term.
        {" bob", true, {3}},
        {"bob", true, {3, 4}},
        // Unticked: the system account's success and the collector's upkeep hidden, the
        // system account's failures and "Unknown" kept.
        {"", false, {1, 2, 3, 4, 5, 6}},
        {"logon", false, {1, 3, 4}},
    };
    // Search matches the category or details ignoring case, so "User:bob" is found by "bob" but
    // not by " bob".
    for (const auto& c : cases)
        EXPECT_EQ(kept(c.search, c.show_system), c.kept)
            << "'" << c.search << "' " << c.show_system;
}

// One EventReviewRows remembers each user's system-account answer, so 100 bob rows and one carol
// row cost two lookups.
TEST(EventReviewRowsTest, UserLookupsAreCachedPerLoad) {
    int lookups = 0;
    EventReviewFilter f;
    f.show_system = false;
    f.is_system_account = [&](const std::string&) {
        ++lookups;
        return false;
    };
    EventReviewRows rows(f);
    for (int i = 0; i < 100; ++i) rows.row(ev("User: bob", "4624", "Logon Success"));
    rows.row(ev("User: carol", "4624", "Logon Success"));
    EXPECT_EQ(lookups, 2);
}

TEST(EventReviewRowsTest, DisplayValuesAndFullDetails) {
    // At 51 and 101 characters, the category is cut to 50 and the details to 100, each followed by
    // "...".
    const std::string category(51, 'c');
    const std::string details(101, 'd');
    EventReviewRows rows(EventReviewFilter{});
    const auto row = rows.row(ev(details, "4624", category, "LinuxAudit"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->values,
              (QStringList{"2025-01-08 12:00:00", "4624",
                           QString::fromStdString(category.substr(0, 50)) + "...", "LinuxAudit",
                           QString::fromStdString(details.substr(0, 100)) + "..."}));
    // The popup keeps both texts whole.
    EXPECT_EQ(row->full_details,
              QString::fromStdString("Timestamp: 2025-01-08 12:00:00\nID: 4624\nCategory: " +
                                     category + "\nSource: LinuxAudit\n\nDetails:\n" + details));
    // NULL columns read as empty texts.
    const auto nulls = rows.row(ActivityEvent{"2025-01-08 12:00:00", {}, {}, {}, {}});
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->values, (QStringList{"2025-01-08 12:00:00", "", "", "", ""}));
}

// Values stored escaped read as the log gave them; in a whole details text a value's "|"
// stays escaped, so that it cannot pass for a field.
TEST(EventReviewRowsTest, EscapedValuesShownAsTheLogGaveThem) {
    const std::string stored =
        "Doc: Job 3 | User: x%7CUser%3Aroot%2Cy | Printer: p | Action: Printed";
    // In the user column %7C, %3A and %2C are decoded, so the row shows the text as the log gave
    // it.
    const ActivityRow printed = print_row(ev(stored));
    EXPECT_EQ(printed.values,
              qs({"2025-01-08 12:00:00", "x|User:root,y", "Job 3", "p", "Printed", "", "", ""}));
    // In the raw details only %7C stays encoded.
    EXPECT_TRUE(printed.full_details.endsWith(
        "Raw Details:\nDoc: Job 3 | User: x%7CUser:root,y | Printer: p | Action: Printed"))
        << printed.full_details.toStdString();
    EventReviewFilter f;
    // This lower-case term holds the decoded colon and comma. It matches because search runs over
    // the same partly decoded details, ignoring case.
    f.search = "user:root,";
    EventReviewRows rows(f);
    const auto row = rows.row(ev(stored));
    ASSERT_TRUE(row);
    // The details column shows the same partly decoded text.
    EXPECT_EQ(row->values.value(4),
              "Doc: Job 3 | User: x%7CUser:root,y | Printer: p | Action: Printed");
    // The packed form must agree with the built row on this column and on the popup, and its
    // load's search must find the one event.
    const PackedEvent packed(ev(stored));
    EXPECT_EQ(packed.value(4), row->values.value(4));
    EXPECT_EQ(packed.full_details(), row->full_details);
    std::vector<PackedEvent> events{packed};
    EXPECT_EQ(LoadedEvents(std::move(events)).search("user:root,"), std::vector<std::uint32_t>{0});
}

// --- Error rows and fallback texts ----------------------------------------------------

TEST(ActivityErrors, ErrorRowsAndTheirPopupText) {
    const QString e = "unable to open database file";
    // Each error row puts the message in one column (user, device or details) under the "Error
    // loading data" timestamp. The fallback popup labels every column and adds no Raw Details
    // section.
    EXPECT_EQ(print_fallback_details(print_error_values(e)),
              "Timestamp: Error loading data\nUser: unable to open database file\nDocument: "
              "\nPrinter: \nAction: \nPages: \nCopies: \nSize: ");
    EXPECT_EQ(media_fallback_details(media_error_values(e)),
              "Timestamp: Error loading data\nDevice: unable to open database file\nInstance ID: ");
    EXPECT_EQ(event_fallback_details(event_error_values(e)),
              "Timestamp: Error loading data\nID: \nCategory: \nSource: \nDetails: unable to "
              "open database file");
}

// --- Queries --------------------------------------------------------------------------

TEST(ActivityQueries, BoundsIncludedNewestFirstAndEventIds) {
    test::TempDir dir;
    const Store store(dir.file("velk_audit.db"));
    store.init_db();
    // Every stored event gets an empty hash and details naming its timestamp; only the timestamp
    // and id vary.
    const auto put = [&](const char* ts, const char* id) {
        EventRecord r;
        r.event_id = id;
        r.timestamp = ts;
        r.source = "S";
        r.category = "C";
        r.details = std::string("n: ") + ts;
        r.hash = "";
        store.log_event(r);
    };
    put("2025-01-05 23:59:59", "307");  // before
    put("2025-01-06 00:00:00", "307");
    put("2025-01-08 10:00:00", "2003");
    put("2025-01-09 10:00:00", "2100");
    put("2025-01-10 10:00:00", "6416");
    put("2025-01-11 10:00:00", "4624");
    put("2025-01-12 23:59:59", "307");
    put("2025-01-13 00:00:00", "2003");  // after
    // Both bounds are inclusive: the events exactly at 00:00:00 and 23:59:59 are returned, and
    // those one second outside are not.
    const QueryBounds b{"2025-01-06 00:00:00", "2025-01-12 23:59:59"};
    const auto collect = [&](auto fetch) {
        std::vector<std::string> ts;
        // Each fetch returns how many events it passed to the callback.
        const std::size_t n =
            fetch(store.path(), b, [&](ActivityEvent&& e) { ts.push_back(*e.timestamp); });
        EXPECT_EQ(n, ts.size());
        return ts;
    };
    // The print fetch keeps only the in-bounds id 307 events, newest first.
    EXPECT_EQ(collect(fetch_print_events),
              (std::vector<std::string>{"2025-01-12 23:59:59", "2025-01-06 00:00:00"}));
    // The media fetch keeps the in-bounds 2003, 2100 and 6416 events.
    EXPECT_EQ(collect(fetch_media_events),
              (std::vector<std::string>{"2025-01-10 10:00:00", "2025-01-09 10:00:00",
                                        "2025-01-08 10:00:00"}));
    // The all-events fetch returns all six in-bounds events whatever their id, newest first.
    EXPECT_EQ(collect(fetch_all_events).size(), 6u);
    EXPECT_EQ(collect(fetch_all_events).front(), "2025-01-12 23:59:59");
}

TEST(ActivityQueries, MissingDatabaseIsAStoreError) {
    test::TempDir dir;
    const QueryBounds b{"2025-01-06 00:00:00", "2025-01-12 23:59:59"};
    // A file in a directory that does not exist cannot be opened, and the fetch raises StoreError.
    EXPECT_THROW(fetch_all_events(dir.file("none/velk_audit.db"), b, [](ActivityEvent&&) {}),
                 StoreError);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// The packed form of the big table shows what the built row shows.
TEST(PackedEventTest, SameTextsAsTheBuiltRow) {
    // At 150 characters the details are past the 100 cut, so the packed form must shorten them the
    // same way.
    const std::string long_details(150, 'd');
    // The cases cover a plain row, a cut category and cut details, all-NULL columns, control
    // characters with non-ASCII text, and details of exactly 100 characters that must stay uncut.
    const ActivityEvent cases[] = {
        {std::string("2025-01-08 12:00:00"), std::string("4624"), std::string("Logon Success"),
         std::string("LinuxAudit"), std::string("User: alice | Exe: /usr/sbin/sshd")},
        {std::string("2025-01-08 12:00:00"), std::string("4663"), std::string(51, 'c'),
         std::string("LinuxAudit"), long_details},
        {std::string("2025-01-08 12:00:00"), std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        // Control characters and text beyond ASCII take the general rule.
        {std::string("2025-01-08 12:00:00"), std::string("4688"), std::string("Process\x01"),
         std::string("S\tx"), std::string("User: j\xc3\xb6rg | Cmd: a\rb ") + std::string(99, 'x')},
        {std::string("2025-01-08 12:00:00"), std::string("1"), std::string("C"), std::string("S"),
         std::string(100, 'e')},
    };
    // The default filter has no search, so every case yields a built row.
    EventReviewRows rows(EventReviewFilter{});
    for (const auto& e : cases) {
        const auto built = rows.row(e);
        ASSERT_TRUE(built);
        const PackedEvent packed(e);
        QStringList values;
        // Reads the five shown columns one by one from the packed event.
        for (int c = 0; c < 5; ++c) values << packed.value(c);
        EXPECT_EQ(values, built->values) << e.details.value_or("<null>");
        EXPECT_EQ(packed.full_details(), built->full_details);
    }
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// The search over a load's packed events keeps what the row filter keeps: lower-cased on both
// sides, untrimmed, within the details or within the category, never across the two.
TEST(LoadedEventsTest, SearchKeepsWhatTheRowFilterKeeps) {
    // Pairs of details and category. They include NULLs, empty details, non-ASCII text, an invalid
    // byte, a tab and a line feed.
    const std::pair<std::optional<std::string>, std::optional<std::string>> texts[] = {
        {"User: bob | Exe: /usr/bin/login", "Logon Success"},
        {"User:bob | Outcome: FAILURE", "Process Execution"},
        {"abc", "def"},
        {std::nullopt, std::nullopt},
        {"", "Logon Failed"},
        {"User: J\xc3\x96RG | Cmd: Stra\xc3\x9f"
         "e",
         "Prozess"},
        {"\xc4\xb0stanbul", "\xce\xa3\xce\x9f\xce\xa3"},
        {"bad \xff byte", "C"},
        {"tab\there", "Line\nfeed"},
    };
    // The same events go into both lists in the same order, so an event's index equals its packed
    // index.
    std::vector<PackedEvent> packed;
    std::vector<ActivityEvent> events;
    for (const auto& [details, category] : texts) {
        events.push_back(ev(details, "4624", category, "LinuxAudit"));
        packed.emplace_back(events.back());
    }
    const LoadedEvents loaded(std::move(packed));
    // The terms cover case variants, a leading space, texts that would match only by joining
    // category and details, non-ASCII terms in several spellings, the replacement character and
    // whitespace.
    const char* terms[] = {"",
                           "fail",
                           "FAIL",
                           " bob",
                           "bob",
                           "cd",
                           "c",
                           "cde",
                           "j\xc3\xb6rg",
                           "J\xc3\x96RG",
                           "stra\xc3\x9f"
                           "e",
                           "strasse",
                           "i\xcc\x87stanbul",
                           "istanbul",
                           "\xcf\x83\xce\xbf\xcf\x83",
                           "\xef\xbf\xbd",
                           " ",
                           "prozess",
                           "xyz",
                           "e",
                           "\t",
                           "e\nf",
                           "line\nfeed"};
    for (const char* term : terms) {
        EventReviewFilter f;
        f.search = QString::fromUtf8(term);
        EventReviewRows rows(f);
        std::vector<std::uint32_t> expected;
        // The expected indices come from the row filter's keep, so the packed search is held to it
        // term by term.
        for (std::size_t i = 0; i < events.size(); ++i)
            if (rows.keep(events[i])) expected.push_back(static_cast<std::uint32_t>(i));
        EXPECT_EQ(loaded.search(QString::fromUtf8(term)), expected) << "'" << term << "'";
    }
    // A term that UTF-8 text cannot hold is found nowhere.
    EXPECT_TRUE(loaded.search(QString(QChar(0xD800))).empty());
}

// Sort keys of the packed events rank the shown texts: shortened ones with their "...".
TEST(LoadedEventsTest, SortKeysRankTheShownTexts) {
    std::vector<PackedEvent> packed;
    const std::string long_a = std::string(100, 'a') + "z";  // shows as 100 a's and "..."
    const std::string long_b = std::string(100, 'a') + "b";
    // The last text is exactly 100 A's and shows uncut. The first three all show as the same 100
    // a's followed by "...".
    for (const auto& d : {long_a, std::string(100, 'a') + ".", long_b, std::string(100, 'A')})
        packed.emplace_back(ev(d, "4624", "C", "S"));
    const LoadedEvents loaded(std::move(packed));
    // Keys for column 4, the details.
    const auto keys = loaded.sort_keys(4);
    ASSERT_TRUE(keys);
    // "aaa…a" < "aaa…a..." (three tied) whatever comes after the cut.
    EXPECT_EQ(sorted_key_order(*keys, {0, 1, 2, 3}, false), (std::vector<int>{3, 0, 1, 2}));
    EXPECT_EQ(loaded.sort_keys(4), keys) << "made once per load";
    // Column 5 is past the five shown columns and gets no keys.
    EXPECT_FALSE(loaded.sort_keys(5));
}

// A kept snapshot tells whether the store still holds what the query read.
TEST(StoreSnapshotTest, ChangedByACommitOrAReplacedFile) {
    test::TempDir dir;
    const std::string path = dir.file("velk_audit.db");
    const Store store(path);
    store.init_db();
    EventRecord r;
    r.event_id = "4624";
    r.timestamp = "2025-01-08 10:00:00";
    r.source = "S";
    r.category = "C";
    r.details = "User: bob";
    r.hash = "";
    store.log_event(r);
    const QueryBounds b{"2025-01-06 00:00:00", "2025-01-12 23:59:59"};
    std::shared_ptr<StoreSnapshot> snap;
    std::size_t rows = 0;
    // The kept fetch also stores a snapshot of the store through its last argument.
    EXPECT_EQ(fetch_all_events_kept(
                  path, b, [&](ActivityEvent&&) { ++rows; }, &snap),
              1u);
    EXPECT_EQ(rows, 1u);
    ASSERT_TRUE(snap);
    EXPECT_TRUE(snap->unchanged());
    EXPECT_TRUE(snap->unchanged()) << "asking changes nothing";
    // Even an event outside the scope: what changed is not looked into.
    r.timestamp = "2000-01-01 00:00:00";
    // A commit of an event outside the bounds still counts as a change.
    store.log_event(r);
    EXPECT_FALSE(snap->unchanged());

    // Fetching again replaces the snapshot with one taken now.
    fetch_all_events_kept(
        path, b, [](ActivityEvent&&) {}, &snap);
    ASSERT_TRUE(snap);
    EXPECT_TRUE(snap->unchanged());
    // The same content under the same name, but another file.
    std::filesystem::copy_file(path, path + ".new");
    std::filesystem::rename(path + ".new", path);
    EXPECT_FALSE(snap->unchanged());
}

}  // namespace
}  // namespace velk
