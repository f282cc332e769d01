// SPDX-License-Identifier: Apache-2.0
// The Linux ingestor: the audit log, the CUPS page log and the system log into event records.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
    // The kernel's own log; the system log serves only where this cannot be opened.
    std::string kernel_messages = "/dev/kmsg";
    // Names the running boot, whose sequence numbers the kernel's log position counts in.
    std::string boot_id = "/proc/sys/kernel/random/boot_id";
};

// How much one committed chunk of a pass may hold, so the console never waits long for the
// database and an interrupted pass resumes where its last chunk ended. A chunk is due when it
// has as many events as the ingestor's current chunk size or its first event has waited `age`,
// and ends where the record time next moves on. The size follows the time the last chunk held
// the write lock (halved above `lock_target`, doubled below 40 % of it), between `min_events`
// and `max_events`: every chunk costs a commit with its disk flush, so chunks stay as large as
// the target allows.
struct ChunkLimits {
    std::size_t min_events = 2048;
    std::size_t max_events = 32768;
    std::chrono::milliseconds lock_target{250};
    std::chrono::milliseconds age{1000};
    // A pass of more than one chunk commits each on a second thread while it reads the next
    // (tests and benchmarks compare it with one thread).
    bool pipelined = true;
};

class LinuxEventIngestor : public EventIngestor {
  public:
    // The account databases name the ids of audit records.
    LinuxEventIngestor(Store store, LinuxLogPaths paths, const Clock& clock = system_clock(),
                       const AccountDatabase& accounts = system_accounts());

    // The audit, CUPS and system log passes in this order; never fails towards the caller.
    void collect_logs() override;
    std::vector<IngestFailure> last_failures() const override { return failures_; }
    bool stored_whole(const FileExtent& file) const override;
    void process_audit_log();
    void process_cups_log();
    void process_kernel_log();

    const std::string audit_log_path;
    const std::string cups_log_path;
    const std::vector<std::string> system_log_paths;
    const std::string kernel_messages_path;
    const std::string boot_id_path;
    // Audit record type to event id (the kept types besides CRED_ACQ and CRED_DISP).
    const TextMap type_map;
    // Event id to category text.
    const TextMap categories;

    // Tests and benchmarks: smaller or larger chunks.
    void set_chunk_limits(ChunkLimits limits) { limits_ = limits; }
    // Tests: the wall-clock time of boot on the kernel's log clock (kernel_log_boot_time).
    void set_kernel_boot_time(std::function<double()> source) {
        boot_time_source_ = std::move(source);
    }
    // Longest time one chunk's transaction held the write lock, over this ingestor's life.
    std::chrono::microseconds longest_chunk_write() const { return chunks_.longest; }
    // Chunks committed over this ingestor's life.
    std::size_t chunks_written() const { return chunks_.written; }

  private:
    // One file and how its pass reads, stores and reports.
    struct LogSource {
        const std::string& path;
        const char* bookmark_key;
        const char* position_key;
        const char* error_prefix;
        bool bad_bookmark_is_zero;
        // Where a successful pass lists the rotated files it has read whole; null: not kept.
        // Absent until the first pass since the start.
        std::optional<std::vector<FileExtent>>* read_whole = nullptr;
    };
    // `Parser` gives a line's record time (`time_of`) and, for a line that is new, its event
    // (`event`).
    template <class Parser>
    void file_pass(const LogSource& source, Parser& parser);
    void kmsg_pass(int fd);
    double kernel_boot_time();
    // The stored bookmark; garbage fails the pass unless the position tells what is new.
    double read_bookmark(const LogSource& source, bool position_known) const;

    Store store_;
    const Clock* clock_;
    const AccountDatabase* accounts_;
    ChunkLimits limits_;
    std::function<double()> boot_time_source_;
    std::optional<double> boot_time_;
    bool kmsg_fallback_logged_ = false;
    // The current chunk size and what the chunks cost so far.
    struct ChunkStats {
        std::size_t size = 16384;
        std::size_t written = 0;
        std::chrono::microseconds longest{0};
    };
    ChunkStats chunks_;
    std::vector<IngestFailure> failures_;
    // The rotated audit log files that the last audit pass found stored whole.
    std::optional<std::vector<FileExtent>> audit_read_whole_;
};

// The bookmark text of a record time: decimal, no exponent, reading back to the same number.
std::string format_bookmark(double seconds);
// A stored bookmark: absent or empty is 0; anything but a finite decimal number is absent.
std::optional<double> parse_bookmark(const std::optional<std::string>& stored);

}  // namespace velk
