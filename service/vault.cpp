// The evidence vault: daily and requested rotation of the system's logs into it, the hash row
// of every archived file, and the protection of the vault and the data directory.
#include <spdlog/spdlog.h>

#include <cstdint>
#include <filesystem>
#include <thread>

#include "commands.h"
#include "details.h"
#include "file_hash.h"
#include "velk_service_base.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

constexpr const char* LAST_ROTATION_KEY = "last_rotation_timestamp";
constexpr const char* FORCE_ROTATION_KEY = "force_rotation_request";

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

// The tools' own output goes where the service's goes; nothing is read back.
RunOptions plain_command(const ServiceEnvironment& env) {
    RunOptions o;
    o.inherit_stdout = true;
    o.inherit_stderr = true;
    o.hide_window = true;
    o.timeout = env.command_timeout;
    return o;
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

// A move that also works when the live log and the vault lie on different file systems, and
// never replaces a file already archived under the same name (a clock set back).
void move_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::exists(to, ec) || ec)
        throw fs::filesystem_error("vault file exists", from, to,
                                   std::make_error_code(std::errc::file_exists));
    fs::rename(from, to, ec);
    if (!ec) return;
    if (ec != std::errc::cross_device_link) throw fs::filesystem_error("move", from, to, ec);
    try {
        fs::copy_file(from, to);
    } catch (...) {
        fs::remove(to, ec);
        throw;
    }
    fs::remove(from);
}

}  // namespace

void VelkAuditServiceBase::check_rotation_needed() {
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
            spdlog::info("Scheduled log rotation triggered.");
            if (ingestor) ingestor->collect_logs();
            rotate_logs();
            store_.set_state(LAST_ROTATION_KEY, format_timestamp(now));
        }
    } catch (const std::exception& e) {
        spdlog::error("Error checking rotation schedule: {}", e.what());
    }
}

void VelkAuditServiceBase::check_force_rotation() {
    try {
        if (store_.get_state(FORCE_ROTATION_KEY) != "true") return;
        spdlog::info("Force rotation requested by user.");
        if (ingestor) ingestor->collect_logs();
        rotate_logs();
        // Reset only the request that was served; the day's schedule is left alone.
        store_.set_state_if(FORCE_ROTATION_KEY, "true", "false");
    } catch (const std::exception& e) {
        spdlog::error("Error checking force rotation: {}", e.what());
    }
}

void VelkAuditServiceBase::rotate_logs() {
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
        return;
    }

    try {
        run_command(*env_.runner, {"service", "auditd", "rotate"}, plain_command(env_));
        // The daemon rotates asynchronously on its signal.
        std::this_thread::sleep_for(env_.rotation_wait);
        const fs::path rotated = env_.paths.rotated_audit_log;
        if (!exists(rotated.string())) return;
        const std::string file_name = stamp + "_audit.log";
        const fs::path target = fs::path(env_.paths.vault_path) / file_name;
        move_file(rotated, target);
        hash_and_log_file(target.string(), file_name);
    } catch (const std::exception& e) {
        spdlog::error("Failed to rotate linux audit log: {}", e.what());
    }
}

void VelkAuditServiceBase::hash_and_log_file(const std::string& file_path,
                                             const std::string& file_name) {
    if (!exists(file_path)) return;
    const std::string digest = sha256_file(file_path);
    store_.update_health_check("Vault: " + file_name, "ARCHIVED", "Hash: " + digest);
    spdlog::info("Rotated to {} with hash {}", file_name, digest);
}

void VelkAuditServiceBase::enforce_vault_auditing() {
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
        // The watch is set whether or not the vault exists yet.
        run_command(*env_.runner, {"auditctl", "-w", vault, "-p", "wa", "-k", "vault_watch"},
                    plain_command(env_));
    } catch (const std::exception& e) {
        spdlog::error("Failed to enforce vault auditing (Linux): {}", e.what());
    }
}

void VelkAuditServiceBase::enforce_vault_permissions() {
    const std::string& vault = env_.paths.vault_path;
    const bool windows = env_.platform == Platform::Windows;
    try {
        if (!exists(vault)) return;
        const auto o = plain_command(env_);
        if (windows) {
            run_command(*env_.runner, {"icacls", vault, "/grant", "Auditors:(OI)(CI)R", "/Q"}, o);
            run_command(*env_.runner,
                        {"icacls", vault, "/grant", "\"NT SERVICE\\EventLog\":(OI)(CI)F", "/Q"}, o);
        } else {
            run_command(*env_.runner, {"chown", "-R", "root:auditors", vault}, o);
            run_command(*env_.runner, {"chmod", "-R", "750", vault}, o);
        }
    } catch (const std::exception& e) {
        if (windows)
            spdlog::error("Failed to enforce vault permissions: {}", e.what());
        else
            spdlog::error("Failed to enforce vault permissions (Linux): {}", e.what());
    }
}

void VelkAuditServiceBase::fix_db_permissions() {
    const std::string& data = env_.paths.data_dir;
    const bool windows = env_.platform == Platform::Windows;
    try {
        const auto o = plain_command(env_);
        if (windows) {
            if (exists(data))
                run_command(*env_.runner, {"icacls", data, "/grant", "Auditors:(OI)(CI)M", "/Q"},
                            o);
            if (exists(env_.paths.db_path))
                run_command(*env_.runner,
                            {"icacls", env_.paths.db_path, "/grant", "Auditors:M", "/Q"}, o);
            return;
        }
        if (!env_.accounts->group_by_name("auditors"))
            run_command(*env_.runner, {"groupadd", "auditors"}, o);
        if (!exists(data)) return;
        run_command(*env_.runner, {"chown", "-R", "root:auditors", data}, o);
        run_command(*env_.runner, {"find", data, "-type", "d", "-exec", "chmod", "2770", "{}", "+"},
                    o);
        run_command(*env_.runner, {"find", data, "-type", "f", "-exec", "chmod", "660", "{}", "+"},
                    o);
        // SELinux systems only: restore the file contexts after the changes.
        if (env_.runner->find_program("restorecon"))
            run_command(*env_.runner, {"restorecon", "-R", data}, o);
    } catch (const std::exception& e) {
        if (windows)
            spdlog::error("Failed to set DB permissions: {}", e.what());
        else
            spdlog::error("Failed to set DB permissions (Linux): {}", e.what());
    }
}

}  // namespace velk
