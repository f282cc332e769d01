// SPDX-License-Identifier: Apache-2.0
// The built velk_svc with the real audit daemon rotating by size and on request while records
// are written at speed: every file the daemon rotates reaches the vault once, oldest first,
// with its hash row and read-only rights, and the vault with the live log holds every record.
// Runs as root in a private mount namespace like the vault test, with the daemon's copy of its
// configuration set to 1 MB files.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>

#include "audit_daemon_lock.h"
#include "e2e_rig.h"
#include "file_hash.h"
#include "platform/process.h"
#include "temp_dir.h"
#include "velk_config.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::read_file;

const std::string SVC = test::svc_path();

// $1 temporary root, $2 velk_svc, $3 data directory, $4 seconds of writing.
constexpr const char* DRIVER =
    R"SH(T=$1; SVC=$2; DATA=$3; SECS=$4; DB=$DATA/velk_audit.db; W=$T/watched
sed -i -e 's/^max_log_file *=.*/max_log_file = 1/' -e 's/^num_logs *=.*/num_logs = 9/' \
  -e 's/^max_log_file_action *=.*/max_log_file_action = ROTATE/' /etc/audit/auditd.conf
more_cleanup() {
  auditctl -W "$W" -p wa -k velk_burst >/dev/null 2>&1
}
start_auditd || exit 3
"$SVC" >"$T/svc-out.txt" 2>&1 & SVC_PID=$!
wait_for '[ "$(sql "SELECT count(*) FROM system_health WHERE check_name = '"'"'System Integrity: Log Continuity'"'"'")" = 1 ]' 120 || exit 4
mkdir -p "$W"
auditctl -w "$W" -p wa -k velk_burst >/dev/null || exit 5
LOST0=$(auditctl -s | sed -n 's/^lost //p')
# A shell of its own, so its records are told apart by their exe.
cp /bin/bash "$T/burst-writer"
# At least SECS seconds, then on until a size rotation's file is archived besides the forced
# one's: a slow machine writes for longer.
"$T/burst-writer" -c 'end=$((SECONDS + '"$SECS"')); give_up=$((SECONDS + 300)); n=0
  while [ $SECONDS -lt $end ] ||
        { [ "$(ls "'"$DATA"'/Vault" | wc -l)" -lt 2 ] && [ $SECONDS -lt $give_up ]; }; do
    for i in 0 1 2 3 4 5 6 7 8 9; do : > "'"$W"'/f$i"; n=$((n + 1)); done; sleep 0.02
  done; echo $n > "'"$T"'/written"' &
BURST=$!
sleep $(( SECS / 2 ))  # the forced rotation in the middle of the burst
request force_rotation_request true || exit 6
wait "$BURST"
wait_for 'served force_rotation_request' 120 || exit 6
auditctl -W "$W" -p wa -k velk_burst >/dev/null
LOST1=$(auditctl -s | sed -n 's/^lost //p')
echo $(( LOST1 - LOST0 )) > "$T/lost"
# The last size rotation's file archived and the live log read to its end, then a whole pass
# more: nothing is taken twice.
read_to_end() {
  [ "$(ls /var/log/audit)" = audit.log ] &&
    [ "$(audit_position | sed -n 's/.* inode=\([0-9]*\) offset=\([0-9]*\) .*/\1 \2/p')" = \
      "$(stat -c '%i %s' /var/log/audit/audit.log)" ]
}
wait_for read_to_end 180 || { audit_position; ls -li /var/log/audit; exit 7; }
wait_passes 2 120 || exit 7
kill -TERM "$SVC_PID"; wait "$SVC_PID"; echo "svc exit $?"; SVC_PID=
exit 0
)SH";

// The burst writer's SYSCALL records in a file, by their serial.
void burst_serials(const std::string& path, const std::string& exe,
                   std::multiset<std::string>& out) {
    std::ifstream in(path, std::ios::binary);
    static const std::regex serial(R"(msg=audit\([0-9.]+:([0-9]+)\))");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("type=SYSCALL ", 0) != 0) continue;
        if (line.find("exe=\"" + exe + "\"") == std::string::npos) continue;
        std::smatch m;
        if (std::regex_search(line, m, serial)) out.insert(m[1]);
    }
}

TEST(RotationEndToEnd, SizeAndForcedRotationsReachTheVaultWhole) {
    if (auto why =
            test::e2e_unavailable({{"auditd", "auditctl", "service", "sqlite3", "unshare"}, true}))
        GTEST_SKIP() << *why;
    const test::AuditDaemonLock one_daemon;
    if (test::audit_daemon_running())
        GTEST_SKIP() << "an audit daemon is already running; the test rotates only one of its own";
    auto& runner = system_process_runner();

    test::E2eRoot root;
    const fs::path t = root.path();
    const fs::path audit_dir = root.var_log() + "/audit";
    const std::string driver =
        root.dir().write("driver.sh", std::string(test::DRIVER_PREAMBLE) + DRIVER);
    RunOptions o;
    o.timeout = std::chrono::seconds(1100);
    const auto r = runner.run(
        {"unshare", "-m", "bash", driver, t.string(), SVC, std::string(DATA_DIR), "30"}, o);
    const std::string data = root.data();
    const std::string log = read_file(data + "/Logs/velk_svc.log");
    ASSERT_TRUE(r.ok()) << r.error << "\n" << r.out << r.err << "\n" << log;
    EXPECT_NE(r.out.find("svc exit 0"), std::string::npos) << r.out;

    const long written = std::stol(read_file((t / "written").string()));
    const long lost = std::stol(read_file((t / "lost").string()));
    const std::string exe = (t / "burst-writer").string();

    // The vault: every rotated file once, each with its row, read-only.
    SQLite::Database db(data + "/velk_audit.db", SQLite::OPEN_READONLY, 5000);
    std::multiset<std::string> trail;
    int vault_files = 0;
    for (const auto& e : fs::directory_iterator(data + "/Vault")) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{8}_\d{6}_audit(-\d+)?\.log)"))) << name;
        SQLite::Statement row(db, "SELECT status, details FROM system_health WHERE check_name = ?");
        row.bind(1, "Vault: " + name);
        ASSERT_TRUE(row.executeStep()) << name << "\n" << log;
        EXPECT_EQ(row.getColumn(1).getString(), "Hash: " + sha256_file(e.path().string())) << name;
        struct stat st {};
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0440u) << name;
        burst_serials(e.path().string(), exe, trail);
        ++vault_files;
    }
    // A size rotation at least (how many depends on the machine's speed), and the forced one.
    EXPECT_GE(vault_files, 2) << log;
    EXPECT_NE(log.find("Rotated to "), std::string::npos) << log;
    for (const auto& e : fs::directory_iterator(audit_dir))
        EXPECT_EQ(e.path().filename().string(), "audit.log") << "left beside the live log";
    burst_serials((audit_dir / "audit.log").string(), exe, trail);

    // No record twice, none missing but those the kernel itself reported lost.
    EXPECT_EQ(std::set<std::string>(trail.begin(), trail.end()).size(), trail.size());
    EXPECT_GE(static_cast<long>(trail.size()), written - lost)
        << "written " << written << ", lost by the kernel " << lost;

    SQLite::Statement stored(
        db, "SELECT count(*) FROM audit_events WHERE event_id = '4663' AND details LIKE ?");
    stored.bind(1, "%Exe: " + exe + " |%");
    ASSERT_TRUE(stored.executeStep());
    // And the database holds each of them once: no file left the ingestor before it was read.
    EXPECT_EQ(stored.getColumn(0).getInt64(), static_cast<long>(trail.size())) << log;
    // The collector's own archiving (across file systems here) makes no failed access to the
    // watched vault: the auditor would read it as an attempt on the evidence.
    SQLite::Statement failed(db,
                             "SELECT details FROM audit_events WHERE details LIKE ? AND details "
                             "LIKE '%Outcome: Failure%'");
    failed.bind(1, "%Key: vault_watch%");
    while (failed.executeStep()) ADD_FAILURE() << failed.getColumn(0).getString();
    std::cout << "[ figures  ] written " << written << ", lost by the kernel " << lost
              << ", in the vault and live log " << trail.size() << ", stored "
              << stored.getColumn(0).getInt64() << ", vault files " << vault_files << "\n";
}

}  // namespace
}  // namespace velk
