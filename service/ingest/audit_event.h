// SPDX-License-Identifier: Apache-2.0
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

#include "ingest/audit_kinds.h"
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

// A record's result: its res (or a system call's success) field as a known word, else unknown.
enum class AuditOutcome { Success, Failure, Unknown };
// res: "success"/"1"/"yes" succeed, "failed"/"0"/"no" fail, absent succeeds, any other text
// (a cut record's "fai", a NUL) is unknown.
AuditOutcome audit_outcome(std::optional<std::string_view> res);

// One pass's audit records, in file order, into events. A kernel event's records (same time and
// serial) end with EOE; the user-space records one process writes together (a login's PAM steps,
// a tool's account records) are one run. An event still open when none of its records came for
// OPEN_RECORDS records or OPEN_SECONDS of log time is complete as it stands.
class AuditEventAssembler {
  public:
    // Real systems interleave the records of up to a few dozen events (at boot, under package
    // installs); a login's PAM steps follow each other within milliseconds.
    static constexpr std::size_t OPEN_RECORDS = 1000;
    static constexpr double OPEN_SECONDS = 2.0;

    AuditEventAssembler(const TextMap& types, const TextMap& categories,
                        const AccountDatabase& accounts);

    // One record; finished events are appended to `out`, in the order of their first records.
    void add(const AuditRecordHead& head, std::vector<EventRecord>& out);
    // The end of the pass: every event still open, as it stands.
    void finish(std::vector<EventRecord>& out);
    // True while some record is held back.
    bool holding() const { return !pending_.empty(); }

  private:
    enum class Kind { Syscall, Execve, Other };
    // A kept record of a kernel event: its own part of the details, and what it takes from the
    // event.
    struct Kept {
        Kind kind = Kind::Other;
        EventRecord record;   // all but the details
        std::string details;  // the record's own text
        std::string tail;     // its own fields that follow the event's object
        std::string extra;    // the record's own new fields, last
        AuditOutcome outcome = AuditOutcome::Success;
        bool has_key = false;  // a system call caught by a keyed rule
        // A program looked up on the search path and not found there: nothing ran, nothing was
        // refused.
        bool lookup_miss = false;
        // A system call's program and user within its details, its name, and the account it
        // ran as where another.
        std::size_t exe_at = 0, exe_size = 0, user_at = 0, user_size = 0;
        std::string call, run_as;
    };
    // One user-space record of a run, as read.
    struct Step {
        const AuditKind* kind = nullptr;
        AuditOutcome outcome = AuditOutcome::Success;
        std::string account;           // acct, else the named id: the account the step is for
        bool account_unnamed = false;  // "unknown(N)": created under a number not named yet
        std::string number;            // that N
        std::string actor;             // the login id's name, else the process user's
        bool daemon = false;           // no login id, run as root: a service acting for others
        std::string exe, op, cmd, from, terminal;
    };
    struct Event {
        std::string time, serial;
        std::size_t last = 0;     // number of the event's last record
        double last_seconds = 0;  // and its time
        bool closed = false;
        std::vector<Kept> kept;
        // A run's records, and the process they share ("pid exe").
        std::vector<Step> steps;
        std::string run_key;
        // From the other records.
        std::optional<std::string> cwd, object, first_path, proctitle;
        std::map<std::size_t, std::string> args;
        std::size_t arg_bytes = 0;
        bool has_execve = false;
        // A record that tells the event's act by its own fields (a denial, a module, the
        // clock), with those fields.
        const AuditKind* notice = nullptr;
        std::string notice_fields;
        // The audit rules or settings the event changed (its CONFIG_CHANGE records).
        std::optional<std::string> rules;
        std::string rules_fields;  // the first CONFIG_CHANGE's fields, for one without a call
        bool rules_failed = false;
        // The event's records as written, one a line, up to the raw text's bound.
        std::string raw;
        std::size_t raw_left = 0;  // bytes beyond it
    };
    void keep_line(Event& e, const AuditRecordHead& head);

    Event* find(std::string_view time, std::string_view serial);
    // A new event of the record's time and serial, last among the pending ones.
    Event& open_event(const AuditRecordHead& head);
    void close(Event& e);
    void absorb(Event& e, const AuditRecordHead& head, std::string_view type);
    Kept keep(const AuditRecordHead& head, std::string_view type, std::string_view type_id,
              const AuditFields& f, Event& e);
    Step step_of(const AuditKind& kind, const AuditFields& f);
    // A user's name: the enriched field, else the number through the account databases; the
    // unset login id and "unknown(N)" (an account the daemon could not name yet, N looked up)
    // are no name. Points into the name caches, which keep it until the next record.
    const std::string* user_name(std::optional<std::string_view> named,
                                 std::optional<std::string_view> number);
    // The run the step joins (a new one when it starts another act of its process).
    void add_to_run(const AuditRecordHead& head, const AuditKind& kind, const AuditFields& f);
    void stamp(EventRecord& r, const AuditRecordHead& head, std::string_view event_id,
               std::string_view fallback_category);
    void complete(Event& e, std::vector<EventRecord>& out);
    // The id and its category, for a row whose act another record or its call's name tells.
    void stamp_id(EventRecord& r, std::string_view event_id);
    // The row of an act a record tells by its own fields: with its system call's user and
    // program (`call`), else the record's own.
    EventRecord notice_row(const AuditKind& kind, std::string_view fields, const Kept* call,
                           std::string_view time_text, const std::string* object);
    void complete_run(Event& e, std::vector<EventRecord>& out);
    // "Syscall: " and the call's name (the enriched one, else the architecture's table), or
    // its number where neither names it.
    void put_syscall(std::string& out, const AuditFields& f);
    void flush(std::vector<EventRecord>& out);
    bool expired(const Event& e) const;

    const TextMap& types_;
    const TextMap& categories_;
    AuditNames names_;
    std::map<std::string, std::string, std::less<>> syscall_names_;  // "arch:number"
    std::deque<Event> pending_;
    // The open events by "time:serial", and the open runs by process.
    std::unordered_map<std::string, Event*> open_;
    std::unordered_map<std::string, Event*> runs_;
    std::string key_;
    std::size_t count_ = 0;
    double newest_ = 0;  // log time: the latest record's, back where the clock was set back
    // The time texts of the last record's time.
    std::string time_text_, timestamp_, timestamp_iso_;
};

}  // namespace velk
