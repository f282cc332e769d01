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
};
std::optional<AuditRecordHead> match_audit_record(std::string_view line);

// The fields the ingestion uses; a later occurrence of a key replaces an earlier one, and
// values lose their surrounding quotes (both kinds).
struct AuditFields {
    std::optional<std::string_view> res, acct, user, exe, syscall, cmd;
};
AuditFields scan_audit_fields(std::string_view fields);

// Record types kept besides those of the type map; their event id is "0".
bool is_credential_type(std::string_view type);

// The event of a record of a kept type; none for every other type.
std::optional<EventRecord> audit_event(const AuditRecordHead& head, const TextMap& type_map,
                                       const TextMap& categories);

// The standard maps.
TextMap audit_type_map();
TextMap event_categories();

}  // namespace velk
