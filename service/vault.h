// SPDX-License-Identifier: Apache-2.0
// The evidence vault: daily and requested rotation of the audit log into it, the hash row and
// chain link of every archived file, the vault's watch and protection, and the data
// directory's access rights.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check_writes.h"
#include "log_collection.h"
#include "platform/process.h"
#include "service_environment.h"
#include "velk_db.h"

namespace velk {

class EvidenceVault {
  public:
    EvidenceVault(const ServiceEnvironment& env, const Store& store, CheckWrites& writes,
                  LogCollection& logs)
        : env_(env), store_(store), writes_(writes), logs_(logs) {}

    void enforce_vault_auditing();
    // Linux check run: "System Integrity: Vault Watch", and the watch set again when the
    // kernel no longer lists it. Returns the rule listing it read (the coverage check reads it
    // too).
    ProcessResult check_vault_watch();
    void enforce_vault_permissions();
    void fix_db_permissions();
    // Start-up, after fix_db_permissions: makes the console's file, closed to members while
    // root writes in it, moves the console's keys out of an event store of the earlier layout,
    // and opens the file and its directory to the group again.
    void prepare_console_state();
    void check_force_rotation();
    void check_rotation_needed();
    // One rotation; false when it is to be tried again at the next pass (Linux: the daemon's
    // rotation failed or made no new file).
    bool rotate_logs();
    // Linux: moves every rotated audit file the daemon left ("audit.log.N" … "audit.log.1",
    // oldest first) into the vault under the time of its last change, with its hash row, once
    // the ingestor has stored it whole.
    void archive_rotated_audit_logs();
    // Records one archived file with its SHA-256; failures reach the caller.
    void hash_and_log_file(const std::string& file_path, const std::string& file_name);
    // Start-up: where the vault has "Vault: " rows but no chain yet (a vault from before the
    // chain), links the recorded files in name order, so that the chain covers them from now on.
    void start_vault_chain();
    // Start-up: gives the events stored before the event chain their hashes, once.
    void start_event_chain();
    // Records the files archived in earlier passes whose rows could not be written then.
    void record_unrecorded_vault_files();

  private:
    // Linux: the collector's own rule (collector_rule_args) set unless `listing`, the output of
    // `auditctl -l`, lists it; nothing without a collector program.
    void set_collector_rule(const ProcessResult& listing);
    // Moves every rotated audit file that the ingestor has stored whole into the vault, oldest
    // first, each failure logged after `error_prefix`; the rotation's own file (rotation_file_)
    // is archived as "{stamp}_audit.log".
    void archive_stored_audit_files(const char* error_prefix);
    // The "Vault: " row of an archived file and its chain link, in one transaction.
    void record_vault_file(const std::string& file_name, const std::string& digest);
    // record_vault_file, keeping the file for a later pass when the store fails.
    void record_archived_file(const std::string& file_name, const std::string& digest);
    // Archives one rotated audit file under `file_name`; `this_rotation` logs it as the
    // rotation's own file.
    void archive_audit_file(const std::string& path, const std::string& file_name,
                            bool this_rotation);

    const ServiceEnvironment& env_;
    const Store& store_;
    CheckWrites& writes_;
    LogCollection& logs_;

    // A rotation that failed is retried each pass; its start lines are logged once.
    bool rotation_retrying_ = false;
    // The last rotation's own file (device, inode) and its stamp until it is in the vault: a
    // file not yet stored whole, or renamed by the daemon while it was taken, keeps its name
    // and its "Rotated to" line for the pass that archives it.
    struct RotationFile {
        std::uint64_t device, inode;
        std::string stamp;
    };
    std::optional<RotationFile> rotation_file_;
    // Files moved into the vault whose row and chain link are still to be written (name, digest).
    std::vector<std::pair<std::string, std::string>> unrecorded_vault_files_;
};

}  // namespace velk
