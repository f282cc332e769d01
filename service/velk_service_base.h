// The collector's platform-neutral core: start-up, the main loop and its steps.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/accounts.h"
#include "platform/process.h"
#include "velk_config.h"
#include "velk_db.h"
#include "velk_utils.h"

namespace velk {

// What every ingestor offers to the loop.
class EventIngestor {
public:
    virtual ~EventIngestor() = default;
    // Stores the new events of the platform's logs; catches and logs its own failures.
    virtual void collect_logs() = 0;
};

// Every path the service works on; the program passes the fixed system paths, tests temporary ones.
struct ServicePaths {
    std::string data_dir = DATA_DIR;
    std::string vault_path = VAULT_PATH;
    std::string log_dir = LOG_DIR;
    std::string db_path = DB_PATH;
};

// The OS as the service sees it; tests give fakes.
struct ServiceEnvironment {
    Platform platform = BUILD_PLATFORM;
    ServicePaths paths;
    ProcessRunner* runner = &system_process_runner();
    const AccountDatabase* accounts = &system_accounts();
    const Clock* clock = &system_clock();
};

class VelkAuditServiceBase {
public:
    // `ingestor` may be given (tests); otherwise the platform's own is created.
    explicit VelkAuditServiceBase(ServiceEnvironment env = {},
                                  std::unique_ptr<EventIngestor> ingestor = nullptr);
    virtual ~VelkAuditServiceBase() = default;

    std::atomic<bool> running{true};
    std::unique_ptr<EventIngestor> ingestor;

    // Linux start-up and main loop; returns once a stop request has been served.
    void main();
    // One pass of the loop, its steps in their fixed order.
    void run_pass();

protected:
    // The pause after a pass; tests shorten it.
    virtual void sleep_between_passes();
    // Logs "Service stop requested." once per stop request that arrived since the last call.
    virtual void report_stop_requests() {}

    ServiceEnvironment env_;
    Store store_;
};

}  // namespace velk
