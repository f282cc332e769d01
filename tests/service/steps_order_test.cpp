// SPDX-License-Identifier: Apache-2.0
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "service_fakes.h"

namespace velk {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs start-up and exactly one pass.
class OnePassService : public VelkAuditServiceBase {
  public:
    using VelkAuditServiceBase::VelkAuditServiceBase;

  protected:
    void sleep_between_passes() override { running = false; }
};

// The fake lists no audit rules: every check run sets the vault watch again. The kernel's audit
// status is read once per run.
std::vector<std::string> linux_check_run(const std::string& vault) {
    return {"auditctl -s", "clamscan --version",
            "auditctl -l", "auditctl -w " + vault + " -p wa -k vault_watch",
            "lsusb",       "lsblk -d -o MODEL,SERIAL",
            "auditctl -l"};
}

TEST(ServiceSteps, StartUpThenOnePassInOrder) {
    ServiceRig rig;
    auto ingestor = std::make_unique<CountingIngestor>(&rig.timeline);
    OnePassService svc(rig.env, std::move(ingestor));
    rig.set_state("hardware_baseline", "[]");  // no baseline creation in the first check run
    svc.main();

    const auto& vault = rig.env.paths.vault_path;
    // The rights of the vault and the data tree are set by the service's own walk.
    // The rules are listed first: only a watch left from an earlier start is removed (the
    // fake lists none).
    std::vector<std::string> expected = {
        "auditctl -l",
        "auditctl -w " + vault + " -p wa -k vault_watch",
    };
    for (const auto& p : linux_check_run(vault)) expected.push_back(p);  // start-up check run
    expected.push_back("collect_logs");
    for (const auto& p : linux_check_run(vault)) expected.push_back(p);  // the pass's check run
    EXPECT_THAT(rig.timeline, ElementsAreArray(expected));
    // The pass's rotation test set the day from which the schedule counts.
    EXPECT_EQ(rig.state("last_rotation_timestamp"), "2024-03-11 14:30:00");
}

// The request flags are served first, in the order forced rotation, baseline update, fix;
// ingestion comes before the daily rotation, the check run last.
TEST(ServiceSteps, PassServesTheFlagsFirst) {
    ServiceRig rig(Platform::Linux, make_local(2024, 3, 12, 0, 0, 5));
    rig.set_state("force_rotation_request", "true");
    rig.set_state("update_baseline_request", "true");
    rig.set_state("fix_request", "System Integrity: Anti-Virus");
    rig.set_state("last_rotation_timestamp", "2024-03-11 20:00:00");
    rig.set_state("policy_baseline", "[]");
    rig.runner.on(Argv{"lsblk", "-d", "-o", "MODEL,SERIAL"}, exited(0, "MODEL SERIAL\nDisk A\n"));
    rig.runner.on(Argv{"service", "auditd", "rotate"}, [&](const Argv&) {
        std::ofstream(rig.env.paths.linux_logs.audit_log + ".1") << "records\n";
        return exited(0);
    });
    rig.service().run_pass();

    const auto& vault = rig.env.paths.vault_path;
    std::vector<std::string> expected = {
        "collect_logs", "service auditd rotate",
        "collect_logs",  // forced rotation
        "lsusb",        "lsblk -d -o MODEL,SERIAL",
        "lsusb",        "lsblk -d -o MODEL,SERIAL",  // baseline
        "freshclam",                                 // the fix
    };
    for (const auto& p : linux_check_run(vault)) expected.push_back(p);  // after the fix
    expected.push_back("collect_logs");                                  // ingestion
    expected.push_back("collect_logs");                                  // the daily rotation
    expected.push_back("service auditd rotate");
    expected.push_back("collect_logs");
    for (const auto& p : linux_check_run(vault)) expected.push_back(p);
    EXPECT_THAT(rig.timeline, ElementsAreArray(expected));
    EXPECT_EQ(rig.state("force_rotation_request"), "false");
    EXPECT_EQ(rig.state("update_baseline_request"), "false");
    EXPECT_EQ(rig.state("fix_request"), "false");
    EXPECT_EQ(rig.state("last_rotation_timestamp"), "2024-03-12 00:00:05");
}

}  // namespace
}  // namespace velk
