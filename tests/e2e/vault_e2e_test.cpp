// SPDX-License-Identifier: Apache-2.0
// The built velk_svc with the real audit daemon: a forced rotation into the vault, the hash
// row, the access rights of the data directory, the vault watch and the real baselines. Runs
// as root in a private mount namespace: temporary directories are bound over the data
// directory's parent, the audit log directory and a copy of /etc (so that `groupadd` changes
// only the copy), and the test's own audit daemon writes into the temporary log directory.
#include <SQLiteCpp/SQLiteCpp.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "audit_daemon_lock.h"
#include "baseline_lines.h"
#include "e2e_rig.h"
#include "file_hash.h"
#include "json_list.h"
#include "platform/process.h"
#include "temp_dir.h"
#include "velk_config.h"
#include "velk_db.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::read_file;

const std::string SVC = test::svc_path();

// Runs inside the namespace. $1 temporary root, $2 velk_svc, $3 data directory.
constexpr const char* DRIVER = R"SH(start_auditd || exit 3
"$SVC" >"$T/svc-out.txt" 2>&1 & SVC_PID=$!
wait_for '[ "$(sql "SELECT count(*) FROM system_health WHERE check_name = '"'"'System Integrity: Log Continuity'"'"'")" = 1 ]' 120 || exit 4
echo "x" > /var/log/audit/marker  # something to rotate besides the daemon's own records
request force_rotation_request true || exit 5
wait_for 'served force_rotation_request' 120 || exit 5
# The move into the vault, stored as the kernel marked it.
wait_for '[ "$(sql "SELECT count(*) FROM audit_events WHERE details LIKE '"'"'%Key: velk_collector%'"'"'")" -ge 1 ]' 120 || exit 7
auditctl -l > "$T/auditctl-l.txt"
kill -TERM "$SVC_PID"; wait "$SVC_PID"; echo "first exit $?"
# The next start keeps the archived evidence read-only; it is stopped as soon as it has begun,
# before its start-up steps are done, and must still end cleanly.
"$SVC" >>"$T/svc-out.txt" 2>&1 & SVC_PID=$!
wait_for '[ "$(grep -c "Service started" "$DATA/Logs/velk_svc.log")" -ge 2 ]' 120 || exit 6
wait_for '[ "$(stat -c %a "$DATA"/Vault/*_audit.log)" = 440 ]' 120 || exit 6
kill -TERM "$SVC_PID"; wait "$SVC_PID"; echo "second exit $?"; SVC_PID=
exit 0
)SH";

std::string group_name(const std::string& group_file, gid_t gid) {
    std::istringstream in(read_file(group_file));
    for (std::string line; std::getline(in, line);) {
        const auto a = line.find(':'), b = line.find(':', a + 1), c = line.find(':', b + 1);
        if (c != std::string::npos && line.substr(b + 1, c - b - 1) == std::to_string(gid))
            return line.substr(0, a);
    }
    return "gid " + std::to_string(gid);
}

std::string state(SQLite::Database& db, const std::string& key) {
    SQLite::Statement st(db, "SELECT value FROM service_state WHERE key = ?");
    st.bind(1, key);
    return st.executeStep() ? st.getColumn(0).getString() : "<absent>";
}

TEST(VaultEndToEnd, ForcedRotationWithTheRealAuditDaemon) {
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
    o.timeout = std::chrono::seconds(900);
    const auto r =
        runner.run({"unshare", "-m", "bash", driver, t.string(), SVC, std::string(DATA_DIR)}, o);
    const std::string data = root.data();
    const std::string log = read_file(data + "/Logs/velk_svc.log");
    ASSERT_TRUE(r.ok()) << r.error << "\n" << r.out << r.err << "\n" << log;
    EXPECT_NE(r.out.find("first exit 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("second exit 0"), std::string::npos) << r.out;

    // One file "{stamp}_audit.log" with the daemon's records, its row holding its SHA-256.
    std::vector<fs::path> archived;
    for (const auto& e : fs::directory_iterator(data + "/Vault")) archived.push_back(e.path());
    ASSERT_EQ(archived.size(), 1u) << log;
    const std::string name = archived[0].filename().string();
    ASSERT_EQ(name.size(), 15u + 10u) << name;  // YYYYMMDD_HHMMSS + "_audit.log"
    EXPECT_EQ(name.substr(15), "_audit.log");
    EXPECT_NE(read_file(archived[0].string()).find("type=DAEMON_START"), std::string::npos);
    const auto sha = runner.run({"sha256sum", archived[0].string()});
    ASSERT_TRUE(sha.ok());
    SQLite::Database db(data + "/velk_audit.db", SQLite::OPEN_READONLY, 5000);
    SQLite::Statement row(db, "SELECT status, details FROM system_health WHERE check_name = ?");
    row.bind(1, "Vault: " + name);
    ASSERT_TRUE(row.executeStep()) << log;
    EXPECT_EQ(row.getColumn(0).getString(), "ARCHIVED");
    EXPECT_EQ(row.getColumn(1).getString(), "Hash: " + sha.out.substr(0, 64));
    EXPECT_NE(log.find("Rotated to " + name + " with hash " + sha.out.substr(0, 64)),
              std::string::npos)
        << log;
    EXPECT_EQ(Store(data + "/velk_audit.db").get_state("force_rotation_request"), "false");
    // The live log went on in a new file; the marker stayed where it was.
    EXPECT_TRUE(fs::exists(audit_dir / "audit.log"));
    EXPECT_TRUE(fs::exists(audit_dir / "marker"));
    EXPECT_FALSE(fs::exists(audit_dir / "audit.log.1"));

    // Owner root, group auditors (from the copy of /etc), directories 2750, files 640: the
    // evidence the auditors read and only root writes; the vault's archived files 0440; the
    // console's own directory 2770 and file 660; the collector's lock 0600, root's alone.
    int checked = 0;
    for (auto it = fs::recursive_directory_iterator(data);; ++it) {
        const fs::path p = it == fs::recursive_directory_iterator() ? fs::path(data) : it->path();
        struct stat st {};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_uid, 0u) << p;
        EXPECT_EQ(group_name((t / "etc" / "group").string(), st.st_gid), "auditors") << p;
        const bool in_vault = p.string().rfind(data + "/Vault", 0) == 0;
        const bool in_console = p.string().rfind(data + "/Console", 0) == 0;
        if (S_ISDIR(st.st_mode))
            EXPECT_EQ(st.st_mode & 07777, in_console ? 02770u : 02750u) << p;
        else if (p == fs::path(data) / "velk_svc.lock")
            EXPECT_EQ(st.st_mode & 07777, 0600u) << p;
        else
            EXPECT_EQ(st.st_mode & 07777, in_vault ? 0440u : in_console ? 0660u : 0640u) << p;
        ++checked;
        if (it == fs::recursive_directory_iterator()) break;
    }
    EXPECT_GE(checked, 8);  // data, db, Logs, log file, Vault, archived file, Console, its file

    // The vault watch and the collector's own rule were in the running audit system.
    const std::string rules = read_file((t / "auditctl-l.txt").string());
    const std::string watch = "-w " + std::string(DATA_DIR) + "/Vault -p wa -k vault_watch";
    const std::string own = "-a always,exit -S all -F dir=" + std::string(DATA_DIR) +
                            "/Vault -F perm=wa -F exe=" + fs::canonical(SVC).string() +
                            " -F key=velk_collector";
    EXPECT_NE(rules.find(watch), std::string::npos) << rules;
    EXPECT_NE(rules.find(own), std::string::npos) << rules;

    // A clean start, a rotation and a second start make no failed event (a removal of a watch
    // that was not there was one) and no access by anyone: the collector's own writes in the
    // vault carry its rule's key.
    SQLite::Statement made(db,
                           "SELECT event_id, category, details FROM audit_events WHERE details "
                           "LIKE '%Outcome: Failure%' OR (event_id IN ('4656', '4663') AND "
                           "details NOT LIKE '%Key: velk_collector%')");
    while (made.executeStep())
        ADD_FAILURE() << made.getColumn(0).getString() << " " << made.getColumn(1).getString()
                      << " " << made.getColumn(2).getString();
    SQLite::Statement upkeep(db,
                             "SELECT count(*) FROM audit_events WHERE details LIKE ? AND details "
                             "LIKE '%Key: velk_collector%'");
    upkeep.bind(1, "%Exe: " + fs::canonical(SVC).string() + " |%");
    ASSERT_TRUE(upkeep.executeStep());
    EXPECT_GE(upkeep.getColumn(0).getInt(), 1) << log;

    // The baselines hold what the real tools list.
    EXPECT_EQ(from_json_list(state(db, "policy_baseline")), (std::vector<std::string>{own, watch}));
    EXPECT_EQ(state(db, "current_policy_snapshot"), state(db, "policy_baseline"));
    Lines devices;
    const auto usb = runner.run({"lsusb"});
    if (usb.ok()) devices = usb_lines_from_lsusb(usb.out);
    const auto disks = runner.run({"lsblk", "-d", "-o", "MODEL,SERIAL"});
    ASSERT_TRUE(disks.ok());
    for (auto& l : disk_lines_from_lsblk(disks.out)) devices.push_back(l);
    if (usb.ok()) {
        EXPECT_EQ(from_json_list(state(db, "hardware_baseline")), unique_sorted(devices));
        EXPECT_EQ(state(db, "current_hardware_snapshot"), state(db, "hardware_baseline"));
    } else {
        // Without a working lsusb no baseline is taken from the disks alone.
        EXPECT_EQ(state(db, "hardware_baseline"), "<absent>");
        EXPECT_EQ(state(db, "current_hardware_snapshot"), "<absent>");
    }

    // Nothing of this stays in the running audit system.
    const auto after = runner.run({"auditctl", "-l"});
    EXPECT_EQ(after.out.find("vault_watch"), std::string::npos) << after.out;
    EXPECT_EQ(after.out.find("velk_collector"), std::string::npos) << after.out;
    EXPECT_FALSE(test::audit_daemon_running());
}

}  // namespace
}  // namespace velk
