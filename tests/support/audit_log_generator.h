// SPDX-License-Identifier: Apache-2.0
// Writes audit logs with the record mix and enriched format of a real workstation's log.
#pragma once

#include <cstdint>
#include <string>

namespace velk::test {

struct GeneratedLog {
    std::uint64_t lines = 0;
    std::uint64_t kept_records = 0;  // the events the ingestion stores from them
    double last_time = 0;
};

// Appends `lines` lines (whole record groups, so a few more) starting at `start_time`.
GeneratedLog append_audit_log(const std::string& path, std::uint64_t lines, double start_time,
                              std::uint32_t seed = 1);

}  // namespace velk::test
