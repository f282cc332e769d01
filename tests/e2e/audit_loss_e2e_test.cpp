// SPDX-License-Identifier: Apache-2.0
// The kernel's audit losses as the built velk_svc reports them, made for real: the test's own
// audit daemon is paused while a burst of watched writes meets a backlog of 64 records without
// waiting, so the kernel drops records and counts them. The kernel's audit settings are global:
// the backlog limit and wait time are put back afterwards, also when the test fails, and the
// lost count is reset when it was 0 before. Runs as root in a private mount namespace, like the
// vault test (temporary directories over the data directory's parent, /var/log/audit and a copy
// of /etc).
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "audit_daemon_lock.h"
#include "e2e_rig.h"
#include "evidence_rules.h"
#include "platform/process.h"
#include "temp_dir.h"
#include "velk_config.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::read_file;

const std::string SVC = test::svc_path();
const std::string LOSS = "System Integrity: Audit Record Loss";

// Runs inside the namespace. $1 temporary root, $2 velk_svc, $3 data directory, $4 and $5 the
// backlog limit and wait time to put back.
constexpr const char* DRIVER = R"SH(LIMIT=$4; WAIT=$5
more_cleanup() {
  [ -n "${AUDITD_PID:-}" ] && kill -CONT "$AUDITD_PID" 2>/dev/null
  auditctl -b "$LIMIT" >/dev/null 2>&1
  auditctl --backlog_wait_time "$WAIT" >/dev/null 2>&1
  auditctl -W "$T/burst" -p wa -k velk_burst >/dev/null 2>&1
}
row() { sql "SELECT status || ' | ' || details FROM system_health WHERE check_name = 'System Integrity: Audit Record Loss'"; }
start_auditd || exit 3
"$SVC" >"$T/svc-out.txt" 2>&1 & SVC_PID=$!
wait_for '[ -n "$(row)" ]' 120 || exit 4
echo "row before: $(row)"
mkdir -p "$T/burst"
auditctl -w "$T/burst" -p wa -k velk_burst >/dev/null
auditctl -b 64 --backlog_wait_time 0 >/dev/null
# The daemon reads nothing while paused: the burst's records overflow the 64 the kernel holds.
kill -STOP "$AUDITD_PID"
for i in $(seq 2000); do echo "$i" > "$T/burst/f"; done
kill -CONT "$AUDITD_PID"
echo "kernel after the burst: $(auditctl -s | grep -E '^(lost|backlog_limit) ' | tr '\n' ' ')"
# The check run that sees the count move says FAIL; the next, with no further loss, WARNING.
seen=
settled() {
  r=$(row); case "$seen" in *"$r"*) ;; *) seen="$seen$r
"; echo "row: $r" ;; esac
  case "$r" in WARNING*dropped*) return 0 ;; esac
  return 1
}
wait_for settled 120 || exit 5
kill -TERM "$SVC_PID"; wait "$SVC_PID"; echo "svc exit $?"; SVC_PID=
exit 0
)SH";

std::optional<std::string> status_field(const std::string& status, const std::string& key) {
    const std::regex re("(^|\n)" + key + " ([0-9]+)");
    std::smatch m;
    if (!std::regex_search(status, m, re)) return std::nullopt;
    return m[2].str();
}

// Puts the kernel's backlog settings back as they were, however the test ends.
class KernelAuditSettings {
  public:
    explicit KernelAuditSettings(const std::string& status)
        : limit_(status_field(status, "backlog_limit")),
          wait_(status_field(status, "backlog_wait_time")),
          lost_was_zero_(status_field(status, "lost") == "0") {}
    ~KernelAuditSettings() {
        auto& runner = system_process_runner();
        if (limit_) runner.run({"auditctl", "-b", *limit_});
        if (wait_) runner.run({"auditctl", "--backlog_wait_time", *wait_});
        // Only the test's own losses are forgotten; older ones stay counted.
        if (lost_was_zero_) runner.run({"auditctl", "--reset-lost"});
    }
    KernelAuditSettings(const KernelAuditSettings&) = delete;
    KernelAuditSettings& operator=(const KernelAuditSettings&) = delete;
    bool known() const { return limit_ && wait_; }
    const std::string& limit() const { return *limit_; }
    const std::string& wait() const { return *wait_; }

  private:
    std::optional<std::string> limit_, wait_;
    bool lost_was_zero_;
};

TEST(AuditLossEndToEnd, KernelDropsShowAsWarning) {
    if (auto why = test::e2e_unavailable({{"auditd", "auditctl", "sqlite3", "unshare"}, false}))
        GTEST_SKIP() << *why;
    auto& runner = system_process_runner();
    const test::AuditDaemonLock one_daemon;
    RunOptions capture;
    capture.capture_stdout = true;
    const auto before = runner.run({"auditctl", "-s"}, capture);
    if (!before.ok() || !parse_audit_status(before.out))
        GTEST_SKIP() << "the kernel's audit system is not available here";
    if (test::audit_daemon_running())
        GTEST_SKIP() << "an audit daemon is already running; the test pauses only one of its own";
    const KernelAuditSettings restore(before.out);
    ASSERT_TRUE(restore.known()) << before.out;

    test::E2eRoot root;
    const fs::path t = root.path();
    const fs::path audit_dir = root.var_log() + "/audit";
    const std::string driver =
        root.dir().write("driver.sh", std::string(test::DRIVER_PREAMBLE) + DRIVER);

    RunOptions o;
    o.capture_stdout = true;
    o.capture_stderr = true;
    o.timeout = std::chrono::seconds(600);
    const auto r = runner.run({"unshare", "-m", "bash", driver, t.string(), SVC,
                               std::string(DATA_DIR), restore.limit(), restore.wait()},
                              o);
    const std::string log = read_file((fs::path(root.data()) / "Logs" / "velk_svc.log").string());
    ASSERT_TRUE(r.ok()) << r.error << "\n" << r.out << r.err << "\n" << log;
    EXPECT_NE(r.out.find("svc exit 0"), std::string::npos) << r.out;
    std::printf("%s", r.out.c_str());  // what the check run said, step by step

    // The losses the burst caused, as the last check run left them.
    SQLite::Database db((fs::path(root.data()) / "velk_audit.db").string(), SQLite::OPEN_READONLY,
                        5000);
    SQLite::Statement row(db, "SELECT status, details FROM system_health WHERE check_name = ?");
    row.bind(1, LOSS);
    ASSERT_TRUE(row.executeStep()) << r.out;
    EXPECT_EQ(row.getColumn(0).getString(), "WARNING") << r.out;
    const std::string details = row.getColumn(1).getString();
    EXPECT_TRUE(std::regex_match(
        details, std::regex("The kernel dropped [1-9][0-9]* audit records since boot \\(backlog "
                            "limit 64\\)\\.")))
        << details << "\n"
        << r.out;
    // Before it, the check run that saw the count grow.
    EXPECT_NE(r.out.find("still losing records."), std::string::npos) << r.out;

    // The driver put the kernel's settings back on its way out, and stopped its daemon.
    const auto during = runner.run({"auditctl", "-s"}, capture);
    EXPECT_EQ(status_field(during.out, "backlog_limit"), restore.limit()) << during.out;
    EXPECT_EQ(status_field(during.out, "backlog_wait_time"), restore.wait()) << during.out;
    EXPECT_FALSE(test::audit_daemon_running()) << "the test's audit daemon still runs";
}

}  // namespace
}  // namespace velk
