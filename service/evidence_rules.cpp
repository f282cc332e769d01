#include "evidence_rules.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "details.h"

namespace velk {

namespace {

bool space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
    std::uint64_t v = 0;
    const auto* end = s.data() + s.size();
    const auto [p, ec] = std::from_chars(s.data(), end, v);
    if (ec != std::errc() || p != end || s.empty()) return std::nullopt;
    return v;
}

// The lines of a text, each without its line break.
std::vector<std::string_view> lines_of(std::string_view text) {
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
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] == '#' && (i == 0 || line[i - 1] != '\\')) {
            line = line.substr(0, i);
            break;
        }
    line = trim(line);
    std::size_t n = 0;
    while (n < line.size() && !space(line[n])) ++n;
    return {line.substr(0, n), trim(line.substr(n))};
}

constexpr std::string_view PAGE_LOG_DIRECTIVE = "PageLogFormat";

}  // namespace

std::optional<AuditKernelStatus> parse_audit_status(std::string_view output) {
    std::optional<std::uint64_t> lost, limit;
    for (auto line : lines_of(output)) {
        line = trim(line);
        const auto sp = line.find(' ');
        if (sp == std::string_view::npos) continue;
        const auto key = line.substr(0, sp);
        const auto value = number(trim(line.substr(sp + 1)));
        if (key == "lost") lost = value;
        if (key == "backlog_limit") limit = value;
    }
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
    return {"WARNING", text};
}

CheckOutcome audit_loss_unknown(std::string_view why) {
    return {"WARNING", "Could not read the kernel's audit status: " + std::string(why)};
}

std::optional<std::string> cups_page_log_format(std::string_view cupsd_conf) {
    std::optional<std::string> format;
    for (const auto line : lines_of(cupsd_conf)) {
        const auto l = conf_line(line);
        if (same_word(l.name, PAGE_LOG_DIRECTIVE)) format = std::string(l.value);
    }
    return format;
}

CheckOutcome page_log_outcome(std::string_view cupsd_conf) {
    const auto format = cups_page_log_format(cupsd_conf);
    if (format && !format->empty()) return {"PASS", "CUPS page logging is on."};
    return {"WARNING", "CUPS page logging is off: print jobs are not recorded."};
}

std::string with_standard_page_log(std::string_view cupsd_conf) {
    std::string out;
    out.reserve(cupsd_conf.size() + 128);
    bool replaced = false;
    std::string_view rest = cupsd_conf;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const auto line = rest.substr(0, nl);
        const bool cr = !line.empty() && line.back() == '\r';
        if (same_word(conf_line(line).name, PAGE_LOG_DIRECTIVE)) {
            out += STANDARD_PAGE_LOG_FORMAT;
            if (cr) out += '\r';
            replaced = true;
        } else {
            out += line;
        }
        if (nl == std::string_view::npos) break;
        out += '\n';
        rest.remove_prefix(nl + 1);
    }
    if (!replaced) {
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += STANDARD_PAGE_LOG_FORMAT;
        out += '\n';
    }
    return out;
}

}  // namespace velk
