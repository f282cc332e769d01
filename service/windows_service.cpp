// SPDX-License-Identifier: Apache-2.0
#include "windows_service.h"

#include <spdlog/spdlog.h>

#include <filesystem>

#include "velk_config.h"

namespace velk {

WindowsAuditService::WindowsAuditService(StopEvent& stop_event, ServiceHost& host,
                                         ServiceEnvironment env,
                                         std::unique_ptr<EventIngestor> ingestor)
    : VelkAuditServiceBase(std::move(env), std::move(ingestor)),
      hWaitStop(stop_event),
      host_(host) {}

// Logs the start both to the event log and to the service log, then runs start-up and the loop
// until a stop request.
void WindowsAuditService::SvcDoRun() {
    host_.report_service_started(SERVICE_NAME);
    spdlog::info("Service started.");
    main_windows();
}

// StopPending is reported first. Signalling the event ends a pause at once, and clearing `running`
// ends the loop after any pass that is already running.
void WindowsAuditService::SvcStop() {
    host_.report_status(WindowsServiceState::StopPending, 0);
    hWaitStop.signal();
    running.store(false);
    spdlog::info("Service stop requested.");
}

// Unlike main, this start-up skips the chains, the console state and the account facts.
void WindowsAuditService::main_windows() {
    // Not caught: without its vault the service does not run.
    std::filesystem::create_directories(env_.paths.vault_path);

    enforce_vault_auditing();
    enforce_vault_permissions();
    fix_db_permissions();
    start_forwarding();
    perform_system_checks();
    report_forwarding();

    // Each pass waits pass_interval first, counted from the end of start-up or of the previous
    // pass. A stop signalled during the wait breaks out without running another pass.
    while (running.load()) {
        if (hWaitStop.wait(env_.pass_interval)) break;
        run_pass();
    }
}

// Running is reported before the work starts. An exception turns into exit code 1, and Stopped is
// reported on both the normal and the failing path.
void WindowsAuditService::serve() {
    host_.report_status(WindowsServiceState::Running, 0);
    std::uint32_t exit_code = 0;
    try {
        SvcDoRun();
    } catch (const std::exception& e) {
        spdlog::error("Service run failed: {}", e.what());
        exit_code = 1;
    }
    host_.report_status(WindowsServiceState::Stopped, exit_code);
}

}  // namespace velk
