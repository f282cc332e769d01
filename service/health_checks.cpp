// SPDX-License-Identifier: Apache-2.0
// One check run: every health check of the running platform, one row each.
#include "health_checks.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "commands.h"
#include "details.h"
#include "event_chain.h"
#include "health_rules.h"
#include "process_table.h"
#include "state_keys.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

constexpr const char* SIGNATURE_AGE_QUERY =
    "Get-MpComputerStatus | Select-Object -ExpandProperty AntivirusSignatureAge";

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A check with a handler of its own: a failure of `body` becomes the row `status`, `prefix` +
// the failure.
template <class Put, class Body>
void guarded(Put&& put, const char* name, const char* status, const char* prefix, Body&& body) {
    std::string error;
    try {
        body();
        return;
    } catch (const std::exception& e) {
        error = e.what();
    }
    put(name, status, prefix + error);
}

// Windows probes run with the default process settings; Linux probes discard their output.
// Error output is captured, for the runner's log line of a failure.
RunOptions windows_probe(const ServiceEnvironment& env) {
    RunOptions o = env.probe_options();
    o.hide_window = false;
    return o;
}

// One Linux probe in the probe's time limit, its output kept when `keep_output`.
ProcessResult linux_probe(const ServiceEnvironment& env, const std::vector<std::string>& argv,
                          bool keep_output = true) {
    RunOptions o = env.probe_options();
    o.capture_stdout = keep_output;
    return env.runner->run(argv, o);
}

// Exit status 0 in time is the only success; not starting, failing or hanging is the negative.
bool linux_probe_passes(const ServiceEnvironment& env, const std::vector<std::string>& argv) {
    return linux_probe(env, argv, false).ok();
}

// A probe's output when it exited 0 in time; none otherwise.
std::optional<std::string> linux_probe_output(const ServiceEnvironment& env,
                                              const std::vector<std::string>& argv) {
    auto r = linux_probe(env, argv);
    if (!r.ok()) return std::nullopt;
    return std::move(r.out);
}

// A probe's output, or a failure when it printed nothing: such a tool has not answered.
const std::string& answered(const std::string& out, const char* tool) {
    if (trim(out).empty()) throw std::runtime_error(std::string(tool) + " gave no answer");
    return out;
}

}  // namespace

void HealthChecks::perform_system_checks() {
    // The rows of one check run are committed together: one write instead of one per row.
    writes_.begin_run();
    try {
        const auto put = [this](const char* name, const std::string& status,
                                const std::string& details) {
            writes_.put_health(name, status, details);
        };

        // Vault capacity has no handler: its failure ends the check run.
        if (exists(env_.paths.data_dir)) {
            const auto o = vault_capacity_outcome(env_.filesystem->free_space(env_.paths.data_dir));
            put(CHECK_VAULT_CAPACITY, o.status, o.details);
        }

        if (exists(env_.paths.db_path))
            guarded(put, CHECK_DATABASE_SIZE, "WARNING", "Could not determine DB size: ", [&] {
                const auto o = database_size_outcome(fs::file_size(env_.paths.db_path));
                put(CHECK_DATABASE_SIZE, o.status, o.details);
            });

        if (env_.platform == Platform::Windows)
            run_windows_checks();
        else {
            // The kernel's audit status, read once: the audit service and the record loss.
            const ProcessResult audit_status = linux_probe(env_, {"auditctl", "-s"});
            run_linux_checks(audit_status);
            evidence_.run_linux_evidence_checks(audit_status);
        }

        baselines_.check_hardware_baseline();
        baselines_.check_policy_baseline();
        check_log_continuity();
        check_event_store();
    } catch (const std::exception& e) {
        spdlog::error("Error performing system checks: {}", e.what());
    } catch (...) {
        spdlog::error("Error performing system checks: unknown failure");
    }
    // What ran before a failure is written, as it would have been row by row.
    try {
        writes_.end_run();
    } catch (const std::exception& e) {
        spdlog::error("Error performing system checks: {}", e.what());
    }
}

void HealthChecks::check_log_continuity() {
    const auto put = [this](const char* name, const std::string& status,
                            const std::string& details) {
        writes_.put_health(name, status, details);
    };
    const char* bookmark =
        env_.platform == Platform::Windows ? SECURITY_BOOKMARK_KEY : AUDIT_BOOKMARK_KEY;
    guarded(put, CHECK_LOG_CONTINUITY, "FAIL", "Error checking continuity: ", [&] {
        // A bookmark only says that a pass once worked; the last passes say whether they do.
        if (!logs_.failures().empty()) {
            std::string what;
            for (const auto& f : logs_.failures())
                what += (what.empty() ? "" : "; ") + f.source + ": " + f.error;
            const auto failing =
                env_.clock->now() - logs_.failing_since().value_or(env_.clock->now());
            if (failing >= env_.ingest_failure_limit)
                put(CHECK_LOG_CONTINUITY, "FAIL",
                    "Log ingestion has been failing for " +
                        std::to_string(
                            std::chrono::duration_cast<std::chrono::minutes>(failing).count()) +
                        " minutes: " + what);
            else
                put(CHECK_LOG_CONTINUITY, "WARNING", "Log ingestion failed: " + what);
            return;
        }
        const auto value = store_.get_state(bookmark);
        if (value && !value->empty())
            put(CHECK_LOG_CONTINUITY, "PASS", "Service is running and processing events.");
        else
            put(CHECK_LOG_CONTINUITY, "WARNING", "No events processed yet.");
    });
}

void HealthChecks::check_event_store() {
    using namespace std::chrono;
    if (!exists(env_.paths.db_path)) return;
    const auto now = env_.clock->now();
    // A clock set back counts as a day gone: the whole chain is never left for longer.
    const bool whole = !event_store_verified_ || now < *event_store_verified_ ||
                       now - *event_store_verified_ >= hours(24);
    // A break stays a break: the row keeps it until the next verification of the whole chain.
    if (!whole && event_store_broken_) return;
    const auto put = [this](const char* name, const std::string& status,
                            const std::string& details) {
        writes_.put_health(name, status, details);
    };
    guarded(put, CHECK_EVENT_STORE, "FAIL", "Could not verify the event store: ", [&] {
        const auto& db = env_.paths.db_path;
        std::optional<EventChainMark> mark;
        if (const auto text = store_.get_state(EVENT_CHAIN_VERIFIED_KEY))
            mark = parse_event_chain_mark(*text);
        std::optional<EventChainVerification> v;
        // Between the daily verifications, only the rows added since the last one verified.
        if (!whole && mark) {
            v = verify_events_after(db, *mark);
            if (!v->mark_holds) v.reset();
        }
        if (!v) {
            v = verify_event_chain(db);
            event_store_verified_ = now;
        }
        event_store_broken_ = !v->ok();
        const auto row = event_store_row(*v);
        put(CHECK_EVENT_STORE, row.status, row.details);
        if (!event_store_broken_ && v->last && v->last != mark)
            writes_.put_state(EVENT_CHAIN_VERIFIED_KEY, event_chain_mark_text(*v->last));
    });
}

void HealthChecks::run_windows_checks() {
    const auto put = [this](const char* name, const std::string& status,
                            const std::string& details) {
        writes_.put_health(name, status, details);
    };
    const auto write = [&](const char* name, const CheckOutcome& o) {
        put(name, o.status, o.details);
    };
    auto& runner = *env_.runner;
    const auto o = windows_probe(env_);

    guarded(put, CHECK_LOGON_AUDIT, "WARNING", "Error: ", [&] {
        const auto out = answered(
            run_probe(runner, {"auditpol", "/get", "/category:Logon/Logoff"}, o), "auditpol");
        if (out.find("Success and Failure") != std::string::npos)
            put(CHECK_LOGON_AUDIT, "PASS", "Auditing enabled for Success and Failure.");
        else
            put(CHECK_LOGON_AUDIT, "WARNING", "Logon/Logoff auditing may not be fully enabled.");
    });

    guarded(put, CHECK_TIME_SYNC, "WARNING", "Error: ", [&] {
        if (!env_.windows_services)
            throw std::runtime_error("service status is not available in this build");
        if (env_.windows_services->query_service_state("W32Time") == WindowsServiceState::Running)
            put(CHECK_TIME_SYNC, "PASS", "Windows Time Service is running.");
        else
            put(CHECK_TIME_SYNC, "FAIL", "Windows Time Service is NOT running.");
    });

    guarded(put, CHECK_ANTI_VIRUS, "WARNING", "Error: ", [&] {
        const auto out = run_probe(runner, {"powershell", "-Command", SIGNATURE_AGE_QUERY}, o);
        write(CHECK_ANTI_VIRUS, signature_age_outcome(trim(out)));
    });

    guarded(put, CHECK_GUEST_USER, "WARNING", "Error: ", [&] {
        if (!env_.windows_users)
            throw std::runtime_error("the local account database is not available in this build");
        write(CHECK_GUEST_USER, windows_guest_outcome(env_.windows_users->enumerate_users()));
    });

    guarded(put, CHECK_PRINT_SERVICE, "WARNING", "Error: ", [&] {
        const auto out = answered(
            run_probe(runner, {"wevtutil", "gl", "Microsoft-Windows-PrintService/Operational"}, o),
            "wevtutil");
        if (wevtutil_channel_enabled(out))
            put(CHECK_PRINT_SERVICE, "PASS", "Print Service Operational log is enabled.");
        else
            put(CHECK_PRINT_SERVICE, "FAIL", "Print Service Operational log is DISABLED.");
    });

    guarded(put, CHECK_EXTERNAL_MEDIA, "WARNING", "Error: ", [&] {
        const auto out = answered(
            run_probe(runner,
                      {"wevtutil", "gl", "Microsoft-Windows-DriverFrameworks-UserMode/Operational"},
                      o),
            "wevtutil");
        if (wevtutil_channel_enabled(out))
            put(CHECK_EXTERNAL_MEDIA, "PASS", "DriverFrameworks Operational log is enabled.");
        else
            put(CHECK_EXTERNAL_MEDIA, "FAIL", "DriverFrameworks Operational log is DISABLED.");
    });
}

void HealthChecks::run_linux_checks(const ProcessResult& audit_status) {
    const auto put = [this](const char* name, const std::string& status,
                            const std::string& details) {
        writes_.put_health(name, status, details);
    };

    const auto write = [&](const char* name, const CheckOutcome& o) {
        put(name, o.status, o.details);
    };
    const fs::path proc = env_.paths.proc_root;
    // systemd's tools are asked only where systemd runs: elsewhere each call is a failure.
    const bool systemd = systemd_is_init(proc);

    // The kernel knows which daemon receives its records, whatever started it.
    AuditServiceProbes audit;
    if (audit_status.ok()) audit.audit_status = audit_status.out;
    const auto pid = audit.audit_status ? audit_status_pid(*audit.audit_status) : std::nullopt;
    if (pid)
        audit.daemon_name = process_name(proc, *pid);
    else if (systemd)
        audit.unit_active = linux_probe_passes(env_, {"systemctl", "is-active", "auditd"});
    write(CHECK_AUDIT_SERVICE, audit_service_outcome(audit));

    const auto timedatectl =
        systemd ? linux_probe_output(env_, {"timedatectl", "show"}) : std::nullopt;
    write(CHECK_TIME_SYNC,
          time_sync_outcome(
              timedatectl ? std::optional<std::string_view>(*timedatectl) : std::nullopt,
              running_process_names(proc)));

    if (linux_probe_passes(env_, {"clamscan", "--version"}))
        put(CHECK_ANTI_VIRUS, "PASS", "ClamAV is installed.");
    else
        put(CHECK_ANTI_VIRUS, "WARNING", "ClamAV not found.");

    // An account file that cannot be read leaves the guest account unchecked, and says so.
    std::ifstream in(env_.paths.passwd_file, std::ios::binary);
    const auto unread = [&] {
        put(CHECK_GUEST_USER, "WARNING",
            "Could not read " + env_.paths.passwd_file + ": " + std::strerror(errno) +
                "; the guest account was not checked.");
    };
    if (!in) return unread();
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return unread();
    const auto guest = linux_guest_outcome(text);
    put(CHECK_GUEST_USER, guest.status, guest.details);
}

}  // namespace velk
