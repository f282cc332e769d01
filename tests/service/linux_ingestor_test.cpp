// SPDX-License-Identifier: Apache-2.0
#include "ingest/linux_ingestor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ingest/audit_event.h"
#include "ingest/cups_record.h"
#include "service_support.h"

namespace velk {
namespace {

using test::fixture_lines;
using test::LogCapture;
using test::stored_events;
using test::TempDir;

// Name of an audit log fixture from a Debian 12 system; tests either copy it whole into the audit
// log path or pick single lines out of it with fixture_line.
constexpr const char* ENRICHED = "linux/audit-enriched-debian12.log";

// Joins lines[from, to) and ends each one with "\n". Indices past the end are ignored, so a range
// that overruns the vector yields only the lines that exist.
std::string join_lines(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
}

// Opens in append-binary mode so a test can build a log in steps, including a last line with no
// newline yet. ASSERT_TRUE in a void helper only returns from this helper, so the calling test
// keeps running after a failed open.
void append(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_TRUE(f) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Builds one complete audit record with serial 1. For example, ("USER_LOGIN", "1700000000.5",
// "acct=a") gives "type=USER_LOGIN msg=audit(1700000000.5:1): acct=a\n", and that time text is
// what the audit bookmark later holds.
std::string audit_line(const std::string& type, const std::string& time,
                       const std::string& fields) {
    return "type=" + type + " msg=audit(" + time + ":1): " + fields + "\n";
}

// Each test gets its own temporary directory, captured log, a clock fixed at 2026-12-31 12:00
// local time, and a store inside that directory. Members are initialised in declaration order, so
// dir and clock must stay above store and paths, which use them.
class IngestorTest : public ::testing::Test {
  protected:
    TempDir dir;
    LogCapture log;
    FixedClock clock{from_local(make_local(2026, 12, 31, 12, 0))};
    Store store{dir.file("velk_audit.db"), clock};
    // None of these files exist at first, and each test creates only the ones it needs. Two system
    // log candidates are listed; SystemLogIsTheFirstThatExists shows how one is chosen.
    LinuxLogPaths paths{dir.file("audit.log"),
                        dir.file("page_log"),
                        {dir.file("syslog"), dir.file("messages")},
                        dir.file("kmsg"),
                        dir.file("boot_id")};

    // Creates the tables before any pass runs or any test adds a trigger to audit_events.
    void SetUp() override { store.init_db(); }
    // Returns a new ingestor on each call. Calling it again inside a test models a restarted
    // service.
    LinuxEventIngestor ingestor() { return LinuxEventIngestor(store, paths, clock); }
    // Counts rows by reading the database file at the store's path.
    std::size_t count() { return stored_events(store.path()).size(); }
};

TEST_F(IngestorTest, RealAuditLogOncePerRecord) {
    const auto lines = fixture_lines(ENRICHED);
    std::filesystem::copy_file(test::fixture_path(ENRICHED), paths.audit_log);
    // The acts of the log, as the assembler reads them on its own.
    const TextMap types = audit_type_map(), cats = event_categories();
    // Computes the expected number of events without the ingestor. Every line that
    // match_audit_record accepts goes into the assembler, and finish flushes records still pending
    // at the end, so those are counted too.
    AuditEventAssembler assembler(types, cats, system_accounts());
    std::vector<EventRecord> acts;
    for (const auto& l : lines)
        if (const auto h = match_audit_record(l)) assembler.add(*h, acts);
    assembler.finish(acts);
    const std::size_t kept = acts.size();
    // Every count below depends on this number, so the test stops here if the fixture yields a
    // different count.
    ASSERT_EQ(kept, 24u);
    auto ing = ingestor();
    ing.collect_logs();
    EXPECT_EQ(count(), kept);
    // The bookmark is the time text of the last record, kept with its three decimals exactly as
    // written in the log.
    EXPECT_EQ(store.get_state("bookmark_audit_log"), "1797357722.574");
    ing.collect_logs();
    // A new ingestor rereads the whole file, so only the bookmark can keep it from storing the 24
    // events a second time.
    ingestor().collect_logs();  // a restarted service reads the whole file again
    EXPECT_EQ(count(), kept);
    // Missing page log and system log: nothing said about them.
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST_F(IngestorTest, BookmarkRules) {
    // A record at exactly the bookmark is skipped, even though it was never stored.
    store.set_state("bookmark_audit_log", "1797357714.05");
    std::filesystem::copy_file(test::fixture_path(ENRICHED), paths.audit_log);
    ingestor().collect_logs();
    const auto rows = stored_events(store.path());
    ASSERT_FALSE(rows.empty());
    // USER_START of 1797357714.054: root's su to acc_alice, without its earlier steps.
    EXPECT_EQ(rows.front().event_id, "4648");
    EXPECT_EQ(rows.front().details,
              "User: root | Exe: /usr/bin/su | TargetUserName: acc_alice | Terminal: /dev/pts/0");

    // A record that gives no event still moves the bookmark.
    TempDir other;
    // A separate store and directory keep this check apart from the fixture's database.
    Store s2(other.file("db"), clock);
    s2.init_db();
    // Only the audit log gets created. The page log and kernel paths name a file that never exists
    // and the system log list is empty, so only the audit pass does any work.
    LinuxLogPaths p2{other.file("audit.log"), other.file("none"), {}, other.file("none")};
    append(p2.audit_log, test::fixture_line(ENRICHED, "type=DAEMON_ROTATE") + "\n");
    LinuxEventIngestor(s2, p2, clock).collect_logs();
    // The bookmark takes the DAEMON_ROTATE record's time even though no row was stored for it.
    EXPECT_EQ(s2.get_state("bookmark_audit_log"), "1797357705.324");
    EXPECT_TRUE(stored_events(s2.path()).empty());
}

TEST_F(IngestorTest, BookmarkThatIsNotANumber) {
    append(paths.audit_log, audit_line("USER_LOGIN", "1700000000.5", "acct=a res=1"));
    // One valid CUPS page log line, so the test can show that the cups pass still stores while the
    // other two fail.
    append(paths.cups_log, "office alice 12 [12/Mar/2024:10:15:30 +0100] 1 1\n");
    append(paths.system_logs[0], "Dec 30 10:00:00 host kernel: usb 1-1: USB disconnect\n");
    store.set_state("bookmark_audit_log", "abc");
    store.set_state("bookmark_kernel_log", "12x");
    store.set_state("bookmark_cups_log", "not a time");
    auto ing = ingestor();
    ing.collect_logs();
    // Two passes show that each failing pass logs its error again, which gives four messages in
    // total.
    ing.collect_logs();
    // Audit and system log fail every pass; the page log reads it as 0.
    const auto messages = log.messages();
    const std::vector<std::string> expected = {
        "Error processing audit log: bookmark_audit_log is not a number: 'abc'",
        "Error processing kernel log: bookmark_kernel_log is not a number: '12x'",
        "Error processing audit log: bookmark_audit_log is not a number: 'abc'",
        "Error processing kernel log: bookmark_kernel_log is not a number: '12x'",
    };
    EXPECT_EQ(messages, expected);
    // Every captured line is at ERROR level.
    for (const auto& l : log.lines())
        EXPECT_NE(l.find(" ERROR Error processing"), std::string::npos);
    const auto rows = stored_events(store.path());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].source, "CUPS");
    // A failed pass leaves the unreadable bookmark text as it was rather than overwriting it.
    EXPECT_EQ(store.get_state("bookmark_audit_log"), "abc");
    // The cups pass read "not a time" as 0, stored the record and replaced its bookmark with that
    // record's time.
    EXPECT_EQ(parse_bookmark(store.get_state("bookmark_cups_log")),
              epoch_seconds(make_local(2024, 3, 12, 10, 15, 30)));
}

TEST(Bookmark, TextReadsBackToTheSameNumber) {
    // Each value must format without exponent notation and parse back to exactly the same double,
    // including very small fractions and values above 2^32.
    for (double v : {0.0, 1797357722.574, 1700000000.0, 1710234930.123456, 0.1, 1e-7, 4e9 + 0.5}) {
        const std::string text = format_bookmark(v);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        EXPECT_EQ(parse_bookmark(text), v) << text;
    }
    EXPECT_EQ(format_bookmark(1797357722.574), "1797357722.574");
    // An absent or empty state reads as 0, and surrounding spaces are accepted.
    EXPECT_EQ(parse_bookmark(std::nullopt), 0.0);
    EXPECT_EQ(parse_bookmark(std::string()), 0.0);
    EXPECT_EQ(parse_bookmark(std::string(" 12.5 ")), 12.5);
    // These texts give an empty result: nan, inf, hexadecimal and a comma decimal are all refused.
    for (const char* bad : {"abc", "12x", " ", "nan", "inf", "1,5", "0x10"})
        EXPECT_FALSE(parse_bookmark(std::string(bad))) << bad;
}

TEST_F(IngestorTest, MissingAndUnreadableFiles) {
    // Nothing exists: nothing stored, nothing logged.
    auto ing = ingestor();
    ing.collect_logs();
    EXPECT_EQ(count(), 0u);
    EXPECT_TRUE(log.lines().empty());

    // A file that cannot be read fails its own pass only.
    std::filesystem::create_directory(paths.audit_log);
    // The page log stays readable, so the test can show that a failure in the audit pass does not
    // stop the cups pass.
    append(paths.cups_log, "office alice 12 [12/Mar/2024:10:15:30 +0100] 1 1\n");
    ing.collect_logs();
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    // rfind(prefix, 0) == 0 checks that the message starts with the prefix.
    EXPECT_EQ(messages[0].rfind("Error processing audit log: ", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("Is a directory"), std::string::npos) << messages[0];
    // The CUPS record is stored even though the audit pass failed in the same run.
    EXPECT_EQ(count(), 1u);
}

TEST_F(IngestorTest, PermissionDeniedFailsThePass) {
    // Root reads everything, so the check runs as an unprivileged user in a child process.
    append(paths.audit_log, audit_line("USER_LOGIN", "1700000000.5", "acct=a"));
    ::chmod(paths.audit_log.c_str(), 0);
    ::chmod(dir.path().c_str(), 0777);
    ::chmod(store.path().c_str(), 0666);
    // EXPECT_EXIT runs this block in a child process. The chmods above keep the directory and
    // database writable for an unprivileged child, while the audit log itself becomes unreadable.
    // A root child drops its effective uid to 65534 and exits 3 if it cannot. The child exits 4 if
    // anything was stored, and log_to_stderr sends the log to stderr so the parent can match the
    // regex against it.
    EXPECT_EXIT(
        {
            log_to_stderr();
            if (::geteuid() == 0 && ::seteuid(65534) != 0) std::_Exit(3);
            ingestor().collect_logs();
            std::_Exit(count() == 0 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0),
        "ERROR Error processing audit log: cannot open '.*audit.log': Permission denied");
}

TEST_F(IngestorTest, SystemLogIsTheFirstThatExists) {
    append(paths.system_logs[1], "Dec 30 10:00:00 host kernel: usb 1-1: USB disconnect\n");
    auto ing = ingestor();
    // Only messages exists at this point, so this pass reads the 1-1 line from it.
    ing.collect_logs();
    append(paths.system_logs[0], "Dec 30 11:00:00 host kernel: usb 2-1: USB disconnect\n");
    append(paths.system_logs[1], "Dec 30 12:00:00 host kernel: usb 3-1: USB disconnect\n");
    // Now that syslog exists, it is read instead of messages: the 3-1 line appended to messages is
    // never stored.
    ing.collect_logs();
    const auto rows = stored_events(store.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].details.find("InstanceID: 1-1 "), std::string::npos);
    EXPECT_NE(rows[1].details.find("InstanceID: 2-1 "), std::string::npos);
    // The syslog line has no year, and the stored time uses the clock's year, 2026.
    EXPECT_EQ(rows[1].timestamp, "2026-12-30 11:00:00");
    EXPECT_EQ(rows[1].source, "Kernel");
    EXPECT_EQ(rows[1].category, "USB/Driver");
}

TEST_F(IngestorTest, OnlyCompleteLinesCount) {
    append(paths.audit_log, audit_line("USER_LOGIN", "1700000001.5", "acct=a"));
    // This last line has no newline, so the first pass must not read it.
    append(paths.audit_log, "type=USER_LOGIN msg=audit(1700000002.5:1): acct=b");
    auto ing = ingestor();
    ing.collect_logs();
    EXPECT_EQ(count(), 1u);
    // The bookmark stops at the last complete line.
    EXPECT_EQ(store.get_state("bookmark_audit_log"), "1700000001.5");
    append(paths.audit_log, "ob\n");
    ing.collect_logs();
    const auto rows = stored_events(store.path());
    ASSERT_EQ(rows.size(), 2u);
    // Appending "ob\n" completes the held-back line as acct=bob. The whole line is read once it is
    // complete, not only the appended bytes.
    EXPECT_EQ(rows[1].details, "User: bob | Exe: N/A");
    EXPECT_EQ(store.get_state("bookmark_audit_log"), "1700000002.5");
}

TEST_F(IngestorTest, AFailedPassStoresNothingAndTheNextStoresEverythingOnce) {
    {
        // The trigger aborts any insert whose details contain "poison", which makes the second
        // record fail the pass.
        SQLite::Database db(store.path(), SQLite::OPEN_READWRITE);
        db.exec(
            "CREATE TRIGGER poison BEFORE INSERT ON audit_events WHEN NEW.details LIKE "
            "'%poison%' BEGIN SELECT RAISE(ABORT, 'poisoned row'); END");
    }
    append(paths.audit_log, audit_line("USER_LOGIN", "1700000001.5", "acct=a"));
    append(paths.audit_log, audit_line("USER_LOGIN", "1700000002.5", "acct=poison"));
    append(paths.audit_log, audit_line("USER_LOGIN", "1700000003.5", "acct=c"));
    auto ing = ingestor();
    ing.collect_logs();
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Error processing audit log: poisoned row"});
    // Nothing is stored and no bookmark is written, not even for the first record that came before
    // the poisoned one.
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(store.get_state("bookmark_audit_log"), std::nullopt);
    {
        SQLite::Database db(store.path(), SQLite::OPEN_READWRITE);
        db.exec("DROP TRIGGER poison");
    }
    ing.collect_logs();
    // The first of these passes stores all three records and the second adds none.
    ing.collect_logs();
    EXPECT_EQ(count(), 3u);
    EXPECT_EQ(store.get_state("bookmark_audit_log"), "1700000003.5");
}

TEST_F(IngestorTest, BadBytesAreReplacedNotFatal) {
    // The first line has two invalid bytes and the second has several. The second line names no
    // USB device and gives no event, but it must not stop the pass either.
    append(paths.system_logs[0],
           "Dec 30 10:00:00 host kernel: usb 1-1: \xff\xfe USB disconnect\n"
           "Dec 30 10:00:01 host kernel: \xc3\x28 garbage \x80\n"
           "Dec 30 10:00:02 host kernel: usb 2-1: USB disconnect, device number 3\n");
    ingestor().collect_logs();
    EXPECT_TRUE(log.lines().empty());
    const auto rows = stored_events(store.path());
    ASSERT_EQ(rows.size(), 2u);
    // Each invalid byte became U+FFFD (EF BF BD), and the colons inside Raw are stored as %3A.
    EXPECT_EQ(
        rows[0].details,
        "Device: USB Device | InstanceID: 1-1 | Action: Disconnected | Raw: host kernel%3A usb "
        "1-1%3A \xEF\xBF\xBD\xEF\xBF\xBD USB disconnect");
    EXPECT_NE(rows[1].details.find("InstanceID: 2-1 "), std::string::npos);
    // The bookmark is the time of the third line, the last one read.
    EXPECT_EQ(store.get_state("bookmark_kernel_log"),
              format_bookmark(epoch_seconds(make_local(2026, 12, 30, 10, 0, 2))));
}

TEST_F(IngestorTest, HugeLinesAndBinaryGarbage) {
    std::string garbage;
    // Each byte value of 10 (newline) is replaced by 0, so the 4096 garbage bytes stay on one
    // line.
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 7919) % 256 == 10 ? 0 : (i * 7919) % 256);
    append(paths.audit_log, audit_line("USER_LOGIN", "1700000001.5", "acct=a"));
    append(paths.audit_log,
           audit_line("USER_LOGIN", "1700000002.5", "acct=big exe=" + std::string(10u << 20, 'x')));
    append(paths.audit_log, garbage + "\n");
    // A 17 MiB line is over the line limit, so that limit lies between these two sizes.
    append(paths.audit_log,
           "type=EXECVE msg=audit(1700000003.5:1): " + std::string(17u << 20, 'y') + "\n");
    append(paths.audit_log, audit_line("USER_LOGIN", "1700000004.5", "acct=d"));
    auto ing = ingestor();
    ing.collect_logs();
    const auto rows = stored_events(store.path());
    // The rows are a, big and d; the garbage line gives no event and the oversized EXECVE line is
    // skipped.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].details.size(), std::string("User: big | Exe: ").size() + (10u << 20));
    EXPECT_EQ(rows[2].details, "User: d | Exe: N/A");
    // The one line beyond the line limit is passed over, and said so.
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Skipped 1 line(s) longer than"), std::string::npos) << messages[0];
    EXPECT_EQ(store.get_state("bookmark_audit_log"), "1700000004.5");
    ing.collect_logs();
    EXPECT_EQ(count(), 3u);
}

TEST_F(IngestorTest, KernelLogForms) {
    // Runs the test in UTC with a clock at 2027-01-01 00:30.
    test::ScopedTimeZone tz("UTC0");
    FixedClock jan1{from_local(make_local(2027, 1, 1, 0, 30))};
    append(paths.system_logs[0],
           // Written last night, read on 1 January: last year.
           "Dec 31 23:59:59 vm kernel: [  1.0] usb 9-9: USB disconnect\n"
           // The ISO form of Debian 12's system logger: the message begins at the host name.
           "2026-12-15T18:02:36.306225+00:00 vm kernel: [ 1914.146150] usb-storage 1-1:1.0: USB "
           "Mass Storage device detected\n"
           // Shorter than 16 characters with its line end: skipped, though it is a date.
           "2027-01-01\n");
    LinuxEventIngestor kernel(store, paths, jan1);
    kernel.collect_logs();
    const auto rows = stored_events(store.path());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].timestamp, "2026-12-31 23:59:59");
    EXPECT_EQ(rows[1].timestamp, "2026-12-15 18:02:36");
    EXPECT_EQ(rows[1].details,
              "Device: USB Mass Storage | InstanceID: Unknown | Raw: vm kernel%3A [ 1914.146150] "
              "usb-storage 1-1%3A1.0%3A USB Mass Storage device detected");
    // The bookmark stays at 23:59:59 although the ISO line read after it is two weeks older, so a
    // later-read line with an earlier time does not move the bookmark back.
    EXPECT_EQ(store.get_state("bookmark_kernel_log"),
              format_bookmark(epoch_seconds(make_local(2026, 12, 31, 23, 59, 59))));
    // Exactly 16 characters with its line end: read, and its time moves the bookmark.
    append(paths.system_logs[0], "Jan  1 00:00:01\n");
    kernel.collect_logs();
    EXPECT_EQ(store.get_state("bookmark_kernel_log"),
              format_bookmark(epoch_seconds(make_local(2027, 1, 1, 0, 0, 1))));
    // The time-only line moves the bookmark but gives no event.
    EXPECT_EQ(count(), 2u);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// An ingestor that keeps running must store exactly what one started anew for every pass
// stores (from the positions in its store), whatever happens to the files between passes.
TEST(IncrementalReading, StoresExactlyWhatWholeReadsStore) {
    TempDir dir;
    LogCapture log;
    FixedClock clock{from_local(make_local(2026, 12, 31, 12, 0))};
    // kept is read by one long-lived ingestor; fresh is read by a new ingestor on every pass.
    Store kept(dir.file("kept.db"), clock), fresh(dir.file("fresh.db"), clock);
    kept.init_db();
    fresh.init_db();
    const LinuxLogPaths paths{
        dir.file("audit.log"), dir.file("page_log"), {dir.file("syslog")}, dir.file("kmsg")};
    auto audit = fixture_lines(ENRICHED);
    // The audit log is built from the lines of two fixtures, read one after the other.
    for (auto& l : fixture_lines("linux/audit-enriched-debian12-accounts.log")) audit.push_back(l);
    const auto sys2 = fixture_lines("linux/syslog-usb-storage-classic-2.log");
    const auto sys1 = fixture_lines("linux/syslog-usb-storage-classic-1.log");

    auto incremental = std::make_unique<LinuxEventIngestor>(kept, paths, clock);
    // Runs both ingestors, then compares their rows and all three bookmarks, and returns the
    // number of rows stored through kept.
    const auto pass = [&](const char* step) {
        incremental->collect_logs();
        LinuxEventIngestor(fresh, paths, clock).collect_logs();
        const auto a = stored_events(kept.path()), b = stored_events(fresh.path());
        EXPECT_EQ(a.size(), b.size()) << step;
        // Only the first row that differs is reported, so one mismatch does not flood the output.
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            if (!(a[i] == b[i])) {
                ADD_FAILURE() << step << ": row " << i << " is " << a[i] << ", not " << b[i];
                break;
            }
        for (const char* key : {"bookmark_audit_log", "bookmark_cups_log", "bookmark_kernel_log"})
            EXPECT_EQ(kept.get_state(key), fresh.get_state(key)) << step << " " << key;
        return a.size();
    };

    append(paths.audit_log, join_lines(audit, 0, 20));
    append(paths.system_logs[0], join_lines(sys2, 0, sys2.size()));
    append(paths.cups_log, test::read_file(test::fixture_path("linux/cups-page_log-2.txt")));
    const auto first = pass("first pass");
    EXPECT_GT(first, 5u);

    append(paths.audit_log, join_lines(audit, 20, 40) + audit[40].substr(0, 30));
    pass("append ending in a partial line");
    append(paths.audit_log, audit[40].substr(30) + "\n" + join_lines(audit, 41, 60));
    append(paths.system_logs[0], join_lines(sys1, 0, 5));
    pass("partial line completed");

    // After the rename, the old content lives in audit.log.1 and a new audit.log begins with later
    // lines.
    std::filesystem::rename(paths.audit_log, paths.audit_log + ".1");
    append(paths.audit_log, join_lines(audit, 60, 90));
    pass("rotated by rename");

    // Same file, emptied and grown past where the last pass ended.
    { std::ofstream truncate(paths.audit_log, std::ios::trunc); }
    append(paths.audit_log, join_lines(audit, 90, 150));
    pass("truncated and regrown");

    // Replacing the long-lived ingestor models a service restart that keeps the same store.
    incremental = std::make_unique<LinuxEventIngestor>(kept, paths, clock);
    append(paths.audit_log, join_lines(audit, 150, audit.size()));
    append(paths.system_logs[0], join_lines(sys1, 5, sys1.size()));
    append(paths.cups_log, test::read_file(test::fixture_path("linux/cups-page_log-1.txt")));
    pass("restarted");

    // Someone moves a bookmark back: the positions still tell what was read, so neither
    // stores anything twice.
    kept.set_state("bookmark_audit_log", "1797360030");
    fresh.set_state("bookmark_audit_log", "1797360030");
    pass("bookmark rewritten");
    const auto last = pass("idle pass");
    // The later steps must have added rows beyond those of the first pass.
    EXPECT_GT(last, first);
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace velk
