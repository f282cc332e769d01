// SPDX-License-Identifier: Apache-2.0
// The vault watch with the real audit daemon and the built velk_svc: the vault directory is
// removed and made again while the collector runs (the kernel's watch went with the old
// directory); the next check run notices, sets the watch again, and a later write into the
// vault is recorded. Runs as root in a private mount namespace like the other vault tests.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "audit_daemon_lock.h"
#include "e2e_rig.h"
#include "platform/process.h"
#include "temp_dir.h"
#include "velk_config.h"

namespace velk {
namespace {

using test::read_file;

// Runs inside the namespace after the rig's preamble. $1 temporary root, $2 velk_svc, $3 data
// directory.
constexpr const char* DRIVER = R"SH(LOG=/var/log/audit/audit.log
row() { sql "SELECT status || ' | ' || details FROM system_health WHERE check_name = 'System Integrity: Vault Watch'"; }
recorded() { grep -c "key=\"vault_watch\"" "$LOG" 2>/dev/null || true; }
start_auditd || exit 3
"$SVC" >"$T/svc-out.txt" 2>&1 & SVC_PID=$!
wait_for '[ "$(row | cut -c1-4)" = PASS ]' 120 || exit 4
echo "first: $(row)"
# The vault as an administrator may make it again: the watch on the old directory is gone.
rm -rf "$DATA/Vault"; mkdir -p "$DATA/Vault"
wait_for 'row | grep -q "it has been set again"' 120 || { row; exit 5; }
echo "after: $(row)"
auditctl -l > "$T/auditctl-l.txt"
BEFORE=$(recorded)
echo forged > "$DATA/Vault/planted.log"
wait_for '[ "$(recorded)" -gt "$BEFORE" ]' 120 || exit 6
grep 'key="vault_watch"' "$LOG" | tail -n +"$((BEFORE + 1))" > "$T/recorded.txt"
kill -TERM "$SVC_PID"; wait "$SVC_PID"; echo "exit $?"; SVC_PID=
exit 0
)SH";

TEST(VaultWatchEndToEnd, ARemadeVaultIsWatchedAgain) {
    if (auto why = test::e2e_unavailable({{"auditd", "auditctl", "sqlite3", "unshare"}, true}))
        GTEST_SKIP() << *why;
    const test::AuditDaemonLock one_daemon;
    if (test::audit_daemon_running())
        GTEST_SKIP() << "an audit daemon is already running; the test needs its own";

    test::E2eRoot root;
    const std::string t = root.path();
    const std::string driver =
        root.dir().write("driver.sh", std::string(test::DRIVER_PREAMBLE) + DRIVER);
    RunOptions o;
    o.timeout = std::chrono::seconds(600);
    const auto r = system_process_runner().run(
        {"unshare", "-m", "bash", driver, t, test::svc_path(), std::string(DATA_DIR)}, o);
    const std::string log = read_file(root.data() + "/Logs/velk_svc.log");
    ASSERT_TRUE(r.ok()) << r.error << "\n" << r.out << r.err << "\n" << log;
    const std::string vault = std::string(DATA_DIR) + "/Vault";
    EXPECT_NE(r.out.find("first: PASS | Vault watch is set on " + vault + "."), std::string::npos)
        << r.out;
    EXPECT_NE(
        r.out.find("after: WARNING | Vault watch was not set (auditctl -l lists no watch on " +
                   vault + "); it has been set again."),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("exit 0"), std::string::npos) << r.out;
    EXPECT_NE(read_file(t + "/auditctl-l.txt").find("-w " + vault + " -p wa -k vault_watch"),
              std::string::npos);
    EXPECT_NE(log.find("Vault watch was not set (auditctl -l lists no watch on " + vault +
                       "); set it again."),
              std::string::npos)
        << log;
    // The write after the watch was set again is in the audit log.
    EXPECT_FALSE(read_file(t + "/recorded.txt").empty());

    // Nothing of this stays in the running audit system.
    const auto after = system_process_runner().run({"auditctl", "-l"});
    EXPECT_EQ(after.out.find("vault_watch"), std::string::npos) << after.out;
}

}  // namespace
}  // namespace velk
