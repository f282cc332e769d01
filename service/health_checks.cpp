// One check run: every health check of the running platform, one row each.
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "commands.h"
#include "details.h"
#include "health_rules.h"
#include "velk_service_base.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

constexpr const char* SIGNATURE_AGE_QUERY =
    "Get-MpComputerStatus | Select-Object -ExpandProperty AntivirusSignatureAge";

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

void write(const Store& store, const char* name, const CheckOutcome& o) {
    store.update_health_check(name, o.status, o.details);
}

// A check with a handler of its own: a failure of `body` (its store write included) becomes
// the row `status`, `prefix` + the failure; a failure of that write reaches the check run.
template <class Body>
void guarded(const Store& store, const char* name, const char* status, const char* prefix,
             Body&& body) {
    std::string error;
    try {
        body();
        return;
    } catch (const std::exception& e) {
        error = e.what();
    }
    store.update_health_check(name, status, prefix + error);
}

// Windows probes run with the default process settings; Linux probes discard their output.
RunOptions windows_probe(const ServiceEnvironment& env) {
    RunOptions o;
    o.capture_stdout = true;
    o.inherit_stderr = true;
    o.hide_window = false;
    o.timeout = env.probe_timeout;
    return o;
}

// Exit status 0 in time is the only success; not starting, failing or hanging is the negative.
bool linux_probe_passes(const ServiceEnvironment& env, const std::vector<std::string>& argv) {
    RunOptions o;
    o.capture_stdout = false;
    o.inherit_stderr = true;
    o.timeout = env.probe_timeout;
    return env.runner->run(argv, o).ok();
}

}  // namespace

void VelkAuditServiceBase::perform_system_checks() {
    try {
        const Store& store = store_;

        // Vault capacity has no handler: its failure ends the check run.
        if (exists(env_.paths.data_dir))
            write(store, CHECK_VAULT_CAPACITY,
                  vault_capacity_outcome(env_.filesystem->free_space(env_.paths.data_dir)));

        if (exists(env_.paths.db_path))
            guarded(store, CHECK_DATABASE_SIZE, "WARNING", "Could not determine DB size: ", [&] {
                write(store, CHECK_DATABASE_SIZE,
                      database_size_outcome(fs::file_size(env_.paths.db_path)));
            });

        if (env_.platform == Platform::Windows)
            run_windows_checks();
        else
            run_linux_checks();

        check_hardware_baseline();
        check_policy_baseline();

        const char* bookmark =
            env_.platform == Platform::Windows ? "bookmark_Security" : "bookmark_audit_log";
        guarded(store, CHECK_LOG_CONTINUITY, "FAIL", "Error checking continuity: ", [&] {
            const auto value = store.get_state(bookmark);
            if (value && !value->empty())
                store.update_health_check(CHECK_LOG_CONTINUITY, "PASS",
                                          "Service is running and processing events.");
            else
                store.update_health_check(CHECK_LOG_CONTINUITY, "WARNING",
                                          "No events processed yet.");
        });
    } catch (const std::exception& e) {
        spdlog::error("Error performing system checks: {}", e.what());
    } catch (...) {
        spdlog::error("Error performing system checks: unknown failure");
    }
}

void VelkAuditServiceBase::run_windows_checks() {
    const Store& store = store_;
    auto& runner = *env_.runner;
    const auto o = windows_probe(env_);

    guarded(store, CHECK_LOGON_AUDIT, "FAIL", "Error: ", [&] {
        const auto out = run_probe(runner, {"auditpol", "/get", "/category:Logon/Logoff"}, o);
        if (out.find("Success and Failure") != std::string::npos)
            store.update_health_check(CHECK_LOGON_AUDIT, "PASS",
                                      "Auditing enabled for Success and Failure.");
        else
            store.update_health_check(CHECK_LOGON_AUDIT, "WARNING",
                                      "Logon/Logoff auditing may not be fully enabled.");
    });

    guarded(store, CHECK_TIME_SYNC, "FAIL", "Error: ", [&] {
        if (!env_.windows_services)
            throw std::runtime_error("service status is not available in this build");
        if (env_.windows_services->query_service_state("W32Time") == WindowsServiceState::Running)
            store.update_health_check(CHECK_TIME_SYNC, "PASS", "Windows Time Service is running.");
        else
            store.update_health_check(CHECK_TIME_SYNC, "FAIL",
                                      "Windows Time Service is NOT running.");
    });

    guarded(store, CHECK_ANTI_VIRUS, "FAIL", "Error: ", [&] {
        const auto out = run_probe(runner, {"powershell", "-Command", SIGNATURE_AGE_QUERY}, o);
        write(store, CHECK_ANTI_VIRUS, signature_age_outcome(trim(out)));
    });

    guarded(store, CHECK_GUEST_USER, "FAIL", "Error: ", [&] {
        if (!env_.windows_users)
            throw std::runtime_error("the local account database is not available in this build");
        write(store, CHECK_GUEST_USER,
              windows_guest_outcome(env_.windows_users->enumerate_users()));
    });

    guarded(store, CHECK_PRINT_SERVICE, "FAIL", "Error: ", [&] {
        const auto out =
            run_probe(runner, {"wevtutil", "gl", "Microsoft-Windows-PrintService/Operational"}, o);
        if (wevtutil_channel_enabled(out))
            store.update_health_check(CHECK_PRINT_SERVICE, "PASS",
                                      "Print Service Operational log is enabled.");
        else
            store.update_health_check(CHECK_PRINT_SERVICE, "FAIL",
                                      "Print Service Operational log is DISABLED.");
    });

    guarded(store, CHECK_EXTERNAL_MEDIA, "FAIL", "Error: ", [&] {
        const auto out = run_probe(
            runner, {"wevtutil", "gl", "Microsoft-Windows-DriverFrameworks-UserMode/Operational"},
            o);
        if (wevtutil_channel_enabled(out))
            store.update_health_check(CHECK_EXTERNAL_MEDIA, "PASS",
                                      "DriverFrameworks Operational log is enabled.");
        else
            store.update_health_check(CHECK_EXTERNAL_MEDIA, "FAIL",
                                      "DriverFrameworks Operational log is DISABLED.");
    });
}

void VelkAuditServiceBase::run_linux_checks() {
    const Store& store = store_;

    if (linux_probe_passes(env_, {"systemctl", "is-active", "auditd"}))
        store.update_health_check(CHECK_AUDIT_SERVICE, "PASS", "Auditd service is running.");
    else
        store.update_health_check(CHECK_AUDIT_SERVICE, "FAIL", "Auditd service is NOT running.");

    // Distributions name the unit chronyd or chrony.
    if (linux_probe_passes(env_, {"systemctl", "is-active", "chronyd"}))
        store.update_health_check(CHECK_TIME_SYNC, "PASS", "Chronyd is running.");
    else if (linux_probe_passes(env_, {"systemctl", "is-active", "chrony"}))
        store.update_health_check(CHECK_TIME_SYNC, "PASS", "Chrony is running.");
    else
        store.update_health_check(CHECK_TIME_SYNC, "FAIL", "Time sync service is NOT running.");

    if (linux_probe_passes(env_, {"clamscan", "--version"}))
        store.update_health_check(CHECK_ANTI_VIRUS, "PASS", "ClamAV is installed.");
    else
        store.update_health_check(CHECK_ANTI_VIRUS, "WARNING", "ClamAV not found.");

    // An unreadable account file gives no row and no log line.
    std::ifstream in(env_.paths.passwd_file, std::ios::binary);
    if (!in) return;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return;
    write(store, CHECK_GUEST_USER, linux_guest_outcome(text));
}

}  // namespace velk
