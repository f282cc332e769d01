// SPDX-License-Identifier: Apache-2.0
#include "ingest/linux_ingestor.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "ingest/audit_event.h"
#include "ingest/audit_record.h"
#include "ingest/cups_record.h"
#include "ingest/kernel_record.h"
#include "ingest/kmsg_record.h"
#include "ingest/line_reader.h"
#include "ingest/log_position.h"
#include "platform/files.h"
#include "state_keys.h"

namespace velk {

namespace {

// A record dated further ahead of the clock than this is stored but does not move the
// bookmark: a clock glitch must not hide every later record once a position is lost.
constexpr double FUTURE_LIMIT_SECONDS = 86400;
// How long a full chunk waits for an audit event to complete.
constexpr std::size_t HOLD_LIMIT_LINES = 4096;

using Steady = std::chrono::steady_clock;

// A log line as its event's raw text: without its line end, bounded.
std::string raw_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return bounded_raw_text(std::string(line));
}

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
    // Records read but not yet in an event: no position may pass them.
    bool holding() const { return events_.holding(); }

  private:
    AuditEventAssembler events_;
    std::optional<AuditRecordHead> head_;
};

class CupsParser {
  public:
    void begin_pass() {}
    std::optional<double> time_of(std::string_view line) {
        line_ = line;
        record_ = parse_cups_line(line);
        if (!record_) return std::nullopt;
        return record_->seconds;
    }
    void events(std::vector<EventRecord>& out) {
        out.push_back(cups_event(*record_));
        out.back().raw = raw_line(line_);
    }
    void end_pass(std::vector<EventRecord>&) {}
    bool holding() const { return false; }

  private:
    std::string_view line_;
    std::optional<CupsRecord> record_;
};

// The program tag of a system-log message (after the host name and, in the busybox form, a
// "facility.level" word) is "kernel:".
bool tagged_kernel(std::string_view message) {
    Tokens tokens(message);
    std::string_view tok;
    if (!tokens.next(tok) || !tokens.next(tok)) return false;  // past the host name
    if (tok == "kernel:") return true;
    if (tok.find('.') == std::string_view::npos || tok.back() == ':') return false;
    return tokens.next(tok) && tok == "kernel:";
}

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
        // Any program may write to the system log: only the kernel's own lines count.
        const std::string_view message = kernel_message(line_, *time_);
        if (!tagged_kernel(message)) return;
        auto device = device_event(message);
        if (!device) return;
        out.push_back(kernel_event(*time_, std::move(*device)));
        out.back().raw = raw_line(line_);
    }
    void end_pass(std::vector<EventRecord>&) {}
    bool holding() const { return false; }

  private:
    const Clock& clock_;
    LocalDateTime now_{};
    std::string_view line_;
    std::optional<KernelTime> time_;
};

// A chunk as handed to the store: its events and the state keys committed with them.
struct Chunk {
    std::vector<PreparedEvents> events;   // in blocks, each with its events' raw texts packed
    std::optional<std::string> position;  // written only where it moved
    std::optional<std::string> bookmark;  // likewise
};

// Collects the events of a pass and commits them in chunks, each with the position just
// after the last line it covers and the bookmark so far. Events wait in memory while lines are
// parsed and their raw texts packed (a block per some hundred events), so the write lock is held
// only while a chunk's rows are written. Once a pass has more than one chunk (and
// limits.pipelined), the chunks are committed on a second thread, in order, while the next is read;
// a failed commit ends the pass: no later chunk is committed, so the stored position stays that of
// the last chunk stored.
class ChunkWriter {
  public:
    ChunkWriter(const Store& store, const char* bookmark_key, const char* position_key,
                double bookmark, ChunkLimits limits, std::optional<std::string> stored_position,
                std::size_t& size, std::size_t& written, std::chrono::microseconds& longest)
        : store_(store),
          bookmark_key_(bookmark_key),
          position_key_(position_key),
          limits_(limits),
          bookmark_(bookmark),
          written_bookmark_(bookmark),
          written_position_(std::move(stored_position)),
          shared_size_(size),
          written_(written),
          longest_(longest) {
        // On two threads a chunk's commit follows the one before as soon as it is read, and two
        // chunks are in memory at once: each holds at most a quarter of what a chunk of one
        // thread may, so a pass moves on by as little between two commits and holds the lock
        // for less.
        if (limits_.pipelined)
            limits_.max_events = std::max(limits_.min_events, limits_.max_events / 4);
        shared_size_ = std::clamp(shared_size_, limits_.min_events, limits_.max_events);
        size_.store(shared_size_);
    }
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;
    // Only where the pass already fails: what was handed over is still committed.
    ~ChunkWriter() {
        if (storer_.joinable()) stop();
    }

    void saw_time(double t) {
        if (t > bookmark_) bookmark_ = t;
    }
    double bookmark() const { return bookmark_; }
    bool overfull() const { return events_.size() >= 4 * size(); }
    // True when the chunk should be written now.
    bool add(EventRecord&& e) {
        if (events_.size() == 0) first_ = Steady::now();
        // The raw texts packed here, not under the write lock.
        events_.add(std::move(e));
        if (events_.size() >= size()) return true;
        return (events_.size() & 255) == 0 && Steady::now() - first_ >= limits_.age;
    }
    // Writes what is pending with `position` (none: leave the stored one). Inside a pass the
    // chunk may go to the storing thread; finish() waits for it.
    void flush(const std::optional<std::string>& position) { hand_over(position, false); }
    // The pass's last chunk, and every one before it committed; throws the first failure.
    void finish(const std::optional<std::string>& position) {
        hand_over(position, true);
        drain();
    }
    // Waits for the chunks handed over (the pass failed while reading): throws a failed
    // commit's error, which came first.
    void drain() {
        if (!storer_.joinable()) return;
        stop();
        if (error_) std::rethrow_exception(error_);
    }

  private:
    // The chunk size as the last commit left it.
    std::size_t size() const { return size_.load(std::memory_order_relaxed); }

    // The write lock left free between two chunks committed one after another, long enough
    // for a waiting console write (which tries every millisecond) to take it.
    static constexpr std::chrono::milliseconds LOCK_GAP{5};

    void hand_over(const std::optional<std::string>& position, bool last) {
        const bool bookmark_moved = bookmark_ > written_bookmark_;
        const bool position_moved = position && position != written_position_;
        if (events_.size() == 0 && !bookmark_moved && !position_moved) return;
        Chunk c;
        c.events = events_.take();
        if (position_moved) c.position = position;
        if (bookmark_moved) c.bookmark = format_bookmark(bookmark_);
        if (!storer_.joinable() && limits_.pipelined && !last) start();
        if (storer_.joinable()) {
            std::unique_lock<std::mutex> lock(mutex_);
            // Handed over once the one before is stored: two chunks in memory at most, one
            // read while the other is written.
            changed_.wait(lock, [&] { return error_ || (queue_.empty() && !storing_); });
            if (error_) std::rethrow_exception(error_);
            queue_.push_back(std::move(c));
            changed_.notify_all();
        } else {
            write(c);
        }
        written_bookmark_ = bookmark_;
        if (position) written_position_ = position;
    }

    void start() {
        try {
            storer_ = std::thread([this] { store_chunks(); });
        } catch (const std::system_error&) {
            // No second thread to be had: this pass stores on its own.
        }
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
        storer_.join();
    }

    // The storing thread: the chunks in the order handed over, until closed and none is left.
    void store_chunks() {
        for (;;) {
            Chunk c;
            std::this_thread::sleep_until(committed_ + LOCK_GAP);
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
                if (queue_.empty()) return;
                c = std::move(queue_.front());
                queue_.pop_front();
                storing_ = true;
            }
            try {
                write(c);
            } catch (...) {
                std::lock_guard<std::mutex> lock(mutex_);
                error_ = std::current_exception();
                queue_.clear();
                storing_ = false;
                changed_.notify_all();
                return;
            }
            c.events = {};  // freed before the next chunk is handed over
            {
                std::lock_guard<std::mutex> lock(mutex_);
                storing_ = false;
            }
            changed_.notify_all();
        }
    }

    // One transaction: the chunk's rows and keys.
    void write(const Chunk& c) {
        const auto started = Steady::now();
        EventBatch batch = store_.begin_batch();
        std::size_t count = 0;
        for (const auto& block : c.events) {
            batch.add_prepared(block);
            count += block.records.size();
        }
        if (c.position) batch.put_state(position_key_, *c.position);
        if (c.bookmark) batch.put_state(bookmark_key_, *c.bookmark);
        batch.commit();
        committed_ = Steady::now();
        const auto took =
            std::chrono::duration_cast<std::chrono::microseconds>(committed_ - started);
        std::lock_guard<std::mutex> lock(mutex_);
        if (took > longest_) longest_ = took;
        ++written_;
        // Keep the next chunk's hold of the lock under the target.
        if (count >= shared_size_ && took < limits_.lock_target * 2 / 5)
            shared_size_ = std::min(shared_size_ * 2, limits_.max_events);
        else if (took > limits_.lock_target)
            shared_size_ = std::max(shared_size_ / 2, limits_.min_events);
        size_.store(shared_size_, std::memory_order_relaxed);
    }

    const Store& store_;
    const char* bookmark_key_;
    const char* position_key_;
    ChunkLimits limits_;
    double bookmark_, written_bookmark_;
    std::optional<std::string> written_position_;
    // Written by whichever thread commits, under the mutex.
    std::size_t& shared_size_;
    std::size_t& written_;
    std::chrono::microseconds& longest_;
    std::mutex mutex_;
    std::atomic<std::size_t> size_;  // the reading side's copy of the chunk size
    EventPreparer events_;
    Steady::time_point first_;
    std::condition_variable changed_;
    std::deque<Chunk> queue_;
    bool closed_ = false;
    bool storing_ = false;  // a chunk taken and not yet committed
    std::exception_ptr error_;
    Steady::time_point committed_{};  // when the last chunk was committed
    std::thread storer_;
};

// Records dated far ahead of the clock, told once per pass.
class FutureRecords {
  public:
    FutureRecords(const Clock& clock)
        : limit_(std::chrono::duration<double>(clock.now().time_since_epoch()).count() +
                 FUTURE_LIMIT_SECONDS) {}
    bool ahead(double t) {
        if (t <= limit_) return false;
        if (count_++ == 0) first_ = t;
        return true;
    }
    void report(const std::string& path) const {
        if (count_ == 0) return;
        spdlog::warn(
            "{}: {} record(s) dated more than a day ahead of the clock, the first at {}; stored, "
            "without moving the bookmark",
            path, count_, format_timestamp(local_from_epoch(first_)));
    }

  private:
    double limit_;
    double first_ = 0;
    std::size_t count_ = 0;
};

std::string read_boot_id(const std::string& path) {
    std::ifstream in(path);
    std::string id;
    std::getline(in, id);
    return std::string(trim_log_space(id));
}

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
      kernel_messages_path(std::move(paths.kernel_messages)),
      boot_id_path(std::move(paths.boot_id)),
      type_map(audit_type_map()),
      categories(event_categories()),
      store_(std::move(store)),
      clock_(&clock),
      accounts_(&accounts),
      boot_time_source_(kernel_log_boot_time) {}

void LinuxEventIngestor::collect_logs() {
    failures_.clear();
    process_audit_log();
    process_cups_log();
    process_kernel_log();
}

void LinuxEventIngestor::process_audit_log() {
    AuditParser parser(type_map, categories, *accounts_);
    file_pass({audit_log_path, AUDIT_BOOKMARK_KEY, AUDIT_POSITION_KEY,
               "Error processing audit log: ", false, &audit_read_whole_},
              parser);
}

bool LinuxEventIngestor::stored_whole(const FileExtent& file) const {
    return audit_read_whole_ && std::find(audit_read_whole_->begin(), audit_read_whole_->end(),
                                          file) != audit_read_whole_->end();
}

void LinuxEventIngestor::process_cups_log() {
    CupsParser parser;
    file_pass(
        {cups_log_path, CUPS_BOOKMARK_KEY, CUPS_POSITION_KEY, "Error processing CUPS log: ", true},
        parser);
}

void LinuxEventIngestor::process_kernel_log() {
    if (!kernel_messages_path.empty()) {
        const int fd = open_for_reading(kernel_messages_path, OPEN_NON_BLOCKING);
        if (fd >= 0) {
            kmsg_pass(fd);
            ::close(fd);
            return;
        }
        // Where there is no such device at all (a container) the fallback is expected.
        if (errno != ENOENT && !kmsg_fallback_logged_) {
            spdlog::warn(
                "Cannot read the kernel log {}: {}; taking the kernel's lines of the "
                "system log instead",
                kernel_messages_path, std::strerror(errno));
            kmsg_fallback_logged_ = true;
        }
    }
    for (const auto& path : system_log_paths) {
        if (!exists(path)) continue;
        KernelParser parser(*clock_);
        file_pass({path, KERNEL_BOOKMARK_KEY, KERNEL_POSITION_KEY,
                   "Error processing kernel log: ", false},
                  parser);
        return;
    }
}

double LinuxEventIngestor::read_bookmark(const LogSource& source, bool position_known) const {
    const std::optional<std::string> stored = store_.get_state(source.bookmark_key);
    std::optional<double> mark = parse_bookmark(stored);
    if (!mark) {
        // Without a position the bookmark alone tells what is new: guessing would store
        // records twice or lose them. With one, the pass needs it only to write it anew.
        if (!source.bad_bookmark_is_zero && !position_known)
            throw std::runtime_error(std::string(source.bookmark_key) + " is not a number: '" +
                                     *stored + "'");
        if (!source.bad_bookmark_is_zero)
            spdlog::warn(
                "{} is not a number: '{}'; read from the stored position, the pass "
                "writes it anew",
                source.bookmark_key, *stored);
        mark = 0.0;
    }
    return *mark;
}

template <class Parser>
void LinuxEventIngestor::file_pass(const LogSource& source, Parser& parser) {
    if (!exists(source.path)) return;
    bool ok = false;
    try {
        const std::optional<std::string> stored_position = store_.get_state(source.position_key);
        const std::optional<FilePosition> position = parse_position(stored_position);
        OpenLog live = open_log(source.path);

        // What to read: the rest of the file the position lies in, every file rotated after
        // it, then the live file. Where the position is found nowhere (first start, a file
        // emptied and rewritten), every file is read and the bookmark decides what is new.
        struct Part {
            const OpenLog* log;
            std::uint64_t start;
        };
        std::vector<Part> plan;
        std::vector<OpenLog> rotated;
        bool by_bookmark = false;
        // Rotated files older than the one the position lies in were read in earlier passes
        // (as the last pass saw them, or, after a start, as they are).
        std::vector<FileExtent> read_whole;
        const auto extent = [](const OpenLog& log, std::uint64_t length) {
            return FileExtent{static_cast<std::uint64_t>(log.status().st_dev),
                              static_cast<std::uint64_t>(log.status().st_ino), length};
        };
        if (position && live.holds(*position)) {
            plan.push_back({&live, position->offset});
            // Those of the last pass that are still as they were read; after a start, every
            // rotated file: the position lies past all of them.
            if (source.read_whole)
                for (const auto& r : rotated_logs(source.path, live)) {
                    const FileExtent e = extent(r, r.size());
                    const auto& known = *source.read_whole;
                    if (!known || std::find(known->begin(), known->end(), e) != known->end())
                        read_whole.push_back(e);
                }
        } else {
            rotated = rotated_logs(source.path, live);
            std::size_t at = rotated.size();
            if (position)
                for (std::size_t i = 0; i < rotated.size() && at == rotated.size(); ++i)
                    if (rotated[i].holds(*position)) at = i;
            if (at < rotated.size()) {
                for (std::size_t i = 0; i < at && source.read_whole; ++i) {
                    const FileExtent e = extent(rotated[i], rotated[i].size());
                    const auto& known = *source.read_whole;
                    if (!known || std::find(known->begin(), known->end(), e) != known->end())
                        read_whole.push_back(e);
                }
                plan.push_back({&rotated[at], position->offset});
                for (std::size_t i = at + 1; i < rotated.size(); ++i)
                    plan.push_back({&rotated[i], 0});
            } else {
                by_bookmark = true;
                for (const auto& r : rotated) plan.push_back({&r, 0});
            }
            plan.push_back({&live, 0});
        }
        const double old_bookmark = read_bookmark(source, !by_bookmark);

        parser.begin_pass();
        FutureRecords future(*clock_);
        ChunkWriter chunk(store_, source.bookmark_key, source.position_key, old_bookmark, limits_,
                          stored_position, chunks_.size, chunks_.written, chunks_.longest);
        std::uint64_t live_end = 0;
        std::vector<EventRecord> ready;
        bool due = false;  // the chunk is full and waits for a line of a later time
        std::size_t waited = 0;
        const auto take = [&] {
            for (EventRecord& event : ready) due = chunk.add(std::move(event)) || due;
            ready.clear();
        };
        // A failure while reading still lets the chunks handed over be committed (they were
        // read before it); a failed commit among them is what is reported, as it came first.
        try {
            for (const Part& part : plan) {
                LineReader reader(part.log->fd(), part.start);
                std::string_view line;
                std::uint64_t before = reader.offset();  // just before the line in hand
                for (; reader.next(line); before = reader.offset()) {
                    const std::optional<double> when = parser.time_of(line);
                    if (!when || (by_bookmark && !(*when > old_bookmark))) continue;
                    // A chunk ends only where the time moves on (or when it grows far too big),
                    // so the bookmark it writes covers every line of its last time: a pass resumed
                    // by that bookmark loses none of them.
                    // Nor while the records of an open event before it are held back (their
                    // position lies behind), unless the wait grows long: then they are stored as
                    // they stand.
                    if (due && parser.holding() && ++waited > HOLD_LIMIT_LINES) {
                        parser.end_pass(ready);
                        take();
                    }
                    if (due && !parser.holding() &&
                        (*when > chunk.bookmark() || chunk.overfull())) {
                        // Read by the bookmark, a rotated file's lines after a chunk may repeat
                        // what was stored before the position was lost: a pass resumed there must
                        // go by the bookmark too, so the position waits for the live file.
                        if (by_bookmark && part.log != &live)
                            chunk.flush(std::nullopt);
                        else
                            chunk.flush(format_position(part.log->position_at(before)));
                        due = false;
                        waited = 0;
                    }
                    if (!future.ahead(*when)) chunk.saw_time(*when);
                    parser.events(ready);
                    take();
                }
                if (reader.overlong_lines() > 0)
                    spdlog::warn("Skipped {} line(s) longer than {} bytes in {}",
                                 reader.overlong_lines(), LineReader::MAX_LINE, part.log->path());
                if (part.log == &live)
                    live_end = reader.offset();
                else
                    read_whole.push_back(extent(*part.log, reader.offset()));
            }
            // An event still open here is stored as it stands.
            parser.end_pass(ready);
            take();
        } catch (...) {
            chunk.drain();
            throw;
        }
        // The last chunk carries the live file's position: a failure before it leaves the
        // position of the chunks written, so the next pass neither loses nor repeats anything.
        chunk.finish(format_position(live.position_at(live_end)));
        future.report(source.path);
        // Stored and passed by the position: these may leave the log directory now.
        if (source.read_whole) *source.read_whole = std::move(read_whole);
        ok = true;
    } catch (const std::exception& e) {
        spdlog::error("{}{}", source.error_prefix, e.what());
        failures_.push_back({source.path, e.what()});
    }
    // A failed pass vouches for no file.
    if (!ok && source.read_whole && *source.read_whole) (*source.read_whole)->clear();
}

double LinuxEventIngestor::kernel_boot_time() {
    // Kept while it agrees with the clocks, so a record reads the same time in every pass;
    // taken anew when the wall clock was set.
    const double now = boot_time_source_();
    if (!boot_time_ || std::fabs(now - *boot_time_) > 0.5) boot_time_ = now;
    return *boot_time_;
}

void LinuxEventIngestor::kmsg_pass(int fd) {
    const LogSource source{kernel_messages_path, KERNEL_BOOKMARK_KEY, KMSG_POSITION_KEY,
                           "Error processing kernel log: ", false};
    try {
        const std::optional<std::string> stored = store_.get_state(KMSG_POSITION_KEY);
        const std::string boot_id = read_boot_id(boot_id_path);
        const std::optional<KmsgPosition> position = parse_kmsg_position(stored);
        // Sequence numbers count within one boot; in another the bookmark decides.
        const bool known = position && !boot_id.empty() && position->boot_id == boot_id;
        const double old_bookmark = read_bookmark(source, known);
        std::uint64_t last = known ? position->sequence : 0;
        std::uint64_t overwritten = 0;
        bool first = true;
        const double boot_time = kernel_boot_time();
        // The kernel's ring buffer is small: its pass stays on one thread.
        ChunkLimits limits = limits_;
        limits.pipelined = false;
        ChunkWriter chunk(store_, KERNEL_BOOKMARK_KEY, KMSG_POSITION_KEY, old_bookmark, limits,
                          stored, chunks_.size, chunks_.written, chunks_.longest);
        const auto position_text = [&]() -> std::optional<std::string> {
            if (boot_id.empty()) return std::nullopt;
            return format_kmsg_position({boot_id, last});
        };

        const auto record = [&](std::string_view line) {
            // Continuation lines (" SUBSYSTEM=usb") carry no record of their own.
            if (line.empty() || line.front() == ' ') return;
            const std::optional<std::uint64_t> seq = kmsg_sequence(line);
            if (!seq || (known && *seq <= position->sequence)) return;
            if (first && known && *seq > position->sequence + 1)
                overwritten = *seq - position->sequence - 1;
            first = false;
            std::optional<KmsgRecord> rec = parse_kmsg_record(line);
            if (!rec) return;
            if (rec->sequence > last) last = rec->sequence;
            // Writes from user space never carry the kernel's facility 0.
            if (rec->facility != 0) return;
            const KernelTime time = kmsg_time(rec->usec, boot_time);
            if (!known && !(time.seconds > old_bookmark)) return;
            chunk.saw_time(time.seconds);
            if (auto device = device_event(rec->message)) {
                EventRecord event = kernel_event(time, std::move(*device));
                event.raw = raw_line(line);
                if (chunk.add(std::move(event))) chunk.flush(position_text());
            }
        };

        // One record per read from the device; a file or pipe given instead may hold many,
        // so whole lines are taken from what was read.
        std::vector<char> buf(16384);
        std::string pending;
        for (;;) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                // The record due next was overwritten; the next read gives the oldest one kept.
                if (errno == EPIPE) continue;
                throw std::system_error(errno, std::generic_category(),
                                        "cannot read '" + kernel_messages_path + "'");
            }
            if (n == 0) break;
            pending.append(buf.data(), static_cast<std::size_t>(n));
            std::size_t begin = 0;
            for (std::size_t nl; (nl = pending.find('\n', begin)) != std::string::npos;
                 begin = nl + 1)
                record(std::string_view(pending).substr(begin, nl - begin));
            pending.erase(0, begin);
            if (pending.size() > LineReader::MAX_LINE) pending.clear();
        }
        chunk.finish(position_text());
        if (overwritten > 0)
            spdlog::warn(
                "Kernel log: {} record(s) after sequence number {} were overwritten "
                "before they could be read",
                overwritten, position->sequence);
    } catch (const std::exception& e) {
        spdlog::error("{}{}", source.error_prefix, e.what());
        failures_.push_back({kernel_messages_path, e.what()});
    }
}

}  // namespace velk
