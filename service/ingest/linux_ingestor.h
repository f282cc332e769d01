// The Linux ingestor: the audit log, the CUPS page log and the system log into event records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/event_ingestor.h"
#include "ingest/text_scan.h"
#include "platform/accounts.h"
#include "velk_db.h"
#include "velk_utils.h"

namespace velk {

// The three logs; the program passes the fixed system paths, tests temporary files.
struct LinuxLogPaths {
    std::string audit_log = "/var/log/audit/audit.log";
    std::string cups_log = "/var/log/cups/page_log";
    // The first of these that exists is the system log of a pass.
    std::vector<std::string> system_logs = {"/var/log/syslog", "/var/log/messages",
                                            "/var/log/kern.log"};
};

class LinuxEventIngestor : public EventIngestor {
  public:
    // The account databases name the ids of audit records.
    LinuxEventIngestor(Store store, LinuxLogPaths paths, const Clock& clock = system_clock(),
                       const AccountDatabase& accounts = system_accounts());

    // The audit, CUPS and system log passes in this order; never fails towards the caller.
    void collect_logs() override;
    std::vector<IngestFailure> last_failures() const override { return failures_; }
    void process_audit_log();
    void process_cups_log();
    void process_kernel_log();

    const std::string audit_log_path;
    const std::string cups_log_path;
    const std::vector<std::string> system_log_paths;
    // Audit record type to event id (the kept types besides CRED_ACQ and CRED_DISP).
    const TextMap type_map;
    // Event id to category text.
    const TextMap categories;

  private:
    // Where the last pass over one file ended: a later pass that finds the same file grown
    // past it, with the same bytes before it and the same stored bookmark, starts there, as
    // every line before it carries a time no later than that bookmark.
    struct FileProgress {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t offset = 0;
        std::uint64_t fingerprint = 0;
        std::optional<std::string> bookmark;
    };
    // One file and how its pass reads, stores and reports.
    struct LogSource {
        const std::string& path;
        const char* state_key;
        const char* error_prefix;
        bool bad_bookmark_is_zero;
    };
    // `Parser` gives a line's record time (`time_of`) and, for a line newer than the
    // bookmark, its event (`event`).
    template <class Parser>
    void file_pass(const LogSource& source, Parser& parser);

    Store store_;
    const Clock* clock_;
    const AccountDatabase* accounts_;
    std::map<std::string, FileProgress> progress_;
    std::vector<IngestFailure> failures_;
};

// The bookmark text of a record time: decimal, no exponent, reading back to the same number.
std::string format_bookmark(double seconds);
// A stored bookmark: absent or empty is 0; anything but a finite decimal number is absent.
std::optional<double> parse_bookmark(const std::optional<std::string>& stored);

}  // namespace velk
