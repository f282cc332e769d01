// The vault watch with the real audit daemon and the built velk_svc: the vault directory is
// removed and made again while the collector runs (the kernel's watch went with the old
// directory); the next check run notices, sets the watch again, and a later write into the
// vault is recorded. Runs as root in a private mount namespace like the other vault tests.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "audit_daemon_lock.h"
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
T=$1; SVC=$2; DATA=$3; DB=$DATA/velk_audit.db; LOG=/var/log/audit/audit.log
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
row() { sql "SELECT status || ' | ' || details FROM system_health WHERE check_name = 'System Integrity: Vault Watch'"; }
recorded() { grep -c "key=\"vault_watch\"" "$LOG" 2>/dev/null || true; }
auditd || { echo "auditd did not start"; exit 3; }
wait_for '[ -s /run/auditd.pid ]' 10 || exit 3
AUDITD_PID=$(cat /run/auditd.pid)
"$SVC" >"$T/svc-out.txt" 2>&1 & SVC_PID=$!
wait_for '[ "$(row | cut -c1-4)" = PASS ]' 30 || exit 4
echo "first: $(row)"
# The vault as an administrator may make it again: the watch on the old directory is gone.
rm -rf "$DATA/Vault"; mkdir "$DATA/Vault"
wait_for 'row | grep -q "it has been set again"' 30 || { row; exit 5; }
echo "after: $(row)"
auditctl -l > "$T/auditctl-l.txt"
BEFORE=$(recorded)
echo forged > "$DATA/Vault/planted.log"
wait_for '[ "$(recorded)" -gt "$BEFORE" ]' 20 || exit 6
grep 'key="vault_watch"' "$LOG" | tail -n +"$((BEFORE + 1))" > "$T/recorded.txt"
kill -TERM "$SVC_PID"; wait "$SVC_PID"; echo "exit $?"; SVC_PID=
exit 0
)SH";

TEST(VaultWatchEndToEnd, ARemadeVaultIsWatchedAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: velk_svc runs in a private mount namespace";
    auto& runner = system_process_runner();
    for (const char* tool : {"auditd", "auditctl", "sqlite3", "unshare"})
        if (!runner.find_program(tool) && !fs::exists(std::string("/usr/sbin/") + tool))
            GTEST_SKIP() << "needs " << tool << " (scripts/setup installs it)";
    if (!runner.run({"auditctl", "-s"}).ok())
        GTEST_SKIP() << "the kernel's audit system is not available here";
    const test::AuditDaemonLock one_daemon;
    if (runner.run({"pidof", "auditd"}).ok())
        GTEST_SKIP() << "an audit daemon is already running; the test needs its own";
    if (DATA_DIR != "/var/lib/velkaudit") GTEST_SKIP() << "built with another data directory";
    ASSERT_TRUE(fs::exists(SVC)) << SVC;

    TempDir root;
    const fs::path t = root.path();
    fs::create_directories(t / "lib");
    fs::create_directories(t / "audit");
    ASSERT_TRUE(runner.run({"cp", "-a", "/etc/.", (t / "etc").string()}).ok());
    const std::string driver = root.write("driver.sh", DRIVER);

    RunOptions o;
    o.timeout = std::chrono::seconds(150);
    const auto r =
        runner.run({"unshare", "-m", "bash", driver, t.string(), SVC, std::string(DATA_DIR)}, o);
    const std::string data = (t / "lib" / "velkaudit").string();
    const std::string log = read_file(data + "/Logs/velk_svc.log");
    ASSERT_TRUE(r.ok()) << r.error << "\n" << r.out << r.err << "\n" << log;
    const std::string vault = std::string(DATA_DIR) + "/Vault";
    EXPECT_NE(r.out.find("first: PASS | Vault watch is set on " + vault + "."), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("after: WARNING | Vault watch was not set (auditctl -l lists no watch on " +
                         vault + "); it has been set again."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("exit 0"), std::string::npos) << r.out;
    EXPECT_NE(read_file((t / "auditctl-l.txt").string())
                  .find("-w " + vault + " -p wa -k vault_watch"),
              std::string::npos);
    EXPECT_NE(log.find("Vault watch was not set (auditctl -l lists no watch on " + vault +
                       "); set it again."),
              std::string::npos)
        << log;
    // The write after the watch was set again is in the audit log.
    EXPECT_FALSE(read_file((t / "recorded.txt").string()).empty());

    // Nothing of this stays in the running audit system.
    const auto after = runner.run({"auditctl", "-l"});
    EXPECT_EQ(after.out.find("vault_watch"), std::string::npos) << after.out;
}

}  // namespace
}  // namespace velk
