// SPDX-License-Identifier: Apache-2.0
// The Windows service object: the core run as a service under the Service Control Manager.
// The service framework is reached through two small interfaces, so the lifecycle is plain code.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/windows_os.h"
#include "velk_service_base.h"

namespace velk {

// The stop event hWaitStop: unnamed, auto-reset, created not signalled.
class StopEvent {
  public:
    virtual ~StopEvent() = default;
    // SetEvent.
    virtual void signal() = 0;
    // WaitForSingleObject for at most `timeout`: true when the event was signalled
    // (WAIT_OBJECT_0). A wait that fails still lasts its time, so passes keep their rhythm.
    virtual bool wait(std::chrono::milliseconds timeout) = 0;
};

// What the service tells the Service Control Manager and the Windows event log.
class ServiceHost {
  public:
    virtual ~ServiceHost() = default;
    // SetServiceStatus with this state; `exit_code` is a service-specific code when not 0.
    virtual void report_status(WindowsServiceState state, std::uint32_t exit_code = 0) = 0;
    // An informational entry in the Windows event log: the service has started.
    virtual void report_service_started(const std::string& service_name) = 0;
};

class WindowsAuditService : public VelkAuditServiceBase {
  public:
    WindowsAuditService(StopEvent& stop_event, ServiceHost& host, ServiceEnvironment env = {},
                        std::unique_ptr<EventIngestor> ingestor = nullptr);

    // The run entry: the event-log entry, "Service started.", then main_windows.
    void SvcDoRun();
    // The stop entry, on the dispatcher's control thread: stop pending, the event, the flag.
    void SvcStop();
    // Start-up and main loop: the vault directory (its failure ends the run), the four
    // start-up steps, then a wait of up to one pass interval on the stop event before each pass.
    void main_windows();

    // What the dispatcher runs for the service: running reported, SvcDoRun, stopped reported
    // (with exit code 1 after a failed run, which is logged).
    void serve();

    StopEvent& hWaitStop;

  private:
    ServiceHost& host_;
};

#ifdef _WIN32
using VelkAuditService = WindowsAuditService;
#endif

}  // namespace velk
