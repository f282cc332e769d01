// SPDX-License-Identifier: Apache-2.0
// The evidence vault: daily and requested rotation of the system's logs into it, the hash row
// of every archived file, and the protection of the vault and the data directory.
#include "vault.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>

#include "collector_lock.h"
#include "commands.h"
#include "details.h"
#include "event_chain.h"
#include "file_hash.h"
#include "health_rules.h"
#include "platform/descriptors.h"
#include "platform/file_moves.h"
#include "platform/files.h"
#include "platform/tree_permissions.h"
#include "state_keys.h"
#include "vault_chain.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

// DELETE | WRITE_DAC | WRITE_OWNER | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES |
// FILE_WRITE_EA: every way of changing or removing what the vault holds.
constexpr std::uint32_t VAULT_AUDIT_MASK =
    0x00010000 | 0x00040000 | 0x00080000 | 0x0002 | 0x0004 | 0x0100 | 0x0010;
static_assert(VAULT_AUDIT_MASK == 0x000D0116);

struct Channel {
    const char* name;     // in the vault file name
    const char* channel;  // the event log channel
};
constexpr Channel WINDOWS_CHANNELS[] = {
    {"Security", "Security"},
    {"System", "System"},
    {"Application", "Application"},
    {"Setup", "Setup"},
    {"Print", "Microsoft-Windows-PrintService/Operational"},
};

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Archived files: read-only evidence for the auditors; the vault: theirs to list, not to write.
constexpr mode_t VAULT_DIR_MODE = 02750;
constexpr mode_t VAULT_FILE_MODE = 0440;
// The event store and everything else the collector keeps: members of auditors read, only root
// writes. The console's own directory and file: the members' to write.
constexpr mode_t DATA_DIR_MODE = 02750;
constexpr mode_t DATA_FILE_MODE = 0640;
constexpr mode_t CONSOLE_DIR_MODE = 02770;
constexpr mode_t CONSOLE_FILE_MODE = 0660;

// `path` relative to `root` when it lies below it, else empty.
std::string below(const std::string& root, const std::string& path) {
    const std::string rel = fs::path(path).lexically_relative(root).generic_string();
    if (rel.empty() || rel == "." || rel.compare(0, 2, "..") == 0) return {};
    return rel;
}

bool in_tree(const std::string& rel, const std::string& tree) {
    return !tree.empty() && (rel == tree || rel.compare(0, tree.size() + 1, tree + "/") == 0);
}

// Device and inode: which file a name stands for.
using FileId = FileIdentity;

std::optional<FileId> file_id(const std::string& path) { return regular_file_identity(path); }

// Where a rotated file waits between leaving the daemon's numbering and entering the vault:
// the daemon renames "audit.log.N" to "audit.log.N+1" over whatever is there, but never
// touches this name, and the ingestor still reads it as a rotated file.
constexpr const char* TAKEN_SUFFIX = ".velk-taken-";

// A rotated audit file beside the live log.
struct RotatedFile {
    std::string path;
    FileId id;
    std::uint64_t size;
    std::pair<std::int64_t, long> mtime;
    long number;  // the daemon's N; -1 for a taken file
};

// The identity, length and last change of the regular file at `path` (never a link).
std::optional<RotatedFile> look_at(const std::string& path, long number) {
    const auto id = regular_file_identity(path);
    struct stat st {};
    if (!id || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return RotatedFile{path, *id, static_cast<std::uint64_t>(st.st_size), modified_at(st), number};
}

// Makes what was written to `path` durable before it takes an archive name.
bool sync_file(const std::string& path) {
    UniqueFd fd(open_for_reading(path, OPEN_NO_FOLLOW));
    if (!fd.valid()) return false;
    const bool ok = sync_descriptor(fd.get());
    const int err = errno;
    fd.reset();
    errno = err;
    return ok;
}

bool all_digits(const std::string& s, std::size_t max) {
    return !s.empty() && s.size() <= max &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The daemon's rotated files ("audit.log.1" ... "audit.log.N") and those taken out of its
// numbering, regular files only (never a link), oldest first: by the time of the last record,
// then the higher N.
std::vector<RotatedFile> rotated_audit_files(const fs::path& live) {
    std::vector<RotatedFile> out;
    const std::string prefix = live.filename().string() + ".";
    const std::string taken = live.filename().string() + TAKEN_SUFFIX;
    std::error_code ec;
    for (fs::directory_iterator it(live.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        long number = -1;
        if (name.compare(0, taken.size(), taken) == 0) {
            if (!all_digits(name.substr(taken.size()), 9)) continue;
        } else if (name.compare(0, prefix.size(), prefix) == 0 &&
                   all_digits(name.substr(prefix.size()), 6)) {
            number = std::stol(name.substr(prefix.size()));
        } else {
            continue;
        }
        if (auto f = look_at(it->path().string(), number)) out.push_back(std::move(*f));
    }
    std::sort(out.begin(), out.end(), [](const RotatedFile& a, const RotatedFile& b) {
        if (a.mtime != b.mtime) return a.mtime < b.mtime;
        return a.number > b.number;
    });
    return out;
}

// Renames a numbered rotated file to a free taken name in the same directory; the new path.
// Whatever file the name holds at that instant is the one taken.
std::string take_out_of_numbering(const fs::path& path, const fs::path& live) {
    const std::string base = (live.parent_path() / live.filename()).string() + TAKEN_SUFFIX;
    for (unsigned k = 1;; ++k) {
        const std::string to = base + std::to_string(k);
        const auto ec = rename_no_replace(path.string(), to);
        if (!ec) return to;
        if (ec != std::errc::file_exists || k >= 100000)
            throw fs::filesystem_error("cannot take out of the daemon's rotation", path, to, ec);
    }
}

// The vault name of a file archived under the time of its last change; a second file of the
// same second gets "-2", "-3" ... before ".log". `reserved` is kept free for the rotation's own
// file, which may come later in the same pass.
std::string free_vault_name(const fs::path& vault, const std::string& stamp,
                            const std::string& reserved = {}) {
    std::error_code ec;
    std::string name = stamp + "_audit.log";
    for (int k = 2; name == reserved || fs::exists(vault / name, ec) || ec; ++k)
        name = stamp + "_audit-" + std::to_string(k) + ".log";
    return name;
}

// Group auditors, or "leave the group" while it does not exist yet.
PosixId auditors_gid(const AccountDatabase& accounts) {
    const auto group = accounts.group_by_name("auditors");
    return group ? static_cast<PosixId>(group->gid) : static_cast<PosixId>(-1);
}

std::string summary(const std::vector<std::string>& errors) {
    std::string s = errors.front();
    if (errors.size() > 1) s += " (and " + std::to_string(errors.size() - 1) + " more)";
    return s;
}

LocalDateTime modification_time(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot read the time of '" + path + "': " + std::strerror(errno));
    return local_from_epoch(static_cast<double>(st.st_mtime));
}

// "YYYYMMDD_HHMMSS" of a local date-time.
std::string vault_stamp(LocalDateTime t) {
    std::string s = format_timestamp(t);  // YYYY-MM-DD HH:MM:SS
    std::string out;
    for (char c : s) {
        if (c == ' ')
            out.push_back('_');
        else if (c != '-' && c != ':')
            out.push_back(c);
    }
    return out;
}

void remove_if_present(const fs::path& path) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec)
        fs::remove(path, ec);
}

// A move that also works when the live log and the vault lie on different file systems, and
// never replaces a file already archived under the same name (a clock set back). Across file
// systems the copy is made under a temporary name and synced first, so the vault never holds a
// part of a file under an archive name.
// Only calls that can succeed are made inside the vault: its audit watch records every failed
// one (a rename across file systems, the removal of an absent file) as a failed access to the
// evidence, which the storyline shows as an alert.
void move_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (same_mount(from.string(), to.parent_path().string())) {
        ec = rename_no_replace(from.string(), to.string());
        if (!ec) return;
        if (ec != std::errc::cross_device_link) throw fs::filesystem_error("move", from, to, ec);
    }
    const fs::path part = to.parent_path() / (".incoming-" + to.filename().string());
    remove_if_present(part);
    try {
        fs::copy_file(from, part);
        if (!sync_file(part.string()))
            throw fs::filesystem_error("sync", part, {errno, std::generic_category()});
        ec = rename_no_replace(part.string(), to.string());
        if (ec) throw fs::filesystem_error("move", part, to, ec);
    } catch (...) {
        remove_if_present(part);
        throw;
    }
    fs::remove(from);
}

}  // namespace

void EvidenceVault::check_rotation_needed() {
    try {
        const auto stored = store_.get_state(LAST_ROTATION_KEY);
        const auto now = local_now(*env_.clock);
        if (!stored || stored->empty()) {
            // The first test only sets the day from which the schedule counts.
            store_.set_state(LAST_ROTATION_KEY, format_timestamp(now));
            return;
        }
        const auto last = parse_timestamp(*stored);
        if (!last)
            throw std::runtime_error("stored rotation time '" + *stored +
                                     "' is not YYYY-MM-DD HH:MM:SS");
        // Calendar dates only: one rotation covers every day the service did not run, and a
        // clock set back waits until it has passed the stored date again.
        if (date_of(now) > date_of(*last)) {
            if (rotation_retrying_)
                spdlog::debug("Scheduled log rotation retried.");
            else
                spdlog::info("Scheduled log rotation triggered.");
            logs_.collect_logs();
            // A rotation that made no file is tried again at the next pass.
            if (rotate_logs()) store_.set_state(LAST_ROTATION_KEY, format_timestamp(now));
        }
    } catch (const std::exception& e) {
        spdlog::error("Error checking rotation schedule: {}", e.what());
    }
}

void EvidenceVault::check_force_rotation() {
    try {
        if (store_.get_state(FORCE_ROTATION_KEY) != "true") return;
        if (rotation_retrying_)
            spdlog::debug("Force rotation retried.");
        else
            spdlog::info("Force rotation requested by user.");
        logs_.collect_logs();
        // A rotation that made no file keeps the request for the next pass. Reset only the
        // request that was served; the day's schedule is left alone.
        if (rotate_logs()) store_.set_state_if(FORCE_ROTATION_KEY, "true", "false");
    } catch (const std::exception& e) {
        spdlog::error("Error checking force rotation: {}", e.what());
    }
}

bool EvidenceVault::rotate_logs() {
    if (rotation_retrying_)
        spdlog::debug("Rotating logs again...");
    else
        spdlog::info("Rotating logs...");
    const std::string stamp = vault_stamp(local_now(*env_.clock));

    if (env_.platform == Platform::Windows) {
        for (const auto& ch : WINDOWS_CHANNELS) {
            try {
                const std::string file_name = stamp + "_" + ch.name + ".evtx";
                const std::string file_path =
                    (fs::absolute(env_.paths.vault_path) / file_name).string();
                RunOptions o;
                o.capture_stdout = true;
                o.capture_stderr = true;
                o.hide_window = true;
                o.timeout = env_.command_timeout;
                const auto r = run_command(*env_.runner,
                                           {"wevtutil", "cl", ch.channel, "/bu:" + file_path}, o);
                if (r.status != ProcessResult::Status::Exited || r.exit_code != 0) {
                    const int code = r.status == ProcessResult::Status::Exited ? r.exit_code : -1;
                    spdlog::error("Failed to rotate {}. Return code: {}. Stderr: {}", ch.channel,
                                  code, std::string(trim(r.err)));
                    continue;
                }
                hash_and_log_file(file_path, file_name);
            } catch (const std::exception& e) {
                spdlog::error("Exception rotating {}: {}", ch.channel, e.what());
            }
        }
        return true;
    }

    try {
        const std::string live = env_.paths.linux_logs.audit_log;
        // Which file the daemon is writing now, and which rotated files lie there already: the
        // rotation made a file when the live one moved among the rotated ones. Size rotations
        // may come before and after it; the file that was live when it was asked for is taken
        // for the rotation's own.
        const auto live_before = file_id(live);
        std::vector<FileId> rotated_before;
        for (const auto& f : rotated_audit_files(live)) rotated_before.push_back(f.id);

        const auto o = env_.command_options();
        const std::vector<std::string> argv = {"service", "auditd", "rotate"};
        const auto r = run_command(*env_.runner, argv, o);
        if (!r.ok()) {
            std::string what = describe_failure(argv, r);
            const auto err = trim(r.err);
            if (!err.empty()) what += ": " + std::string(err);
            throw std::runtime_error(what);
        }
        // The daemon rotates asynchronously on its signal.
        std::this_thread::sleep_for(env_.rotation_wait);
        const auto rotated = [&] {
            std::optional<FileId> made;
            for (const auto& f : rotated_audit_files(live)) {
                const bool is_new = std::find(rotated_before.begin(), rotated_before.end(), f.id) ==
                                    rotated_before.end();
                if (live_before ? f.id == *live_before : is_new && !made) made = f.id;
            }
            return made;
        };
        auto made = rotated();
        for (const auto late = std::chrono::steady_clock::now() + env_.rotation_late_limit;
             !made && std::chrono::steady_clock::now() < late;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            made = rotated();
        }
        // The records written up to the daemon's switch are stored before the file moves.
        if (made) rotation_file_ = RotationFile{made->device, made->inode, stamp};
        if (logs_.collect_logs()) archive_stored_audit_files("Failed to rotate linux audit log: ");
        if (!made)
            throw std::runtime_error(
                "the audit daemon made no new rotated log within " +
                std::to_string((env_.rotation_wait + env_.rotation_late_limit).count()) + " ms");
        rotation_retrying_ = false;
        return true;
    } catch (const std::exception& e) {
        spdlog::error("Failed to rotate linux audit log: {}", e.what());
    }
    rotation_retrying_ = true;
    return false;
}

void EvidenceVault::archive_rotated_audit_logs() {
    archive_stored_audit_files("Failed to archive rotated audit log: ");
}

void EvidenceVault::archive_stored_audit_files(const char* error_prefix) {
    const fs::path live = env_.paths.linux_logs.audit_log;
    const auto whole = [&](const FileId& id, std::uint64_t size) {
        return logs_.stored_whole({id.device, id.inode, size});
    };
    const auto own = [&](const FileId& id) {
        return rotation_file_ && id.device == rotation_file_->device &&
               id.inode == rotation_file_->inode;
    };
    try {
        const auto files = rotated_audit_files(live);
        // Gone from the log directory (archived though its row failed, or removed by hand):
        // nothing keeps its name any more.
        if (std::none_of(files.begin(), files.end(),
                         [&](const RotatedFile& f) { return own(f.id); }))
            rotation_file_.reset();
        for (const RotatedFile& f : files) {
            try {
                // A file not stored whole (its last records came after the pass, or it was
                // made after it) waits for a later pass: it must not leave the ingestor.
                if (!whole(f.id, f.size)) continue;
                std::string path = f.path;
                if (f.number >= 0) {
                    // The daemon may rename between the look and the take: what was taken is
                    // looked at again, and waits under its taken name if it is another file.
                    path = take_out_of_numbering(path, live);
                    const auto taken = look_at(path, -1);
                    if (!taken || taken->id != f.id || taken->size != f.size) continue;
                }
                const bool mine = own(f.id);
                // A size rotation of the same second must not take the requested rotation's
                // name; the rotation's own file yields only to a file archived earlier (a
                // clock set back).
                const std::string name =
                    mine ? free_vault_name(env_.paths.vault_path, rotation_file_->stamp)
                         : free_vault_name(env_.paths.vault_path,
                                           vault_stamp(modification_time(path)),
                                           rotation_file_ ? rotation_file_->stamp + "_audit.log"
                                                          : std::string());
                archive_audit_file(path, name, mine);
                if (mine) rotation_file_.reset();
            } catch (const std::exception& e) {
                spdlog::error("{}{}", error_prefix, e.what());
            }
        }
    } catch (const std::exception& e) {
        spdlog::error("{}{}", error_prefix, e.what());
    }
}

void EvidenceVault::archive_audit_file(const std::string& path, const std::string& file_name,
                                       bool this_rotation) {
    const fs::path target = fs::path(env_.paths.vault_path) / file_name;
    move_file(path, target);
    // Read-only evidence from the moment it is archived: root:auditors 0440. (Windows archives
    // only through its own branch, where a file takes the vault's inherited rights.)
    const std::string failed = set_root_owner_and_mode(
        target.string(), [this] { return auditors_gid(*env_.accounts); }, VAULT_FILE_MODE);
    if (!failed.empty()) spdlog::error("Failed to protect vault file {}: {}", file_name, failed);
    if (this_rotation) return hash_and_log_file(target.string(), file_name);
    const std::string digest = sha256_file(target.string());
    record_archived_file(file_name, digest);
    spdlog::info("Archived {} with hash {}", file_name, digest);
}

void EvidenceVault::hash_and_log_file(const std::string& file_path, const std::string& file_name) {
    if (!exists(file_path)) return;
    const std::string digest = sha256_file(file_path);
    record_archived_file(file_name, digest);
    spdlog::info("Rotated to {} with hash {}", file_name, digest);
}

void EvidenceVault::record_archived_file(const std::string& file_name, const std::string& digest) {
    try {
        record_vault_file(file_name, digest);
    } catch (...) {
        // The file is in the vault already: without its row it would stay unrecorded for good.
        unrecorded_vault_files_.emplace_back(file_name, digest);
        throw;
    }
}

void EvidenceVault::record_unrecorded_vault_files() {
    while (!unrecorded_vault_files_.empty()) {
        const auto& [name, digest] = unrecorded_vault_files_.front();
        try {
            record_vault_file(name, digest);
        } catch (const std::exception& e) {
            spdlog::error("Failed to archive rotated audit log: {}", e.what());
            return;
        }
        spdlog::info("Archived {} with hash {}", name, digest);
        unrecorded_vault_files_.erase(unrecorded_vault_files_.begin());
    }
}

namespace {

// The chain over the files recorded before there was one: their rows in name order (the
// stamps order them by time), each as recorded.
std::vector<VaultChainLink> chain_over_rows(const std::vector<HealthRow>& rows,
                                            const std::string& except) {
    std::vector<VaultChainLink> chain;
    for (const auto& row : rows) {
        if (!row.check_name || !row.check_name->starts_with("Vault: ")) continue;
        const std::string name = row.check_name->substr(7);
        const std::string details = row.details.value_or("");
        if (name == except || !details.starts_with("Hash: ")) continue;
        append_vault_link(chain, name, details.substr(6));
    }
    return chain;
}

}  // namespace

void EvidenceVault::start_vault_chain() {
    try {
        const auto stored = store_.get_state(VAULT_CHAIN_KEY);
        if (stored && !stored->empty()) return;
        const auto chain = chain_over_rows(store_.get_health_checks(), "");
        if (chain.empty()) return;
        store_.set_state(VAULT_CHAIN_KEY, vault_chain_json(chain));
        spdlog::info("Vault chain started over {} files archived before it; head {}", chain.size(),
                     chain.back().link);
    } catch (const std::exception& e) {
        spdlog::error("Failed to start the vault chain: {}", e.what());
    }
}

void EvidenceVault::start_event_chain() {
    try {
        if (const auto linked = link_unchained_events(store_.path()); linked > 0)
            spdlog::info("Event chain started over {} events stored before it; head {}", linked,
                         read_event_chain_head(store_.path()).hash.value_or(""));
    } catch (const std::exception& e) {
        spdlog::error("Failed to start the event chain: {}", e.what());
    }
}

void EvidenceVault::record_vault_file(const std::string& file_name, const std::string& digest) {
    const HealthUpdate row{"Vault: " + file_name, "ARCHIVED", "Hash: " + digest};
    std::vector<VaultChainLink> chain;
    const auto stored = store_.get_state(VAULT_CHAIN_KEY);
    try {
        chain = stored && !stored->empty() ? parse_vault_chain(*stored)
                                           : chain_over_rows(store_.get_health_checks(), file_name);
    } catch (const VaultChainError& e) {
        // A damaged chain is left as found, for the auditor to see; the file is still recorded.
        store_.update_health_checks({row});
        spdlog::error("Vault chain unreadable ({}); {} recorded without a link", e.what(),
                      file_name);
        return;
    }
    // The event chain's head goes into the link: the vault chain then vouches for every event
    // stored up to the archiving, beside the file.
    std::optional<std::string> events_head;
    std::int64_t events = 0;
    try {
        const auto h = read_event_chain_head(store_.path());
        if (h.hash && !h.hash->empty()) {
            events_head = h.hash;
            events = h.events;
        }
    } catch (const std::exception& e) {
        spdlog::error("Event chain head unreadable ({}); {} linked without it", e.what(),
                      file_name);
    }
    const std::string head = append_vault_link(chain, file_name, digest, events_head, events).link;
    store_.update_health_checks({row}, {{VAULT_CHAIN_KEY, vault_chain_json(chain)}});
    spdlog::info("Vault chain head: {} ({} {})", head, chain.size(),
                 chain.size() == 1 ? "link" : "links");
}

void EvidenceVault::enforce_vault_auditing() {
    const std::string& vault = env_.paths.vault_path;
    if (env_.platform == Platform::Windows) {
        try {
            if (!exists(vault)) return;
            if (!env_.windows_file_security)
                throw std::runtime_error("file security is not available in this build");
            env_.windows_file_security->append_audit_entry(
                fs::absolute(vault).string(), {"Everyone", VAULT_AUDIT_MASK, true, true});
            spdlog::info("Enforced auditing SACL on Vault.");
        } catch (const std::exception& e) {
            spdlog::error("Failed to enforce vault auditing: {}", e.what());
        }
        return;
    }
    try {
        // A watch left from an earlier start can be bound to a vault directory that is gone
        // (the kernel then records nothing and answers "Rule exists"): removed first, it is
        // set on the directory there is now. Only a listed watch is removed: removing one that
        // is not there fails, and the kernel records that failure as a change of the rules.
        const auto listing = env_.runner->run({"auditctl", "-l"}, env_.probe_options());
        if (listing.ok() && vault_watch_listed(listing.out, vault))
            run_command(*env_.runner, {"auditctl", "-W", vault, "-p", "wa", "-k", VAULT_WATCH_KEY},
                        env_.command_options());
        set_collector_rule(listing);
        // The watch is set whether or not the vault exists yet.
        run_command(*env_.runner, {"auditctl", "-w", vault, "-p", "wa", "-k", VAULT_WATCH_KEY},
                    env_.command_options());
    } catch (const std::exception& e) {
        spdlog::error("Failed to enforce vault auditing (Linux): {}", e.what());
    }
}

void EvidenceVault::set_collector_rule(const ProcessResult& listing) {
    const std::string& exe = env_.paths.collector_exe;
    if (exe.empty()) return;
    if (listing.ok() && collector_rule_listed(listing.out, env_.paths.vault_path, exe)) return;
    // Put first in the exit list, it decides before the vault watch: the kernel records the
    // collector's own archiving under its key, not as an access to the vault.
    // A failure reaches the log through the collector's runner; the watch is set regardless.
    env_.runner->run(collector_rule_args(env_.paths.vault_path, exe), env_.command_options());
}

ProcessResult EvidenceVault::check_vault_watch() {
    const std::string& vault = env_.paths.vault_path;
    const RunOptions o = env_.probe_options();
    const std::vector<std::string> list = {"auditctl", "-l"};
    const auto r = env_.runner->run(list, o);
    std::string wrong;
    if (r.ok()) {
        // A reload of the rules (the coverage fix) takes the collector's rule with the watch.
        set_collector_rule(r);
        if (vault_watch_listed(r.out, vault)) {
            writes_.put_health(CHECK_VAULT_WATCH, "PASS", "Vault watch is set on " + vault + ".");
            return r;
        }
        wrong = "auditctl -l lists no watch on " + vault;
    } else {
        wrong = describe_failure(list, r);
        if (const auto err = trim(r.err); !err.empty()) wrong += " (" + std::string(err) + ")";
    }
    // Set on a missing path the kernel keeps a file watch, which a vault made later never
    // answers to (nor does a removal by directory): the vault is made first.
    std::error_code ec;
    if (!fs::is_directory(vault, ec)) {
        fs::create_directories(vault, ec);
        if (ec)
            spdlog::error("Failed to create vault path: {}: '{}'", ec.message(), vault);
        else
            enforce_vault_permissions();
    }
    const std::vector<std::string> set = {"auditctl", "-w", vault,          "-p",
                                          "wa",       "-k", VAULT_WATCH_KEY};
    const auto s = env_.runner->run(set, o);
    if (s.ok()) {
        spdlog::warn("Vault watch was not set ({}); set it again.", wrong);
        writes_.put_health(CHECK_VAULT_WATCH, "WARNING",
                           "Vault watch was not set (" + wrong + "); it has been set again.");
        return r;
    }
    const std::string why = describe_failure_and_error(set, s);
    spdlog::error("Vault watch was not set ({}); setting it again failed: {}", wrong, why);
    writes_.put_health(
        CHECK_VAULT_WATCH, "WARNING",
        "Vault watch was not set (" + wrong + "); setting it again failed: " + why + ".");
    return r;
}

void EvidenceVault::enforce_vault_permissions() {
    const std::string& vault = env_.paths.vault_path;
    const bool windows = env_.platform == Platform::Windows;
    try {
        if (!exists(vault)) return;
        const auto o = env_.command_options();
        if (windows) {
            run_command(*env_.runner, {"icacls", vault, "/grant", "Auditors:(OI)(CI)R", "/Q"}, o);
            run_command(*env_.runner,
                        {"icacls", vault, "/grant", "\"NT SERVICE\\EventLog\":(OI)(CI)F", "/Q"}, o);
        } else {
            // Walked without following links: members of auditors could once write here.
            const auto errors = apply_tree_permissions(
                vault, 0, auditors_gid(*env_.accounts), [](const std::string&, bool dir) {
                    return dir ? VAULT_DIR_MODE : VAULT_FILE_MODE;
                });
            if (!errors.empty()) throw std::runtime_error(summary(errors));
        }
    } catch (const std::exception& e) {
        if (windows)
            spdlog::error("Failed to enforce vault permissions: {}", e.what());
        else
            spdlog::error("Failed to enforce vault permissions (Linux): {}", e.what());
    }
}

void EvidenceVault::fix_db_permissions() {
    const std::string& data = env_.paths.data_dir;
    const bool windows = env_.platform == Platform::Windows;
    try {
        const auto o = env_.command_options();
        if (windows) {
            // Replacing the group's grants: the modify right of the earlier layout goes.
            if (exists(data))
                run_command(*env_.runner, {"icacls", data, "/grant:r", "Auditors:(OI)(CI)RX", "/Q"},
                            o);
            if (exists(env_.paths.db_path))
                run_command(*env_.runner,
                            {"icacls", env_.paths.db_path, "/grant:r", "Auditors:R", "/Q"}, o);
            return;
        }
        if (!env_.accounts->group_by_name("auditors"))
            run_command(*env_.runner, {"groupadd", "auditors"}, o);
        if (!exists(data)) return;
        // Members of auditors write in the console's directory (and could once write in all of
        // the tree), so root walks it without following any link (a name swapped for a link
        // must not lead it to /etc): no tool, no path lookups.
        const std::string vault_rel = below(data, env_.paths.vault_path);
        const std::string console_rel =
            below(data, fs::path(store_.console_path()).parent_path().string());
        const auto errors = apply_tree_permissions(
            data, 0, auditors_gid(*env_.accounts), [&](const std::string& rel, bool dir) {
                if (in_tree(rel, vault_rel)) return dir ? VAULT_DIR_MODE : VAULT_FILE_MODE;
                if (in_tree(rel, console_rel)) return dir ? CONSOLE_DIR_MODE : CONSOLE_FILE_MODE;
                // The collector's lock stays root's: an auditor holding it would stop a start.
                if (!dir && rel == COLLECTOR_LOCK_NAME) return static_cast<mode_t>(0600);
                return dir ? DATA_DIR_MODE : DATA_FILE_MODE;
            });
        // SELinux systems only: restore the file contexts after the changes.
        if (env_.runner->find_program_in("restorecon", env_.command_search_path))
            run_command(*env_.runner, {"restorecon", "-R", data}, o);
        if (!errors.empty()) throw std::runtime_error(summary(errors));
    } catch (const std::exception& e) {
        if (windows)
            spdlog::error("Failed to set DB permissions: {}", e.what());
        else
            spdlog::error("Failed to set DB permissions (Linux): {}", e.what());
    }
}

void EvidenceVault::prepare_console_state() {
    const std::string file = store_.console_path();
    const std::string dir = fs::path(file).parent_path().string();
    const bool windows = env_.platform == Platform::Windows;
    const auto group = [this] { return auditors_gid(*env_.accounts); };
    const auto open_to_members = [&] {
        const auto errors = apply_tree_permissions(dir, 0, group(), [](const std::string&, bool d) {
            return d ? CONSOLE_DIR_MODE : CONSOLE_FILE_MODE;
        });
        if (!errors.empty()) throw std::runtime_error(summary(errors));
    };
    try {
        if (!windows) {
            std::error_code ec;
            // Anything but a directory in its place (a link a member made while the data
            // directory was theirs to write) is removed, never followed.
            const auto st = fs::symlink_status(dir, ec);
            if (fs::exists(st) && !fs::is_directory(st)) fs::remove(dir);
            fs::create_directories(dir);
            // Closed to members while root writes in it: a link they put under the names of the
            // file or its journals would lead root's writes elsewhere.
            const auto errors = apply_tree_permissions(
                dir, 0, group(), [](const std::string& rel, bool d) -> mode_t {
                    if (rel.empty()) return 0700;
                    return d ? CONSOLE_DIR_MODE : CONSOLE_FILE_MODE;
                });
            if (!errors.empty()) throw std::runtime_error(summary(errors));
            for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
                const std::string name = file + suffix;
                const auto s = fs::symlink_status(name, ec);
                if (fs::exists(s) && !fs::is_regular_file(s)) fs::remove(name);
            }
        }
        try {
            store_.init_console_state();
            if (const auto moved = store_.take_over_console_state())
                spdlog::info("Console state moved out of the event store: {} keys.", moved);
        } catch (...) {
            if (!windows) open_to_members();
            throw;
        }
        if (windows)
            run_command(*env_.runner, {"icacls", dir, "/grant", "Auditors:(OI)(CI)M", "/Q"},
                        env_.command_options());
        else
            open_to_members();
    } catch (const std::exception& e) {
        spdlog::error("Failed to prepare the console state: {}", e.what());
    }
}

}  // namespace velk
