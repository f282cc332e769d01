#include "ingest/linux_ingestor.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "ingest/audit_event.h"
#include "ingest/audit_record.h"
#include "ingest/cups_record.h"
#include "ingest/kernel_record.h"
#include "ingest/line_reader.h"

namespace velk {

namespace {

constexpr const char* AUDIT_BOOKMARK = "bookmark_audit_log";
constexpr const char* CUPS_BOOKMARK = "bookmark_cups_log";
constexpr const char* KERNEL_BOOKMARK = "bookmark_kernel_log";

// Owns a file descriptor.
class File {
  public:
    explicit File(int fd) : fd_(fd) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

bool exists(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    // Present but out of reach (a directory without search right): the pass reports it.
    return true;
}

class AuditParser {
  public:
    AuditParser(const TextMap& types, const TextMap& categories, const AccountDatabase& accounts)
        : events_(types, categories, accounts) {}
    void begin_pass() {}
    std::optional<double> time_of(std::string_view line) {
        head_ = match_audit_record(line);
        if (!head_) return std::nullopt;
        return head_->seconds;
    }
    // A record completes the events before it; the last ones complete at the end of the pass.
    void events(std::vector<EventRecord>& out) { events_.add(*head_, out); }
    void end_pass(std::vector<EventRecord>& out) { events_.finish(out); }

  private:
    AuditEventAssembler events_;
    std::optional<AuditRecordHead> head_;
};

class CupsParser {
  public:
    void begin_pass() {}
    std::optional<double> time_of(std::string_view line) {
        record_ = parse_cups_line(line);
        if (!record_) return std::nullopt;
        return record_->seconds;
    }
    void events(std::vector<EventRecord>& out) {
        out.push_back(cups_event(*record_));
    }
    void end_pass(std::vector<EventRecord>&) {}

  private:
    std::optional<CupsRecord> record_;
};

class KernelParser {
  public:
    explicit KernelParser(const Clock& clock) : clock_(clock) {}
    void begin_pass() { now_ = local_now(clock_); }
    std::optional<double> time_of(std::string_view line) {
        line_ = line;
        // Shorter than 16 characters with its line end.
        if (line.size() < 15 || count_code_points(line.substr(0, 60)) < 15) return std::nullopt;
        time_ = kernel_record_time(line, now_);
        if (!time_) return std::nullopt;
        return time_->seconds;
    }
    void events(std::vector<EventRecord>& out) {
        auto device = device_event(kernel_message(line_, *time_));
        if (device) out.push_back(kernel_event(*time_, std::move(*device)));
    }
    void end_pass(std::vector<EventRecord>&) {}

  private:
    const Clock& clock_;
    LocalDateTime now_{};
    std::string_view line_;
    std::optional<KernelTime> time_;
};

}  // namespace

std::string format_bookmark(double seconds) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::optional<double> parse_bookmark(const std::optional<std::string>& stored) {
    if (!stored) return 0.0;
    std::string_view text = trim_log_space(*stored);
    if (stored->empty()) return 0.0;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

LinuxEventIngestor::LinuxEventIngestor(Store store, LinuxLogPaths paths, const Clock& clock,
                                       const AccountDatabase& accounts)
    : audit_log_path(std::move(paths.audit_log)),
      cups_log_path(std::move(paths.cups_log)),
      system_log_paths(std::move(paths.system_logs)),
      type_map(audit_type_map()),
      categories(event_categories()),
      store_(std::move(store)),
      clock_(&clock),
      accounts_(&accounts) {}

void LinuxEventIngestor::collect_logs() {
    failures_.clear();
    process_audit_log();
    process_cups_log();
    process_kernel_log();
}

void LinuxEventIngestor::process_audit_log() {
    AuditParser parser(type_map, categories, *accounts_);
    file_pass({audit_log_path, AUDIT_BOOKMARK, "Error processing audit log: ", false}, parser);
}

void LinuxEventIngestor::process_cups_log() {
    CupsParser parser;
    file_pass({cups_log_path, CUPS_BOOKMARK, "Error processing CUPS log: ", true}, parser);
}

void LinuxEventIngestor::process_kernel_log() {
    for (const auto& path : system_log_paths) {
        if (!exists(path)) continue;
        KernelParser parser(*clock_);
        file_pass({path, KERNEL_BOOKMARK, "Error processing kernel log: ", false}, parser);
        return;
    }
}

template <class Parser>
void LinuxEventIngestor::file_pass(const LogSource& source, Parser& parser) {
    if (!exists(source.path)) return;
    try {
        const std::optional<std::string> stored = store_.get_state(source.state_key);
        std::optional<double> old_mark = parse_bookmark(stored);
        if (!old_mark) {
            if (!source.bad_bookmark_is_zero)
                throw std::runtime_error(std::string(source.state_key) + " is not a number: '" +
                                         *stored + "'");
            old_mark = 0.0;
        }
        const double old_bookmark = *old_mark;
        double new_bookmark = old_bookmark;

        File file(::open(source.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (file.fd() < 0)
            throw std::system_error(errno, std::generic_category(),
                                    "cannot open '" + source.path + "'");
        struct stat st {};
        if (::fstat(file.fd(), &st) != 0)
            throw std::system_error(errno, std::generic_category(),
                                    "cannot read '" + source.path + "'");

        // Start where the last pass ended when nothing before that point can have changed.
        std::uint64_t start = 0;
        if (auto it = progress_.find(source.path); it != progress_.end()) {
            const FileProgress& p = it->second;
            if (p.device == st.st_dev && p.inode == st.st_ino &&
                static_cast<std::uint64_t>(st.st_size) >= p.offset && p.bookmark == stored &&
                fingerprint_before(file.fd(), p.offset) == p.fingerprint)
                start = p.offset;
        }

        parser.begin_pass();
        std::optional<EventBatch> batch;
        LineReader reader(file.fd(), start);
        std::string_view line;
        std::vector<EventRecord> ready;
        const auto store_ready = [&] {
            for (const EventRecord& event : ready) {
                if (!batch) batch.emplace(store_.begin_batch());
                batch->add(event);
            }
            ready.clear();
        };
        while (reader.next(line)) {
            const std::optional<double> when = parser.time_of(line);
            if (!when || !(*when > old_bookmark)) continue;
            if (*when > new_bookmark) new_bookmark = *when;
            parser.events(ready);
            store_ready();
        }
        parser.end_pass(ready);
        store_ready();
        if (reader.overlong_lines() > 0)
            spdlog::warn("Skipped {} line(s) longer than {} bytes in {}", reader.overlong_lines(),
                         LineReader::MAX_LINE, source.path);

        // Events and bookmark in one transaction: a failure stores neither, so the next pass
        // neither loses nor repeats anything.
        std::optional<std::string> left = stored;
        if (new_bookmark > old_bookmark) {
            std::string text = format_bookmark(new_bookmark);
            if (!batch) batch.emplace(store_.begin_batch());
            batch->commit(source.state_key, text);
            left = std::move(text);
        }
        const std::uint64_t end = reader.offset();
        progress_[source.path] = FileProgress{static_cast<std::uint64_t>(st.st_dev),
                                            static_cast<std::uint64_t>(st.st_ino), end,
                                            fingerprint_before(file.fd(), end), std::move(left)};
    } catch (const std::exception& e) {
        spdlog::error("{}{}", source.error_prefix, e.what());
        failures_.push_back({source.path, e.what()});
    }
}

}  // namespace velk
