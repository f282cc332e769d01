// SPDX-License-Identifier: Apache-2.0
#include "health_rules.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "details.h"
#include "text.h"

namespace velk {

namespace {

// Each line of `text`, trimmed, in order.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    // The text "a\n\nb" gives "a", "", "b". A final newline adds no empty line because the loop
    // ends when at reaches the size, and empty text calls f never.
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        f(trim(text.substr(at, end - at)));
        at = end + 1;
    }
}

}  // namespace

CheckOutcome vault_capacity_outcome(std::uintmax_t free_bytes) {
    // Whole GiB, truncated: 5368709119 bytes, one byte under 5 GiB, gives 4 and so FAIL.
    const std::uintmax_t free_gb = free_bytes / 1073741824u;
    if (free_gb < 5)
        return {"FAIL", "Critical: Low disk space. " + std::to_string(free_gb) +
                            "GB remaining. Minimum 5GB required."};
    return {"PASS", "Healthy. " + std::to_string(free_gb) + "GB free space available."};
}

CheckOutcome database_size_outcome(std::uintmax_t size_bytes) {
    char buf[64];
    // MiB with two decimals: 1572864 bytes prints "1.50".
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(size_bytes) / 1048576.0);
    return {"PASS", std::string("Current DB size: ") + buf + " MB"};
}

CheckOutcome signature_age_outcome(std::string_view out) {
    // A sign, a decimal point, inner spaces or empty output all fall to WARNING.
    const bool digits = !out.empty() && std::all_of(out.begin(), out.end(),
                                                    [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return {"WARNING", "Could not determine signature age."};
    // The property counts whole days. Working on the digits keeps any length exact.
    const auto first = out.find_first_not_of('0');
    const std::string days = first == std::string_view::npos ? "0" : std::string(out.substr(first));
    // Leading zeros are stripped, and all zeros give "0". More than one digit means at least 10
    // days, so "007" is 7 and passes, "8" and "10" warn, and no number is ever parsed.
    const bool stale = days.size() > 1 || days[0] > '7';
    if (stale) return {"WARNING", "Defender definitions are " + days + ".0 days old."};
    return {"PASS", "Defender definitions are current (" + days + ".0 days old)."};
}

CheckOutcome windows_guest_outcome(const std::vector<WindowsLocalUser>& users) {
    // Every system has accounts: an empty list is an answer that did not come.
    if (users.empty())
        return {"WARNING", "The local account list is empty: the guest account was not checked."};
    // The first match decides, compared lower-cased, so "Guest" or "GUEST" counts.
    const auto guest = std::find_if(users.begin(), users.end(), [](const WindowsLocalUser& u) {
        return lower(u.name) == "guest";
    });
    // The account is taken as enabled unless the disabled flag is set; no guest account at all
    // passes.
    if (guest != users.end() && !(guest->flags & WINDOWS_ACCOUNT_DISABLED_FLAG))
        return {"FAIL", "Guest account is ENABLED."};
    return {"PASS", "Guest account is disabled."};
}

CheckOutcome linux_guest_outcome(std::string_view passwd_text) {
    if (passwd_text.empty())
        return {"WARNING", "/etc/passwd is empty: the guest account was not checked."};
    // A match anywhere counts, so a user "guesthouse" or a home directory containing "guest" also
    // warns.
    if (passwd_text.find("guest") != std::string_view::npos)
        return {"WARNING", "Guest user found in /etc/passwd."};
    return {"PASS", "No guest user found."};
}

std::vector<std::string> collector_rule_args(const std::string& vault, const std::string& exe) {
    return {"auditctl", "-A", "exit,always", "-F", "dir=" + vault,    "-F",
            "perm=wa",  "-F", "exe=" + exe,  "-k", COLLECTOR_RULE_KEY};
}

bool collector_rule_listed(std::string_view auditctl_l, std::string_view vault,
                           std::string_view exe) {
    // A whole trimmed line must equal this text: vault "/v" and exe "/bin/x" need "-a always,exit
    // -S all -F dir=/v -F perm=wa -F exe=/bin/x -F key=" followed by the key. Other spacing or
    // field order does not match.
    std::string want = "-a always,exit -S all -F dir=";
    want.append(vault).append(" -F perm=wa -F exe=").append(exe);
    want.append(" -F key=").append(COLLECTOR_RULE_KEY);
    bool found = false;
    for_each_line(auditctl_l, [&](std::string_view line) {
        if (trim(line) == want) found = true;
    });
    return found;
}

std::optional<long> audit_status_pid(std::string_view auditctl_s) {
    std::optional<long> pid;
    for_each_line(auditctl_s, [&](std::string_view line) {
        // Only the first valid "pid " line sets the result. A line whose value is empty, not all
        // digits or longer than 10 digits is skipped, and later lines are still examined.
        if (pid || !line.starts_with("pid ")) return;
        const auto value = trim(line.substr(4));
        if (value.empty() || value.size() > 10 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return;
        pid = std::stol(std::string(value));
    });
    return pid;
}

CheckOutcome audit_service_outcome(const AuditServiceProbes& p) {
    const CheckOutcome running{"PASS", "Auditd service is running."};
    const CheckOutcome stopped{"FAIL", "Auditd service is NOT running."};
    // A status naming pid 0 fails at once. A positive pid passes only if its process name is
    // exactly "auditd". A status with no pid line falls back to the unit, and an unasked unit
    // fails.
    if (p.audit_status)
        if (const auto pid = audit_status_pid(*p.audit_status))
            return *pid > 0 && p.daemon_name == std::optional<std::string>("auditd") ? running
                                                                                     : stopped;
    return p.unit_active.value_or(false) ? running : stopped;
}

CheckOutcome time_sync_outcome(std::optional<std::string_view> timedatectl_show,
                               const std::vector<std::string>& process_names) {
    // Process names as the kernel keeps them (15 characters), and as the messages say them.
    static constexpr std::pair<const char*, const char*> DAEMONS[] = {
        {"chronyd", "Chronyd"},
        {"systemd-timesyn", "systemd-timesyncd"},
        {"ntpd", "ntpd"},
    };
    const char* daemon = nullptr;
    // The table's order breaks ties: chronyd before systemd-timesyn before ntpd. Names must match
    // exactly, so the kernel's 15-character "systemd-timesyn" is what is searched.
    for (const auto& [process, name] : DAEMONS)
        if (!daemon &&
            std::find(process_names.begin(), process_names.end(), process) != process_names.end())
            daemon = name;

    std::optional<std::string> synchronised;
    if (timedatectl_show)
        for_each_line(*timedatectl_show, [&](std::string_view line) {
            // Each matching line overwrites the value, so the last NTPSynchronized line wins.
            if (line.starts_with("NTPSynchronized="))
                synchronised =
                    std::string(line.substr(std::string_view("NTPSynchronized=").size()));
        });

    const CheckOutcome none{"FAIL",
                            "Time sync service is NOT running. Install and start chrony, "
                            "systemd-timesyncd or ntpsec."};
    // "yes" passes whether or not a daemon was seen. Any other value, such as "no", fails. A
    // missing field leaves the verdict to the daemon alone.
    if (synchronised == std::optional<std::string>("yes"))
        return daemon ? CheckOutcome{"PASS", std::string(daemon) + " is running."}
                      : CheckOutcome{"PASS", "The clock is synchronised (NTPSynchronized=yes)."};
    if (synchronised)
        return daemon ? CheckOutcome{"FAIL", std::string(daemon) +
                                                 " is running but the clock is NOT "
                                                 "synchronised; check its time sources."}
                      : none;
    return daemon ? CheckOutcome{"PASS", std::string(daemon) + " is running."} : none;
}

bool wevtutil_channel_enabled(std::string_view output) {
    // The whole output is lower-cased, so "Enabled: True" matches; exactly one space must follow
    // the colon.
    return lower(output).find("enabled: true") != std::string::npos;
}

bool vault_watch_listed(std::string_view auditctl_l, std::string_view vault) {
    while (vault.size() > 1 && vault.back() == '/') vault.remove_suffix(1);
    for (std::size_t at = 0; at < auditctl_l.size();) {
        auto end = auditctl_l.find('\n', at);
        if (end == std::string_view::npos) end = auditctl_l.size();
        std::string_view line = auditctl_l.substr(at, end - at);
        at = end + 1;
        line = trim(line);
        if (!line.starts_with("-w ")) continue;
        line.remove_prefix(3);
        if (!line.starts_with(vault)) continue;
        line.remove_prefix(vault.size());
        if (line.starts_with("/")) line.remove_prefix(1);
        // The path must be followed by a space, after an optional slash. So "/var/v/ -p wa"
        // matches vault "/var/v", while "/var/v2 ..." does not.
        if (!line.starts_with(" ")) continue;
        // The rest: "-p PERMS -k KEY ...", in words.
        std::vector<std::string_view> words;
        // Only spaces separate words; runs of them yield no empty words.
        for (std::size_t w = 0; w < line.size();) {
            while (w < line.size() && line[w] == ' ') ++w;
            const auto e = std::min(line.find(' ', w), line.size());
            if (e > w) words.push_back(line.substr(w, e - w));
            w = e;
        }
        bool perms = false, key = false;
        // Each flag is paired with the next word, and a later "-p" overrides an earlier one.
        // Permissions need a 'w' and an 'a' in any order, so "rwxa" covers the watch; the key must
        // equal VAULT_WATCH_KEY exactly.
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            if (words[i] == "-p")
                perms = words[i + 1].find('w') != std::string_view::npos &&
                        words[i + 1].find('a') != std::string_view::npos;
            if (words[i] == "-k" && words[i + 1] == VAULT_WATCH_KEY) key = true;
        }
        if (perms && key) return true;
    }
    return false;
}

}  // namespace velk
