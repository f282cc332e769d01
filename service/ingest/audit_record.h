// SPDX-License-Identifier: Apache-2.0
// The audit daemon's log lines: the record head, the fields and the event they give.
#pragma once

#include <optional>
#include <string_view>

#include "ingest/text_scan.h"
#include "velk_db.h"

namespace velk {

// The first "type=T msg=audit(S.F:N): FIELDS" in a line.
struct AuditRecordHead {
    std::string_view type;
    std::string_view time_text;  // "S.F"
    double seconds = 0;          // the record time
    std::string_view fields;     // to the end of the line
    std::string_view serial;     // "N": with the time, names the event the record belongs to
    std::string_view line;       // the whole line, as the raw text of its event
};
std::optional<AuditRecordHead> match_audit_record(std::string_view line);

// The fields the ingestion uses; a later occurrence of a key replaces an earlier one, and
// values lose their surrounding quotes (both kinds). The fields of a user-space message
// (msg='k=v ...') count like the others.
struct AuditFields {
    std::optional<std::string_view> res, acct, user, exe, syscall, cmd;
    // Numeric ids and the names the enriched format adds after 0x1D.
    std::optional<std::string_view> auid, uid, id, AUID, UID, ID, euid, EUID;
    // Where a login or authentication came from, and the system call's result.
    std::optional<std::string_view> addr, hostname, terminal, exit;
    // The writing process (the account tools' records of one run share it).
    std::optional<std::string_view> pid;
    // `op` runs on over the following words without "=" ("op=adding user id=5").
    std::optional<std::string_view> success, key, op, name, nametype, cwd, proctitle;
    // A system call's architecture (hex) and the name the enriched format gives its number.
    std::optional<std::string_view> arch, SYSCALL;
    // Fields whose value was written in quotes, so never hex-encoded (bits of AuditQuoted).
    unsigned quoted = 0;
};
enum AuditQuoted : unsigned {
    QUOTED_ACCT = 1,
    QUOTED_EXE = 2,
    QUOTED_CMD = 4,
    QUOTED_KEY = 8,
    QUOTED_NAME = 16,
    QUOTED_CWD = 32,
    QUOTED_PROCTITLE = 64,
};
AuditFields scan_audit_fields(std::string_view fields);

// One argument of an EXECVE record: "aN=V", or a piece "aN[I]=V" of a long one.
struct ExecveArg {
    std::size_t index = 0;
    std::optional<std::size_t> piece;
    std::string_view value;
    bool quoted = false;
};
// The arguments of an EXECVE record's fields, in their order.
template <class F>
void scan_execve_args(std::string_view fields, F&& each);

// The standard maps: record type to event id (the kinds that give rows), event id to category.
TextMap audit_type_map();
TextMap event_categories();

template <class F>
void scan_execve_args(std::string_view fields, F&& each) {
    Tokens tokens(fields);
    std::string_view tok;
    while (tokens.next(tok)) {
        if (tok.size() < 3 || tok[0] != 'a' || !is_ascii_digit(tok[1])) continue;
        std::size_t i = 1, index = 0;
        while (i < tok.size() && is_ascii_digit(tok[i])) index = index * 10 + (tok[i++] - '0');
        ExecveArg arg;
        arg.index = index;
        if (i < tok.size() && tok[i] == '[') {
            std::size_t piece = 0, j = i + 1;
            while (j < tok.size() && is_ascii_digit(tok[j])) piece = piece * 10 + (tok[j++] - '0');
            if (j == i + 1 || j >= tok.size() || tok[j] != ']') continue;
            arg.piece = piece;
            i = j + 1;
        }
        if (i >= tok.size() || tok[i] != '=') continue;  // a1_len=... and the like
        std::string_view v = tok.substr(i + 1);
        arg.quoted = !v.empty() && v.front() == '"';
        while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
        arg.value = v;
        each(arg);
    }
}

}  // namespace velk
