// SPDX-License-Identifier: Apache-2.0
// The names of the service_state keys: the collector and the console meet through them.
#pragma once

#include <string>
#include <string_view>

namespace velk {

// Ingestion bookmarks: the newest record time taken from each Linux source; a Windows
// channel's is "bookmark_" and the channel name (channel_bookmark_key).
inline constexpr const char* AUDIT_BOOKMARK_KEY = "bookmark_audit_log";
inline constexpr const char* CUPS_BOOKMARK_KEY = "bookmark_cups_log";
inline constexpr const char* KERNEL_BOOKMARK_KEY = "bookmark_kernel_log";
inline constexpr const char* SECURITY_BOOKMARK_KEY = "bookmark_Security";
// Where each Linux source was read up to.
inline constexpr const char* AUDIT_POSITION_KEY = "position_audit_log";
inline constexpr const char* CUPS_POSITION_KEY = "position_cups_log";
inline constexpr const char* KERNEL_POSITION_KEY = "position_kernel_log";
inline constexpr const char* KMSG_POSITION_KEY = "position_kmsg";

// The vault's rotation: the last scheduled one, and the console's request flag.
inline constexpr const char* LAST_ROTATION_KEY = "last_rotation_timestamp";
inline constexpr const char* FORCE_ROTATION_KEY = "force_rotation_request";
// The console's request to take the baselines again, and to run a fix (the check's name).
inline constexpr const char* UPDATE_BASELINE_KEY = "update_baseline_request";
inline constexpr const char* FIX_REQUEST_KEY = "fix_request";

// The baselines and the latest snapshots compared against them (JSON arrays).
inline constexpr const char* HARDWARE_BASELINE_KEY = "hardware_baseline";
inline constexpr const char* HARDWARE_SNAPSHOT_KEY = "current_hardware_snapshot";
inline constexpr const char* POLICY_BASELINE_KEY = "policy_baseline";
inline constexpr const char* POLICY_SNAPSHOT_KEY = "current_policy_snapshot";

// The storyline's hidden signatures (JSON array).
inline constexpr const char* STORYLINE_HIDDEN_FILTERS_KEY = "storyline_hidden_filters";
// The auditor's manual review: the two checks ("1" or "0") and the notes.
inline constexpr const char* MANUAL_CHECK_TAMPER_KEY = "manual_check_tamper";
inline constexpr const char* MANUAL_CHECK_VISITOR_KEY = "manual_check_visitor";
inline constexpr const char* MANUAL_CHECK_NOTES_KEY = "manual_check_notes";

// The vault's chain: a JSON array of {"file", "sha256", "link"}, archive order.
inline constexpr const char* VAULT_CHAIN_KEY = "vault_chain";
// The id of the first row the event chain itself numbered: gaps in the ids below it are from
// before the chain (set when rows from before the chain were linked).
inline constexpr const char* EVENT_CHAIN_START_KEY = "event_chain_start";
// The id of the first row whose link takes its raw text (event_chain.h), written once by the
// first write that finds it absent: rows below it keep the link without it.
inline constexpr const char* EVENT_CHAIN_RAW_START_KEY = "event_chain_raw_start";
// The last row the Event Store check verified: "{row} {hash} {events}"; each check run verifies
// the rows after it.
inline constexpr const char* EVENT_CHAIN_VERIFIED_KEY = "event_chain_verified";
// The local accounts' facts that only root can read, for the Users view: a JSON object of
// account name to {"last_logon", "shadow", "locked", "no_password", "changed_day", "max_days"}
// (account_facts.h); written by the collector when they change.
inline constexpr const char* ACCOUNT_FACTS_KEY = "account_facts";
// The audit watch on the vault, as the kernel lists it.
inline constexpr const char* VAULT_WATCH_KEY = "vault_watch";
// The rule that marks the collector's own writes in the vault (its archiving, the rights it
// sets), so that they read as the collector's upkeep and not as someone's access.
inline constexpr const char* COLLECTOR_RULE_KEY = "velk_collector";

// What the forwarder has delivered up to, and to which target.
inline constexpr const char* FORWARD_POSITION_KEY = "forward_position";
inline constexpr const char* FORWARD_TARGET_KEY = "forward_target";

// The keys only the console writes: kept in the console's own file (console_state_path), not
// in the event store, which members of auditors can only read.
inline constexpr const char* CONSOLE_KEYS[] = {
    FORCE_ROTATION_KEY,           UPDATE_BASELINE_KEY,     FIX_REQUEST_KEY,
    STORYLINE_HIDDEN_FILTERS_KEY, MANUAL_CHECK_TAMPER_KEY, MANUAL_CHECK_VISITOR_KEY,
    MANUAL_CHECK_NOTES_KEY,
};
inline bool is_console_key(std::string_view key) {
    for (const char* k : CONSOLE_KEYS)
        if (key == k) return true;
    return false;
}
// The console's requests to the collector, which the collector answers in its own store.
inline bool is_request_flag(std::string_view key) {
    return key == FORCE_ROTATION_KEY || key == UPDATE_BASELINE_KEY || key == FIX_REQUEST_KEY;
}
// The collector's answer to a request flag: the serial of the request it served; the flag
// reads "false" while the console has written nothing since.
inline std::string served_key(std::string_view flag) { return "served_" + std::string(flag); }

}  // namespace velk
