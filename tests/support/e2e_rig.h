// SPDX-License-Identifier: Apache-2.0
// The rig of the end-to-end tests: why one cannot run here, a temporary root whose directories
// are bound over the data directory's parent, /var/log, /etc and /dev/kmsg in a private mount
// namespace, and velk_svc started there. A test that starts the real audit daemon holds
// AuditDaemonLock before it asks audit_daemon_running().
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"
#include "temp_dir.h"
#include "velk_config.h"

namespace velk::test {

inline std::string svc_path() { return std::string(VELK_BINARY_DIR) + "/service/velk_svc"; }

// Audit rules are not namespaced: takes back the vault watch and the collector's own rule that
// a start of the built velk_svc set on `vault`.
inline void take_back_vault_rules(const std::string& vault) {
    auto& runner = system_process_runner();
    if (!runner.find_program("auditctl")) return;
    runner.run({"auditctl", "-W", vault, "-p", "wa", "-k", "vault_watch"});
    std::error_code ec;
    const std::string exe = std::filesystem::canonical(svc_path(), ec).string();
    runner.run({"auditctl", "-d", "exit,always", "-F", "dir=" + vault, "-F", "perm=wa", "-F",
                "exe=" + exe, "-k", "velk_collector"});
}

// Whether this process may make a private mount namespace (tried in a child).
inline bool namespaces_available() {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) _exit(::unshare(CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool audit_daemon_running() { return system_process_runner().run({"pidof", "auditd"}).ok(); }

struct Needs {
    std::initializer_list<const char*> tools = {};
    bool kernel_audit = false;  // the kernel's audit system answers auditctl -s
};

// Why the test cannot run here (a clear message for GTEST_SKIP), or nothing when it can.
inline std::optional<std::string> e2e_unavailable(const Needs& needs) {
    if (::geteuid() != 0) return "needs root: velk_svc runs in a private mount namespace";
    if (!namespaces_available()) return "mount namespaces are not available here";
    auto& runner = system_process_runner();
    for (const char* tool : needs.tools)
        if (!runner.find_program(tool) &&
            !std::filesystem::exists(std::string("/usr/sbin/") + tool))
            return std::string("needs ") + tool + " (scripts/setup installs it)";
    if (needs.kernel_audit && !runner.run({"auditctl", "-s"}).ok())
        return "the kernel refuses audit here (auditctl -s fails)";
    if (DATA_DIR != "/var/lib/velkaudit") return "built with another data directory";
    if (!std::filesystem::exists(svc_path())) return "velk_svc is not built: " + svc_path();
    return std::nullopt;
}

// A temporary root: lib/ goes over the data directory's parent, log/ over /var/log, etc/ (a
// copy of /etc) over /etc, kmsg over /dev/kmsg.
class E2eRoot {
  public:
    E2eRoot() {
        std::filesystem::create_directories(lib());
        std::filesystem::create_directories(var_log() + "/audit");
        if (!system_process_runner().run({"cp", "-a", "/etc/.", etc()}).ok())
            throw std::runtime_error("cannot copy /etc");
        dir_.write("kmsg", "");
    }
    const TempDir& dir() const { return dir_; }
    std::string path() const { return dir_.path().string(); }
    std::string lib() const { return dir_.file("lib"); }
    std::string var_log() const { return dir_.file("log"); }
    std::string audit_log() const { return var_log() + "/audit/audit.log"; }
    std::string etc() const { return dir_.file("etc"); }
    std::string kmsg() const { return dir_.file("kmsg"); }
    // The data directory as seen from outside the namespace.
    std::string data() const {
        return lib() + "/" + std::filesystem::path(DATA_DIR).filename().string();
    }
    std::string db() const { return data() + "/velk_audit.db"; }

    // Forks velk_svc in its own mount namespace over this root, its output appended to `out`.
    pid_t start_svc(const std::string& out) const {
        const std::string data_parent = std::filesystem::path(DATA_DIR).parent_path().string();
        const std::string svc = svc_path();
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        if (::unshare(CLONE_NEWNS) != 0) _exit(90);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(91);
        const std::pair<std::string, std::string> binds[] = {
            {lib(), data_parent}, {var_log(), "/var/log"}, {etc(), "/etc"}, {kmsg(), "/dev/kmsg"}};
        for (const auto& [from, to] : binds)
            if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(92);
        ::execl(svc.c_str(), svc.c_str(), static_cast<char*>(nullptr));
        _exit(94);
    }

  private:
    TempDir dir_;
};

// The exit status of `pid` as the shell tells it (128 + signal when a signal ended it).
inline int wait_status(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The start-up of velk_svc sets the vault's watch rule; audit rules are not namespaced.
inline void remove_vault_rule() {
    auto& runner = system_process_runner();
    if (runner.find_program("auditctl"))
        runner.run({"auditctl", "-W", std::string(VAULT_PATH), "-p", "wa", "-k", "vault_watch"});
}

// The opening of a driver script run with `unshare -m bash DRIVER T SVC DATA ...` over an
// E2eRoot T: the binds of T/lib, T/log and T/etc, `sql`, `request`, `served`, `wait_for`,
// `wait_passes`, `audit_position` and `start_auditd`, and a clean-up on exit that stops
// velk_svc and the test's audit daemon and takes back the vault rule. A driver adds its own
// clean-up steps to the function `more_cleanup`.
inline constexpr const char* DRIVER_PREAMBLE = R"SH(set -u
T=$1; SVC=$2; DATA=$3; DB=$DATA/velk_audit.db
mount --make-rprivate /
mount --bind "$T/lib" "$(dirname "$DATA")"
mount --bind "$T/log" /var/log
mount --bind "$T/etc" /etc
more_cleanup() { :; }
cleanup() {
  [ -n "${SVC_PID:-}" ] && kill -TERM "$SVC_PID" 2>/dev/null && wait "$SVC_PID"
  more_cleanup
  auditctl -W "$DATA/Vault" -p wa -k vault_watch >/dev/null 2>&1
  auditctl -d exit,always -F dir="$DATA/Vault" -F perm=wa -F exe="$(readlink -f "$SVC")" \
    -k velk_collector >/dev/null 2>&1
  # A watch set while the vault was missing is a file watch, which -W on a directory misses.
  auditctl -d always,exit -F path="$DATA/Vault" -F perm=wa -k vault_watch >/dev/null 2>&1
  if [ -n "${AUDITD_PID:-}" ] && kill -TERM "$AUDITD_PID" 2>/dev/null; then
    for _ in $(seq 600); do kill -0 "$AUDITD_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$AUDITD_PID" 2>/dev/null
    # The kernel takes the next test's daemon only once it has let go of this one.
    for _ in $(seq 300); do
      [ "$(auditctl -s 2>/dev/null | sed -n 's/^pid //p')" = 0 ] && break; sleep 0.1
    done
  fi
}
trap cleanup EXIT
sql() { sqlite3 -cmd '.timeout 5000' "$DB" "$1" 2>/dev/null; }
# The console's file: a request written as the console writes it; served while the collector's
# answer in the event store names the request's serial.
CONSOLE_DB=$DATA/Console/velk_console.db
console_sql() { sqlite3 -cmd '.timeout 5000' "$CONSOLE_DB" "$1" 2>/dev/null; }
request() {  # key, value: stored in the console's file, or the driver is told it was not
  [ "$(console_sql "CREATE TABLE IF NOT EXISTS console_state (key TEXT PRIMARY KEY, value TEXT, serial INTEGER NOT NULL); INSERT INTO console_state (key, value, serial) VALUES ('$1', '$2', strftime('%s', 'now') * 1000000) ON CONFLICT(key) DO UPDATE SET value = excluded.value, serial = MAX(serial + 1, excluded.serial); SELECT changes();")" = 1 ] && return 0
  echo "could not request $1 = $2"; return 1
}
served() {
  s=$(console_sql "SELECT serial FROM console_state WHERE key = '$1'")
  [ -n "$s" ] && [ "$(sql "SELECT value FROM service_state WHERE key = 'served_$1'")" = "$s" ]
}
wait_for() {  # condition, seconds
  for _ in $(seq $(( $2 * 10 ))); do eval "$1" && return 0; sleep 0.1; done
  echo "timed out waiting for: $1"; return 1
}
# The end of the last pass: the check run that ends every pass rewrites this row.
last_pass() { sql "SELECT last_checked FROM system_health WHERE check_name = 'System Integrity: Log Continuity'"; }
wait_passes() {  # passes, seconds: that many more passes have ended (2: a whole pass after now)
  local left=$1 was now
  was=$(last_pass)
  for _ in $(seq $(( $2 * 10 ))); do
    now=$(last_pass)
    if [ -n "$now" ] && [ "$now" != "$was" ]; then
      [ -n "$was" ] && left=$(( left - 1 ))
      was=$now
      [ "$left" -le 0 ] && return 0
    fi
    sleep 0.1
  done
  echo "timed out waiting for $1 passes"; return 1
}
# The stored audit-log position: "device=D inode=I offset=O fingerprint=F".
audit_position() { sql "SELECT value FROM service_state WHERE key = 'position_audit_log'"; }
start_auditd() {
  # A pid file left by a daemon that was killed names no daemon.
  if [ -e /run/auditd.pid ] &&
     [ "$(cat "/proc/$(cat /run/auditd.pid)/comm" 2>/dev/null)" != auditd ]; then
    rm -f /run/auditd.pid
  fi
  auditd || { echo "auditd did not start"; return 1; }
  wait_for '[ "$(cat "/proc/$(cat /run/auditd.pid 2>/dev/null)/comm" 2>/dev/null)" = auditd ]' 60 || return 1
  AUDITD_PID=$(cat /run/auditd.pid)
}
)SH";

}  // namespace velk::test
