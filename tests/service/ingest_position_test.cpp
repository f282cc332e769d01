// SPDX-License-Identifier: Apache-2.0
// Positions kept in the store: renamed and rotated files followed, every line after the
// position new whatever its time, restarts, and passes committed in chunks.
#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "ingest/cups_record.h"
#include "ingest/linux_ingestor.h"
#include "ingest/log_position.h"
#include "service_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::fixture_lines;
using test::LogCapture;
using test::stored_events;
using test::TempDir;

constexpr const char* ACCOUNTS = "linux/audit-enriched-debian12-accounts.log";

void append(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
}

std::string audit_line(const std::string& time, const std::string& acct) {
    return "type=USER_LOGIN msg=audit(" + time + ":1): acct=" + acct + " res=success\n";
}

std::vector<std::string> details(const std::string& db) {
    std::vector<std::string> out;
    for (const auto& e : stored_events(db)) out.push_back(e.details);
    return out;
}

class PositionTest : public ::testing::Test {
  protected:
    TempDir dir;
    LogCapture log;
    FixedClock clock{from_local(make_local(2026, 12, 31, 12, 0))};
    Store store{dir.file("velk_audit.db"), clock};
    LinuxLogPaths paths{dir.file("audit.log"),
                        dir.file("page_log"),
                        {dir.file("syslog")},
                        dir.file("kmsg"),
                        dir.file("boot_id")};

    void SetUp() override { store.init_db(); }
    LinuxEventIngestor ingestor() { return LinuxEventIngestor(store, paths, clock); }
    std::vector<std::string> stored() { return details(store.path()); }
};

// One log with its own line form: the line for a marker, and the details that marker gives.
struct Source {
    const char* name;
    std::string LinuxLogPaths::*path;
    const char* rotated_suffix;
    std::string (*line)(int i);
    std::string (*stored)(int i);
};

const Source SOURCES[] = {
    {"audit log", &LinuxLogPaths::audit_log, ".1",
     [](int i) {
         return audit_line("1797357709." + std::to_string(100 + i), "u" + std::to_string(i));
     },
     [](int i) { return "User: u" + std::to_string(i) + " | Exe: N/A"; }},
    {"page log", &LinuxLogPaths::cups_log, ".O",
     [](int i) {
         return "office alice " + std::to_string(i) +
                " [30/Dec/2026:10:15:" + std::to_string(10 + i) + " +0100] 1 1\n";
     },
     [](int i) {
         return "Doc: Job " + std::to_string(i) +
                " | User: alice | Printer: office | Action: Printed";
     }},
};

TEST_F(PositionTest, RenamedFileIsReadToItsEndBeforeTheNewOne) {
    for (const Source& s : SOURCES) {
        TempDir d;
        Store st(d.file("db"), clock);
        st.init_db();
        LinuxLogPaths p{
            d.file("audit.log"), d.file("page_log"), {d.file("syslog")}, d.file("kmsg")};
        const std::string live = p.*s.path;
        auto ing = LinuxEventIngestor(st, p, clock);
        append(live, s.line(1));
        ing.collect_logs();
        // Written after the pass: one line before the rename, one after it into the old file
        // (the daemon had it open), then the new file.
        append(live, s.line(2));
        fs::rename(live, live + s.rotated_suffix);
        append(live + s.rotated_suffix, s.line(3));
        append(live, s.line(4));
        ing.collect_logs();
        append(live, s.line(5));
        ing.collect_logs();
        const std::vector<std::string> expected = {s.stored(1), s.stored(2), s.stored(3),
                                                   s.stored(4), s.stored(5)};
        EXPECT_EQ(details(st.path()), expected) << s.name;
        EXPECT_TRUE(ing.last_failures().empty()) << s.name;
    }
}

TEST_F(PositionTest, SystemLogRotationFollowedToo) {
    const auto line = [](int i) {
        return "Dec 30 10:00:0" + std::to_string(i) + " host kernel: usb " + std::to_string(i) +
               "-1: USB disconnect, device number " + std::to_string(i) + "\n";
    };
    const std::string sys = paths.system_logs[0];
    auto ing = ingestor();
    append(sys, line(1));
    ing.collect_logs();
    append(sys, line(2));
    fs::rename(sys, sys + ".1");
    append(sys + ".1", line(3));
    append(sys, line(4));
    ing.collect_logs();
    const auto rows = stored();
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 1; i <= 4; ++i)
        EXPECT_NE(rows[i - 1].find("InstanceID: " + std::to_string(i) + "-1 "), std::string::npos)
            << rows[i - 1];
}

// Size rotations of the audit daemon: audit.log -> .1 -> .2 ..., between two passes.
TEST_F(PositionTest, SeveralRotationsBetweenPasses) {
    struct Case {
        const char* name;
        bool same_mtime;  // a coarse clock: every rotated file changed in the same instant
    };
    for (const Case c : {Case{"distinct times", false}, Case{"one instant", true}}) {
        TempDir d;
        Store st(d.file("db"), clock);
        st.init_db();
        LinuxLogPaths p{d.file("audit.log"), d.file("none"), {}, d.file("none")};
        const std::string al = p.audit_log;
        const auto rot = [&](int keep) {
            for (int n = keep - 1; n >= 1; --n)
                if (fs::exists(al + "." + std::to_string(n)))
                    fs::rename(al + "." + std::to_string(n), al + "." + std::to_string(n + 1));
            fs::rename(al, al + ".1");
        };
        auto ing = LinuxEventIngestor(st, p, clock);
        append(al, audit_line("1797357709.100", "a"));
        ing.collect_logs();
        append(al, audit_line("1797357709.200", "b"));
        rot(5);
        append(al, audit_line("1797357709.300", "c"));
        rot(5);
        append(al, audit_line("1797357709.400", "d"));
        rot(5);
        append(al, audit_line("1797357709.500", "e"));
        // A compressed copy is not a log to read.
        append(al + ".4.gz", audit_line("1797357709.600", "gz"));
        if (c.same_mtime) {
            const timespec t[2] = {{1797357710, 0}, {1797357710, 0}};
            for (const char* n : {".1", ".2", ".3"})
                ASSERT_EQ(::utimensat(AT_FDCWD, (al + n).c_str(), t, 0), 0);
        }
        ing.collect_logs();
        const std::vector<std::string> expected = {"User: a | Exe: N/A", "User: b | Exe: N/A",
                                                   "User: c | Exe: N/A", "User: d | Exe: N/A",
                                                   "User: e | Exe: N/A"};
        EXPECT_EQ(details(st.path()), expected) << c.name;
        ing.collect_logs();
        LinuxEventIngestor(st, p, clock).collect_logs();
        EXPECT_EQ(details(st.path()), expected) << c.name;
    }
}

// What may leave the log directory: a rotated file only once every record in it is stored
// and the position has moved on to a later file.
TEST_F(PositionTest, RotatedFilesAreStoredWholeOnlyOnceReadPastTheirEnd) {
    const std::string al = paths.audit_log;
    const auto extent = [](const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return FileExtent{static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino),
                          static_cast<std::uint64_t>(st.st_size)};
    };
    auto ing = ingestor();
    append(al, audit_line("1797357709.100", "a"));
    ing.collect_logs();
    EXPECT_FALSE(ing.stored_whole(extent(al))) << "the live file";
    // Rotated after the pass with a record not read yet: it holds the position still.
    append(al, audit_line("1797357709.200", "b"));
    fs::rename(al, al + ".1");
    append(al, audit_line("1797357709.300", "c"));
    EXPECT_FALSE(ing.stored_whole(extent(al + ".1")));
    ing.collect_logs();
    EXPECT_TRUE(ing.stored_whole(extent(al + ".1")));
    EXPECT_FALSE(ing.stored_whole(extent(al)));
    // Made and rotated after the last pass: never read.
    fs::rename(al + ".1", al + ".2");
    fs::rename(al, al + ".1");
    append(al, audit_line("1797357709.400", "d"));
    EXPECT_FALSE(ing.stored_whole(extent(al + ".1")));
    ing.collect_logs();
    EXPECT_TRUE(ing.stored_whole(extent(al + ".1")));
    EXPECT_TRUE(ing.stored_whole(extent(al + ".2")));
    // A restart whose position lies in the live file: the older files were read before it.
    auto restarted = ingestor();
    restarted.collect_logs();
    EXPECT_TRUE(restarted.stored_whole(extent(al + ".1")));
    EXPECT_TRUE(restarted.stored_whole(extent(al + ".2")));
    // Grown since it was read (no audit daemon writes after its rename): not what was stored,
    // so it stays where it is.
    append(al + ".2", audit_line("1797357709.150", "late"));
    restarted.collect_logs();
    EXPECT_FALSE(restarted.stored_whole(extent(al + ".2")));
    EXPECT_TRUE(restarted.stored_whole(extent(al + ".1")));
    const std::vector<std::string> expected = {"User: a | Exe: N/A", "User: b | Exe: N/A",
                                               "User: c | Exe: N/A", "User: d | Exe: N/A"};
    EXPECT_EQ(stored(), expected);
    // A failed pass vouches for nothing (neither position nor bookmark tells what is new).
    store.set_state("position_audit_log", "");
    store.set_state("bookmark_audit_log", "not a time");
    restarted.collect_logs();
    ASSERT_EQ(restarted.last_failures().size(), 1u);
    EXPECT_FALSE(restarted.stored_whole(extent(al + ".1")));
}

// Where the position is found nowhere (its file deleted by the daemon, or emptied and
// rewritten), every file is read and the bookmark decides: nothing twice, nothing after it lost.
TEST_F(PositionTest, LostPositionFallsBackToTheBookmark) {
    const std::string a = paths.audit_log;
    auto ing = ingestor();
    append(a, audit_line("1797357709.100", "a"));
    ing.collect_logs();
    append(a, audit_line("1797357709.200", "b"));
    fs::rename(a, a + ".1");
    append(a, audit_line("1797357709.300", "c"));
    fs::rename(a, a + ".2");  // a second file...
    fs::remove(a + ".1");     // ...while the one holding the position is gone
    append(a, audit_line("1797357709.400", "d"));
    ing.collect_logs();
    EXPECT_EQ(stored(), (std::vector<std::string>{"User: a | Exe: N/A", "User: c | Exe: N/A",
                                                  "User: d | Exe: N/A"}));

    // Copied and emptied in place: the copy holds what was read, the bookmark keeps it out.
    append(a, audit_line("1797357709.500", "e"));
    fs::copy_file(a, a + ".3");
    { std::ofstream truncate(a, std::ios::trunc); }
    append(a, audit_line("1797357709.600", "f"));
    ing.collect_logs();
    EXPECT_EQ(stored().size(), 5u) << ::testing::PrintToString(stored());
    EXPECT_EQ(stored().back(), "User: f | Exe: N/A");
}

// Inside a file it recognises, every line after the position is new, whatever its time.
TEST_F(PositionTest, EveryLineAfterThePositionIsNew) {
    const auto lines = fixture_lines(ACCOUNTS);
    // An event's SYSCALL in one pass, its EXECVE (same millisecond) in the next.
    std::string first, second;
    bool split = false;
    for (const auto& l : lines) {
        if (l.rfind("type=EXECVE msg=audit(1797360018.811:10)", 0) == 0) split = true;
        (split ? second : first) += l + "\n";
    }
    ASSERT_TRUE(split);
    auto ing = ingestor();
    append(paths.audit_log, first);
    ing.collect_logs();
    const auto before = stored().size();
    EXPECT_EQ(store.get_state("bookmark_audit_log"), "1797360018.811");
    append(paths.audit_log, second);
    ing.collect_logs();
    const auto rows = stored_events(store.path());
    ASSERT_GT(rows.size(), before);
    EXPECT_EQ(rows[before].event_id, "4688");  // the EXECVE of 1797360018.811
    EXPECT_EQ(rows[before].timestamp, format_timestamp(local_from_epoch(1797360018.811)));

    // A clock set back: records older than the bookmark, after a restart.
    append(paths.audit_log, audit_line("1700000000.000", "earlier"));
    LinuxEventIngestor restarted(store, paths, clock);
    restarted.collect_logs();
    EXPECT_EQ(stored().back(), "User: earlier | Exe: N/A");
    EXPECT_EQ(store.get_state("bookmark_audit_log"), "1797360040.593");  // never moved back
    const auto position = parse_position(store.get_state("position_audit_log"));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->offset, fs::file_size(paths.audit_log));
    restarted.collect_logs();
    LinuxEventIngestor(store, paths, clock).collect_logs();
    EXPECT_EQ(stored().size(), rows.size() + 1);
}

TEST_F(PositionTest, ARecordFarAheadBlocksNothing) {
    auto ing = ingestor();
    // 2027-12-31 while the clock says 2026-12-31: a glitch of the writer's clock.
    const double ahead = epoch_seconds(make_local(2027, 12, 31, 12, 0));
    append(paths.audit_log, audit_line("1797357709.100", "a"));
    append(paths.audit_log, audit_line(format_bookmark(ahead) + ".250", "ahead"));
    append(paths.audit_log, audit_line("1797357709.300", "c"));
    ing.collect_logs();
    append(paths.audit_log, audit_line("1797357709.400", "d"));
    ing.collect_logs();
    EXPECT_EQ(stored(), (std::vector<std::string>{"User: a | Exe: N/A", "User: ahead | Exe: N/A",
                                                  "User: c | Exe: N/A", "User: d | Exe: N/A"}));
    // Told once, at warning level; the bookmark stays at the last record of sound date.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" WARNING "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("more than a day ahead of the clock, the first at 2027-12-31 12:00:00"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(store.get_state("bookmark_audit_log"), "1797357709.4");
}

// The autumn change of daylight-saving time: the repeated hour reads earlier than the
// bookmark in the two logs dated by local wall-clock time.
TEST_F(PositionTest, TheRepeatedHourIsStored) {
    test::ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    FixedClock autumn{from_local(make_local(2026, 10, 25, 12, 0))};
    auto ing = LinuxEventIngestor(store, paths, autumn);
    append(paths.system_logs[0],
           "Oct 25 02:50:00 host kernel: usb 1-1: USB disconnect, device number 2\n");
    append(paths.cups_log, "office alice 1 [25/Oct/2026:02:50:00 +0200] 1 1\n");
    ing.collect_logs();
    append(paths.system_logs[0],
           "Oct 25 02:10:00 host kernel: usb 2-1: USB disconnect, device number 3\n");
    append(paths.cups_log, "office alice 2 [25/Oct/2026:02:10:00 +0100] 1 1\n");
    ing.collect_logs();
    const auto rows = stored_events(store.path());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].timestamp, "2026-10-25 02:10:00");
    EXPECT_EQ(rows[3].timestamp, "2026-10-25 02:10:00");
}

// A pass interrupted between chunks resumes exactly where its last chunk ended.
TEST_F(PositionTest, InterruptedBetweenChunksResumesExactly) {
    {
        SQLite::Database db(store.path(), SQLite::OPEN_READWRITE);
        db.exec(
            "CREATE TRIGGER poison BEFORE INSERT ON audit_events WHEN NEW.details LIKE "
            "'%poison%' BEGIN SELECT RAISE(ABORT, 'poisoned row'); END");
    }
    auto ing = ingestor();
    ing.set_chunk_limits({2, 2, std::chrono::hours(1), std::chrono::hours(1)});
    for (const char* u : {"a", "b", "c"}) append(paths.audit_log, audit_line("1797357709.100", u));
    // A line that gives no event, then the failing one; the first file rotates meanwhile.
    append(paths.audit_log, "type=CWD msg=audit(1797357709.150:1): cwd=\"/tmp\"\n");
    fs::rename(paths.audit_log, paths.audit_log + ".1");
    append(paths.audit_log, audit_line("1797357709.200", "poison"));
    append(paths.audit_log, audit_line("1797357709.300", "e"));
    ing.collect_logs();
    // A chunk of two ends only where the time moves on, so it holds all three records of
    // the first millisecond: a pass resumed by the bookmark must not lose the third.
    EXPECT_EQ(stored(), (std::vector<std::string>{"User: a | Exe: N/A", "User: b | Exe: N/A",
                                                  "User: c | Exe: N/A"}));
    ASSERT_EQ(ing.last_failures().size(), 1u);
    EXPECT_EQ(ing.last_failures()[0].source, paths.audit_log);
    EXPECT_EQ(ing.last_failures()[0].error, "poisoned row");
    {
        SQLite::Database db(store.path(), SQLite::OPEN_READWRITE);
        db.exec("DROP TRIGGER poison");
    }
    LinuxEventIngestor restarted(store, paths, clock);
    restarted.set_chunk_limits({2, 2, std::chrono::hours(1), std::chrono::hours(1)});
    restarted.collect_logs();
    EXPECT_TRUE(restarted.last_failures().empty());
    restarted.collect_logs();
    EXPECT_EQ(stored(), (std::vector<std::string>{"User: a | Exe: N/A", "User: b | Exe: N/A",
                                                  "User: c | Exe: N/A", "User: poison | Exe: N/A",
                                                  "User: e | Exe: N/A"}));
    EXPECT_EQ(store.get_state("bookmark_audit_log"), "1797357709.3");
}

TEST(FilePositionText, ReadsBackAndRejectsOtherForms) {
    const FilePosition p{2049, 1234567, 8388608, 0xfedcba9876543210ull};
    const std::string text = format_position(p);
    EXPECT_EQ(text, "device=2049 inode=1234567 offset=8388608 fingerprint=fedcba9876543210");
    const auto back = parse_position(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->device, p.device);
    EXPECT_EQ(back->inode, p.inode);
    EXPECT_EQ(back->offset, p.offset);
    EXPECT_EQ(back->fingerprint, p.fingerprint);
    for (const char* bad :
         {"", "abc", "device=1 inode=2 offset=3", "device=1 inode=2 offset=x fingerprint=0",
          "device=1 inode=2 offset=3 fingerprint=0 more",
          "inode=2 device=1 offset=3 fingerprint=0"})
        EXPECT_FALSE(parse_position(std::string(bad))) << bad;
    EXPECT_FALSE(parse_position(std::nullopt));
    const auto k =
        parse_kmsg_position(format_kmsg_position({"6f1c0d7e-3b1a-4e2f-9d5c-1a2b3c4d5e6f", 4711}));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->boot_id, "6f1c0d7e-3b1a-4e2f-9d5c-1a2b3c4d5e6f");
    EXPECT_EQ(k->sequence, 4711u);
    for (const char* bad : {"", "boot= sequence=1", "boot=x", "boot=x sequence=", "sequence=1"})
        EXPECT_FALSE(parse_kmsg_position(std::string(bad))) << bad;
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

TEST_F(PositionTest, EveryFailingLogIsReported) {
    append(paths.audit_log, audit_line("1797357709.100", "a"));
    append(paths.cups_log, "office alice 12 [12/Mar/2024:10:15:30 +0100] 1 1\n");
    store.set_state("bookmark_audit_log", "abc");
    fs::create_directory(paths.kernel_messages);  // opens, but cannot be read
    auto ing = ingestor();
    ing.collect_logs();
    const auto failures = ing.last_failures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].source, paths.audit_log);
    EXPECT_EQ(failures[0].error, "bookmark_audit_log is not a number: 'abc'");
    EXPECT_EQ(failures[1].source, paths.kernel_messages);
    EXPECT_EQ(failures[1].error, "cannot read '" + paths.kernel_messages + "': Is a directory");
    EXPECT_EQ(stored().size(), 1u);  // the page log's pass went on
    store.set_state("bookmark_audit_log", "");
    fs::remove(paths.kernel_messages);
    ing.collect_logs();
    EXPECT_TRUE(ing.last_failures().empty());
    EXPECT_EQ(stored().size(), 2u);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

TEST_F(PositionTest, InterruptedInARecognisedFileResumesAtItsPosition) {
    auto ing = ingestor();
    ing.set_chunk_limits({2, 2, std::chrono::hours(1), std::chrono::hours(1)});
    append(paths.audit_log, audit_line("1797357709.100", "a"));
    ing.collect_logs();
    {
        SQLite::Database db(store.path(), SQLite::OPEN_READWRITE);
        db.exec(
            "CREATE TRIGGER poison BEFORE INSERT ON audit_events WHEN NEW.details LIKE "
            "'%poison%' BEGIN SELECT RAISE(ABORT, 'poisoned row'); END");
    }
    append(paths.audit_log, audit_line("1797357709.200", "b"));
    append(paths.audit_log, audit_line("1797357709.200", "c"));
    append(paths.audit_log, audit_line("1797357709.050", "earlier"));  // a clock set back
    append(paths.audit_log, audit_line("1797357709.300", "poison"));
    ing.collect_logs();
    // The chunk ended where the time moved past .200, the position just before "poison".
    EXPECT_EQ(stored(),
              (std::vector<std::string>{"User: a | Exe: N/A", "User: b | Exe: N/A",
                                        "User: c | Exe: N/A", "User: earlier | Exe: N/A"}));
    {
        SQLite::Database db(store.path(), SQLite::OPEN_READWRITE);
        db.exec("DROP TRIGGER poison");
    }
    ing.collect_logs();
    EXPECT_EQ(stored(), (std::vector<std::string>{"User: a | Exe: N/A", "User: b | Exe: N/A",
                                                  "User: c | Exe: N/A", "User: earlier | Exe: N/A",
                                                  "User: poison | Exe: N/A"}));
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// Every row and key as stored, byte for byte.
std::string store_dump(const std::string& db_path) {
    SQLite::Database db(db_path, SQLite::OPEN_READONLY);
    std::string out;
    for (const char* sql :
         {"SELECT id, quote(event_id), quote(timestamp), quote(source), quote(category), "
          "quote(details), quote(hash) FROM audit_events ORDER BY id",
          "SELECT first_row, last_row, hex(raw) FROM audit_event_raw_block ORDER BY first_row",
          "SELECT key, quote(value) FROM service_state ORDER BY key"}) {
        SQLite::Statement st(db, sql);
        while (st.executeStep()) {
            for (int i = 0; i < st.getColumnCount(); ++i) out += st.getColumn(i).getString() + "|";
            out += "\n";
        }
    }
    return out;
}

// Chunks committed on the second thread give the store that one thread gives: the same rows,
// raw texts, chain links, positions and bookmarks, over real logs, a rotated file and a restart.
TEST_F(PositionTest, PipelineStoresWhatOneThreadStores) {
    std::vector<std::string> audit;
    for (const char* f :
         {"linux/audit-enriched-debian12.log", ACCOUNTS, "linux/audit-enriched-debian12-actors.log",
          "linux/audit-enriched-debian12-attribution.log"})
        for (const auto& l : fixture_lines(f)) audit.push_back(l + "\n");
    const std::size_t half = audit.size() / 2;
    for (std::size_t i = 0; i < audit.size(); ++i)
        append(i < half ? paths.audit_log + ".1" : paths.audit_log, audit[i]);
    for (const auto& l : fixture_lines("linux/cups-page_log-1.txt"))
        append(paths.cups_log, l + "\n");
    for (const auto& l : fixture_lines("linux/syslog-usb-storage-classic-1.log"))
        append(paths.system_logs[0], l + "\n");

    Store one(dir.file("one_thread.db"), clock);
    one.init_db();
    // Each pass by a new ingestor, as after a restart.
    const auto pass = [&](Store& s, bool pipelined) {
        LinuxEventIngestor ing(s, paths, clock);
        ing.set_chunk_limits({2, 2, std::chrono::hours(1), std::chrono::hours(1), pipelined});
        ing.collect_logs();
        EXPECT_TRUE(ing.last_failures().empty());
        // The second thread at work: a chunk ends only where no act is open, and the tour's
        // account tools follow each other within the time an act may still grow.
        EXPECT_GE(ing.chunks_written(), 3u);
    };
    pass(store, true);
    pass(one, false);
    ASSERT_GT(stored().size(), 40u);
    EXPECT_EQ(store_dump(store.path()), store_dump(one.path()));
    for (const auto& l : fixture_lines("linux/cups-page_log-2.txt"))
        append(paths.cups_log, l + "\n");
    for (const auto& l : fixture_lines(ACCOUNTS)) append(paths.audit_log, l + "\n");
    pass(store, true);
    pass(one, false);
    EXPECT_EQ(store_dump(store.path()), store_dump(one.path()));
}

}  // namespace
}  // namespace velk
