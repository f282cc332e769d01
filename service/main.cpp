// SPDX-License-Identifier: Apache-2.0
// velk_svc: the collector, in the foreground until SIGINT or SIGTERM.
#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "windows/win32_service_main.h"
#else
#include <unistd.h>

#include "collector_lock.h"
#include "linux_service.h"
#endif
#include "command_line.h"
#include "service_log.h"
#include "velk_config.h"
#include "velk_db.h"

int main(int argc, char** argv) {
    using namespace velk;
#ifdef _WIN32
    // Lines end in LF as on Linux: the printed events and verdicts are the same bytes on both.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // Help, version, the modes that only read, and every word not understood end here,
    // before anything touches the system.
    if (const auto status = run_command_line(argc, argv, stdout, stderr)) return *status;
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

    // One collector per store: a second start ends before it writes anything.
    const CollectorLock lock = take_collector_lock(DATA_DIR);
    if (lock.state == CollectorLock::State::HeldByOther) {
        if (lock.other_pid > 0)
            std::fprintf(stderr, "velk_svc is already running (pid %ld)\n", lock.other_pid);
        else
            std::fprintf(stderr, "velk_svc is already running\n");
        return 1;
    }

    // A stop that comes while the database and log are being set up must still end cleanly.
    VelkAuditService::catch_stop_signals();
    const auto init_message = init_db_on_start(Store(DB_PATH));
    set_up_service_log(LOG_DIR, "/tmp");
    if (init_message) spdlog::debug(*init_message);
    if (lock.state == CollectorLock::State::Unavailable)
        spdlog::warn("Collector lock not taken ({}); a second collector would not be refused.",
                        lock.error);

    ServiceEnvironment env;
    // The kernel names a program by the file it runs; a link to it would name another.
    std::error_code ec;
    env.paths.collector_exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    VelkAuditService service(std::move(env));
    spdlog::info("Service started (Linux).");
    service.main();
    spdlog::shutdown();
    return 0;
#endif
}
