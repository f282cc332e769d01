// velk_svc: the collector, in the foreground until SIGINT or SIGTERM.
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>

#include "linux_service.h"
#include "service_log.h"
#include "velk_config.h"
#include "velk_db.h"

int main(int, char**) {
    using namespace velk;
    // Reading the audit log, audit rules and access rights all need root; fail before
    // touching anything rather than log a failure in every step of every pass.
    if (::geteuid() != 0) {
        std::fprintf(stderr,
                     "velk_svc: must run as root (it reads the system's audit logs and sets "
                     "access rights); start it with sudo.\n");
        return 1;
    }

    const auto init_message = init_db_on_start(Store(DB_PATH));
    set_up_service_log(LOG_DIR, "/tmp");
    if (init_message) spdlog::debug(*init_message);

    VelkAuditService service;
    spdlog::info("Service started (Linux).");
    service.main();
    spdlog::shutdown();
    return 0;
}
