// SPDX-License-Identifier: Apache-2.0
#include "fix_catalogue.h"

#include <gtest/gtest.h>

#include "health_rules.h"

namespace velk {
namespace {

using Argv = std::vector<std::string>;

// Reduces a fix to its commands' argv lists so a whole row compares with one EXPECT_EQ; the
// per-command flags are left out here and checked on their own.
std::vector<Argv> argvs(const Fix& f) {
    std::vector<Argv> out;
    for (const auto& c : f.commands) out.push_back(c.argv);
    return out;
}

// Windows lookup is exact: a row with an empty list has no Windows command, and both the unknown
// name "true" and a known name in lower case come back empty.
TEST(FixCatalogue, WindowsRows) {
    struct Case {
        const char* name;
        std::vector<Argv> commands;
    } cases[] = {
        {"Audit Policy: Logon/Logoff",
         {{"auditpol", "/set", "/category:Logon/Logoff", "/success:enable", "/failure:enable"}}},
        {"System Integrity: Time Sync",
         {{"sc", "config", "W32Time", "start=", "auto"}, {"net", "start", "W32Time"}}},
        {"System Integrity: Anti-Virus", {{"powershell", "-Command", "Update-MpSignature"}}},
        {"Account Management: Guest User", {{"net", "user", "Guest", "/active:no"}}},
        {"Audit Policy: Print Service",
         {{"wevtutil", "sl", "Microsoft-Windows-PrintService/Operational", "/e:true"}}},
        {"Audit Policy: External Media",
         {{"wevtutil", "sl", "Microsoft-Windows-DriverFrameworks-UserMode/Operational",
           "/e:true"}}},
        {"System Integrity: Audit Service", {}},
        {"Storage: Vault Capacity", {}},
        {"Storage: Database Size", {}},
        {"System Integrity: Log Continuity", {}},
        {"true", {}},
        {"audit policy: logon/logoff", {}},
    };
    for (const auto& c : cases) {
        const auto fix = fix_for(Platform::Windows, c.name);
        EXPECT_EQ(argvs(fix), c.commands) << c.name;
        EXPECT_EQ(fix.baseline, BaselineFix::None) << c.name;
        // Every Windows command in these rows runs unconditionally and keeps its stderr.
        for (const auto& cmd : fix.commands) {
            EXPECT_FALSE(cmd.discard_stderr);
            EXPECT_FALSE(cmd.only_if_previous_failed);
        }
    }
}

// Time Sync is checked whole, flags included: both commands enable the same service under two unit
// names, and the second sets the third flag, the one the Evidence Coverage row below uses for a
// fallback run only when the step before it failed.
TEST(FixCatalogue, LinuxRows) {
    const auto time = fix_for(Platform::Linux, "System Integrity: Time Sync");
    ASSERT_EQ(time.commands.size(), 2u);
    EXPECT_EQ(time.commands[0],
              (FixCommand{{"systemctl", "enable", "--now", "chronyd"}, true, false}));
    EXPECT_EQ(time.commands[1],
              (FixCommand{{"systemctl", "enable", "--now", "chrony"}, false, true}));

    // Rows absent on Linux give an empty list; lookup is case-sensitive, and an empty name is just
    // an unknown name that yields nothing.
    struct Case {
        const char* name;
        std::vector<Argv> commands;
    } cases[] = {
        {"System Integrity: Anti-Virus", {{"freshclam"}}},
        {"System Integrity: Audit Service", {{"systemctl", "enable", "--now", "auditd"}}},
        {"Account Management: Guest User", {}},
        {"Audit Policy: Logon/Logoff", {}},
        {"Audit Policy: Print Service", {}},
        {"Audit Policy: External Media", {}},
        {"Storage: Vault Capacity", {}},
        {"System Integrity: Log Continuity", {}},
        {"true", {}},
        {"system integrity: anti-virus", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const auto fix = fix_for(Platform::Linux, c.name);
        EXPECT_EQ(argvs(fix), c.commands) << c.name;
        EXPECT_EQ(fix.baseline, BaselineFix::None) << c.name;
    }
}

// The coverage fix loads its rules file: the loader first, the file alone when the loader fails.
TEST(FixCatalogue, EvidenceCoverageRow) {
    // The Linux row pairs a file to write (FileFix::AuditEvidenceRules) with two loaders; on
    // Windows the same name has neither commands nor a file.
    const auto fix = fix_for(Platform::Linux, "Audit Rules: Evidence Coverage");
    EXPECT_EQ(fix.file, FileFix::AuditEvidenceRules);
    ASSERT_EQ(fix.commands.size(), 2u);
    EXPECT_EQ(fix.commands[0], (FixCommand{{"augenrules", "--load"}, false, false}));
    EXPECT_EQ(fix.commands[1],
              (FixCommand{{"auditctl", "-R", "velk-evidence.rules"}, false, true}));
    EXPECT_TRUE(fix_for(Platform::Windows, "Audit Rules: Evidence Coverage").commands.empty());
    EXPECT_EQ(fix_for(Platform::Windows, "Audit Rules: Evidence Coverage").file, FileFix::None);
}

// Baseline rows act through the BaselineFix marker alone, with no commands, in the same way on
// Linux and Windows; the lower-case name does not match, so it gets None.
TEST(FixCatalogue, BaselineRowsOnBothPlatforms) {
    for (auto p : {Platform::Linux, Platform::Windows}) {
        const auto hw = fix_for(p, "Hardware: Peripheral Baseline");
        EXPECT_TRUE(hw.commands.empty());
        EXPECT_EQ(hw.baseline, BaselineFix::Hardware);
        const auto pol = fix_for(p, "Configuration: Audit Policy Baseline");
        EXPECT_TRUE(pol.commands.empty());
        EXPECT_EQ(pol.baseline, BaselineFix::Policy);
        EXPECT_EQ(fix_for(p, "hardware: peripheral baseline").baseline, BaselineFix::None);
    }
}

}  // namespace
}  // namespace velk
