// SPDX-License-Identifier: Apache-2.0
// The access gate: the decision on both platforms and what the console does with it.
#include "access_gate.h"

#include <gtest/gtest.h>

#include <QString>
#include <sstream>

#include "console_fakes.h"
#include "console_log.h"
#include "temp_dir.h"
#include "velk_db.h"

namespace velk {
namespace {

using test::FakeAccounts;

// Tests the auditor access gate. auditor_gate_posix and auditor_gate_windows are called directly
// with fake account sources and must return Admitted, NotActiveInSession or Refused. The
// GateInConsole fixture then builds the console with those fakes to see which boxes it shows and
// how it exits. On POSIX an active auditors gid admits on its own, while a listing or primary
// group without the active gid only warns, and a missing auditors group refuses. base_accounts
// supplies alice (uid 1000) and bob, whose primary gid 2000 is the auditors gid.
FakeAccounts base_accounts() {
    FakeAccounts a;
    a.users = {{"alice", 1000, 1000, "", "/home/alice", "/bin/bash"},
               {"bob", 1001, 2000, "", "/home/bob", "/bin/bash"}};
    a.uid = 1000;
    return a;
}

TEST(AuditorGatePosix, ConfiguredActiveAndTheirCombinations) {
    struct Case {
        const char* name;
        std::vector<std::string> members;  // of "auditors", gid 2000
        bool group_exists;
        std::vector<std::uint32_t> process_gids;
        const char* user;
        GateDecision expected;
    };
    const Case cases[] = {
        {"listed and active", {"alice"}, true, {1000, 2000}, "alice", GateDecision::Admitted},
        {"listed, not active", {"alice"}, true, {1000}, "alice", GateDecision::NotActiveInSession},
        {"active but not listed", {}, true, {1000, 2000}, "alice", GateDecision::Admitted},
        {"neither", {"carol"}, true, {1000}, "alice", GateDecision::Refused},
        {"primary group, not active",
         {},
         true,
         {2000 + 1},
         "bob",
         GateDecision::NotActiveInSession},
        {"primary group, active", {}, true, {2000}, "bob", GateDecision::Admitted},
        {"no group at all", {"alice"}, false, {1000, 2000}, "alice", GateDecision::Refused},
        {"user unknown to passwd, listed",
         {"ghost"},
         true,
         {2000},
         "ghost",
         GateDecision::Admitted},
        {"user unknown, listed, not active",
         {"ghost"},
         true,
         {5},
         "ghost",
         GateDecision::NotActiveInSession},
    };
    // Each case starts from fresh accounts, so a group or gid list from an earlier case cannot
    // carry over.
    for (const auto& c : cases) {
        FakeAccounts a = base_accounts();
        // Without the group entry, gid 2000 in the process list is not enough: the no-group case
        // is refused.
        if (c.group_exists) a.groups = {{"auditors", 2000, c.members}};
        a.process_gids = c.process_gids;
        EXPECT_EQ(auditor_gate_posix(a, std::string(c.user)), c.expected) << c.name;
    }
}

// The name to check comes from USER when it is non-empty, else the real uid's passwd entry, else
// the login name. With none of these the gate throws.
TEST(AuditorGatePosix, UserNameFallbacks) {
    FakeAccounts a = base_accounts();
    a.groups = {{"auditors", 2000, {"alice"}}};
    a.process_gids = {2000};
    // USER empty or absent: the real uid's name.
    EXPECT_EQ(auditor_gate_posix(a, std::string()), GateDecision::Admitted);
    EXPECT_EQ(auditor_gate_posix(a, std::nullopt), GateDecision::Admitted);
    // The uid has no entry: the login name.
    a.uid = 4242;
    a.login = "bob";
    // bob is listed and gid 2000 is active, so Admitted shows that the login name was used.
    a.groups = {{"auditors", 2000, {"bob"}}};
    EXPECT_EQ(auditor_gate_posix(a, std::nullopt), GateDecision::Admitted);
    // No name anywhere: a failure.
    a.login.reset();
    EXPECT_THROW(auditor_gate_posix(a, std::nullopt), std::exception);
}

// Matching ignores case but covers the whole name: auditors2 does not match, and an empty group
// list refuses.
TEST(AuditorGateWindows, DirectLocalGroupIgnoringCase) {
    test::FakeWindowsAccounts w;
    const std::pair<std::vector<std::string>, GateDecision> cases[] = {
        {{"Users", "Auditors"}, GateDecision::Admitted},
        {{"AUDITORS"}, GateDecision::Admitted},
        {{"auditors"}, GateDecision::Admitted},
        {{"Users", "Administrators"}, GateDecision::Refused},
        {{"auditors2"}, GateDecision::Refused},
        {{}, GateDecision::Refused},
    };
    for (const auto& [groups, expected] : cases) {
        w.groups = groups;
        EXPECT_EQ(auditor_gate_windows(w), expected) << (groups.empty() ? "" : groups.back());
    }
    // A failing account query propagates as WindowsAccountError instead of becoming a decision.
    w.fail = true;
    EXPECT_THROW(auditor_gate_windows(w), WindowsAccountError);
}

// The console at its gate: boxes in order, exit status, nothing written.
class GateInConsole : public ::testing::Test {
  protected:
    // Routes the console log into log_lines so warning and error lines can be searched. Creates
    // the schema so later Store reads find their tables.
    GateInConsole() : clock(std::chrono::system_clock::now()) {
        set_console_log_stream(&log_lines);
        console_log().set_level(spdlog::level::debug);
        Store(db).init_db();
    }
    // Restores the warn level and detaches the stream before the log_lines member is destroyed, so
    // later tests do not write into a dead stream.
    ~GateInConsole() override {
        console_log().set_level(spdlog::level::warn);
        set_console_log_stream(nullptr);
    }
    // The exit status the construction ended with, or -1 when the console started.
    int construct(const AccountDatabase& accounts, Platform platform = Platform::Linux,
                  const WindowsSessionAccounts* windows = nullptr) {
        // Each call gets a fresh context but shares prompt and opener, so prompts from several
        // constructions accumulate in one record.
        auto ctx = test::test_context(db, prompt, opener, accounts, clock);
        ctx.platform = platform;
        // Without a Windows source the context keeps whatever test_context set.
        if (windows) ctx.windows_accounts = windows;
        try {
            // Reaching the next line means the constructor passed the gate; the console is
            // destroyed right away.
            VelkAuditGUI gui(std::move(ctx));
            return -1;
        } catch (const ConsoleExit& e) {
            return e.status();
        }
    }

    test::TempDir tmp;
    // Declared after tmp because members are initialized in declaration order, and this
    // initializer needs tmp's directory.
    std::string db = tmp.file("velk_audit.db");
    test::FakePrompt prompt;
    test::FakeOpener opener;
    FixedClock clock;
    std::ostringstream log_lines;
};

TEST_F(GateInConsole, ListedButInactiveGetsTheWarningThenTheDenial) {
    FakeAccounts a = test::admitted_accounts();
    // The listing stays but gid 2000 is dropped from the process groups, so the gate answers
    // NotActiveInSession.
    a.process_gids = {1000};
    // A denial still ends with exit status 0; the warning box comes before the final error box.
    EXPECT_EQ(construct(a), 0);
    ASSERT_EQ(prompt.kinds(), (std::vector<std::string>{"warning", "error"}));
    EXPECT_EQ(prompt.calls[0].title, "Permission Issue");
    EXPECT_EQ(prompt.calls[0].text,
              "You are a member of the 'auditors' group, but it is not active in this session."
              "\n\nPlease log out and log back in, or run 'newgrp auditors' to apply permissions.");
    EXPECT_EQ(prompt.calls[1].title, "Access Denied");
    EXPECT_EQ(prompt.calls[1].text,
              "Permission Denied.\n\nYou must be a member of the 'auditors' group to access this "
              "application.");
    // The denial is also logged, with the VelkAuditGUI logger name in the line.
    EXPECT_NE(log_lines.str().find(" - VelkAuditGUI - WARNING - Access denied: User not in "
                                   "auditors group"),
              std::string::npos);
    // Nothing was written: not even the manual checks of the database access test.
    EXPECT_FALSE(Store(db).get_state("manual_check_tamper"));
}

TEST_F(GateInConsole, NoGroupRefusesWithoutTheWarning) {
    FakeAccounts a = test::admitted_accounts();
    // With no auditors group the result is Refused, which goes straight to the error box.
    a.groups.clear();
    EXPECT_EQ(construct(a), 0);
    EXPECT_EQ(prompt.kinds(), (std::vector<std::string>{"error"}));
    EXPECT_EQ(prompt.calls[0].title, "Access Denied");
}

TEST_F(GateInConsole, ActiveButNotListedIsAdmitted) {
    FakeAccounts a = test::admitted_accounts();
    // Nobody is listed, yet the active gid alone admits, so construction returns normally with no
    // prompts.
    a.groups = {{"auditors", 2000, {}}};
    EXPECT_EQ(construct(a), -1);
    EXPECT_TRUE(prompt.calls.empty());
}

TEST_F(GateInConsole, LookupFailureIsLoggedAndRefuses) {
    FakeAccounts a = test::admitted_accounts();
    a.fail_user_lookups = true;  // the primary-group test fails
    a.groups = {{"auditors", 2000, {}}};
    EXPECT_EQ(construct(a), 0);
    // The lookup error is logged and turned into a refusal instead of escaping the constructor.
    EXPECT_NE(log_lines.str().find(" - ERROR - Error checking group membership: user database "
                                   "unavailable"),
              std::string::npos)
        << log_lines.str();
    EXPECT_EQ(prompt.kinds(), (std::vector<std::string>{"error"}));
}

TEST_F(GateInConsole, WindowsBranchUsesTheLocalGroups) {
    FakeAccounts none;  // the POSIX database must not be consulted
    test::FakeWindowsAccounts w;
    w.groups = {"Users", "Auditors"};
    // The Auditors local group admits on Windows; the second run without it is denied.
    EXPECT_EQ(construct(none, Platform::Windows, &w), -1);
    w.groups = {"Users"};
    EXPECT_EQ(construct(none, Platform::Windows, &w), 0);
    // Titles across both runs hold only the one denial, so the admitted run showed no box at all.
    EXPECT_EQ(prompt.titles(), (std::vector<QString>{"Access Denied"}));
}

}  // namespace
}  // namespace velk
