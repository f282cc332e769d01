#include "ingest/audit_event.h"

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

// The account changes kept besides those of the first type map, with their operation.
bool is_account_change_type(std::string_view type) {
    return type == "USER_CHAUTHTOK" || type == "USER_MGMT" || type == "GRP_MGMT" ||
           type == "ACCT_LOCK" || type == "ACCT_UNLOCK";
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

AuditEventAssembler::AuditEventAssembler(const TextMap& types, const TextMap& categories,
                                         const AccountDatabase& accounts)
    : types_(types), categories_(categories), names_(accounts) {}

AuditEventAssembler::Event* AuditEventAssembler::find(std::string_view time,
                                                      std::string_view serial) {
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
        if (!it->closed && it->serial == serial && it->time == time) return &*it;
    return nullptr;
}

AuditEventAssembler::Event& AuditEventAssembler::open_event(const AuditRecordHead& head) {
    Event& e = pending_.emplace_back();
    e.time = head.time_text;
    e.serial = head.serial;
    return e;
}

void AuditEventAssembler::add(const AuditRecordHead& head, std::vector<EventRecord>& out) {
    ++count_;
    const std::string_view type = head.type;
    Event* e = find(head.time_text, head.serial);
    if (type == "EOE") {
        if (e) e->closed = true;
    } else if (type == "CONFIG_CHANGE") {
        // Written before the system call that made the change.
        if (!e) e = &open_event(head);
        e->last = count_;
        keep_line(*e, head);
        const std::string rule = rule_text(head.fields);
        if (!e->rules)
            e->rules = rule;
        else if (!rule.empty())
            *e->rules += (e->rules->empty() ? "" : "; ") + rule;
        const AuditFields f = scan_audit_fields(head.fields);
        if (f.res && (*f.res == "0" || *f.res == "failed")) e->rules_failed = true;
    } else if (const auto it = types_.find(type); it != types_.end() || is_credential_type(type)) {
        if (!e) e = &open_event(head);
        e->last = count_;
        keep_line(*e, head);
        if (type == "EXECVE" && e->has_execve) {
            absorb(*e, head, type);  // a long command goes on in further EXECVE records
        } else {
            const AuditFields f = scan_audit_fields(head.fields);
            Kept k = keep(head, type,
                          it != types_.end() ? it->second : std::string_view(event_ids::CREDENTIAL),
                          f, *e);
            if (k.kind == Kind::Account && f.pid && !k.target.empty() && !e->unnamed_id)
                name_waiting(*f.pid, f.id, k.target);
            // Records of the user-space tools and the daemon stand alone.
            if (k.kind != Kind::Syscall && k.kind != Kind::Execve && !e->unnamed_id)
                e->closed = true;
            e->kept.push_back(std::move(k));
        }
    } else if (e) {
        e->last = count_;
        keep_line(*e, head);
        absorb(*e, head, type);
        // The kernel writes the process title last in a system call's event.
        if (type == "PROCTITLE") e->closed = true;
    }
    for (Event& p : pending_)
        if (!p.closed && count_ - p.last > OPEN_WINDOW) p.closed = true;
    flush(out);
}

void AuditEventAssembler::name_waiting(std::string_view pid, std::optional<std::string_view> id,
                                       const std::string& name) {
    for (Event& p : pending_) {
        if (!p.unnamed_id || p.pid != pid || (id && *id != *p.unnamed_id) || name == *p.unnamed_id)
            continue;
        for (Kept& k : p.kept)
            if (k.target == *p.unnamed_id) {
                k.extra.replace(k.target_at, k.target.size(), name);
                k.target = name;
            }
        p.unnamed_id.reset();
        p.closed = true;
    }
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
    for (Event& p : pending_) p.closed = true;
    flush(out);
}

void AuditEventAssembler::flush(std::vector<EventRecord>& out) {
    while (!pending_.empty() && pending_.front().closed) {
        complete(pending_.front(), out);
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
        if (!e.has_execve) return;
        const AuditFields f = scan_audit_fields(head.fields);
        if (f.proctitle) e.proctitle = shown_proctitle(*f.proctitle, f.quoted & QUOTED_PROCTITLE);
    }
}

AuditEventAssembler::Kept AuditEventAssembler::keep(const AuditRecordHead& head,
                                                    std::string_view type, std::string_view type_id,
                                                    const AuditFields& f, Event& e) {
    Kept k;
    std::string_view event_id = type_id;
    const bool failure = f.res && (*f.res == "failed" || *f.res == "0");
    if (failure && (type == "USER_LOGIN" || type == "USER_AUTH"))
        event_id = event_ids::LOGON_FAILED;
    if ((type == "USER_CHAUTHTOK" || type == "USER_MGMT") && f.op)
        event_id = is_password_op(*f.op) ? event_ids::PASSWORD_CHANGE : event_ids::ACCOUNT_CHANGED;
    const bool step = (type == "ADD_USER" || type == "DEL_USER") && f.op && is_account_step(*f.op);
    if (step) event_id = event_ids::ACCOUNT_CHANGED;
    k.failure = failure;

    if (type == "SYSCALL")
        k.kind = Kind::Syscall;
    else if (type == "EXECVE")
        k.kind = Kind::Execve;
    else if (type == "USER_CMD")
        k.kind = Kind::Command;
    else if (type == "USER_LOGIN" || type == "USER_AUTH" || type == "USER_START" ||
             type == "USER_END" || type == "USER_LOGOUT" || is_credential_type(type))
        k.kind = Kind::Login;
    else if (type == "ADD_GROUP" || type == "DEL_GROUP" || type == "GRP_MGMT")
        k.kind = Kind::Group;
    else if (type == "ADD_USER" || type == "DEL_USER" || type == "CH_USER" ||
             type == "USER_CHAUTHTOK" || type == "USER_MGMT" || type == "ACCT_LOCK" ||
             type == "ACCT_UNLOCK")
        k.kind = Kind::Account;

    // Names point into the caches, which keep them until the next record.
    names_.forget_if_large();
    // A name: the enriched field, else the number through the account databases; the unset
    // login id and "unknown(N)" (an account the daemon could not name yet) are no name.
    const auto name_of = [&](std::optional<std::string_view> named,
                             std::optional<std::string_view> number,
                             bool group) -> const std::string* {
        if (is_set(named) && *named != "unset") {
            const std::string_view n = *named;
            if (n.size() > 9 && n.substr(0, 8) == "unknown(" && n.back() == ')')
                number = n.substr(8, n.size() - 9);
            else
                return &names_.text(n);
        }
        if (!is_set(number) || *number == UNSET_ID) return nullptr;
        return group ? &names_.group(*number) : &names_.user(*number);
    };

    std::optional<std::string> acct;
    if (is_set(f.acct)) acct = audit_text(*f.acct, f.quoted & QUOTED_ACCT);
    std::string user_field;
    std::string_view part_user = "Unknown";  // the record's own account field
    if (acct) {
        part_user = *acct;
    } else if (is_set(f.user)) {
        user_field = clean_text(*f.user);
        part_user = user_field;
    }
    const auto put_exe = [&](std::string& out) {
        if (f.exe)
            append_audit_text(out, *f.exe, f.quoted & QUOTED_EXE);
        else
            out += "N/A";
    };
    const auto login = [&] { return name_of(f.AUID, f.auid, false); };
    const auto effective = [&] { return name_of(f.UID, f.uid, false); };
    std::string& details = k.details;
    details.reserve(96);

    switch (k.kind) {
        case Kind::Login: {
            std::string_view user = part_user;
            if (!acct && !is_set(f.user))
                if (const std::string* id = name_of(f.ID, f.id, false)) user = *id;
            append_all(details, {"User: ", user, " | Exe: "});
            put_exe(details);
            if (failure) details += " | Outcome: Failure";
            // The one who acted: the login id, else the process's own user (su and sudo run
            // by someone without a login id).
            const std::string* by = login();
            if (!by) by = effective();
            if (by && *by != user) append_all(k.extra, {" | By: ", *by});
            break;
        }
        case Kind::Account:
        case Kind::Group: {
            std::string_view user = "Unknown";
            if (const std::string* actor = login())
                user = *actor;
            else if (const std::string* eff = effective())
                user = *eff;
            append_all(details, {"User: ", user, " | Exe: "});
            put_exe(details);
            if (failure) details += " | Outcome: Failure";
            const std::string* target = acct ? &*acct : name_of(f.ID, f.id, k.kind == Kind::Group);
            if (target) {
                k.extra += " | TargetUserName: ";
                k.target_at = k.extra.size();
                k.target = *target;
                k.extra += k.target;
                // useradd writes its first record before the account is written, so the
                // daemon names it "unknown(N)"; the home directory or group records that
                // follow from the same process name it.
                if (type == "ADD_USER" && !step && !acct && f.id && f.pid && *target == *f.id) {
                    e.unnamed_id = k.target;
                    e.pid = std::string(*f.pid);
                }
            }
            if ((is_account_change_type(type) || step) && f.op) {
                k.extra += " | Operation: ";
                append_clean(k.extra, *f.op);
            }
            break;
        }
        case Kind::Syscall:
        case Kind::Command: {
            const std::string* actor = login();
            const std::string* eff = effective();
            const std::string_view user = actor ? *actor : eff ? std::string_view(*eff) : part_user;
            const std::string* run_as = actor && eff && *eff != *actor ? eff : nullptr;
            if (k.kind == Kind::Syscall) {
                put_syscall(details, f);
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
                k.failure = f.success == std::string_view("no");
                if (k.failure) k.tail += " | Outcome: Failure";
            } else {
                append_all(details, {"User: ", user, " | Command: "});
                if (f.cmd)
                    append_audit_text(details, *f.cmd, f.quoted & QUOTED_CMD);
                else
                    details += "N/A";
                details += " | Exe: ";
                put_exe(details);
                if (failure) details += " | Outcome: Failure";
            }
            if (run_as) append_all(k.extra, {" | RunAs: ", *run_as});
            break;
        }
        case Kind::Execve:
            e.has_execve = true;
            absorb(e, head, type);
            break;
        case Kind::Other:
            append_all(details, {"User: ", part_user, " | Exe: "});
            put_exe(details);
            if (failure) details += " | Outcome: Failure";
            break;
    }

    // The records of one event, and often the events of one moment, share the time.
    if (head.time_text != time_text_) {
        const LocalDateTime when = local_from_epoch(head.seconds);
        time_text_ = head.time_text;
        timestamp_ = format_timestamp(when);
        timestamp_iso_ = format_iso_local(when);
    }
    const auto cat = categories_.find(event_id);
    k.record.category = cat != categories_.end() ? cat->second : std::string(type);
    k.record.event_id = std::string(event_id);
    k.record.timestamp = timestamp_;
    k.record.timestamp_iso = timestamp_iso_;
    k.record.source = "LinuxAudit";
    k.record.hash = "";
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
        if (syscall && syscall->failure) k.details += " | Outcome: Failure";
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
            if (e.rules_failed || k.failure) change += " | Outcome: Failure";
            change += k.extra;
            k.record.event_id = event_ids::AUDIT_POLICY_CHANGE;
            k.record.category = "Audit Policy Change";
            k.record.details = std::move(change);
            k.record.raw = raw_of(e);
            out.push_back(std::move(k.record));
            continue;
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

}  // namespace velk
