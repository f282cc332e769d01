// velk_svc: the collector, in the foreground until SIGINT or SIGTERM.
#include <spdlog/spdlog.h>

#include <cstdio>
#include <string_view>

#ifdef _WIN32
#include "windows/win32_service_main.h"
#else
#include <unistd.h>

#include "linux_service.h"
#endif
#include "print_events.h"
#include "service_log.h"
#include "velk_config.h"
#include "velk_db.h"
#include "verify_events.h"
#include "verify_vault.h"

int main(int argc, char** argv) {
    using namespace velk;
    // A look at what the collector would store, before anything touches the system.
    if (argc >= 2 && std::string_view(argv[1]) == "--print-events")
        return print_events(argc - 2, argv + 2, stdout, stderr);
    // Only reads the vault and the database: auditors run it without root.
    if (argc >= 2 && std::string_view(argv[1]) == "--verify-vault")
        return verify_vault_command(argc - 2, argv + 2, stdout, stderr, DB_PATH, VAULT_PATH);
    if (argc >= 2 && std::string_view(argv[1]) == "--verify-events")
        return verify_events_command(argc - 2, argv + 2, stdout, stderr, DB_PATH);
#ifdef _WIN32
    return run_windows_program(argc, argv);
#else
    // Reading the audit log, audit rules and access rights all need root; fail before
    // touching anything rather than log a failure in every step of every pass.
    if (::geteuid() != 0) {
        std::fprintf(stderr,
                     "velk_svc: must run as root (it reads the system's audit logs and sets "
                     "access rights); start it with sudo.\n");
        return 1;
    }

    // A stop that comes while the database and log are being set up must still end cleanly.
    VelkAuditService::catch_stop_signals();
    const auto init_message = init_db_on_start(Store(DB_PATH));
    set_up_service_log(LOG_DIR, "/tmp");
    if (init_message) spdlog::debug(*init_message);

    VelkAuditService service;
    spdlog::info("Service started (Linux).");
    service.main();
    spdlog::shutdown();
    return 0;
#endif
}
