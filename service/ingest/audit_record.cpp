// SPDX-License-Identifier: Apache-2.0
#include "ingest/audit_record.h"

#include <charconv>
#include <cstring>

#include "event_ids.h"
#include "ingest/audit_kinds.h"

namespace velk {

namespace {

// Counts the run of ASCII digits that begins at i and returns its length, not its end; it is 0
// when i is at or past the end or on a non-digit, which is how head_at turns away a number that is
// absent.
std::size_t digits_from(std::string_view s, std::size_t i) {
    std::size_t j = i;
    while (j < s.size() && is_ascii_digit(s[j])) ++j;
    return j - i;
}

// The head when the match starts exactly at `p` (just after "type=").
std::optional<AuditRecordHead> head_at(std::string_view line, std::size_t p) {
    // Traced on "type=EOE msg=audit(1700.25:7): x=1": type is "EOE", time_text "1700.25", serial
    // "7", seconds 1700.25 and fields "x=1". Each step moves i only past text it has checked, so i
    // never passes the line's end and the substr calls below cannot throw.
    std::size_t i = p;
    while (i < line.size() && is_word_char(line[i])) ++i;
    // "type= msg=..." has no type word and is rejected here.
    if (i == p) return std::nullopt;
    AuditRecordHead h;
    h.type = line.substr(p, i - p);
    constexpr std::string_view MSG = " msg=audit(";
    // The type must be followed by exactly this text, its single space included, so "type=EOE
    // msg=audit(" with two spaces fails.
    if (line.substr(i, MSG.size()) != MSG) return std::nullopt;
    i += MSG.size();
    const std::size_t t0 = i;
    std::size_t n = digits_from(line, i);
    if (n == 0) return std::nullopt;
    i += n;
    // Both sides of the dot need a digit: "1700:7" and "1700.:7" are both rejected.
    if (i >= line.size() || line[i] != '.') return std::nullopt;
    ++i;
    n = digits_from(line, i);
    if (n == 0) return std::nullopt;
    i += n;
    h.time_text = line.substr(t0, i - t0);
    if (i >= line.size() || line[i] != ':') return std::nullopt;
    ++i;
    n = digits_from(line, i);
    if (n == 0) return std::nullopt;
    i += n;
    // The head must close with "): ", so a line that stops right after ")" is rejected.
    constexpr std::string_view CLOSE = "): ";
    if (line.substr(i, CLOSE.size()) != CLOSE) return std::nullopt;
    i += CLOSE.size();
    h.fields = line.substr(i);
    // The serial is cut out afterwards by stepping back over "): " and its n digits; this depends
    // on n still holding the serial's digit count, so no other digits_from call may come between.
    h.serial = line.substr(i - CLOSE.size() - n, n);
    const auto* first = h.time_text.data();
    // The whole "S.F" text is parsed as a double, so the fraction is kept; a value out of double's
    // range makes the head absent.
    const auto r = std::from_chars(first, first + h.time_text.size(), h.seconds);
    if (r.ec != std::errc()) return std::nullopt;
    return h;
}

// Strips every leading and every trailing quote of either kind, each end on its own, so a value
// opened with ' and closed with " loses both, and a value made only of quotes becomes empty.
std::string_view strip_quotes(std::string_view v) {
    while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
    return v;
}

}  // namespace

// Tries each "type=" in the line in turn, searching again from one character past the last hit, so
// text before the real head that merely contains "type=" is passed over when it does not parse.
// Every view borrows the caller's line, which must outlive the head.
std::optional<AuditRecordHead> match_audit_record(std::string_view line) {
    constexpr std::string_view TYPE = "type=";
    for (std::size_t at = line.find(TYPE); at != std::string_view::npos;
         at = line.find(TYPE, at + 1)) {
        if (auto h = head_at(line, at + TYPE.size())) {
            // head_at only sees the line from its offset onward, so the whole line is attached
            // here.
            h->line = line;
            return h;
        }
    }
    return std::nullopt;
}

namespace {

// The slot of a key, and its quoted bit.
std::optional<std::string_view>* field_slot(AuditFields& f, std::string_view key, unsigned& bit) {
    // bit is reset first so that keys without a quoted flag report 0. Switching on the length
    // leaves only a few comparisons per key; they are case-sensitive, so "uid" and "UID" fill
    // different slots. For flagged keys the comma expression sets the bit, then returns the slot.
    bit = 0;
    switch (key.size()) {
        case 2:
            if (key == "op") return &f.op;
            if (key == "id") return &f.id;
            if (key == "ID") return &f.ID;
            break;
        case 3:
            if (key == "res") return &f.res;
            if (key == "exe") return bit = QUOTED_EXE, &f.exe;
            if (key == "cmd") return bit = QUOTED_CMD, &f.cmd;
            if (key == "uid") return &f.uid;
            if (key == "UID") return &f.UID;
            if (key == "key") return bit = QUOTED_KEY, &f.key;
            if (key == "cwd") return bit = QUOTED_CWD, &f.cwd;
            if (key == "pid") return &f.pid;
            break;
        case 4:
            if (key == "acct") return bit = QUOTED_ACCT, &f.acct;
            if (key == "user") return &f.user;
            if (key == "auid") return &f.auid;
            if (key == "AUID") return &f.AUID;
            if (key == "name") return bit = QUOTED_NAME, &f.name;
            if (key == "arch") return &f.arch;
            if (key == "euid") return &f.euid;
            if (key == "EUID") return &f.EUID;
            if (key == "addr") return &f.addr;
            if (key == "exit") return &f.exit;
            break;
        case 7:
            if (key == "syscall") return &f.syscall;
            if (key == "success") return &f.success;
            if (key == "SYSCALL") return &f.SYSCALL;
            break;
        case 8:
            if (key == "nametype") return &f.nametype;
            if (key == "hostname") return &f.hostname;
            if (key == "terminal") return &f.terminal;
            break;
        case 9:
            if (key == "proctitle") return bit = QUOTED_PROCTITLE, &f.proctitle;
            break;
        default:
            break;
    }
    // Any other key has no slot, and the scan drops its value.
    return nullptr;
}

}  // namespace

AuditFields scan_audit_fields(std::string_view fields) {
    AuditFields f;
    Tokens tokens(fields);
    std::string_view tok;
    const char* op_begin = nullptr;  // the value of an `op` still taking words
    while (tokens.next(tok)) {
        // Keys are short: a plain loop beats a library search call per token.
        std::size_t eq = 0;
        while (eq < tok.size() && tok[eq] != '=') ++eq;
        // A word without '=' extends the current op value: the view is rebuilt from the op value's
        // first character to this word's end, keeping the spaces between, so "op=adding user id=5"
        // gives op "adding user". This relies on every token viewing the same fields text. Bare
        // words with no op in progress are ignored.
        if (eq == tok.size()) {
            if (op_begin) {
                f.op = strip_quotes(std::string_view(op_begin, tok.data() + tok.size() - op_begin));
            }
            continue;
        }
        // Any key=value token, known or not, ends an op run.
        op_begin = nullptr;
        std::string_view key = tok.substr(0, eq);
        std::string_view raw = tok.substr(eq + 1);
        // A user-space message: its first field follows the opening quote.
        if (key == "msg" && !raw.empty() && raw.front() == '\'') {
            // From msg='op=PAM:session_open acct="root"' the first token becomes key op with value
            // PAM:session_open; later tokens are read as usual, and strip_quotes drops the closing
            // quote from the last one. A msg token with no '=' after its quote is skipped.
            const std::string_view inner = raw.substr(1);
            eq = inner.find('=');
            if (eq == std::string_view::npos) continue;
            key = inner.substr(0, eq);
            raw = inner.substr(eq + 1);
        }
        unsigned bit;
        std::optional<std::string_view>* slot = field_slot(f, key, bit);
        if (!slot) continue;
        *slot = strip_quotes(raw);
        // The quoted flag is judged on the raw value before stripping, and a later unquoted
        // occurrence clears it, so the bit describes the value the slot now holds.
        if (bit) {
            if (!raw.empty() && (raw.front() == '"' || raw.front() == '\''))
                f.quoted |= bit;
            else
                f.quoted &= ~bit;
        }
        // Set for op from either path, including an op opened inside msg', so the bare words that
        // follow join it.
        if (slot == &f.op) op_begin = raw.data();
    }
    return f;
}

// Each type and id is copied into owned strings, so the map does not borrow the table; rows with
// an empty event id are skipped, leaving PATH, CWD, PROCTITLE and EOE without an entry.
TextMap audit_type_map() {
    TextMap out;
    for (const AuditKind& k : audit_kinds())
        if (!k.event_id.empty()) out.emplace(std::string(k.type), std::string(k.event_id));
    return out;
}

// Built on each call from its own literal list, not from the kinds table, and it also covers ids
// no audit row gives, such as PRINT_JOB, which cups_event uses. An id not listed here has no entry
// in the returned map.
TextMap event_categories() {
    return {
        {event_ids::LOGON, "Logon Success"},
        {event_ids::LOGON_FAILED, "Logon Failed"},
        {event_ids::LOGOFF, "Logoff"},
        {event_ids::ACCOUNT_CREATED, "User Mgmt"},
        {event_ids::ACCOUNT_DELETED, "User Mgmt"},
        {event_ids::ACCOUNT_CHANGED, "User Mgmt"},
        {event_ids::PROCESS_EXECUTION, "Process Execution"},
        {event_ids::FILE_ACCESS, "File Access"},
        {event_ids::SYSTEM_STARTUP, "System Startup"},
        {event_ids::SYSTEM_SHUTDOWN, "System Shutdown"},
        {event_ids::PRINT_JOB, "Printing"},
        {event_ids::DEVICE_CONNECTED, "USB/Driver"},
        {event_ids::DEVICE_DISCONNECTED, "USB/Driver"},
        {event_ids::EXPLICIT_CREDENTIALS, "Explicit Credentials"},
        {event_ids::AUTHENTICATION, "Authentication"},
        {event_ids::PASSWORD_CHANGE, "User Mgmt"},
        {event_ids::PASSWORD_RESET, "User Mgmt"},
        {event_ids::ACCOUNT_LOCKED, "User Mgmt"},
        {event_ids::ACCOUNT_UNLOCKED, "User Mgmt"},
        {event_ids::ACCOUNT_READ, "User Mgmt"},
        {event_ids::GROUP_ADDED, "Group Mgmt"},
        {event_ids::GROUP_DELETED, "Group Mgmt"},
        {event_ids::GROUP_CHANGED, "Group Mgmt"},
        {event_ids::GROUP_MEMBER_ADDED, "Group Mgmt"},
        {event_ids::GROUP_MEMBER_REMOVED, "Group Mgmt"},
        {event_ids::AUDIT_POLICY_CHANGE, "Audit Policy Change"},
        {event_ids::AUDIT_SERVICE_STARTED, "Audit Service"},
        {event_ids::AUDIT_SERVICE_STOPPED, "Audit Service"},
        {event_ids::TIME_CHANGED, "Time Change"},
        {event_ids::SERVICE_STATE, "Service"},
        {event_ids::PERMISSIONS_CHANGED, "Permissions Change"},
        {event_ids::FIREWALL_CHANGED, "Firewall Change"},
        {event_ids::IDENTITY_CHANGED, "Identity Change"},
        {event_ids::MAC_DECISION, "Access Control"},
        {event_ids::MAC_POLICY_CHANGED, "Security Policy"},
        {event_ids::SYSTEM_CONFIG_CHANGED, "System Config"},
        {event_ids::MODULE_LOADED, "Kernel Module"},
        {event_ids::MODULE_UNLOADED, "Kernel Module"},
        {event_ids::PROGRAM_CRASHED, "Anomaly"},
        {event_ids::PROMISCUOUS_MODE, "Anomaly"},
        {event_ids::ANOMALY, "Anomaly"},
        {event_ids::SOFTWARE_CHANGED, "Software"},
    };
}

}  // namespace velk
