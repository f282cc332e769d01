// SPDX-License-Identifier: Apache-2.0
#include "ingest/audit_event.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>

#include "detail_escape.h"
#include "event_ids.h"

#ifdef VELK_HAVE_LIBAUDIT
#include <libaudit.h>
#endif

namespace velk {

namespace {

constexpr std::string_view UNSET_ID = "4294967295";
// Far more steps than a login or a tool's run writes (useradd: 4, sudo: 6).
constexpr std::size_t MAX_RUN_STEPS = 64;
// Enough bytes of arguments for a command of more than COMMAND_LIMIT characters.
constexpr std::size_t COMMAND_LIMIT = 1000;
constexpr std::size_t ARG_BYTES = 4 * COMMAND_LIMIT + 4;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool needs_escape(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0)
            return true;
    }
    return false;
}

// Decoded bytes of an unquoted hex value, else the value as it stands.
std::string audit_bytes(std::string_view value, bool quoted) {
    if (!quoted)
        if (auto bytes = decode_audit_hex(value)) return std::move(*bytes);
    return std::string(value);
}

// The bytes as stored, appended: ill-formed UTF-8 replaced, control characters escaped, and
// then written as a details value (detail_escape.h), so that no argument, name or path makes a
// field; no copy of its own for the common text that needs none of it.
void append_clean(std::string& out, std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        if (needs_escape(bytes))
            append_detail_value(out, escape_controls(bytes));
        else
            append_detail_value(out, bytes);
        return;
    }
    append_detail_value(out, escape_controls(repair_utf8(bytes)));
}

// The bytes as a person reads them (ill-formed UTF-8 replaced, control characters escaped), for
// a value put together from several before it is written (a command from its arguments).
std::string shown_text(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return escape_controls(bytes);
    return escape_controls(repair_utf8(bytes));
}

// audit_text(value, quoted) appended.
void append_audit_text(std::string& out, std::string_view value, bool quoted) {
    if (!quoted)
        if (auto bytes = decode_audit_hex(value)) return append_clean(out, *bytes);
    append_clean(out, value);
}

std::string clean_text(std::string_view bytes) {
    std::string out;
    append_clean(out, bytes);
    return out;
}

// The parts appended with one allocation at most.
void append_all(std::string& out, std::initializer_list<std::string_view> parts) {
    std::size_t n = out.size();
    for (std::string_view p : parts) n += p.size();
    out.reserve(n);
    for (std::string_view p : parts) out.append(p);
}

bool is_set(const std::optional<std::string_view>& v) { return v && !v->empty(); }

// An account change that sets a password or its ageing, by its operation; every other one
// (a group added or removed, the comment, the shell, the home directory) modifies the account.
bool is_password_op(std::string_view op) {
    std::string lower(op);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view word : {"chauthtok", "passw", " age", "aging", "ageing", "expir",
                                  "inactive", "last change", "warning"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// useradd and userdel write a record for the account itself and one for each further part
// of it (its home directory, each group it joins or leaves, its mail file): those only modify
// the account, or the storyline would create or delete it several times.
bool is_account_step(std::string_view op) {
    for (std::string_view step :
         {"adding home directory", "adding user to ", "deleting home directory",
          "deleting user from ", "deleting mail file"})
        if (op.substr(0, step.size()) == step) return true;
    return false;
}

// The settings a CONFIG_CHANGE record gives ("op=add_rule key=exec list=4"): its fields
// without the actor, the session and the result, which the event tells otherwise.
std::string rule_text(std::string_view fields) {
    fields = fields.substr(0, fields.find('\x1d'));  // the enriched names follow
    std::string out;
    Tokens tokens(fields);
    std::string_view tok;
    while (tokens.next(tok)) {
        const std::size_t eq = tok.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = tok.substr(0, eq);
        std::string_view value = tok.substr(eq + 1);
        if (key == "auid" || key == "ses" || key == "subj" || key == "res") continue;
        const bool quoted = !value.empty() && (value.front() == '"' || value.front() == '\'');
        while (!value.empty() && (value.front() == '"' || value.front() == '\''))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '"' || value.back() == '\''))
            value.remove_suffix(1);
        if (value == "(null)") continue;
        if (!out.empty()) out += ' ';
        append_clean(out, key);
        out += '=';
        // Only the names the kernel may hex-encode; numbers like 8192 are numbers.
        if (key == "key" || key == "path" || key == "dir")
            append_audit_text(out, value, quoted);
        else
            append_clean(out, value);
    }
    return out;
}

// "(null)" and "?" are the daemon's words for no value.
bool is_no_value(std::string_view v) { return v.empty() || v == "(null)" || v == "?"; }

std::optional<std::uint32_t> parse_id(std::string_view number) {
    std::uint32_t v = 0;
    const auto r = std::from_chars(number.data(), number.data() + number.size(), v);
    if (r.ec != std::errc() || r.ptr != number.data() + number.size()) return std::nullopt;
    return v;
}

std::string quote_arg(std::string arg) {
    if (arg.find_first_of(" \"'") == std::string::npos) return arg;
    std::string q = "\"";
    for (char c : arg) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
    }
    q += '"';
    return q;
}

}  // namespace

std::optional<std::string> decode_audit_hex(std::string_view value) {
    if (value.empty() || value.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.resize(value.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_value(value[2 * i]), lo = hex_value(value[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string escape_controls(std::string_view text) {
    if (!needs_escape(text)) return std::string(text);
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            const auto d = static_cast<unsigned char>(text[++i]);  // U+0080..U+009F
            out += "\\u00";
            out += HEX[d >> 4];
            out += HEX[d & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {
// A process title as a person reads it: its arguments, separated by NULs, as one text.
std::string shown_proctitle(std::string_view value, bool quoted) {
    std::string bytes = audit_bytes(value, quoted);
    for (char& c : bytes)
        if (c == '\0') c = ' ';
    return shown_text(bytes);
}
}  // namespace

std::string audit_text(std::string_view value, bool quoted, bool proctitle) {
    std::string out;
    if (!proctitle) {
        append_audit_text(out, value, quoted);
        return out;
    }
    return escape_detail_value(shown_proctitle(value, quoted));
}

void AuditNames::forget_if_large() {
    // Names are few; a log full of distinct garbage ids must not grow the caches without end.
    constexpr std::size_t LIMIT = 4096;
    if (users_.size() > LIMIT) users_.clear();
    if (groups_.size() > LIMIT) groups_.clear();
    if (texts_.size() > LIMIT) texts_.clear();
}

const std::string& AuditNames::text(std::string_view written) {
    if (auto it = texts_.find(written); it != texts_.end()) return it->second;
    return texts_.emplace(std::string(written), clean_text(written)).first->second;
}

const std::string& AuditNames::user(std::string_view number) {
    const auto id = parse_id(number);
    if (!id) return text(number);
    if (auto it = users_.find(*id); it != users_.end()) return it->second;
    std::string name(number);
    try {
        if (auto u = accounts_.user_by_uid(*id)) name = clean_text(u->name);
    } catch (const std::exception&) {
        // A lookup that fails names the account by its number, as an unknown one.
    }
    return users_.emplace(*id, std::move(name)).first->second;
}

const std::string& AuditNames::group(std::string_view number) {
    const auto id = parse_id(number);
    if (!id) return text(number);
    if (auto it = groups_.find(*id); it != groups_.end()) return it->second;
    std::string name(number);
    try {
        if (auto g = accounts_.group_by_gid(*id)) name = clean_text(g->name);
    } catch (const std::exception&) {
    }
    return groups_.emplace(*id, std::move(name)).first->second;
}

AuditOutcome audit_outcome(std::optional<std::string_view> res) {
    if (!res) return AuditOutcome::Success;
    std::string_view v = *res;
    if (!v.empty() && v.back() == ')') v.remove_suffix(1);  // the old "(... res=success)" form
    if (v == "success" || v == "1" || v == "yes") return AuditOutcome::Success;
    if (v == "failed" || v == "0" || v == "no") return AuditOutcome::Failure;
    return AuditOutcome::Unknown;
}

namespace {

std::string_view outcome_part(AuditOutcome o) {
    switch (o) {
        case AuditOutcome::Failure:
            return " | Outcome: Failure";
        case AuditOutcome::Unknown:
            return " | Outcome: Unknown";
        case AuditOutcome::Success:
            break;
    }
    return {};
}

AuditOutcome worse(AuditOutcome a, AuditOutcome b) {
    if (a == AuditOutcome::Failure || b == AuditOutcome::Failure) return AuditOutcome::Failure;
    if (a == AuditOutcome::Unknown || b == AuditOutcome::Unknown) return AuditOutcome::Unknown;
    return AuditOutcome::Success;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// The programs that log people in or run their jobs: as root without a login id they act for
// the account they log in, not as root.
bool is_login_service(std::string_view exe) {
    const auto slash = exe.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? exe : exe.substr(slash + 1);
    static constexpr std::string_view SERVICES[] = {
        "sshd",        "sshd-session",
        "login",       "gdm-session-worker",
        "gdm",         "gdm3",
        "lightdm",     "sddm",
        "sddm-helper", "xrdp-sesman",
        "cron",        "crond",
        "atd",         "systemd",
        "vsftpd",      "proftpd",
        "dovecot",     "cockpit-session",
        "polkitd",     "agetty",
        "xdm",         "kdm",
    };
    for (std::string_view s : SERVICES)
        if (s == name) return true;
    return false;
}

// The phases of a PAM conversation: proving the credentials, the session opened, closed.
enum class Phase { None, Auth, Open, Close };
Phase phase_of(std::string_view type) {
    if (type == "USER_AUTH" || type == "USER_ACCT" || type == "USER_ERR") return Phase::Auth;
    if (type == "USER_START" || type == "USER_LOGIN") return Phase::Open;
    if (type == "USER_END" || type == "USER_LOGOUT" || type == "CRED_DISP") return Phase::Close;
    return Phase::None;  // CRED_ACQ and CRED_REFR come with any of them
}

// gpasswd's membership records: "user M added by A to group G", "user M removed by A from
// group G" (the group is the record's acct).
std::optional<std::pair<std::string, bool>> membership_of(std::string_view op) {
    if (!starts_with(op, "user ")) return std::nullopt;
    const std::string_view rest = op.substr(5);
    const auto space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view verb = rest.substr(space + 1);
    if (starts_with(verb, "added by ")) return std::pair{std::string(rest.substr(0, space)), true};
    if (starts_with(verb, "removed by "))
        return std::pair{std::string(rest.substr(0, space)), false};
    return std::nullopt;
}

// The id an account or group step gives by its operation.
std::string_view change_id(const AuditKind& kind, std::string_view op) {
    const std::string_view type = kind.type;
    if ((type == "ADD_USER" || type == "DEL_USER") && is_account_step(op))
        return event_ids::ACCOUNT_CHANGED;
    if (type == "USER_ACCT") {
        if (const auto m = membership_of(op))
            return m->second ? event_ids::GROUP_MEMBER_ADDED : event_ids::GROUP_MEMBER_REMOVED;
        return event_ids::ACCOUNT_CHANGED;
    }
    if (type == "USER_CHAUTHTOK" || type == "USER_MGMT" || type == "CH_USER") {
        // chage -l and the like only show the account's settings.
        if (op.find("display") != std::string_view::npos || op.find("list") == 0)
            return event_ids::ACCOUNT_READ;
        if (op.empty()) return kind.event_id;
        return is_password_op(op) ? event_ids::PASSWORD_CHANGE : event_ids::ACCOUNT_CHANGED;
    }
    return kind.event_id;
}

// Which change a tool run is: the first of these ids among its steps.
int change_rank(std::string_view id) {
    static constexpr std::string_view ORDER[] = {
        event_ids::ACCOUNT_CREATED,      event_ids::ACCOUNT_DELETED, event_ids::GROUP_ADDED,
        event_ids::GROUP_DELETED,        event_ids::PASSWORD_CHANGE, event_ids::GROUP_MEMBER_ADDED,
        event_ids::GROUP_MEMBER_REMOVED, event_ids::ACCOUNT_LOCKED,  event_ids::ACCOUNT_UNLOCKED,
        event_ids::ACCOUNT_CHANGED,      event_ids::GROUP_CHANGED,   event_ids::ACCOUNT_READ,
    };
    for (std::size_t i = 0; i < std::size(ORDER); ++i)
        if (ORDER[i] == id) return static_cast<int>(i);
    return static_cast<int>(std::size(ORDER));
}

bool is_change_step(const AuditKind& kind, std::string_view op) {
    if (kind.read == AuditRead::Account || kind.read == AuditRead::Group) return true;
    // USER_ACCT is PAM's account check, unless a shadow tool wrote it (gpasswd).
    return kind.type == "USER_ACCT" && membership_of(op).has_value();
}

// The act a system call's name tells, or none (a file access, a program run).
std::string_view syscall_act(std::string_view call) {
    static constexpr std::pair<std::string_view, const char*> ACTS[] = {
        {"clock_settime", event_ids::TIME_CHANGED},   {"settimeofday", event_ids::TIME_CHANGED},
        {"adjtimex", event_ids::TIME_CHANGED},        {"clock_adjtime", event_ids::TIME_CHANGED},
        {"stime", event_ids::TIME_CHANGED},           {"init_module", event_ids::MODULE_LOADED},
        {"finit_module", event_ids::MODULE_LOADED},   {"delete_module", event_ids::MODULE_UNLOADED},
        {"setuid", event_ids::IDENTITY_CHANGED},      {"setreuid", event_ids::IDENTITY_CHANGED},
        {"setresuid", event_ids::IDENTITY_CHANGED},   {"setfsuid", event_ids::IDENTITY_CHANGED},
        {"setgid", event_ids::IDENTITY_CHANGED},      {"setregid", event_ids::IDENTITY_CHANGED},
        {"setresgid", event_ids::IDENTITY_CHANGED},   {"setfsgid", event_ids::IDENTITY_CHANGED},
        {"setuid32", event_ids::IDENTITY_CHANGED},    {"setreuid32", event_ids::IDENTITY_CHANGED},
        {"setresuid32", event_ids::IDENTITY_CHANGED}, {"setgid32", event_ids::IDENTITY_CHANGED},
        {"chmod", event_ids::PERMISSIONS_CHANGED},    {"fchmod", event_ids::PERMISSIONS_CHANGED},
        {"fchmodat", event_ids::PERMISSIONS_CHANGED}, {"fchmodat2", event_ids::PERMISSIONS_CHANGED},
        {"chown", event_ids::PERMISSIONS_CHANGED},    {"fchown", event_ids::PERMISSIONS_CHANGED},
        {"lchown", event_ids::PERMISSIONS_CHANGED},   {"fchownat", event_ids::PERMISSIONS_CHANGED},
    };
    for (const auto& [name, id] : ACTS)
        if (name == call) return id;
    return {};
}

// One field of a record's text, as stored, or none: a quoted value runs to its closing quote
// (spaces and all); the names the kernel may hex-encode are decoded unless quoted.
std::optional<std::string> field_of(std::string_view fields, std::string_view key) {
    fields = fields.substr(0, fields.find('\x1d'));
    std::optional<std::string> found;
    for (std::size_t at = fields.find(key); at != std::string_view::npos;
         at = fields.find(key, at + 1)) {
        const std::size_t eq = at + key.size();
        if (eq >= fields.size() || fields[eq] != '=') continue;
        if (at > 0 && fields[at - 1] != ' ' && fields[at - 1] != '\'' && fields[at - 1] != '(')
            continue;
        std::string_view v = fields.substr(eq + 1);
        bool quoted = false;
        if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
            const char q = v.front();
            const auto end = v.find(q, 1);
            v = v.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
            quoted = true;
        } else {
            v = v.substr(0, v.find_first_of(" \t"));
            while (!v.empty() && (v.back() == ',' || v.back() == ')' || v.back() == '\''))
                v.remove_suffix(1);
        }
        if (v.empty() || v == "?" || v == "(null)") continue;
        const bool name = key == "name" || key == "comm" || key == "path" || key == "exe" ||
                          key == "acct" || key == "sw" || key == "unit" || key == "profile";
        found = name ? audit_text(v, quoted) : clean_text(v);
    }
    return found;
}

}  // namespace

AuditEventAssembler::AuditEventAssembler(const TextMap& types, const TextMap& categories,
                                         const AccountDatabase& accounts)
    : types_(types), categories_(categories), names_(accounts) {}

const std::string* AuditEventAssembler::user_name(std::optional<std::string_view> named,
                                                  std::optional<std::string_view> number) {
    if (is_set(named) && *named != "unset" && *named != "?") {
        const std::string_view n = *named;
        if (n.size() > 9 && n.substr(0, 8) == "unknown(" && n.back() == ')')
            number = n.substr(8, n.size() - 9);
        else
            return &names_.text(n);
    }
    if (!is_set(number) || *number == UNSET_ID || *number == "?") return nullptr;
    return &names_.user(*number);
}

AuditEventAssembler::Event* AuditEventAssembler::find(std::string_view time,
                                                      std::string_view serial) {
    key_.assign(time);
    key_ += ':';
    key_ += serial;
    const auto it = open_.find(key_);
    return it == open_.end() ? nullptr : it->second;
}

AuditEventAssembler::Event& AuditEventAssembler::open_event(const AuditRecordHead& head) {
    if (newest_ - head.seconds > OPEN_SECONDS) newest_ = head.seconds;
    Event& e = pending_.emplace_back();
    e.time = head.time_text;
    e.serial = head.serial;
    key_.assign(e.time);
    key_ += ':';
    key_ += e.serial;
    open_[key_] = &e;
    return e;
}

void AuditEventAssembler::close(Event& e) {
    if (e.closed) return;
    e.closed = true;
    if (!e.run_key.empty()) {
        const auto it = runs_.find(e.run_key);
        if (it != runs_.end() && it->second == &e) runs_.erase(it);
        return;
    }
    key_.assign(e.time);
    key_ += ':';
    key_ += e.serial;
    const auto it = open_.find(key_);
    if (it != open_.end() && it->second == &e) open_.erase(it);
}

bool AuditEventAssembler::expired(const Event& e) const {
    return count_ - e.last >= OPEN_RECORDS || newest_ - e.last_seconds > OPEN_SECONDS;
}

void AuditEventAssembler::add(const AuditRecordHead& head, std::vector<EventRecord>& out) {
    ++count_;
    // Log time moves on with the latest record; a late record of an earlier event does not move
    // it back, but a new event long before it does (the clock was set back).
    if (head.seconds > newest_) newest_ = head.seconds;
    const std::string_view type = head.type;
    const AuditKind* kind = audit_kind(type);
    const auto touch = [&](Event& e) {
        e.last = count_;
        e.last_seconds = head.seconds;
    };
    if (!kind) {
        // A record not read on its own still belongs to its event's raw text.
        if (Event* e = find(head.time_text, head.serial)) {
            touch(*e);
            keep_line(*e, head);
        }
    } else if (kind->role == AuditRole::Ends) {
        if (Event* e = find(head.time_text, head.serial)) close(*e);
    } else if (kind->role == AuditRole::Run) {
        add_to_run(head, *kind, scan_audit_fields(head.fields));
    } else if (kind->role == AuditRole::Alone) {
        Event& e = open_event(head);
        touch(e);
        keep_line(e, head);
        if (kind->read == AuditRead::Notice) {
            e.notice = kind;
            e.notice_fields = std::string(head.fields);
        } else {
            const AuditFields f = scan_audit_fields(head.fields);
            e.kept.push_back(keep(head, type, kind->event_id, f, e));
        }
        close(e);
    } else {
        Event* e = find(head.time_text, head.serial);
        // Records of a reordered log may come before their system call.
        if (!e) e = &open_event(head);
        touch(*e);
        keep_line(*e, head);
        if (kind->read == AuditRead::Notice) {
            if (!e->notice) {
                e->notice = kind;
                e->notice_fields = std::string(head.fields);
            }
        } else if (kind->read == AuditRead::Config) {
            // Written before the system call that made the change.
            if (!e->rules) e->rules_fields = std::string(head.fields);
            const std::string rule = rule_text(head.fields);
            if (!e->rules)
                e->rules = rule;
            else if (!rule.empty())
                *e->rules += (e->rules->empty() ? "" : "; ") + rule;
            const AuditFields f = scan_audit_fields(head.fields);
            if (audit_outcome(f.res) == AuditOutcome::Failure) e->rules_failed = true;
        } else if (kind->read == AuditRead::Syscall ||
                   (kind->read == AuditRead::Execve && !e->has_execve)) {
            const AuditFields f = scan_audit_fields(head.fields);
            e->kept.push_back(keep(head, type, kind->event_id, f, *e));
        } else {
            absorb(*e, head, type);  // a long command goes on in further EXECVE records
            // The kernel writes the process title last in a system call's event (the daemon
            // does not log the EOE after it).
            if (kind->read == AuditRead::Proctitle &&
                std::any_of(e->kept.begin(), e->kept.end(),
                            [](const Kept& k) { return k.kind == Kind::Syscall; }))
                close(*e);
        }
    }
    flush(out);
}

AuditEventAssembler::Step AuditEventAssembler::step_of(const AuditKind& kind,
                                                       const AuditFields& f) {
    Step s;
    s.kind = &kind;
    s.outcome = audit_outcome(f.res);
    // Names point into the caches, which keep them until the next record.
    names_.forget_if_large();
    const auto name_of = [this](auto named, auto number) { return user_name(named, number); };
    const std::string* login = name_of(f.AUID, f.auid);
    const std::string* process = name_of(f.UID, f.uid);
    if (login)
        s.actor = *login;
    else if (process)
        s.actor = *process;
    if (f.exe)
        append_audit_text(s.exe, *f.exe, f.quoted & QUOTED_EXE);
    else
        s.exe = "N/A";
    // A login service's records carry the login id of the session it opens: the account's own.
    s.daemon = f.uid == std::string_view("0") && is_login_service(s.exe);
    if (f.op) s.op = clean_text(*f.op);
    if (kind.read == AuditRead::Command) {
        if (f.cmd)
            append_audit_text(s.cmd, *f.cmd, f.quoted & QUOTED_CMD);
        else
            s.cmd = "N/A";
    }
    // The account the step is for: acct, else the numbered id (as a group for group records).
    if (is_set(f.acct) && *f.acct != "?") {
        s.account = audit_text(*f.acct, f.quoted & QUOTED_ACCT);
    } else if (is_set(f.ID) || is_set(f.id)) {
        std::optional<std::string_view> number = f.id;
        const bool unknown = is_set(f.ID) && starts_with(*f.ID, "unknown(");
        const std::string* name = nullptr;
        if (is_set(f.ID) && !unknown && *f.ID != "unset") {
            name = &names_.text(*f.ID);
        } else if (is_set(number) && *number != UNSET_ID) {
            name = kind.read == AuditRead::Group ? &names_.group(*number) : &names_.user(*number);
        }
        if (name) s.account = *name;
        if (is_set(number)) s.number = std::string(*number);
        s.account_unnamed = unknown || (name && *name == s.number);
    } else if (is_set(f.user)) {
        s.account = clean_text(*f.user);
    }
    // The old message form lists them in parentheses: "(hostname=?, addr=?, terminal=cron".
    const auto value = [](std::optional<std::string_view> v) -> std::string_view {
        if (!v) return {};
        std::string_view t = *v;
        while (!t.empty() && (t.back() == ',' || t.back() == ')')) t.remove_suffix(1);
        return t == "?" || t == "(none)" ? std::string_view() : t;
    };
    if (const auto addr = value(f.addr); !addr.empty())
        s.from = clean_text(addr);
    else if (const auto host = value(f.hostname); !host.empty())
        s.from = clean_text(host);
    if (const auto tty = value(f.terminal); !tty.empty()) s.terminal = clean_text(tty);
    return s;
}

void AuditEventAssembler::add_to_run(const AuditRecordHead& head, const AuditKind& kind,
                                     const AuditFields& f) {
    Step s = step_of(kind, f);
    std::string key(f.pid.value_or(""));
    key += ' ';
    key += s.exe;
    Event* run = nullptr;
    if (const auto it = runs_.find(key); it != runs_.end()) run = it->second;
    if (run) {
        // Whether the step is another act of the same process.
        // A run is a tool's few records; a process that writes on and on starts new ones, so
        // that no run grows without bound.
        bool other = expired(*run) || run->steps.size() >= MAX_RUN_STEPS;
        const bool change = is_change_step(kind, s.op);
        Phase highest = Phase::None;
        bool has_command = false, has_auth = false;
        for (const Step& o : run->steps) {
            const bool o_change = is_change_step(*o.kind, o.op);
            if (change && o_change && !o.account_unnamed && !s.account_unnamed &&
                !o.account.empty() && !s.account.empty() && o.account != s.account &&
                kind.read == o.kind->read)
                other = true;  // a batch tool: one change per account
            if (o_change) continue;
            highest = std::max(highest, phase_of(o.kind->type));
            has_command = has_command || o.kind->read == AuditRead::Command;
            has_auth = has_auth || o.kind->type == "USER_AUTH";
        }
        const Phase p = phase_of(kind.type);
        if (kind.read == AuditRead::Command && has_command) other = true;
        if (kind.type == "USER_AUTH" && has_auth) other = true;  // another try
        if (p != Phase::None && p < highest) other = true;
        // A session's end is an act of its own, unless it ends a privileged command's.
        if (p == Phase::Close && highest == Phase::Open && !has_command) other = true;
        if (other) {
            close(*run);
            run = nullptr;
        }
    }
    if (!run) {
        if (newest_ - head.seconds > OPEN_SECONDS) newest_ = head.seconds;
        Event& e = pending_.emplace_back();
        e.time = head.time_text;
        e.serial = head.serial;
        e.run_key = key;
        runs_[key] = &e;
        run = &e;
    }
    run->last = count_;
    run->last_seconds = head.seconds;
    keep_line(*run, head);
    // useradd writes its first record before the account is written, so the daemon names it
    // "unknown(N)"; the records that follow from the same process name it.
    if (!s.account_unnamed && !s.account.empty() && is_change_step(kind, s.op))
        for (Step& o : run->steps)
            if (o.account_unnamed && (s.number.empty() || s.number == o.number)) {
                o.account = s.account;
                o.account_unnamed = false;
            }
    const bool service = is_login_service(s.exe);
    run->steps.push_back(std::move(s));
    // The last step of an act, where one is known, completes it at once: a login service's
    // USER_LOGIN after the session opened; the session a tool opened (su), unless it runs a
    // command, whose session ends with it (sudo); the credentials dropped at a session's end.
    const std::string_view type = kind.type;
    const bool command = std::any_of(run->steps.begin(), run->steps.end(), [](const Step& o) {
        return o.kind->read == AuditRead::Command;
    });
    if (type == "USER_LOGIN" || type == "CRED_DISP" ||
        (type == "USER_START" && !service && !command))
        close(*run);
}

void AuditEventAssembler::keep_line(Event& e, const AuditRecordHead& head) {
    std::string_view line = head.line;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (e.raw.size() + line.size() + 1 > RAW_TEXT_LIMIT) {
        e.raw_left += line.size() + 1;
        return;
    }
    if (!e.raw.empty()) e.raw += '\n';
    e.raw.append(line);
}

void AuditEventAssembler::finish(std::vector<EventRecord>& out) {
    for (Event& p : pending_) close(p);
    flush(out);
}

void AuditEventAssembler::flush(std::vector<EventRecord>& out) {
    while (!pending_.empty()) {
        Event& front = pending_.front();
        if (!front.closed && !expired(front)) break;
        close(front);
        if (front.run_key.empty())
            complete(front, out);
        else
            complete_run(front, out);
        pending_.pop_front();
    }
}

void AuditEventAssembler::absorb(Event& e, const AuditRecordHead& head, std::string_view type) {
    if (type == "EXECVE") {
        scan_execve_args(head.fields, [&](const ExecveArg& a) {
            if (e.arg_bytes > ARG_BYTES) return;  // beyond what the command shows
            std::string& arg = e.args[a.index];
            const std::size_t before = arg.size();
            arg += audit_bytes(a.value, a.quoted);
            e.arg_bytes += arg.size() - before;
        });
        return;
    }
    if (type == "PATH") {
        if (e.object) return;
        const AuditFields f = scan_audit_fields(head.fields);
        if (!f.name || (!(f.quoted & QUOTED_NAME) && is_no_value(*f.name))) return;
        std::string name = audit_bytes(*f.name, f.quoted & QUOTED_NAME);
        // The first name that is not the parent directory of a created or removed entry is
        // the event's object.
        if (f.nametype != std::string_view("PARENT"))
            e.object = std::move(name);
        else if (!e.first_path)
            e.first_path = std::move(name);
    } else if (type == "CWD") {
        const AuditFields f = scan_audit_fields(head.fields);
        if (f.cwd && !is_no_value(*f.cwd)) e.cwd = audit_bytes(*f.cwd, f.quoted & QUOTED_CWD);
    } else if (type == "PROCTITLE") {
        if (!e.has_execve) return;  // only a program run shows its title
        const AuditFields f = scan_audit_fields(head.fields);
        if (f.proctitle) e.proctitle = shown_proctitle(*f.proctitle, f.quoted & QUOTED_PROCTITLE);
    }
}

void AuditEventAssembler::stamp(EventRecord& r, const AuditRecordHead& head,
                                std::string_view event_id, std::string_view fallback_category) {
    // The records of one event, and often the events of one moment, share the time.
    if (head.time_text != time_text_) {
        const LocalDateTime when = local_from_epoch(head.seconds);
        time_text_ = head.time_text;
        timestamp_ = format_timestamp(when);
        timestamp_iso_ = format_iso_local(when);
    }
    const auto cat = categories_.find(event_id);
    r.category = cat != categories_.end() ? cat->second : std::string(fallback_category);
    r.event_id = std::string(event_id);
    r.timestamp = timestamp_;
    r.timestamp_iso = timestamp_iso_;
    r.source = "LinuxAudit";
    r.hash = "";
}

AuditEventAssembler::Kept AuditEventAssembler::keep(const AuditRecordHead& head,
                                                    std::string_view type, std::string_view type_id,
                                                    const AuditFields& f, Event& e) {
    Kept k;
    k.outcome = audit_outcome(f.res);
    if (type == "SYSCALL")
        k.kind = Kind::Syscall;
    else if (type == "EXECVE")
        k.kind = Kind::Execve;

    // Names point into the caches, which keep them until the next record.
    names_.forget_if_large();
    const auto name_of = [this](auto named, auto number) { return user_name(named, number); };
    std::string part_user = "Unknown";  // the record's own account field
    if (is_set(f.acct))
        part_user = audit_text(*f.acct, f.quoted & QUOTED_ACCT);
    else if (is_set(f.user))
        part_user = clean_text(*f.user);
    const auto put_exe = [&](std::string& out) {
        if (f.exe)
            append_audit_text(out, *f.exe, f.quoted & QUOTED_EXE);
        else
            out += "N/A";
    };
    std::string& details = k.details;
    details.reserve(96);

    switch (k.kind) {
        case Kind::Syscall: {
            // The one who acted: the login id, else the process's user; and the account the
            // process ran as, where that is another (a setuid program, a switched user).
            const std::string* actor = name_of(f.AUID, f.auid);
            const std::string* real = name_of(f.UID, f.uid);
            const std::string* effective = name_of(f.EUID, f.euid);
            const std::string_view user = actor  ? std::string_view(*actor)
                                          : real ? std::string_view(*real)
                                                 : part_user;
            const std::string* run_as = effective && *effective != user ? effective
                                        : real && *real != user         ? real
                                                                        : nullptr;
            put_syscall(details, f);
            k.call = details.substr(9);
            const std::string_view call = k.call;
            details += " | Exe: ";
            k.exe_at = details.size();
            put_exe(details);
            k.exe_size = details.size() - k.exe_at;
            details += " | User: ";
            k.user_at = details.size();
            details += user;
            k.user_size = user.size();
            if (f.key && !((f.quoted & QUOTED_KEY) == 0 && is_no_value(*f.key))) {
                std::string key = audit_bytes(*f.key, f.quoted & QUOTED_KEY);
                for (char& c : key)
                    if (c == '\x01') c = ',';  // the daemon's separator of several keys
                k.tail = " | Key: ";
                append_clean(k.tail, key);
                k.has_key = true;
            }
            // A system call fails by its success field, not by res.
            k.outcome = f.success ? audit_outcome(f.success) : AuditOutcome::Success;
            k.tail += outcome_part(k.outcome);
            // A shell or execvp trying each directory of the search path.
            k.lookup_miss = k.outcome == AuditOutcome::Failure &&
                            (call == "execve" || call == "execveat") && f.exit &&
                            (*f.exit == "-2" || *f.exit == "-20");
            if (run_as) {
                append_all(k.extra, {" | RunAs: ", *run_as});
                k.run_as = *run_as;
            }
            break;
        }
        case Kind::Execve:
            e.has_execve = true;
            absorb(e, head, type);
            break;
        case Kind::Other: {
            const std::string* actor = name_of(f.AUID, f.auid);
            if (!actor) actor = name_of(f.UID, f.uid);
            append_all(details,
                       {"User: ", actor ? std::string_view(*actor) : part_user, " | Exe: "});
            put_exe(details);
            details += outcome_part(k.outcome);
            break;
        }
    }
    stamp(k.record, head, type_id, type);
    return k;
}

void AuditEventAssembler::put_syscall(std::string& out, const AuditFields& f) {
    out += "Syscall: ";
    if (!f.syscall) {
        out += '?';
        return;
    }
    if (is_set(f.SYSCALL)) {
        append_clean(out, *f.SYSCALL);
        return;
    }
#ifdef VELK_HAVE_LIBAUDIT
    if (is_set(f.arch)) {
        std::string key;
        append_all(key, {*f.arch, ":", *f.syscall});
        auto it = syscall_names_.find(key);
        if (it == syscall_names_.end()) {
            std::string name = clean_text(*f.syscall);
            unsigned elf = 0;
            int number = 0;
            const std::string_view a = *f.arch, n = *f.syscall;
            const auto ra = std::from_chars(a.data(), a.data() + a.size(), elf, 16);
            const auto rn = std::from_chars(n.data(), n.data() + n.size(), number);
            if (ra.ec == std::errc() && ra.ptr == a.data() + a.size() && rn.ec == std::errc() &&
                rn.ptr == n.data() + n.size()) {
                const int machine = audit_elf_to_machine(elf);
                if (machine >= 0)
                    if (const char* known = audit_syscall_to_name(number, machine)) name = known;
            }
            if (syscall_names_.size() > 4096) syscall_names_.clear();  // garbage arches
            it = syscall_names_.emplace(std::move(key), std::move(name)).first;
        }
        out += it->second;
        return;
    }
#endif
    append_clean(out, *f.syscall);
}

void AuditEventAssembler::complete(Event& e, std::vector<EventRecord>& out) {
    // The event's records, and how much of them was left out.
    // The last record stored takes the text itself.
    std::size_t outputs = 0;
    for (const Kept& k : e.kept)
        if (k.kind != Kind::Syscall || !e.has_execve) ++outputs;
    if (e.raw_left > 0) e.raw += "\n[" + std::to_string(e.raw_left) + " more bytes not kept]";
    for (const Kept& k : e.kept)
        if (k.lookup_miss) return;
    const auto raw_of = [&outputs](Event& ev) -> std::string {
        return --outputs == 0 ? std::move(ev.raw) : ev.raw;
    };
    const std::string* object = e.object ? &*e.object : e.first_path ? &*e.first_path : nullptr;
    std::string absolute;
    if (object && !object->empty() && object->front() != '/' &&
        e.cwd) {  // relative to the working directory
        std::string_view rel = *object;
        while (rel.substr(0, 2) == "./") rel.remove_prefix(2);
        absolute = *e.cwd;
        if (absolute.empty() || absolute.back() != '/') absolute += '/';
        absolute += rel;
        object = &absolute;
    }
    // A program run names the system call's user and program: read them before its own
    // text grows.
    const Kept* syscall = nullptr;
    for (const Kept& k : e.kept)
        if (k.kind == Kind::Syscall) syscall = &k;
    // An act a record tells by its own fields is the event's one row; a rule change without a
    // system call (at boot, by the kernel) is one too.
    if (e.notice && !e.has_execve) {
        EventRecord r = notice_row(*e.notice, e.notice_fields, syscall, e.time, object);
        r.raw = std::move(e.raw);
        out.push_back(std::move(r));
        return;
    }
    if (e.rules && !syscall) {
        static const AuditKind CONFIG{"CONFIG_CHANGE", event_ids::AUDIT_POLICY_CHANGE,
                                      "Audit Policy Change", AuditRead::Config, AuditRole::Joins};
        EventRecord r = notice_row(CONFIG, e.rules_fields, nullptr, e.time, nullptr);
        std::string details = std::move(*r.details);
        const auto at = details.find(" | Outcome: ");
        std::string rule = e.rules->empty() ? std::string() : " | Rule: " + *e.rules;
        details.insert(at == std::string::npos ? details.size() : at, rule);
        if (e.rules_failed && at == std::string::npos)
            details += outcome_part(AuditOutcome::Failure);
        r.details = std::move(details);
        r.raw = std::move(e.raw);
        out.push_back(std::move(r));
        return;
    }
    for (Kept& k : e.kept) {
        if (k.kind != Kind::Execve) continue;
        std::string command;
        for (const auto& [index, bytes] : e.args) {
            if (!command.empty()) command += ' ';
            command += quote_arg(shown_text(bytes));
        }
        if (command.empty() && e.proctitle) command = *e.proctitle;
        if (count_code_points(command) > COMMAND_LIMIT)
            command = command.substr(0, code_point_offset(command, COMMAND_LIMIT)) + "...";
        // Written as one value once whole, so a quoted argument keeps its spaces as they are.
        command = escape_detail_value(command);
        const std::string_view sys_text = syscall ? std::string_view(syscall->details) : "";
        append_all(
            k.details,
            {"User: ", syscall ? sys_text.substr(syscall->user_at, syscall->user_size) : "Unknown",
             " | Exe: ", syscall ? sys_text.substr(syscall->exe_at, syscall->exe_size) : "N/A"});
        if (!command.empty()) append_all(k.details, {" | Command: ", command});
        if (syscall) k.details += outcome_part(syscall->outcome);
        if (syscall) k.details += syscall->extra;  // its " | RunAs: "
    }
    for (Kept& k : e.kept) {
        std::string details = std::move(k.details);
        if (k.kind == Kind::Syscall && e.has_execve) continue;  // the program run tells it
        if (k.kind == Kind::Syscall && e.rules) {
            // The audit rules or settings changed: who, with which program, what.
            const std::string_view text = details;
            std::string change;
            append_all(change, {"User: ", text.substr(k.user_at, k.user_size),
                                " | Exe: ", text.substr(k.exe_at, k.exe_size)});
            if (!e.rules->empty()) append_all(change, {" | Rule: ", *e.rules});
            change += outcome_part(e.rules_failed ? AuditOutcome::Failure : k.outcome);
            change += k.extra;
            k.record.event_id = event_ids::AUDIT_POLICY_CHANGE;
            k.record.category = "Audit Policy Change";
            k.record.details = std::move(change);
            k.record.raw = raw_of(e);
            out.push_back(std::move(k.record));
            continue;
        }
        // A call whose name tells the act: the clock, a kernel module, another identity,
        // a file's permissions or owner.
        if (k.kind == Kind::Syscall) {
            if (const std::string_view act = syscall_act(k.call); !act.empty()) {
                const std::string_view text = details;
                std::string told;
                append_all(told, {"User: ", text.substr(k.user_at, k.user_size), " | Exe: ",
                                  text.substr(k.exe_at, k.exe_size), " | Syscall: ", k.call});
                if (act == event_ids::IDENTITY_CHANGED && !k.run_as.empty())
                    append_all(told, {" | NewUser: ", k.run_as});
                if (object) {
                    told += act == event_ids::MODULE_LOADED || act == event_ids::MODULE_UNLOADED
                                ? " | Module: "
                                : " | Object: ";
                    append_clean(told, *object);
                }
                if (k.has_key) told += k.tail.substr(0, k.tail.find(" | Outcome: "));
                told += outcome_part(k.outcome);
                if (act != event_ids::IDENTITY_CHANGED) told += k.extra;
                stamp_id(k.record, act);
                k.record.details = std::move(told);
                k.record.raw = raw_of(e);
                out.push_back(std::move(k.record));
                continue;
            }
        }
        // Caught by no keyed rule and touching no file: no file access to tell.
        if (k.kind == Kind::Syscall && !object && !k.has_key) continue;
        if (k.kind == Kind::Syscall) {
            details.reserve(details.size() + (object ? object->size() + 11 : 0) + k.tail.size() +
                            k.extra.size());
            if (object) {
                details += " | Object: ";
                append_clean(details, *object);
            }
            details += k.tail;
        }
        details += k.extra;
        k.record.details = std::move(details);
        k.record.raw = raw_of(e);
        out.push_back(std::move(k.record));
    }
}

void AuditEventAssembler::complete_run(Event& e, std::vector<EventRecord>& out) {
    if (e.steps.empty()) return;
    if (e.raw_left > 0) e.raw += "\n[" + std::to_string(e.raw_left) + " more bytes not kept]";
    const Step* command = nullptr;
    const Step* change = nullptr;
    std::string_view change_event;
    const Step* auth = nullptr;
    const Step* open = nullptr;
    const Step* login = nullptr;
    const Step* session = nullptr;  // the account a session or its credentials are for
    bool closing = false, check_failed = false;
    AuditOutcome outcome = AuditOutcome::Success;
    for (const Step& s : e.steps) {
        outcome = worse(outcome, s.outcome);
        const std::string_view type = s.kind->type;
        if (s.kind->read == AuditRead::Command) {
            command = &s;
        } else if (is_change_step(*s.kind, s.op)) {
            const std::string_view id = change_id(*s.kind, s.op);
            if (!change || change_rank(id) < change_rank(change_event)) {
                change = &s;
                change_event = id;
            }
        } else if (type == "USER_AUTH") {
            auth = &s;
        } else if (type == "USER_ACCT" || type == "USER_ERR") {
            // A refused account check, or a login that failed before any authentication
            // (sshd's bad_ident): a failed logon where no session follows.
            if (s.outcome == AuditOutcome::Failure) check_failed = true;
            if (!auth) auth = &s;
        } else if (phase_of(type) == Phase::Open) {
            open = &s;
            if (type == "USER_LOGIN") login = &s;
        } else if (phase_of(type) == Phase::Close) {
            closing = true;
        }
        if ((type == "USER_START" || type == "CRED_REFR" || type == "CRED_ACQ" ||
             type == "USER_LOGIN") &&
            !s.account.empty())
            session = &s;
    }
    const Step& first = e.steps.front();
    // The one who acted: a service (no login id, run as root) acts for the account itself.
    std::string_view actor = first.actor;
    for (const Step& s : e.steps)
        if (!s.daemon && !s.actor.empty()) {
            actor = s.actor;
            break;
        }
    const bool daemon = first.daemon;
    std::string_view exe = first.exe;

    std::string details;
    std::string_view event_id;
    std::string_view category_type = first.kind->type;
    const auto put_from = [&](const Step* s) {
        const Step* where = login ? login : s;
        std::string_view from, terminal;
        for (const Step& o : e.steps) {
            if (from.empty()) from = o.from;
            if (terminal.empty()) terminal = o.terminal;
        }
        if (where && !where->from.empty()) from = where->from;
        if (!from.empty()) append_all(details, {" | From: ", from});
        if (!terminal.empty()) append_all(details, {" | Terminal: ", terminal});
    };
    if (command) {
        event_id = event_ids::PROCESS_EXECUTION;
        category_type = command->kind->type;
        exe = command->exe;
        append_all(details, {"User: ", actor.empty() ? "Unknown" : actor,
                             " | Command: ", command->cmd, " | Exe: ", exe});
        details += outcome_part(outcome);
        // The account it ran as, where its session records name it.
        if (session && session->account != actor)
            append_all(details, {" | RunAs: ", session->account});
    } else if (change) {
        event_id = change_event;
        category_type = change->kind->type;
        exe = change->exe;
        append_all(details, {"User: ", actor.empty() ? "Unknown" : actor, " | Exe: ", exe});
        details += outcome_part(outcome);
        if (const auto m =
                change->kind->type == "USER_ACCT" ? membership_of(change->op) : std::nullopt) {
            append_all(details, {" | TargetUserName: ", change->account, " | MemberName: "});
            append_clean(details, m->first);
        } else if (!change->account.empty()) {
            append_all(details, {" | TargetUserName: ", change->account});
        }
        // A creation or deletion is told by its id; every other change says what it did.
        if (!change->op.empty() && event_id != event_ids::ACCOUNT_CREATED &&
            event_id != event_ids::ACCOUNT_DELETED && event_id != event_ids::GROUP_ADDED &&
            event_id != event_ids::GROUP_DELETED)
            append_all(details, {" | Operation: ", change->op});
    } else {
        const Step* about = session ? session : auth ? auth : &first;
        std::string_view account = about->account;
        if (account.empty()) account = actor;
        // Someone logged on proving another account's credentials (su, sudo).
        const bool explicit_use = !daemon && !actor.empty() && actor != account;
        const bool failed = outcome == AuditOutcome::Failure;
        if (explicit_use)
            event_id = event_ids::EXPLICIT_CREDENTIALS;
        else if (open || login)
            event_id = failed ? event_ids::LOGON_FAILED : event_ids::LOGON;
        else if (closing)
            event_id = event_ids::LOGOFF;
        else if (check_failed)
            event_id = event_ids::LOGON_FAILED;  // refused by the account check
        else
            event_id = event_ids::AUTHENTICATION;
        if (closing && explicit_use && !open && !auth) event_id = event_ids::LOGOFF;
        if (explicit_use) {
            append_all(details, {"User: ", actor, " | Exe: ", exe});
            details += outcome_part(outcome);
            append_all(details, {" | TargetUserName: ", account});
            put_from(about);
        } else {
            // A service's steps without an account (sshd's bad_ident) name nobody, not root.
            if (daemon && about->account.empty()) account = "Unknown";
            append_all(details, {"User: ", account.empty() ? "Unknown" : account, " | Exe: ", exe});
            details += outcome_part(outcome);
            put_from(about);
        }
    }
    // The run's time is its first record's.
    AuditRecordHead head;
    head.time_text = e.time;
    head.seconds = 0;
    {
        const auto* p = e.time.data();
        std::from_chars(p, p + e.time.size(), head.seconds);
    }
    EventRecord r;
    stamp(r, head, event_id, category_type);
    r.details = std::move(details);
    r.raw = std::move(e.raw);
    out.push_back(std::move(r));
}

void AuditEventAssembler::stamp_id(EventRecord& r, std::string_view event_id) {
    const auto cat = categories_.find(event_id);
    if (cat != categories_.end()) r.category = cat->second;
    r.event_id = std::string(event_id);
}

EventRecord AuditEventAssembler::notice_row(const AuditKind& kind, std::string_view fields,
                                            const Kept* call, std::string_view time_text,
                                            const std::string* object) {
    const std::string_view type = kind.type;
    std::string_view event_id = kind.event_id;
    const auto get = [&](std::string_view key) { return field_of(fields, key); };
    std::string part;  // the act's own fields
    const auto put = [&](std::string_view key, const std::optional<std::string>& v) {
        if (v) append_all(part, {" | ", key, ": ", *v});
    };
    AuditOutcome outcome = call ? call->outcome : AuditOutcome::Success;
    if (!call && (type.substr(0, 4) == "USER" || type == "SERVICE_START" ||
                  type == "SERVICE_STOP" || type == "SOFTWARE_UPDATE" || type == "USYS_CONFIG" ||
                  type.substr(0, 10) == "ANOM_LOGIN" || type.substr(0, 6) == "DAEMON"))
        outcome = audit_outcome(scan_audit_fields(fields).res);
    std::optional<std::string> target;
    if (type == "AVC" || type == "USER_AVC") {
        // AppArmor: apparmor="DENIED" operation=... profile=... name=...; SELinux:
        // "avc:  denied  { read } for ... comm=... name=... tclass=... permissive=0".
        const auto apparmor = get("apparmor");
        std::string decision, operation;
        if (apparmor) {
            decision = *apparmor;
            if (auto op = get("operation")) operation = *op;
        } else {
            const auto avc = fields.find("avc:");
            if (avc != std::string_view::npos) {
                Tokens t(fields.substr(avc + 4));
                std::string_view w;
                if (t.next(w)) decision = std::string(w);
                const auto open = fields.find('{', avc), close = fields.find('}', avc);
                if (open != std::string_view::npos && close != std::string_view::npos &&
                    close > open)
                    operation =
                        clean_text(trim_log_space(fields.substr(open + 1, close - open - 1)));
            }
        }
        std::string lower = decision;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const bool denied = lower == "denied";
        const bool permissive = get("permissive") == std::optional<std::string>("1");
        // AppArmor's STATUS records are its profiles loaded or replaced: the policy itself.
        if (lower == "status") event_id = event_ids::MAC_POLICY_CHANGED;
        put("Program", get("comm"));
        if (!operation.empty())
            append_all(part, {" | Operation: ", escape_detail_value(operation)});
        // The event's own path names the object in full; the denial only its last part.
        if (object)
            append_all(part, {" | Object: ", clean_text(*object)});
        else if (auto name = get("name"))
            put("Object", name);
        else if (auto path = get("path"))
            put("Object", path);
        append_all(part, {" | Module: ", apparmor ? "AppArmor" : "SELinux"});
        if (!decision.empty()) append_all(part, {" | Decision: ", escape_detail_value(decision)});
        put("Profile", get("profile"));
        put("Class", get("tclass"));
        if (denied && !permissive) outcome = AuditOutcome::Failure;
    } else if (type == "KERN_MODULE") {
        put("Module", get("name"));
    } else if (type == "TIME_INJOFFSET") {
        const auto sec = get("sec"), nsec = get("nsec");
        if (sec && nsec) {
            std::string frac = *nsec;
            while (frac.size() < 9) frac.insert(frac.begin(), '0');
            append_all(part, {" | Offset: ", *sec, ".", frac.substr(0, 6), " s"});
        }
    } else if (type == "TIME_ADJNTPVAL") {
        const auto op = get("op"), old_v = get("old"), new_v = get("new");
        if (op && old_v && new_v)
            append_all(part, {" | Adjustment: ", *op, " ", *old_v, " to ", *new_v});
    } else if (type == "NETFILTER_CFG") {
        put("Table", get("table"));
        put("Family", get("family"));
        put("Entries", get("entries"));
        put("Operation", get("op"));
    } else if (type == "MAC_STATUS") {
        if (auto now = get("enforcing")) {
            append_all(part, {" | Enforcing: ", *now});
            if (auto before = get("old_enforcing")) append_all(part, {" (was ", *before, ")"});
        }
    } else if (type == "MAC_POLICY_LOAD") {
        part += " | Policy: loaded";
    } else if (type == "MAC_CONFIG_CHANGE") {
        if (auto name = get("bool")) {
            append_all(part, {" | Setting: ", *name, "=", get("val").value_or("?")});
            if (auto before = get("old_val")) append_all(part, {" (was ", *before, ")"});
        }
    } else if (type == "ANOM_ABEND") {
        put("Program", get("comm"));
        put("Reason", get("reason"));
        put("Signal", get("sig"));
    } else if (type == "ANOM_PROMISCUOUS") {
        put("Device", get("dev"));
        if (auto prom = get("prom"))
            append_all(part, {" | Promiscuous: ", *prom != "0" ? "on" : "off"});
    } else if (type == "ANOM_LOGIN_FAILURES") {
        target = get("acct");
    } else if (type.substr(0, 5) == "ANOM_") {
        append_all(part, {" | Anomaly: ", type.substr(5)});
        put("Program", get("comm"));
    } else if (type == "SERVICE_START" || type == "SERVICE_STOP") {
        put("Service", get("unit"));
        append_all(part, {" | State: ", type == "SERVICE_START" ? "running" : "stopped"});
    } else if (type == "SOFTWARE_UPDATE") {
        put("Software", get("sw"));
        put("Operation", get("op"));
    } else if (type == "USYS_CONFIG") {
        // Its message is words, not fields: "changing system time exe=...".
        std::string words;
        const auto msg = fields.find("msg='");
        if (msg != std::string_view::npos) {
            Tokens t(fields.substr(msg + 5));
            std::string_view w;
            while (t.next(w) && w.find('=') == std::string_view::npos) {
                if (!words.empty()) words += ' ';
                words += w;
            }
        }
        if (words.find("system time") != std::string::npos) event_id = event_ids::TIME_CHANGED;
        if (!words.empty())
            append_all(part, {" | Change: ", escape_detail_value(clean_text(words))});
    } else if (type == "DAEMON_ABORT") {
        outcome = AuditOutcome::Failure;
        put("Reason", get("reason"));
    }

    std::string details;
    if (call) {
        const std::string_view text = call->details;
        append_all(details, {"User: ", text.substr(call->user_at, call->user_size),
                             " | Exe: ", text.substr(call->exe_at, call->exe_size)});
        if (type == "KERN_MODULE" && call->call == "delete_module")
            event_id = event_ids::MODULE_UNLOADED;
        // The call's own act comes first (a module load that registered a firewall table).
        if (const std::string_view act = syscall_act(call->call);
            !act.empty() && act != event_id && type != "KERN_MODULE")
            event_id = act;
    } else {
        // The record's own: the login id, else the process's user.
        const AuditFields f = scan_audit_fields(fields);
        names_.forget_if_large();
        std::string_view user = "Unknown";
        if (is_set(f.AUID) && *f.AUID != "unset" && *f.AUID != "?")
            user = names_.text(*f.AUID);
        else if (is_set(f.auid) && *f.auid != UNSET_ID && *f.auid != "?")
            user = names_.user(*f.auid);
        else if (is_set(f.UID) && *f.UID != "?")
            user = names_.text(*f.UID);
        else if (is_set(f.uid) && *f.uid != "?")
            user = names_.user(*f.uid);
        std::string exe = "N/A";
        if (f.exe) exe = audit_text(*f.exe, f.quoted & QUOTED_EXE);
        append_all(details, {"User: ", user, " | Exe: ", exe});
    }
    if (target) append_all(details, {" | TargetUserName: ", *target});
    details += part;
    details += outcome_part(outcome);
    if (call) details += call->extra;

    EventRecord r;
    AuditRecordHead head;
    head.time_text = time_text;
    std::from_chars(time_text.data(), time_text.data() + time_text.size(), head.seconds);
    stamp(r, head, event_id, kind.category);
    r.details = std::move(details);
    return r;
}

}  // namespace velk
