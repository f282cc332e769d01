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
#include "file_hash.h"
#include "json_list.h"
#include "platform/process.h"
#include "temp_dir.h"
#include "velk_config.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

const std::string SVC = std::string(VELK_BINARY_DIR) + "/service/velk_svc";

// Runs inside the namespace. $1 temporary root, $2 velk_svc, $3 data directory.
constexpr const char* DRIVER = R"SH(set -u
T=$1; SVC=$2; DATA=$3; DB=$DATA/velk_audit.db
mount --make-rprivate /
mount --bind "$T/lib" "$(dirname "$DATA")"
mount --bind "$T/audit" /var/log/audit
mount --bind "$T/etc" /etc
cleanup() {
  [ -n "${SVC_PID:-}" ] && kill -TERM "$SVC_PID" 2>/dev/null && wait "$SVC_PID"
  auditctl -W "$DATA/Vault" -p wa -k vault_watch >/dev/null 2>&1
  if [ -n "${AUDITD_PID:-}" ] && kill -TERM "$AUDITD_PID" 2>/dev/null; then
    for _ in $(seq 100); do kill -0 "$AUDITD_PID" 2>/dev/null || break; sleep 0.1; done
  fi
}
trap cleanup EXIT
sql() { sqlite3 -cmd '.timeout 5000' "$DB" "$1" 2>/dev/null; }
wait_for() {  # condition, seconds
  for _ in $(seq $(( $2 * 10 ))); do eval "$1" && return 0; sleep 0.1; done
  echo "timed out waiting for: $1"; return 1
}
auditd || { echo "auditd did not start"; exit 3; }
wait_for '[ -s /run/auditd.pid ]' 10 || exit 3
AUDITD_PID=$(cat /run/auditd.pid)
"$SVC" >"$T/svc-out.txt" 2>&1 & SVC_PID=$!
wait_for '[ "$(sql "SELECT count(*) FROM system_health WHERE check_name = '"'"'System Integrity: Log Continuity'"'"'")" = 1 ]' 20 || exit 4
echo "x" > /var/log/audit/marker  # something to rotate besides the daemon's own records
sql "INSERT OR REPLACE INTO service_state(key, value) VALUES ('force_rotation_request', 'true')"
wait_for '[ "$(sql "SELECT value FROM service_state WHERE key = '"'"'force_rotation_request'"'"'")" = false ]' 30 || exit 5
auditctl -l > "$T/auditctl-l.txt"
kill -TERM "$SVC_PID"; wait "$SVC_PID"; echo "first exit $?"
# The next start keeps the archived evidence read-only; it is stopped as soon as it has begun,
# before its start-up steps are done, and must still end cleanly.
"$SVC" >>"$T/svc-out.txt" 2>&1 & SVC_PID=$!
wait_for '[ "$(grep -c "Service started" "$DATA/Logs/velk_svc.log")" -ge 2 ]' 20 || exit 6
wait_for '[ "$(stat -c %a "$DATA"/Vault/*_audit.log)" = 440 ]' 20 || exit 6
kill -TERM "$SVC_PID"; wait "$SVC_PID"; echo "second exit $?"; SVC_PID=
exit 0
)SH";

bool audit_daemon_running() {
    const auto r = system_process_runner().run({"pidof", "auditd"});
    return r.ok();
}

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
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: velk_svc runs in a private mount namespace";
    auto& runner = system_process_runner();
    for (const char* tool : {"auditd", "auditctl", "service", "sqlite3", "unshare"})
        if (!runner.find_program(tool) && !fs::exists(std::string("/usr/sbin/") + tool))
            GTEST_SKIP() << "needs " << tool << " (scripts/setup installs it)";
    if (!runner.run({"auditctl", "-s"}).ok())
        GTEST_SKIP() << "the kernel's audit system is not available here";
    const test::AuditDaemonLock one_daemon;
    if (audit_daemon_running())
        GTEST_SKIP() << "an audit daemon is already running; the test rotates only one of its own";
    if (DATA_DIR != "/var/lib/velkaudit") GTEST_SKIP() << "built with another data directory";
    ASSERT_TRUE(fs::exists(SVC)) << SVC;

    TempDir root;
    const fs::path t = root.path();
    fs::create_directories(t / "lib");
    fs::create_directories(t / "audit");
    ASSERT_TRUE(runner.run({"cp", "-a", "/etc/.", (t / "etc").string()}).ok());
    const std::string driver = root.write("driver.sh", DRIVER);

    RunOptions o;
    o.timeout = std::chrono::seconds(120);
    const auto r =
        runner.run({"unshare", "-m", "bash", driver, t.string(), SVC, std::string(DATA_DIR)}, o);
    const std::string data = (t / "lib" / "velkaudit").string();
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
    EXPECT_EQ(state(db, "force_rotation_request"), "false");
    // The live log went on in a new file; the marker stayed where it was.
    EXPECT_TRUE(fs::exists(t / "audit" / "audit.log"));
    EXPECT_TRUE(fs::exists(t / "audit" / "marker"));
    EXPECT_FALSE(fs::exists(t / "audit" / "audit.log.1"));

    // Owner root, group auditors (from the copy of /etc), directories 2770, files 660; the
    // vault 2750 and its archived files 0440, read-only evidence for the auditors; the
    // collector's lock 0600, root's alone.
    int checked = 0;
    for (auto it = fs::recursive_directory_iterator(data);; ++it) {
        const fs::path p = it == fs::recursive_directory_iterator() ? fs::path(data) : it->path();
        struct stat st {};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_uid, 0u) << p;
        EXPECT_EQ(group_name((t / "etc" / "group").string(), st.st_gid), "auditors") << p;
        const bool in_vault = p.string().rfind(data + "/Vault", 0) == 0;
        if (S_ISDIR(st.st_mode))
            EXPECT_EQ(st.st_mode & 07777, in_vault ? 02750u : 02770u) << p;
        else if (p == fs::path(data) / "velk_svc.lock")
            EXPECT_EQ(st.st_mode & 07777, 0600u) << p;
        else
            EXPECT_EQ(st.st_mode & 07777, in_vault ? 0440u : 0660u) << p;
        ++checked;
        if (it == fs::recursive_directory_iterator()) break;
    }
    EXPECT_GE(checked, 6);  // data, db, Logs, log file, Vault, archived file

    // The vault watch was in the running audit system.
    const std::string rules = read_file((t / "auditctl-l.txt").string());
    EXPECT_NE(rules.find("-w " + std::string(DATA_DIR) + "/Vault -p wa -k vault_watch"),
              std::string::npos)
        << rules;

    // The baselines hold what the real tools list.
    const std::string watch = "-w " + std::string(DATA_DIR) + "/Vault -p wa -k vault_watch";
    EXPECT_EQ(from_json_list(state(db, "policy_baseline")), std::vector<std::string>{watch});
    EXPECT_EQ(state(db, "current_policy_snapshot"), state(db, "policy_baseline"));
    Lines devices;
    const auto usb = runner.run({"lsusb"});
    if (usb.ok()) devices = usb_lines_from_lsusb(usb.out);
    const auto disks = runner.run({"lsblk", "-d", "-o", "MODEL,SERIAL"});
    ASSERT_TRUE(disks.ok());
    for (auto& l : disk_lines_from_lsblk(disks.out)) devices.push_back(l);
    EXPECT_EQ(from_json_list(state(db, "hardware_baseline")), unique_sorted(devices));
    EXPECT_EQ(state(db, "current_hardware_snapshot"), state(db, "hardware_baseline"));

    // Nothing of this stays in the running audit system.
    const auto after = runner.run({"auditctl", "-l"});
    EXPECT_EQ(after.out.find("vault_watch"), std::string::npos) << after.out;
    EXPECT_FALSE(audit_daemon_running());
}

}  // namespace
}  // namespace velk
