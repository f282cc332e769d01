// SPDX-License-Identifier: Apache-2.0
#include "audit_log_generator.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace velk::test {

namespace {

// Real record bodies of Debian 12's audit daemon (the field text after "): "); \x1d starts
// the enriched part.
constexpr std::string_view SYSCALL_OPEN =
    "arch=c000003e syscall=257 success=yes exit=3 a0=ffffff9c a1=55b2c4412950 a2=241 a3=1b6 "
    "items=2 ppid=13112 pid=13336 auid=1000 uid=1000 gid=1000 euid=1000 suid=1000 fsuid=1000 "
    "egid=1000 sgid=1000 fsgid=1000 tty=pts0 ses=3 comm=\"vim\" exe=\"/usr/bin/vim.basic\" "
    "key=\"vault_watch\"\x1d"
    "ARCH=x86_64 SYSCALL=openat AUID=\"alice\" UID=\"alice\" GID=\"alice\" "
    "EUID=\"alice\" SUID=\"alice\" FSUID=\"alice\" EGID=\"alice\" SGID=\"alice\" FSGID=\"alice\"";
// Unlike the open event, this one marks its EXECVE record as the kept one, not the SYSCALL.
constexpr std::string_view SYSCALL_EXEC =
    "arch=c000003e syscall=59 success=yes exit=0 a0=562ebc5a9110 a1=562ebc5a9170 "
    "a2=562ebc57f930 a3=62a6e5d0c9f97164 items=2 ppid=8639 pid=8668 auid=1000 uid=1000 gid=1000 "
    "euid=1000 suid=1000 fsuid=1000 egid=1000 sgid=1000 fsgid=1000 tty=pts0 ses=3 comm=\"id\" "
    "exe=\"/usr/bin/id\" key=\"exec\"\x1d"
    "ARCH=x86_64 SYSCALL=execve AUID=\"alice\" UID=\"alice\" "
    "GID=\"alice\" EUID=\"alice\" SUID=\"alice\" FSUID=\"alice\" EGID=\"alice\" SGID=\"alice\" "
    "FSGID=\"alice\"";
constexpr std::string_view EXECVE = "argc=2 a0=\"id\" a1=\"alice\"";
constexpr std::string_view CWD = "cwd=\"/home/alice/projects\"";
constexpr std::string_view PATH_PARENT =
    "item=0 name=\"/var/lib/velkaudit/Vault/\" inode=10952898 dev=fe:00 mode=040755 ouid=0 ogid=0 "
    "rdev=00:00 nametype=PARENT cap_fp=0 cap_fi=0 cap_fe=0 cap_fver=0 cap_frootid=0\x1d"
    "OUID=\"root\" OGID=\"root\"";
constexpr std::string_view PATH_FILE =
    "item=1 name=\"/var/lib/velkaudit/Vault/audit_2025-03-12.log\" inode=10952899 dev=fe:00 "
    "mode=0100644 ouid=0 ogid=0 rdev=00:00 nametype=NORMAL cap_fp=0 cap_fi=0 cap_fe=0 "
    "cap_fver=0 cap_frootid=0\x1d"
    "OUID=\"root\" OGID=\"root\"";
constexpr std::string_view PROCTITLE =
    "proctitle=76696D002F7661722F6C69622F76656C6B61756469742F5661756C742F61756469742E6C6F67";
// pam() joins a head, the op text, a grantors/acct part and one of these tails into one record
// body.
constexpr std::string_view PAM_TAIL =
    " exe=\"/usr/bin/su\" hostname=? addr=? terminal=/dev/pts/0 res=success'\x1d"
    "UID=\"alice\" AUID=\"alice\"";
constexpr std::string_view PAM_HEAD = "pid=13316 uid=1000 auid=1000 ses=3 msg='op=PAM:";
constexpr std::string_view SUDO_PAM_HEAD = "pid=8827 uid=1000 auid=1000 ses=3 msg='op=PAM:";
constexpr std::string_view SUDO_PAM_TAIL =
    " exe=\"/usr/bin/sudo\" hostname=? addr=? terminal=/dev/pts/0 res=success'\x1d"
    "UID=\"alice\" AUID=\"alice\"";
constexpr std::string_view USER_CMD_BODY =
    "pid=8827 uid=1000 auid=1000 ses=3 msg='cwd=\"/home/alice\" cmd=\"/usr/bin/systemctl "
    "restart cups\" exe=\"/usr/bin/sudo\" terminal=pts/0 res=success'\x1d"
    "UID=\"alice\" "
    "AUID=\"alice\"";

// Writes one line per record and counts lines, kept records and the last time written into out.
// serial is shared by the event loop and pam(), so serial numbers skip wherever an event takes its
// own numbers.
struct Writer {
    std::FILE* f;
    std::uint64_t serial = 1000;
    GeneratedLog out;
    std::string line;

    // head holds "type=... msg=audit(t:serial): ". %.3f keeps milliseconds, so the 0.004 s steps
    // between events stay distinct in the text.
    void record(std::string_view type, double t, std::uint64_t ser, std::string_view body,
                bool kept) {
        char head[96];
        std::snprintf(head, sizeof head,
                      "type=%.*s msg=audit(%.3f:%llu): ", static_cast<int>(type.size()),
                      type.data(), t, static_cast<unsigned long long>(ser));
        line.assign(head);
        line.append(body);
        line.push_back('\n');
        // A short write throws before the counters move, so out counts only lines that were
        // written whole.
        if (std::fwrite(line.data(), 1, line.size(), f) != line.size())
            throw std::runtime_error("write failed");
        ++out.lines;
        // The bool adds 0 or 1.
        out.kept_records += kept;
        out.last_time = t;
    }
    // A PAM step of su, or with `sudo` of sudo's own process (its command's run).
    void pam(std::string_view type, std::string_view op, double t, bool kept, bool sudo = false) {
        std::string body(sudo ? SUDO_PAM_HEAD : PAM_HEAD);
        body.append(op)
            .append(" grantors=pam_unix acct=\"alice\"")
            .append(sudo ? SUDO_PAM_TAIL : PAM_TAIL);
        record(type, t, serial++, body, kept);
    }
};

}  // namespace

// Opens in append mode, so existing content stays. The line limit is checked only between events,
// and an event writes up to six records, so the result can exceed lines by up to five (lines=1
// gives 5 or 6). The same seed and start time give the same records.
GeneratedLog append_audit_log(const std::string& path, std::uint64_t lines, double t,
                              std::uint32_t seed) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) throw std::runtime_error("cannot open " + path);
    // A 1 MiB full buffer cuts down the number of write calls. buf is still alive when fclose
    // flushes it.
    std::vector<char> buf(1 << 20);
    std::setvbuf(f, buf.data(), _IOFBF, buf.size());
    Writer w{f, 1000, {}, {}};
    std::mt19937 rng(seed);
    // Draws 0 to 99: below 50 a file open (50%), 50 to 79 a program run (30%), 80 to 91 su (12%),
    // and 92 or above sudo (8%).
    std::uniform_int_distribution<int> pick(0, 99);
    while (w.out.lines < lines) {
        t += 0.004;
        const int p = pick(rng);
        // Every record of an open or exec event shares s. The su and sudo branches leave s unused,
        // because each pam() record takes a fresh serial.
        const std::uint64_t s = w.serial++;
        if (p < 50) {  // a watched file opened: one kept record of five
            w.record("SYSCALL", t, s, SYSCALL_OPEN, true);
            w.record("CWD", t, s, CWD, false);
            w.record("PATH", t, s, PATH_PARENT, false);
            w.record("PATH", t, s, PATH_FILE, false);
            w.record("PROCTITLE", t, s, PROCTITLE, false);
        } else if (p < 80) {  // a program run under an execve rule
            // One program run, one event: its EXECVE record tells the system call too.
            w.record("SYSCALL", t, s, SYSCALL_EXEC, false);
            w.record("EXECVE", t, s, EXECVE, true);
            w.record("CWD", t, s, CWD, false);
            w.record("PATH", t, s, PATH_FILE, false);
            w.record("PATH", t, s, PATH_PARENT, false);
            w.record("PROCTITLE", t, s, PROCTITLE, false);
        } else if (p < 92) {  // su: authentication to session one act, its end another
            w.pam("USER_AUTH", "authentication", t, true);
            w.pam("USER_ACCT", "accounting", t, false);
            w.pam("CRED_ACQ", "setcred", t, false);
            // The session opens 1 ms later and closes 2 ms later. t then moves by 0.002, so the
            // next event's 0.004 step still starts after the close.
            w.pam("USER_START", "session_open", t + 0.001, false);
            w.pam("USER_END", "session_close", t + 0.002, true);
            w.pam("CRED_DISP", "setcred", t + 0.002, false);
            t += 0.002;
        } else {  // sudo: its account check, command, credentials and session are one act
            w.pam("USER_ACCT", "accounting", t, false, true);
            // The command record takes its own serial, like the PAM records around it.
            w.record("USER_CMD", t, w.serial++, USER_CMD_BODY, true);
            w.pam("CRED_REFR", "setcred", t, false, true);
            w.pam("USER_START", "session_open", t, false, true);
            w.pam("USER_END", "session_close", t + 0.001, false, true);
            w.pam("CRED_DISP", "setcred", t + 0.001, false, true);
            t += 0.001;
        }
    }
    // fclose flushes the buffer, so a late write error surfaces here as a failed write.
    if (std::fclose(f) != 0) throw std::runtime_error("write failed");
    return w.out;
}

}  // namespace velk::test
