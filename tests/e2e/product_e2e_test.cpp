// SPDX-License-Identifier: Apache-2.0
// The whole product on a real audit daemon: velk_svc and the test's own auditd in a private
// mount namespace over temporary data and log directories and a copy of /etc; real events (su
// to a test user and su with a wrong password through a pseudo-terminal, useradd and userdel,
// a write in the vault, a page-log line, recorded kernel device records); a forced rotation
// requested by the console itself; the store, the vault, the data directory's rights, the
// health rows and the stop on SIGTERM checked; the auditor's attempts to rewrite the evidence,
// move the collector's lock or write in the data directory refused; then the console,
// offscreen, as a member of the group auditors, showing those events in its storyline, its
// tables and its report.
#include <SQLiteCpp/SQLiteCpp.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "audit_daemon_lock.h"
#include "e2e_rig.h"
#include "file_hash.h"
#include "platform/process.h"
#include "temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::read_file;

const std::string PTY = std::string(VELK_BINARY_DIR) + "/tests/e2e/pty_answer";
const std::string PROBE = std::string(VELK_BINARY_DIR) + "/tests/e2e/console_probe";
// The last run's audit logs and console output, for a look by hand.
const std::string KEPT = std::string(VELK_BINARY_DIR) + "/tests/e2e/product-e2e-";

// After the rig's opening. $4 pty_answer, $5 console_probe.
constexpr const char* DRIVER = R"SH(
PTY=$4; PROBE=$5; A=velk_e2e_a; B=velk_e2e_b; C=velk_e2e_c; PW=Velk-e2e-Pw-7b
mount --bind "$T/kmsg" /dev/kmsg
stored() { [ -n "$(sql "SELECT 1 FROM audit_events WHERE event_id = '$1' AND details LIKE '$2' LIMIT 1")" ]; }
# What the collector was doing when a wait ran out.
diagnose() {
  echo "velk_svc in $(cat /proc/$SVC_PID/wchan 2>/dev/null), children: $(ps --ppid $SVC_PID -o args= 2>/dev/null)"
  sql "SELECT event_id, count(*) FROM audit_events GROUP BY event_id"
  sql "SELECT key, value FROM service_state"
}
as() { u=$1; shift; setpriv --reuid="$u" --regid="$u" --init-groups env HOME="$T/home" QT_QPA_PLATFORM=offscreen "$@"; }
start_auditd || exit 3
"$SVC" >"$T/svc-out.txt" 2>&1 & SVC_PID=$!
wait_for 'getent group auditors >/dev/null && [ -d "$DATA/Vault" ] && [ "$(sql "SELECT count(*) FROM system_health WHERE check_name = '"'"'System Integrity: Log Continuity'"'"'")" = 1 ]' 120 || exit 4
# The administrator: accounts made and removed, a file written in the vault.
(
  echo 0 > /proc/self/loginuid || exit 5
  useradd -M -G auditors "$A" && useradd -M "$B" || exit 5
  echo "$B:$PW" | chpasswd || exit 5
  useradd -M "$C" || exit 5
  wait_for "stored 4720 '%TargetUserName: $C'" 90 || exit 5
  userdel "$C" || exit 5
  echo note > "$DATA/Vault/e2e_note.txt" || exit 5
) || { echo "administrator steps failed"; exit 5; }
mkdir -p "$T/home" "$T/reports" && chown "$A" "$T/home" "$T/reports" && chmod 0755 "$T"
# The auditor runs these from here: the build tree may lie in a folder only root can enter.
mkdir -p "$T/bin" && cp "$PTY" "$PROBE" "$T/bin/" || exit 5
PTY=$T/bin/$(basename "$PTY"); PROBE=$T/bin/$(basename "$PROBE")
# The auditor at a terminal: su to B with B's password, then with a wrong one.
(
  echo "$(id -u "$A")" > /proc/self/loginuid || exit 6
  as "$A" "$PTY" "$PW" su -c true "$B" > "$T/su-ok.txt" 2>&1 || { echo "su with the password failed"; exit 6; }
  as "$A" "$PTY" "not-$PW" su -c true "$B" > "$T/su-bad.txt" 2>&1 && { echo "su with a wrong password went through"; exit 6; }
  exit 0
) || exit 6
# A print job as CUPS writes it with page logging on.
printf '%s\n' "velk_file $A 41 $(LC_ALL=C date '+[%d/%b/%Y:%H:%M:%S %z]') total 1 - localhost e2e-notes.txt iso_a4_210x297mm one-sided" >> /var/log/cups/page_log
wait_for "stored 4648 '%Outcome: Failure%' && stored 307 '%User: $A%' && stored 2003 '%Removable Disk%' && stored 4663 '%e2e_note.txt%'" 90 || { diagnose; exit 7; }
# The auditor asks for a rotation from the console; the collector archives the log.
as "$A" "$PROBE" rotate > "$T/probe-rotate.txt" 2>&1 || { echo "console rotate exit $?"; exit 8; }
wait_for 'served force_rotation_request' 90 || exit 8
wait_for 'ls "$DATA/Vault" | grep -q "_audit.*\.log$"' 90 || exit 8
# The auditor against the evidence: the forgery (triggers dropped, rows deleted and renumbered,
# the chain rewritten, the triggers put back) ends at its first write; the lock and the data
# directory are out of reach; a second collector is still refused.
N0=$(sql "SELECT count(*) || ':' || max(id) FROM audit_events")
for stmt in "DROP TRIGGER audit_events_no_delete" "DELETE FROM audit_events WHERE id = 1" \
    "UPDATE audit_events SET hash = '' WHERE id = 1" "UPDATE service_state SET value = '' WHERE key = 'vault_chain'"; do
  as "$A" sqlite3 -bail "$DB" "$stmt" > "$T/forge-one.txt" 2>&1 && { echo "written as the auditor: $stmt"; exit 9; }
  grep -q "attempt to write a readonly database" "$T/forge-one.txt" || { echo "$stmt:"; cat "$T/forge-one.txt"; exit 9; }
done
as "$A" sqlite3 -bail "$DB" "PRAGMA recursive_triggers = 0; DROP TRIGGER audit_events_no_update; DROP TRIGGER audit_events_no_delete; DELETE FROM audit_events WHERE details LIKE '%$B%'; UPDATE audit_events SET id = id + 1000000; UPDATE audit_events SET hash = 'x'; CREATE TRIGGER audit_events_no_delete BEFORE DELETE ON audit_events BEGIN SELECT RAISE(ABORT, 'x'); END;" > "$T/forge.txt" 2>&1 && { echo "forgery went through"; exit 9; }
grep -q "attempt to write a readonly database" "$T/forge.txt" || { cat "$T/forge.txt"; exit 9; }
[ "$(sql "SELECT count(*) || ':' || max(id) FROM audit_events")" = "$N0" ] || { echo "rows changed"; exit 9; }
[ "$(sql "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'audit_events_no_%'")" = 2 ] || { echo "triggers gone"; exit 9; }
as "$A" mv "$DATA/velk_svc.lock" "$DATA/moved.lock" 2>/dev/null && { echo "lock renamed"; exit 9; }
as "$A" rm -f "$DATA/velk_svc.lock" 2>/dev/null; [ -f "$DATA/velk_svc.lock" ] || { echo "lock removed"; exit 9; }
as "$A" touch "$DATA/planted" 2>/dev/null; [ -e "$DATA/planted" ] && { echo "file made in the data directory"; exit 9; }
as "$A" sqlite3 "$DATA/Console/velk_console.db" "SELECT count(*) FROM console_state" >/dev/null || { echo "console state unreadable"; exit 9; }
"$SVC" > "$T/second.txt" 2>&1 && { echo "second collector started"; exit 9; }
grep -q "velk_svc is already running (pid $SVC_PID)" "$T/second.txt" || { cat "$T/second.txt"; exit 9; }
echo "forgery refused"
# A pass after the rotation: the new live log is the one read.
reads_live_log() {
  [ "$(audit_position | sed -n 's/.* inode=\([0-9]*\) .*/\1/p')" = "$(stat -c %i /var/log/audit/audit.log)" ]
}
wait_for reads_live_log 90 || { audit_position; ls -li /var/log/audit; exit 8; }
kill -TERM "$SVC_PID"; wait "$SVC_PID"; echo "svc exit $?"; SVC_PID=
# The console on what was collected.
as "$A" "$PROBE" review "$T/reports/e2e-report.pdf" > "$T/probe-review.txt" 2> "$T/probe-review-err.txt"
echo "review exit $?"
exit 0
)SH";

struct Row {
    std::string event_id, category, source, details;
};

std::vector<Row> rows_of(const std::string& db_path) {
    SQLite::Database db(db_path, SQLite::OPEN_READONLY, 5000);
    SQLite::Statement st(
        db, "SELECT event_id, category, source, details FROM audit_events ORDER BY id");
    std::vector<Row> out;
    while (st.executeStep())
        out.push_back({st.getColumn(0).getString(), st.getColumn(1).getString(),
                       st.getColumn(2).getString(), st.getColumn(3).getString()});
    return out;
}

std::string dump(const std::vector<Row>& rows) {
    std::string s;
    for (const auto& r : rows)
        s += "  [" + r.event_id + "] " + r.category + " | " + r.source + " | " + r.details + "\n";
    return s;
}

// The events a pass stores from the audit texts given, as the built program's own reading
// prints them (one line each): a program run is one event, an audit-rule change is one.
std::size_t kept_records(const std::vector<std::string>& texts) {
    test::TempDir dir;
    std::vector<std::string> args = {test::svc_path(), "--print-events", "audit"};
    for (std::size_t i = 0; i < texts.size(); ++i)
        args.push_back(dir.write("audit-" + std::to_string(i) + ".log", texts[i]));
    const auto r = system_process_runner().run(args);
    EXPECT_TRUE(r.ok()) << r.err;
    return static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
}

// The recorded kernel records of a USB stick, a card reader's disk and a CD drive, as the
// kernel's own log holds them, written a few seconds before now.
std::string recorded_kernel_log() {
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    const long long usec = static_cast<long long>((uptime - 5) * 1e6);
    const char* messages[] = {
        "usb-storage 2-2:1.0: USB Mass Storage device detected",
        "sd 0:0:0:0: [sda] Attached SCSI removable disk",
        "sr 34:0:0:0: Attached scsi CD-ROM sr0",
        "usb 1-4: USB disconnect, device number 27",
        "sd 0:0:0:0: [sda] Write Protect is off",
    };
    std::string out;
    long long seq = 5120, at = usec;
    for (const char* m : messages) {
        out += "6," + std::to_string(seq) + "," + std::to_string(at) + ",-;" + m + "\n";
        ++seq;
        at += 1000;
    }
    return out;
}

TEST(ProductEndToEnd, EventsFromTheRealToolsThroughCollectorAndConsole) {
    if (auto why = test::e2e_unavailable({{"auditd", "auditctl", "sqlite3", "unshare", "setpriv",
                                           "su", "useradd", "userdel", "chpasswd"},
                                          true}))
        GTEST_SKIP() << *why;
    const test::AuditDaemonLock one_daemon;
    if (test::audit_daemon_running())
        GTEST_SKIP() << "an audit daemon is already running; the test needs its own";
    ASSERT_TRUE(fs::exists(PTY) && fs::exists(PROBE)) << PTY << ", " << PROBE;

    test::E2eRoot root;
    const std::string t = root.path();
    root.dir().write("kmsg", recorded_kernel_log());
    root.dir().write("log/cups/page_log", "");
    const std::string driver =
        root.dir().write("driver.sh", std::string(test::DRIVER_PREAMBLE) + DRIVER);
    RunOptions o;
    // More than the driver's waits add up to, less than the suite gives one test.
    o.timeout = std::chrono::seconds(1150);
    const auto r = system_process_runner().run(
        {"unshare", "-m", "bash", driver, t, test::svc_path(), std::string(DATA_DIR), PTY, PROBE},
        o);
    const std::string data = root.data();
    const std::string log = read_file(data + "/Logs/velk_svc.log");
    {
        std::ofstream kept(KEPT + "audit.log", std::ios::binary);
        if (fs::is_directory(data + "/Vault"))
            for (const auto& e : fs::directory_iterator(data + "/Vault"))
                if (e.path().extension() == ".log") kept << read_file(e.path().string());
        kept << read_file(root.audit_log());
        std::ofstream(KEPT + "console.txt", std::ios::binary) << read_file(t + "/probe-review.txt");
        std::ofstream(KEPT + "velk_svc.log", std::ios::binary) << log;
        std::error_code ec;
        fs::copy_file(t + "/reports/e2e-report.pdf", KEPT + "report.pdf",
                      fs::copy_options::overwrite_existing, ec);
    }
    ASSERT_TRUE(r.ok()) << r.error << "\n"
                        << r.out << r.err << "\n--- velk_svc.log\n"
                        << log << "\n--- probe\n"
                        << read_file(t + "/probe-rotate.txt") << "\n--- su\n"
                        << read_file(t + "/su-ok.txt") << read_file(t + "/su-bad.txt");
    EXPECT_NE(r.out.find("svc exit 0"), std::string::npos) << r.out;

    // The collector's log: started, the rotation, the stop.
    for (const char* line : {" INFO Service started (Linux).\n", " INFO Service stop requested.\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " not in\n" << log;
    EXPECT_NE(log.find("Rotated to "), std::string::npos) << log;
    EXPECT_EQ(log.find("Error processing"), std::string::npos) << log;
    EXPECT_NE(read_file(t + "/probe-rotate.txt")
                  .find("prompt\tinfo\tProcessing\tLog rotation requested. Please wait a few "
                        "moments for the logs to update."),
              std::string::npos)
        << read_file(t + "/probe-rotate.txt");

    // Every produced event once, with its id, category and details.
    const auto rows = rows_of(root.db());
    const std::string A = "velk_e2e_a", B = "velk_e2e_b", C = "velk_e2e_c";
    const std::string vault = std::string(DATA_DIR) + "/Vault";
    struct Expected {
        const char* id;
        const char* category;
        std::string details;
        int times;
    };
    const Expected expected[] = {
        // useradd -G writes three records: the account, then the group and the shadow group
        // it joins; one run, one creation.
        {"4720", "User Mgmt", "User: root | Exe: /usr/sbin/useradd | TargetUserName: " + A, 1},
        {"4738", "User Mgmt",
         "User: root | Exe: /usr/sbin/useradd | TargetUserName: " + A +
             " | Operation: adding user to group",
         0},
        {"4720", "User Mgmt", "User: root | Exe: /usr/sbin/useradd | TargetUserName: " + B, 1},
        {"4720", "User Mgmt", "User: root | Exe: /usr/sbin/useradd | TargetUserName: " + C, 1},
        {"4726", "User Mgmt", "User: root | Exe: /usr/sbin/userdel | TargetUserName: " + C, 1},
        {"4663", "File Access",
         "Syscall: openat | Exe: /usr/bin/bash | User: root | Object: " + vault +
             "/e2e_note.txt | Key: vault_watch",
         1},
        // A's su to B, failed and good: A acted, with B's credentials (a terminal follows).
        {"4648", "Explicit Credentials",
         "User: " + A + " | Exe: /usr/bin/su | TargetUserName: " + B + "*", 1},
        {"4648", "Explicit Credentials",
         "User: " + A + " | Exe: /usr/bin/su | Outcome: Failure | TargetUserName: " + B + "*", 1},
        {"4647", "Logoff", "User: " + A + " | Exe: /usr/bin/su | TargetUserName: " + B + "*", 1},
        {"307", "Printing",
         "Doc: e2e-notes.txt | User: " + A +
             " | Printer: velk_file | Action: Printed | Job: 41 | Pages: 1 | Size: "
             "iso_a4_210x297mm | Sides: one-sided | Host: localhost",
         1},
        {"2003", "USB/Driver",
         "Device: USB Mass Storage | InstanceID: 2-2%3A1.0 | Raw: usb-storage 2-2%3A1.0%3A USB "
         "Mass Storage device detected",
         1},
        {"2003", "USB/Driver",
         "Device: Removable Disk (sda) | InstanceID: sda | Raw: sd 0%3A0%3A0%3A0%3A [sda] Attached "
         "SCSI removable disk",
         1},
        {"2003", "USB/Driver",
         "Device: Optical Drive (CDROM/DVD) (sr0) | InstanceID: sr0 | Raw: sr 34%3A0%3A0%3A0%3A "
         "Attached scsi CD-ROM sr0",
         1},
        {"2100", "USB/Driver",
         "Device: USB Device | InstanceID: 1-4 | Action: Disconnected | Raw: usb 1-4%3A USB "
         "disconnect%2C device number 27",
         1},
    };
    for (const auto& e : expected) {
        int n = 0;
        // A trailing "*": the details begin so.
        const bool prefix = !e.details.empty() && e.details.back() == '*';
        const std::string want = prefix ? e.details.substr(0, e.details.size() - 1) : e.details;
        for (const auto& row : rows)
            n += row.event_id == e.id && row.category == e.category &&
                 (prefix ? row.details.rfind(want, 0) == 0 &&
                               (row.details.size() == want.size() ||
                                row.details.compare(want.size(), 3, " | ") == 0)
                         : row.details == want);
        EXPECT_EQ(n, e.times) << "[" << e.id << "] " << e.category << " | " << e.details
                              << "\namong\n"
                              << dump(rows);
    }
    // The kernel's other messages are no device events.
    long long kernel_rows = 0;
    for (const auto& row : rows) kernel_rows += row.source == "Kernel";
    EXPECT_EQ(kernel_rows, 4) << dump(rows);

    // The vault: the rotated audit log, its recorded hash its SHA-256, holding the su records.
    SQLite::Database db(root.db(), SQLite::OPEN_READONLY, 5000);
    // The live log as far as the collector's stored position, and the vault's audit files.
    std::string live = read_file(root.audit_log());
    {
        SQLite::Statement pos(db,
                              "SELECT value FROM service_state WHERE key = 'position_audit_log'");
        ASSERT_TRUE(pos.executeStep());
        const std::string p = pos.getColumn(0).getString();
        const auto at = p.find("offset=");
        ASSERT_NE(at, std::string::npos) << p;
        live.resize(std::min<std::size_t>(live.size(), std::stoull(p.substr(at + 7))));
    }
    std::vector<std::string> audit_files = {live};
    bool su_archived = false;
    std::vector<std::string> archived;  // "NAME HASH" of each rotated audit log
    for (const auto& e : fs::directory_iterator(data + "/Vault")) {
        const std::string name = e.path().filename().string();
        if (!std::regex_match(name, std::regex(R"(\d{8}_\d{6}_audit(-\d+)?\.log)"))) continue;
        audit_files.push_back(read_file(e.path().string()));
        SQLite::Statement row(db, "SELECT status, details FROM system_health WHERE check_name = ?");
        row.bind(1, "Vault: " + name);
        ASSERT_TRUE(row.executeStep()) << name << "\n" << log;
        EXPECT_EQ(row.getColumn(1).getString(), "Hash: " + sha256_file(e.path().string())) << name;
        archived.push_back(name + " " + sha256_file(e.path().string()));
        su_archived |= read_file(e.path().string()).find("acct=\"" + B + "\"") != std::string::npos;
    }
    EXPECT_GE(audit_files.size(), 2u) << "no rotated audit log in the vault\n" << log;
    EXPECT_TRUE(su_archived) << "the rotated log does not hold the su records";
    // Every record of the daemon's logs once in the store.
    long long audit_rows = 0;
    for (const auto& row : rows) audit_rows += row.source == "LinuxAudit";
    EXPECT_EQ(audit_rows, static_cast<long long>(kept_records(audit_files))) << dump(rows);

    EXPECT_NE(r.out.find("forgery refused"), std::string::npos) << r.out;
    // The evidence root's to write and the group's to read; the console's own state the
    // group's to write; the lock root's alone.
    gid_t auditors = 0;
    {
        std::ifstream group(root.etc() + "/group");
        for (std::string l; std::getline(group, l);)
            if (l.rfind("auditors:", 0) == 0) auditors = std::stoul(l.substr(l.find(':', 9) + 1));
    }
    ASSERT_NE(auditors, 0u) << "no group auditors in the namespace's /etc";
    for (const auto& [path, mode] :
         {std::pair{data, 02750u}, std::pair{root.db(), 0640u}, std::pair{data + "/Logs", 02750u},
          std::pair{data + "/velk_svc.lock", 0600u}, std::pair{data + "/Console", 02770u},
          std::pair{data + "/Console/velk_console.db", 0660u}}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_uid, 0u) << path;
        EXPECT_EQ(st.st_gid, auditors) << path;
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
    }

    // The health rows: each check written, each with a real status and details.
    std::map<std::string, std::string> health;
    SQLite::Statement h(db, "SELECT check_name, status, details FROM system_health");
    while (h.executeStep()) {
        const std::string status = h.getColumn(1).getString();
        health[h.getColumn(0).getString()] = status;
        EXPECT_TRUE(status == "PASS" || status == "WARNING" || status == "FAIL" ||
                    status == "INFO" || status == "ARCHIVED")
            << h.getColumn(0).getString() << ": " << status;
        EXPECT_FALSE(h.getColumn(2).getString().empty()) << h.getColumn(0).getString();
    }
    for (const char* check : {"System Integrity: Log Continuity", "System Integrity: Audit Service",
                              "Storage: Database Size", "Storage: Vault Capacity",
                              "Printing: Page Log", "Audit Rules: Evidence Coverage"})
        EXPECT_TRUE(health.count(check)) << check;

    // The console, as the auditor: the storyline, the tables and the report.
    const std::string review = read_file(t + "/probe-review.txt");
    EXPECT_NE(r.out.find("review exit 0"), std::string::npos)
        << r.out << review << read_file(t + "/probe-review-err.txt");
    const auto shows = [&](const std::string& line) {
        return review.find(line) != std::string::npos;
    };
    const std::string story_expected[] = {
        "story\tUser " + A + " failed to authenticate as " + B + ".",
        "story\tUser " + A + " authenticated as " + B + ".",
        "story\tAccount '" + A + "' created by root.",
        "story\tAccount '" + C + "' deleted by root.",
        "story\tVault file accessed/modified: '" + vault + "/e2e_note.txt' by root.",
        "story\tPrinted 'e2e-notes.txt' on velk_file by " + A + ".",
        "story\tUSB Mass Storage 2-2:1.0 attached.",
    };
    for (const auto& s : story_expected) EXPECT_TRUE(shows(s)) << s << "\nin\n" << review;
    const std::string tables_expected[] = {
        "table\tprint_tree_model\t",
        "\t" + A + "\te2e-notes.txt\tvelk_file\tPrinted\t1\t\tiso_a4_210x297mm",
        "table\tusers_tree_model\t" + A + "\tActive\t" + A + ", auditors\t",
        "table\tmedia_tree_model\t",
        "USB Mass Storage\t2-2:1.0",
        "table\tevent_tree_model\t",
        "\t4648\tExplicit Credentials\tLinuxAudit\tUser: " + A +
            " | Exe: /usr/bin/su | Outcome: Failure | TargetUserName: " + B,
    };
    for (const auto& s : tables_expected) EXPECT_TRUE(shows(s)) << s << "\nin\n" << review;
    const std::string report_expected[] = {
        "Auditor: E2E Auditor",
        // The print job's details, longer than the section's column, wrap where the layout
        // puts the break: parts that stay on one line.
        "Doc: e2e-notes.txt | User: " + A, "Printer: velk_file", "Size: iso_a4_210x297mm",
        "USB Mass Storage", "User: " + A + " | Exe: /usr/bin/su | Outcome: Failure"};
    std::string report;
    std::istringstream lines(review);
    for (std::string l; std::getline(lines, l);)
        if (l.rfind("report\t", 0) == 0) report += l.substr(7) + "\n";
    for (const auto& s : report_expected)
        EXPECT_NE(report.find(s), std::string::npos) << s << "\nin the report\n" << report;
    // The log files in scope with their hashes, one line each (the columns' spaces squeezed).
    std::string squeezed;
    for (char c : report)
        if (c != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += c;
    for (const auto& a : archived)
        EXPECT_NE(squeezed.find(a), std::string::npos) << a << "\nin the report\n" << report;

    // Nothing of this stays in the running audit system.
    const auto after = system_process_runner().run({"auditctl", "-l"});
    EXPECT_EQ(after.out.find("vault_watch"), std::string::npos) << after.out;
    EXPECT_FALSE(test::audit_daemon_running());
}

}  // namespace
}  // namespace velk
