// SPDX-License-Identifier: Apache-2.0
// The built `velk_svc --verify-events` as an auditor would run it (not root, only a member of the
// database's group) over a store that the collector's own ingestion wrote, after the tampering a
// member of auditors can do to the file. Runs as root in a private mount namespace with a
// temporary directory bound over the data directory's parent.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "e2e_rig.h"
#include "event_chain.h"
#include "ingest/linux_ingestor.h"
#include "platform/process.h"
#include "raw_text.h"
#include "service_support.h"
#include "temp_dir.h"
#include "velk_config.h"
#include "velk_service_base.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using ::testing::HasSubstr;

// The unprivileged user the driver switches to; with `--clear-groups` and this file's group as its
// only group, the velk_svc it runs reaches the store only through the group bits `own` sets.
constexpr const char* AUDITOR_UID = "65534";
// The group `own` gives the data directory and the database, and the group the driver takes on
// with `--regid`.
constexpr gid_t AUDITOR_GID = 4243;

// Makes mounts private before the bind so the bind stays inside the `unshare -m` namespace, then
// binds `$1` over the parent of `$DATA` so the built-in data path opens the test's store. `exec
// setpriv` replaces the shell, so velk_svc's exit code and output are what `verify` returns; every
// word after `$2` goes to `--verify-events`.
constexpr const char* DRIVER = R"SH(set -eu
LIB=$1; SVC=$2; shift 2
mount --make-rprivate /
mount --bind "$LIB" "$(dirname "$DATA")"
exec setpriv --reuid="$UID_" --regid="$GID_" --clear-groups "$SVC" --verify-events "$@"
)SH";

// Lifts the triggers, runs `sql`, puts them back: what a member of auditors can do.
std::string behind_triggers(const std::string& sql) {
    // Both triggers are made again from the service's own SQL, so only the chain check, not the
    // "Trigger missing" lines, can catch the edit; a DROP fails if its trigger is absent, so `sql`
    // must not drop them itself.
    return std::string("DROP TRIGGER audit_events_no_update; DROP TRIGGER audit_events_no_delete; ") +
           sql + "; " + EVENT_NO_UPDATE_TRIGGER_SQL + "; " + EVENT_NO_DELETE_TRIGGER_SQL;
}

// The SQL that puts a forged record in place of row `row`'s raw text in its block: the block
// table has no triggers.
std::string forged_raw_text(const std::string& db_path, std::int64_t row) {
    // Reads the given store read-only; the UPDATE it returns is run later by `tamper` on a fresh
    // copy.
    SQLite::Database db(db_path, SQLite::OPEN_READONLY);
    // The block holding `row` is the one with the greatest `first_row` not above it: with blocks
    // at 1 and 6, row 7 is slot 1 of block 6.
    SQLite::Statement st(db,
                         "SELECT first_row, raw FROM audit_event_raw_block WHERE first_row <= ? "
                         "ORDER BY first_row DESC LIMIT 1");
    st.bind(1, static_cast<int64_t>(row));
    if (!st.executeStep()) throw std::runtime_error("no raw text block");
    const std::int64_t first = st.getColumn(0).getInt64();
    const auto blob = st.getColumn(1);
    const UnpackedRawBlock old(std::string_view(static_cast<const char*>(blob.getBlob()),
                                                static_cast<std::size_t>(blob.getBytes())));
    RawTextBlock block;
    // Every slot is written again in order so the other rows keep their text, and a slot with no
    // text stays without one; only the slot of `row` gets the forged record.
    for (std::size_t i = 0; i < old.events(); ++i) {
        const auto t = old.text(i);
        if (first + static_cast<std::int64_t>(i) == row)
            block.add("type=USER_LOGIN msg=audit(1797428140.402:68): acct=\"root\" res=success");
        else
            block.add(t ? std::optional<std::string>(std::string(*t)) : std::nullopt);
    }
    const auto packed = block.take().value();
    // Each byte becomes two hex digits, high half first, for an SQLite blob literal: the byte 0xA3
    // gives "A3".
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string sql = "UPDATE audit_event_raw_block SET raw = X'";
    for (const unsigned char b : packed) {
        sql.push_back(digits[b >> 4]);
        sql.push_back(digits[b & 0x0f]);
    }
    return sql + "' WHERE first_row = " + std::to_string(first);
}

class VerifyEventsEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = test::e2e_unavailable({{"unshare", "setpriv"}})) GTEST_SKIP() << *why;

        // The collector's own writing: the audit log ingested, a file archived (its vault link
        // anchors the event head), then the CUPS page log ingested.
        fs::create_directories(data + "/Vault");
        ServiceEnvironment env;
        env.paths.data_dir = data;
        env.paths.vault_path = data + "/Vault";
        env.paths.db_path = data + "/velk_audit.db";
        env.paths.log_dir = data + "/Logs";
        Store store(env.paths.db_path);
        store.init_db();
        // A fixed clock, so the timestamps the ingestor derives do not depend on when the test
        // runs.
        const FixedClock clock{from_local(make_local(2026, 12, 31, 12, 0))};
        LinuxLogPaths logs{root.file("audit.log"), root.file("page_log"), {root.file("syslog")},
                           root.file("kmsg"), root.file("boot_id")};
        fs::copy_file(test::fixture_path("linux/audit-enriched-debian12.log"), logs.audit_log);
        LinuxEventIngestor ingestor(store, logs, clock);
        // The first pass reads only the audit log; the event count at this point is the head the
        // vault link will anchor to.
        ingestor.collect_logs();
        anchored = read_event_chain_head(store.path()).events;
        // At least 11 events, so the rows the cases delete (up to 10) and row 11 exist.
        ASSERT_GT(anchored, 10);
        VelkAuditServiceBase svc(env);
        const auto archived = root.write("lib/velkaudit/Vault/20261231_020000_audit.log",
                                         "type=DAEMON_START msg=x\n");
        // Recording the archived file links the vault to the event head as it stands after the
        // first pass.
        svc.hash_and_log_file(archived, "20261231_020000_audit.log");
        fs::copy_file(test::fixture_path("linux/cups-page_log-1.txt"), logs.cups_log);
        // A second pass with the CUPS log adds events after the anchor, so deleting the tail can
        // leave the anchored head in place while deleting from `anchored` removes it.
        ingestor.collect_logs();
        const auto head = read_event_chain_head(store.path());
        events = head.events;
        // More than one event past the anchor: `before_last` is then above `anchored`, so the
        // "deleted tail" cases leave the vault's anchor in the chain.
        ASSERT_GT(events, anchored + 1);
        report_head = head.hash.value();
        // Every case starts from this copy, so one case's tampering never reaches the next.
        fs::copy_file(env.paths.db_path, pristine);

        // Others may pass through both directories to reach the data directory, whose own mode
        // then decides access.
        fs::permissions(root.path(), fs::perms(0755));
        fs::permissions(root.path() / "lib", fs::perms(0755));
        // Set-group-ID directory and database: group members may read and write, others nothing.
        own(data, 02770);
        own(env.paths.db_path, 0660);
        driver = root.write("driver.sh", DRIVER);
    }

    static void own(const fs::path& p, mode_t mode) {
        ASSERT_EQ(::chown(p.c_str(), 0, AUDITOR_GID), 0) << p;
        ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
    }

    // The pristine store again, then `sql` on it.
    void tamper(const std::string& sql) {
        // The copy replaces the tampered file, and owner and mode are set again as `SetUp` left
        // them; an empty `sql` leaves the pristine store.
        const std::string db = data + "/velk_audit.db";
        fs::copy_file(pristine, db, fs::copy_options::overwrite_existing);
        own(db, 0660);
        if (sql.empty()) return;
        SQLite::Database d(db, SQLite::OPEN_READWRITE);
        d.exec(sql);
    }

    // `env` hands the driver `DATA`, `UID_` and `GID_`; `unshare -m` gives it its own mount
    // namespace; `words` follow `--verify-events`.
    ProcessResult verify(std::vector<std::string> words = {}) {
        RunOptions o;
        o.capture_stdout = true;
        o.capture_stderr = true;
        o.timeout = std::chrono::seconds(60);
        std::vector<std::string> argv = {"env",
                                         std::string("DATA=") + DATA_DIR,
                                         std::string("UID_=") + AUDITOR_UID,
                                         "GID_=" + std::to_string(AUDITOR_GID),
                                         "unshare",
                                         "-m",
                                         "sh",
                                         driver,
                                         (root.path() / "lib").string(),
                                         test::svc_path()};
        for (auto& w : words) argv.push_back(std::move(w));
        return system_process_runner().run(argv, o);
    }

    TempDir root;
    // Made under the temporary root; the driver binds its `lib` over the data directory's parent
    // so velk_svc sees this directory at `DATA_DIR`.
    std::string data = root.file("lib/velkaudit");
    std::string pristine = root.file("pristine.db");
    std::string driver;
    std::string report_head;
    // The event count of the finished pristine store and the count at which the vault link was
    // recorded.
    std::int64_t events = 0, anchored = 0;
};

TEST_F(VerifyEventsEndToEnd, TamperingTable) {
    const std::string n = std::to_string(events);
    // The pristine rows are numbered 1 to `events`, so these are the ids of the last two rows.
    const std::string last = std::to_string(events), before_last = std::to_string(events - 1);
    // Puts the AUTOINCREMENT counter back to the highest id left, so the deleted tail leaves no
    // gap in ids: without `--head` the chain then verifies, and only the expected head or the
    // vault's anchor shows the loss.
    const std::string wind_back =
        "UPDATE sqlite_sequence SET seq = (SELECT max(id) FROM audit_events) "
        "WHERE name = 'audit_events'";
    struct Case {
        std::string what;
        std::string sql;
        // Whether velk_svc gets `--head` with the head recorded in `SetUp`.
        bool with_head;
        int exit_code;
        std::vector<std::string> expected;  // lines the output holds
    } cases[] = {
        {"untouched",
         "",
         true,
         0,
         {"Event chain head: " + report_head + " (" + n + " events)",
          "Expected head " + report_head + ": in the chain at row " + n + " (" + n + " of " + n +
              " events)",
          "Event store verified: " + n + " events, chain intact."}},
        {"changed detail",
         behind_triggers("UPDATE audit_events SET details = details || ' (edited)' WHERE id = 3"),
         false,
         1,
         {"Chain broken at row 3: CHANGED (its fields or its raw text no longer give its hash)"}},
        {"two ranges deleted",
         behind_triggers(
             "DELETE FROM audit_events WHERE id BETWEEN 4 AND 5 OR id BETWEEN 8 AND 10"),
         false,
         1,
         {"Chain broken at row 6: DELETED (rows 4 to 5 before it are missing)",
          "Chain broken at row 11: DELETED (rows 8 to 10 before it are missing)",
          "Breaks: 2 (2 DELETED (5 rows missing), 0 CHANGED, 0 INSERTED)"}},
        {"raw text changed",
         forged_raw_text(pristine, 7),
         false,
         1,
         {"Chain broken at row 7: CHANGED (its fields or its raw text no longer give its hash)",
          "Breaks: 1 (0 DELETED, 1 CHANGED, 0 INSERTED)"}},
        {"deleted middle row",
         behind_triggers("DELETE FROM audit_events WHERE id = 5"),
         false,
         1,
         {"Chain broken at row 6: DELETED (row 5 before it is missing)"}},
        {"deleted tail",
         behind_triggers("DELETE FROM audit_events WHERE id >= " + before_last),
         false,
         1,
         {"Chain broken at row " + before_last + ": DELETED (rows " + before_last + " to " + last +
          " after the last row are missing)"}},
        {"deleted tail, ids wound back (no --head)",
         behind_triggers("DELETE FROM audit_events WHERE id >= " + before_last + "; " + wind_back),
         false,
         0,
         {"Event store verified: " + std::to_string(events - 2) + " events, chain intact."}},
        {"deleted tail, ids wound back (--head)",
         behind_triggers("DELETE FROM audit_events WHERE id >= " + before_last + "; " + wind_back),
         true,
         1,
         {"Expected head " + report_head +
          ": NOT in the chain (rows after it deleted, or the chain rewritten)"}},
        {"deleted past the vault's anchor",
         behind_triggers("DELETE FROM audit_events WHERE id >= " + std::to_string(anchored) + "; " +
                         wind_back),
         false,
         1,
         {"Vault link 1 (20261231_020000_audit.log) ",
          ": NOT in the chain (rows after it deleted"}},
        {"inserted row",
         "INSERT INTO audit_events (event_id, timestamp, source, category, details, hash) VALUES "
         "('4624', '2026-12-31 11:00:00', 'LinuxAudit', 'Logon Success', 'User: tourbob', '')",
         false,
         1,
         {"Chain broken at row " + std::to_string(events + 1) +
          ": INSERTED (it has no chain hash)"}},
        {"triggers dropped",
         "DROP TRIGGER audit_events_no_update; DROP TRIGGER audit_events_no_delete",
         false,
         1,
         {"Trigger missing: audit_events_no_update (UPDATE on audit_events is no longer refused)",
          "Trigger missing: audit_events_no_delete (DELETE on audit_events is no longer refused)"}},
    };
    std::cout << "--- velk_svc --verify-events over " << n << " events the collector stored ---\n";
    for (const auto& tc : cases) {
        // Each case starts from the pristine store.
        tamper(tc.sql);
        const auto r =
            tc.with_head ? verify({"--head", report_head}) : verify();
        // The whole output of every case is printed for a reader of the test log, before the
        // checks.
        std::cout << "## " << tc.what << (tc.with_head ? "  [--head]" : "") << "  -> exit "
                  << r.exit_code << "\n"
                  << r.out << r.err;
        EXPECT_EQ(r.status, ProcessResult::Status::Exited) << tc.what;
        EXPECT_EQ(r.exit_code, tc.exit_code) << tc.what << "\n" << r.out << r.err;
        for (const auto& line : tc.expected) EXPECT_THAT(r.out, HasSubstr(line)) << tc.what;
        // Findings go to stdout; stderr stays empty even when verification fails.
        EXPECT_EQ(r.err, "") << tc.what;
    }
}

// A plain DELETE, as the member in the report ran it, is refused and changes nothing.
TEST_F(VerifyEventsEndToEnd, ThePlainDeleteIsRefused) {
    // The pristine store with both triggers in place: the DELETE reaches the trigger, whose error
    // SQLiteCpp throws.
    tamper("");
    SQLite::Database d(data + "/velk_audit.db", SQLite::OPEN_READWRITE);
    EXPECT_THROW(d.exec("DELETE FROM audit_events WHERE details LIKE '%root%'"), SQLite::Exception);
    // The expected head is still in the chain at its row, so the refused DELETE removed nothing.
    const auto r = verify({"--head", report_head});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_F(VerifyEventsEndToEnd, ReadAccessIsEnoughAndBadWordsAreRefused) {
    tamper("");
    // Without group write on the directory and the database, verifying still succeeds: reading is
    // all it needs.
    ASSERT_EQ(::chmod(data.c_str(), 02750), 0);
    ASSERT_EQ(::chmod((data + "/velk_audit.db").c_str(), 0440), 0);
    auto r = verify();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    r = verify({"--head", "abc"});
    // A malformed `--head` gives exit code 2, apart from the 1 of a failed verification.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr("--head takes an event hash of 64 hex digits, not 'abc'"));
    // Without group access to the directory the store cannot be opened; the message names the path
    // as seen inside the namespace.
    ASSERT_EQ(::chmod(data.c_str(), 02700), 0);
    r = verify();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("velk_svc: cannot read the stored events from "
                                 "'/var/lib/velkaudit/velk_audit.db'"));
}

}  // namespace
}  // namespace velk
