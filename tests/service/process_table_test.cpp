// SPDX-License-Identifier: Apache-2.0
#include "process_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "temp_dir.h"

namespace velk {
namespace {

using ::testing::Contains;
using ::testing::UnorderedElementsAre;

// The tree mixes numbered process directories with entries that are not process ids (self, sys)
// and a numbered directory that has no comm file. Only the three numbered directories with a comm
// file are expected, each name without its trailing newline.
TEST(ProcessTable, ReadsNamesUnderItsRoot) {
    test::TempDir proc;
    proc.write("1/comm", "systemd\n");
    proc.write("812/comm", "auditd\n");
    proc.write("913/comm", "systemd-timesyn\n");
    proc.write("self/comm", "velk_svc\n");  // not a process id
    proc.write("sys/kernel/comm", "x\n");
    proc.write("1000/status", "Name: gone\n");  // ended before its name was read

    EXPECT_THAT(running_process_names(proc.path()),
                UnorderedElementsAre("systemd", "auditd", "systemd-timesyn"));
    EXPECT_EQ(process_name(proc.path(), 812), "auditd");
    EXPECT_EQ(process_name(proc.path(), 1000), std::nullopt);
    // No directory 0 exists under the root, so the lookup gives no name.
    EXPECT_EQ(process_name(proc.path(), 0), std::nullopt);
    EXPECT_TRUE(systemd_is_init(proc.path()));

    // Rewriting process 1's name flips the answer, so systemd_is_init reads the name again on each
    // call.
    proc.write("1/comm", "init\n");
    EXPECT_FALSE(systemd_is_init(proc.path()));
    // A root that does not exist gives an empty list and false, not an error.
    EXPECT_TRUE(running_process_names(proc.file("missing")).empty());
    EXPECT_FALSE(systemd_is_init(proc.file("missing")));
}

// The machine's own process list holds this test.
TEST(ProcessTable, TheKernelsListHoldsThisProcess) {
    std::ifstream in("/proc/self/comm");
    std::string self;
    // Skipped where the kernel's own entry for this process cannot be read.
    if (!std::getline(in, self)) GTEST_SKIP() << "no /proc here";
    EXPECT_EQ(process_name("/proc", ::getpid()), self);
    EXPECT_THAT(running_process_names("/proc"), Contains(self));
}

}  // namespace
}  // namespace velk
