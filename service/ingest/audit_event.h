// The records of one audit event read together: who, what and which file, as event records.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ingest/audit_record.h"
#include "platform/accounts.h"
#include "velk_db.h"

namespace velk {

// The bytes of a value the daemon wrote hex-encoded (an even number of hex digits), or none.
std::optional<std::string> decode_audit_hex(std::string_view value);
// A text field as stored: hex decoded unless it was quoted, NULs as spaces for a process
// title, ill-formed UTF-8 replaced, control characters escaped ("\n", "\t", "\r", "\xNN"),
// then written as a details value (detail_escape.h).
std::string audit_text(std::string_view value, bool quoted, bool proctitle = false);
// Control characters of well-formed UTF-8 text written as escapes.
std::string escape_controls(std::string_view text);

// Numeric ids of a record as names, each looked up once.
class AuditNames {
  public:
    explicit AuditNames(const AccountDatabase& accounts) : accounts_(accounts) {}
    // The account's name, else the number itself; kept until forget_if_large().
    const std::string& user(std::string_view number);
    const std::string& group(std::string_view number);
    // A name as the record wrote it, as stored.
    const std::string& text(std::string_view written);
    // Empties a cache grown past its bound.
    void forget_if_large();

  private:
    const AccountDatabase& accounts_;
    std::unordered_map<std::uint32_t, std::string> users_, groups_;
    std::map<std::string, std::string, std::less<>> texts_;
};

// One pass's audit records, in file order, into events. The records of one event (same
// time and serial) are written on consecutive lines, the SYSCALL first and PROCTITLE last,
// sometimes followed by EOE; a kept record waits until its event is complete so that it can
// name the file, the command and the program from the others.
class AuditEventAssembler {
  public:
    // An event without its last record is complete when none of its records came for this
    // many records: records of a few events may interleave, but not for longer.
    static constexpr std::size_t OPEN_WINDOW = 16;

    AuditEventAssembler(const TextMap& types, const TextMap& categories,
                        const AccountDatabase& accounts);

    // One record; finished events are appended to `out`, in the order of their records.
    void add(const AuditRecordHead& head, std::vector<EventRecord>& out);
    // The end of the pass: every event still open, as it stands.
    void finish(std::vector<EventRecord>& out);
    // True while some record is held back.
    bool holding() const { return !pending_.empty(); }

  private:
    enum class Kind { Login, Account, Group, Syscall, Execve, Command, Other };
    // A kept record: its own part of the details, and what it takes from the event.
    struct Kept {
        Kind kind = Kind::Other;
        EventRecord record;    // all but the details
        std::string details;   // the record's own text
        std::string tail;      // its own fields that follow the event's object
        std::string extra;     // the record's own new fields, last
        bool failure = false;  // of the record itself
        bool has_key = false;  // a system call caught by a keyed rule
        // A system call's program and user within its details.
        std::size_t exe_at = 0, exe_size = 0, user_at = 0, user_size = 0;
        // An account record's target as written into `extra`, and where.
        std::string target;
        std::size_t target_at = 0;
    };
    struct Event {
        std::string time, serial;
        std::size_t last = 0;  // number of the event's last record
        bool closed = false;
        std::vector<Kept> kept;
        // From the other records.
        std::optional<std::string> cwd, object, first_path, proctitle;
        std::map<std::size_t, std::string> args;
        std::size_t arg_bytes = 0;
        bool has_execve = false;
        // An account created under a number the daemon could not name yet ("unknown(N)"):
        // the event waits for a later record of the same process that names it.
        std::optional<std::string> unnamed_id;
        std::string pid;
        // The audit rules or settings the event changed (its CONFIG_CHANGE records).
        std::optional<std::string> rules;
        bool rules_failed = false;
        // The event's records as written, one a line, up to the raw text's bound.
        std::string raw;
        std::size_t raw_left = 0;  // bytes beyond it
    };
    void keep_line(Event& e, const AuditRecordHead& head);

    Event* find(std::string_view time, std::string_view serial);
    // A new event of the record's time and serial, last among the pending ones.
    Event& open_event(const AuditRecordHead& head);
    void absorb(Event& e, const AuditRecordHead& head, std::string_view type);
    Kept keep(const AuditRecordHead& head, std::string_view type, std::string_view type_id,
              const AuditFields& f, Event& e);
    void complete(Event& e, std::vector<EventRecord>& out);
    // Gives a waiting account creation of process `pid` the name a later record of it has.
    void name_waiting(std::string_view pid, std::optional<std::string_view> id,
                      const std::string& name);
    // "Syscall: " and the call's name (the enriched one, else the architecture's table), or
    // its number where neither names it.
    void put_syscall(std::string& out, const AuditFields& f);
    void flush(std::vector<EventRecord>& out);

    const TextMap& types_;
    const TextMap& categories_;
    AuditNames names_;
    std::map<std::string, std::string, std::less<>> syscall_names_;  // "arch:number"
    std::deque<Event> pending_;
    std::size_t count_ = 0;
    // The time texts of the last record's time.
    std::string time_text_, timestamp_, timestamp_iso_;
};

}  // namespace velk
