// SPDX-License-Identifier: Apache-2.0
#include "evidence_rules.h"

#include <charconv>
#include <iterator>
#include <vector>

#include "details.h"
#include "text.h"

namespace velk {

namespace {

// Wraps the shared blank test so the splitters below can pass a plain function.
bool space(char c) { return is_ascii_space(c); }

// Accepts only a whole unsigned decimal field. A sign, blanks or trailing text ("12 kB", "-1")
// give nothing, as does an empty string, and a value past 2^64-1 fails with an error code.
std::optional<std::uint64_t> number(std::string_view s) {
    std::uint64_t v = 0;
    const auto* end = s.data() + s.size();
    const auto [p, ec] = std::from_chars(s.data(), end, v);
    if (ec != std::errc() || p != end || s.empty()) return std::nullopt;
    return v;
}

// The lines of a text, each without its line break.
std::vector<std::string_view> lines_of(std::string_view text) {
    // Lines end at "\n" only, so a "\r" stays on its line. A final break adds no empty line:
    // "a\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty middle line.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// A cupsd.conf line as cupsd reads it: the text before an unescaped "#", split into the
// directive name and its value.
struct ConfLine {
    std::string_view name, value;
};
ConfLine conf_line(std::string_view line) {
    // A "#" right after a backslash stays as text and the first other "#" ends the line, so
    // "PageLogFormat %p # old" gives name "PageLogFormat" and value "%p", while "#PageLogFormat x"
    // gives an empty name.
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || line[i - 1] != '\\')) {
            line = line.substr(0, i);
            break;
        }
    line = trim(line);
    // The name runs to the first blank, and the value is the trimmed rest, possibly empty.
    std::size_t n = 0;
    while (n < line.size() && !space(line[n])) ++n;
    return {line.substr(0, n), trim(line.substr(n))};
}

constexpr std::string_view PAGE_LOG_DIRECTIVE = "PageLogFormat";

// The words of a line, split at blanks.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && space(line[i])) ++i;
        const auto from = i;
        while (i < line.size() && !space(line[i])) ++i;
        if (i > from) out.push_back(line.substr(from, i - from));
    }
    return out;
}

// Only write and attribute changes count as a change to a file; "r" or "x" alone is left out.
bool writes(std::string_view perms) {
    return perms.find('w') != std::string_view::npos || perms.find('a') != std::string_view::npos;
}

// Index f here is index f of Coverage::account.
constexpr std::string_view ACCOUNT_FILES[] = {"/etc/passwd", "/etc/group",   "/etc/shadow",
                                              "/etc/gshadow", "/etc/sudoers", "/etc/sudoers.d"};

// Whether a watched path or directory covers `file` (a directory covers what lies under it).
bool covers(std::string_view watched, std::string_view file, bool dir) {
    while (watched.size() > 1 && watched.back() == '/') watched.remove_suffix(1);
    // Trailing slashes are dropped above except for "/" itself. A directory covers a file only
    // when `dir` is set and the next character is a slash, so "/etc/" covers "/etc/passwd" but
    // "/etc" does not cover "/etcx".
    if (watched == file) return true;
    return dir && file.size() > watched.size() && file.substr(0, watched.size()) == watched &&
           (watched == "/" || file[watched.size()] == '/');
}

// One flag per kind of evidence. read_rule only ever turns flags on, so the order of the rules
// does not matter.
struct Coverage {
    bool exec64 = false, exec32 = false, time = false, mount = false, modules = false,
         identity = false;
    bool account[std::size(ACCOUNT_FILES)] = {};
};

void read_rule(std::string_view line, Coverage& c) {
    const auto w = words_of(line);
    if (w.empty()) return;
    if (w[0] == "-w") {
        std::string_view path, perms = "rwxa";  // a watch without -p has every permission
        // The whole line is scanned for "-w" and "-p", so options in any order count, and a later
        // "-p" overrides an earlier one.
        for (std::size_t i = 0; i + 1 < w.size(); ++i) {
            if (w[i] == "-w") path = w[i + 1];
            if (w[i] == "-p") perms = w[i + 1];
        }
        if (!writes(perms)) return;
        for (std::size_t f = 0; f < std::size(ACCOUNT_FILES); ++f)
            if (covers(path, ACCOUNT_FILES[f], false)) c.account[f] = true;
        if (covers(path, "/etc/localtime", false)) c.time = true;
        return;
    }
    // Lines other than a watch or an "-a" rule (deletions, "-b", "-e") record nothing here.
    if (w[0] != "-a" || w.size() < 2) return;
    // "never" rules suppress records; only the exit list records system calls.
    if (w[1] != "always,exit" && w[1] != "exit,always") return;
    std::string_view arch, path, dir, perm;
    bool narrowed = false;  // the rule records only some program runs
    std::vector<std::string_view> calls;
    for (std::size_t i = 2; i + 1 < w.size(); ++i) {
        if (w[i] == "-S") {
            auto list = w[i + 1];
            // "-S open,openat" becomes two calls, and several "-S" options add up.
            while (!list.empty()) {
                const auto comma = list.find(',');
                calls.push_back(list.substr(0, comma));
                if (comma == std::string_view::npos) break;
                list.remove_prefix(comma + 1);
            }
        } else if (w[i] == "-F") {
            // Fields split at the first "=", so an operator's first character stays with the name:
            // "-F auid!=unset" gives "auid!", and "-F auid>=1000" gives "auid>", which narrows the
            // rule.
            const auto f = w[i + 1];
            const auto eq = f.find('=');
            const auto name = f.substr(0, eq);
            const auto value = eq == std::string_view::npos ? std::string_view() : f.substr(eq + 1);
            if (name == "arch") arch = value;
            else if (name == "path") path = value;
            else if (name == "dir") dir = value;
            else if (name == "perm") perm = value;
            // Runs without a login id left out (services, the collector's probes) still
            // record every run of a person.
            else if (name == "auid!" && (value == "unset" || value == "-1" || value == "4294967295"))
                continue;
            else if (name != "key") narrowed = true;
        }
    }
    // Call names match exactly or through the "all" wildcard, so "setuid32" does not count as
    // "setuid".
    const auto has = [&](std::string_view call) {
        for (const auto s : calls)
            if (s == call || s == "all") return true;
        return false;
    };
    // A rule with a path or dir filter counts only toward the account files, whatever calls it
    // lists.
    if (!path.empty() || !dir.empty()) {
        if (!perm.empty() && !writes(perm)) return;
        for (std::size_t f = 0; f < std::size(ACCOUNT_FILES); ++f)
            if ((!path.empty() && covers(path, ACCOUNT_FILES[f], false)) ||
                (!dir.empty() && covers(dir, ACCOUNT_FILES[f], true)))
                c.account[f] = true;
        return;
    }
    // A rule without arch=b64 or arch=b32 sets neither exec flag, and neither does a narrowed one.
    // The other kinds ignore both arch and narrowing.
    if (!narrowed && has("execve")) {
        if (arch == "b64") c.exec64 = true;
        if (arch == "b32") c.exec32 = true;
    }
    if (has("adjtimex") || has("settimeofday") || has("clock_settime")) c.time = true;
    if (has("mount")) c.mount = true;
    if (has("init_module") || has("finit_module")) c.modules = true;
    if (has("setuid") || has("setresuid") || has("setreuid")) c.identity = true;
}

// Joins with commas and an "and" before the last item: {"a", "b", "c"} gives "a, b and c", one
// item gives itself, and none gives "".
std::string listed(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
        out += items[i];
    }
    return out;
}

}  // namespace

std::optional<AuditKernelStatus> parse_audit_status(std::string_view output) {
    std::optional<std::uint64_t> lost, limit;
    for (auto line : lines_of(output)) {
        line = trim(line);
        // The key ends at the first space. A later line with the same key replaces the earlier
        // one, even when its value is not a number.
        const auto sp = line.find(' ');
        if (sp == std::string_view::npos) continue;
        const auto key = line.substr(0, sp);
        const auto value = number(trim(line.substr(sp + 1)));
        if (key == "lost") lost = value;
        if (key == "backlog_limit") limit = value;
    }
    // Both counters are needed; a partial reading gives nothing rather than a zero.
    if (!lost || !limit) return std::nullopt;
    return AuditKernelStatus{*lost, *limit};
}

CheckOutcome audit_loss_outcome(const AuditKernelStatus& s,
                                std::optional<std::uint64_t> previous_lost) {
    if (s.lost == 0) return {"PASS", "No audit records lost since boot."};
    std::string text = "The kernel dropped " + std::to_string(s.lost) +
                       " audit records since boot (backlog limit " +
                       std::to_string(s.backlog_limit) + ").";
    // The first check run has nothing to compare with: the count is old until it moves.
    if (previous_lost && s.lost > *previous_lost)
        return {"FAIL", text + " \u2014 still losing records."};
    // Example: lost 5 after a previous 3 gives FAIL. Lost 5 after 5, after 10, or at the first run
    // gives WARNING.
    return {"WARNING", text};
}

CheckOutcome audit_loss_unknown(std::string_view why) {
    return {"WARNING", "Could not read the kernel's audit status: " + std::string(why)};
}

CheckOutcome evidence_coverage_outcome(std::string_view auditctl_l) {
    Coverage c;
    // Each line is trimmed before its words are read. An empty listing, or a message such as "No
    // rules", sets no flag, so every kind is reported missing.
    for (const auto line : lines_of(auditctl_l)) read_rule(trim(line), c);
    std::vector<std::string> missing;
    // A single missing architecture is named alone; when both are missing, one item covers both.
    if (!c.exec64 && !c.exec32) missing.push_back("program runs (execve)");
    else if (!c.exec64) missing.push_back("64-bit program runs (execve, arch=b64)");
    else if (!c.exec32) missing.push_back("32-bit program runs (execve, arch=b32)");
    std::vector<std::string> files;
    for (std::size_t f = 0; f < std::size(ACCOUNT_FILES); ++f)
        if (!c.account[f]) files.emplace_back(ACCOUNT_FILES[f]);
    // All uncovered account files go into one entry, e.g. "changes to the account files
    // (/etc/shadow and /etc/gshadow)".
    if (!files.empty()) missing.push_back("changes to the account files (" + listed(files) + ")");
    if (!c.time) missing.push_back("clock changes");
    if (!c.mount) missing.push_back("mounts");
    if (!c.modules) missing.push_back("kernel module loads");
    if (!c.identity) missing.push_back("identity changes (setuid)");
    if (missing.empty())
        return {"PASS",
                "The audit rules record program runs, account file changes, clock changes, "
                "mounts, kernel module loads and identity changes."};
    return {"WARNING", "The audit rules do not record " + listed(missing) + "."};
}

CheckOutcome evidence_coverage_unknown(std::string_view why) {
    return {"WARNING", "Could not list the kernel's audit rules: " + std::string(why)};
}

std::optional<std::string> cups_page_log_format(std::string_view cupsd_conf) {
    std::optional<std::string> format;
    for (const auto line : lines_of(cupsd_conf)) {
        // The last matching line wins, and an empty value is kept as "".
        const auto l = conf_line(line);
        if (equal_ignoring_case(l.name, PAGE_LOG_DIRECTIVE)) format = std::string(l.value);
    }
    return format;
}

CheckOutcome page_log_outcome(std::string_view cupsd_conf) {
    const auto format = cups_page_log_format(cupsd_conf);
    // A directive with no value counts as off.
    if (format && !format->empty()) return {"PASS", "CUPS page logging is on."};
    return {"WARNING", "CUPS page logging is off: print jobs are not recorded."};
}

std::string with_standard_page_log(std::string_view cupsd_conf) {
    std::string out;
    // The extra room is for a line that may be added at the end.
    out.reserve(cupsd_conf.size() + 128);
    bool replaced = false;
    std::string_view rest = cupsd_conf;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const auto line = rest.substr(0, nl);
        // A CRLF line keeps its "\r" after the replaced text, so line endings stay as they were.
        const bool cr = !line.empty() && line.back() == '\r';
        // Every active line is replaced, so several directives all get the same value.
        // Commented-out ones have an empty name and stay as written.
        if (equal_ignoring_case(conf_line(line).name, PAGE_LOG_DIRECTIVE)) {
            out += STANDARD_PAGE_LOG_FORMAT;
            if (cr) out += '\r';
            replaced = true;
        } else {
            out += line;
        }
        // A last line without a break gets none added, keeping the bytes as they were.
        if (nl == std::string_view::npos) break;
        out += '\n';
        rest.remove_prefix(nl + 1);
    }
    if (!replaced) {
        // Starts the added line on its own line. Empty input gives just the directive and a
        // newline.
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += STANDARD_PAGE_LOG_FORMAT;
        out += '\n';
    }
    return out;
}

}  // namespace velk
