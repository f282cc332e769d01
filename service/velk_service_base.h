// The collector's platform-neutral core: start-up, the main loop and its steps.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "ingest/linux_ingestor.h"
#include "platform/accounts.h"
#include "platform/process.h"
#include "velk_config.h"
#include "velk_db.h"
#include "velk_utils.h"

namespace velk {

// Every path the service works on; the program passes the fixed system paths, tests temporary ones.
struct ServicePaths {
    std::string data_dir = DATA_DIR;
    std::string vault_path = VAULT_PATH;
    std::string log_dir = LOG_DIR;
    std::string db_path = DB_PATH;
    LinuxLogPaths linux_logs;
};

// The OS as the service sees it; tests give fakes.
struct ServiceEnvironment {
    Platform platform = BUILD_PLATFORM;
    ServicePaths paths;
    ProcessRunner* runner = &system_process_runner();
    const AccountDatabase* accounts = &system_accounts();
    const Clock* clock = &system_clock();
    // The pause after each pass of the Linux loop; tests shorten it.
    std::chrono::milliseconds pass_interval{5000};
};

class VelkAuditServiceBase {
  public:
    // `ingestor` may be given (tests); otherwise the platform's own is created.
    explicit VelkAuditServiceBase(ServiceEnvironment env = {},
                                  std::unique_ptr<EventIngestor> ingestor = nullptr);
    virtual ~VelkAuditServiceBase() = default;
    VelkAuditServiceBase(const VelkAuditServiceBase&) = delete;
    VelkAuditServiceBase& operator=(const VelkAuditServiceBase&) = delete;

    // True from construction until a stop request; lock-free, so a signal handler may clear it.
    std::atomic<bool> running{true};
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::unique_ptr<EventIngestor> ingestor;

    // Linux start-up and main loop; returns once a stop request has been served.
    void main();
    // One pass of the loop, its steps in their fixed order.
    void run_pass();

  protected:
    // The pause after a pass (pass_interval, measured from the end of the pass); stop requests
    // that arrive meanwhile are logged at once, but the pause runs to its end.
    virtual void sleep_between_passes();
    // Logs "Service stop requested." once per stop request that arrived since the last call.
    virtual void report_stop_requests() {}

    ServiceEnvironment env_;
    Store store_;
};

// The ingestor of the environment's platform, or none where it is not built yet.
std::unique_ptr<EventIngestor> make_platform_ingestor(const ServiceEnvironment& env,
                                                      const Store& store);

}  // namespace velk
