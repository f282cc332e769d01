// SPDX-License-Identifier: Apache-2.0
// The file edits of the evidence fixes: the audit backlog kept across boots, and CUPS page
// logging switched on. Each edits a copy and moves it into place, so a failure leaves the
// configuration as it was.
#pragma once

#include <string>

namespace velk {

// Writes `rules_dir`/velk-backlog.rules ("-b 8192"), which the audit daemon's rules loader
// reads at the next start. std::runtime_error when the directory is missing or not writable.
void write_audit_backlog_rules(const std::string& rules_dir);

// Writes `rules_dir`/velk-evidence.rules (program runs, account files, clock, mounts), root's,
// mode 0640. std::runtime_error when the directory is missing or not writable.
void write_audit_evidence_rules(const std::string& rules_dir);

// Sets the standard PageLogFormat in `cupsd_conf`; the file as it was is kept beside it as
// "cupsd.conf.velk-backup", the digest of the edited one as "cupsd.conf.velk-sha256". Owner and
// mode stay. std::runtime_error on any failure.
void enable_cups_page_log(const std::string& cupsd_conf);

// The name of the kept original beside `cupsd_conf`.
std::string cups_backup_path(const std::string& cupsd_conf);
// Beside `cupsd_conf`: "{sha256}  {cupsd_conf}" of the file the fix put in place (the line
// `sha256sum -c` checks), so that removing the package restores the original only where
// nobody changed the file since.
std::string cups_edited_sum_path(const std::string& cupsd_conf);

}  // namespace velk
