// SPDX-License-Identifier: Apache-2.0
// The audit record kinds the collector reads: one row each, naming the event id and category a
// record gives, how its fields are read and how it takes part in its event.
#pragma once

#include <span>
#include <string_view>

namespace velk {

// How a record's fields are read.
enum class AuditRead {
    None,       // nothing of its own (the end of an event)
    Syscall,    // a system call: its program, user, key and outcome
    Execve,     // the arguments of a program run
    Path,       // a file the call touched
    Cwd,        // the call's working directory
    Proctitle,  // the process title
    Config,     // audit rules or settings changed
    Session,    // a PAM step of a login, an authentication or a session
    Command,    // a command run through a privilege tool
    Account,    // an account change of the shadow tools
    Group,      // a group change of the shadow tools
    Daemon,     // the audit service itself
    Notice,     // an act the record tells by its own fields (a denial, a module, the clock)
};

// How a record takes part in its event.
enum class AuditRole {
    Starts,  // opens the kernel event of its time and serial
    Joins,   // belongs to the kernel event of its time and serial
    Ends,    // closes the kernel event of its time and serial
    Run,     // belongs to the run of a user-space tool: the records its process writes together
    Alone,   // an event of its own
};

struct AuditKind {
    std::string_view type;
    std::string_view event_id;  // before the event's records decide it; empty: gives no row
    std::string_view category;
    AuditRead read;
    AuditRole role;
};

std::span<const AuditKind> audit_kinds();
// The row of a record type, or null for a type not read.
const AuditKind* audit_kind(std::string_view type);

}  // namespace velk
