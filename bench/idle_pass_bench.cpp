// SPDX-License-Identifier: Apache-2.0
// Cost of an idle pass of the main loop (no new log lines, no requests): the real probes of
// the check run (systemctl, clamscan, lsusb, lsblk, auditctl) and the store operations.
// Prints wall time and CPU time, the service's own and its probes' (children).
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "velk_service_base.h"

namespace {

using Steady = std::chrono::steady_clock;

double cpu_ms(int who) {
    rusage ru{};
    getrusage(who, &ru);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(ru.ru_utime) + ms(ru.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velk;
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    char tmpl[] = "/tmp/velk-idle-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::filesystem::path dir(tmpl);

    ServiceEnvironment env;
    env.paths.data_dir = (dir / "data").string();
    env.paths.vault_path = (dir / "data/Vault").string();
    env.paths.log_dir = (dir / "data/Logs").string();
    env.paths.db_path = (dir / "data/velk_audit.db").string();
    env.paths.linux_logs.audit_log = (dir / "audit.log").string();
    env.paths.linux_logs.cups_log = (dir / "page_log").string();
    env.paths.linux_logs.system_logs = {(dir / "syslog").string()};
    std::filesystem::create_directories(env.paths.vault_path);
    // Logs with lines already ingested: the passes find nothing new.
    std::ofstream(env.paths.linux_logs.audit_log)
        << "type=DAEMON_START msg=audit(1741770000.000:1): op=start ver=3.0.9 res=success\n";
    std::ofstream(env.paths.linux_logs.cups_log);
    std::ofstream(env.paths.linux_logs.system_logs[0]);

    // The figures only: no service log, and the probes' inherited error output goes nowhere.
    spdlog::set_level(spdlog::level::off);
    if (!std::freopen("/dev/null", "w", stderr)) return 1;
    VelkAuditServiceBase service(env);
    Store(env.paths.db_path).init_db();
    service.run_pass();  // first pass: baselines, bookmarks and the rotation day are set

    std::vector<double> wall;
    const double self0 = cpu_ms(RUSAGE_SELF), child0 = cpu_ms(RUSAGE_CHILDREN);
    for (int i = 0; i < passes; ++i) {
        const auto t = Steady::now();
        service.run_pass();
        wall.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t).count());
    }
    const double self = (cpu_ms(RUSAGE_SELF) - self0) / passes;
    const double child = (cpu_ms(RUSAGE_CHILDREN) - child0) / passes;
    std::sort(wall.begin(), wall.end());
    double sum = 0;
    for (double w : wall) sum += w;
    std::printf("idle pass over %d passes:\n", passes);
    std::printf("  wall:  mean %7.1f ms  median %7.1f ms  max %7.1f ms\n", sum / passes,
                wall[wall.size() / 2], wall.back());
    std::printf("  cpu:   service %6.1f ms  probes %6.1f ms  per pass\n", self, child);
    std::filesystem::remove_all(dir);
    return 0;
}
