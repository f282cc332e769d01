// SPDX-License-Identifier: Apache-2.0
#include "views/accounts/user_accounts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "console_fakes.h"

namespace velk {
namespace {

using test::FakeAccounts;

// Stands in for the Windows user enumeration. It returns users as set, or throws the given error
// when fail is set, so tests can reach the failure path without a real directory.
class FakeUserDirectory : public WindowsUserDirectory {
  public:
    std::vector<WindowsUserInfo> users;
    bool fail = false;
    std::vector<WindowsUserInfo> local_users() const override {
        if (fail) throw WindowsAccountError("NetUserEnum failed: error 5");
        return users;
    }
};

// Serves group lists from a map keyed by user name. Users absent from the map get an empty list,
// and the user named by failing_user throws instead.
class FakeLocalGroups : public WindowsSessionAccounts {
  public:
    std::map<std::string, std::vector<std::string>> groups;
    std::string failing_user;
    // Mutable so the const lookup can record each user it was asked about, in call order. Tests
    // compare this record with the listed names to show that skipped accounts are never queried.
    mutable std::vector<std::string> asked;
    std::string current_user_name() const override { return "alice"; }
    std::vector<std::string> local_groups(const std::string& user) const override {
        asked.push_back(user);
        if (user == failing_user)
            throw WindowsAccountError("NetUserGetLocalGroups failed: error 2221");
        auto it = groups.find(user);
        return it == groups.end() ? std::vector<std::string>{} : it->second;
    }
};

// Only the platform and the POSIX database are set. The returned sources hold a pointer to db, so
// db must outlive every listing made from them.
AccountSources linux_sources(const AccountDatabase& db) {
    AccountSources s;
    s.platform = Platform::Linux;
    s.posix = &db;
    return s;
}

// A password and group database as a Debian workstation has them.
FakeAccounts workstation() {
    FakeAccounts a;
    // Five users, with the shell in the last field: two system accounts, a person, a service with
    // nologin, and carol, whose shell is empty.
    a.users = {{"root", 0, 0, "root", "/root", "/bin/bash"},
               {"daemon", 1, 1, "daemon", "/usr/sbin", "/usr/sbin/nologin"},
               {"alice", 1000, 1000, "Alice", "/home/alice", "/bin/bash"},
               {"svc", 1001, 1001, "", "/nonexistent", "/usr/sbin/nologin"},
               {"carol", 1002, 1002, "", "/home/carol", ""}};
    // carol names herself as a member of her own primary group, and auditors has two members, so
    // both primary and supplementary group ordering get exercised.
    a.groups = {{"root", 0, {}},
                {"daemon", 1, {}},
                {"sudo", 27, {"alice"}},
                {"alice", 1000, {}},
                {"svc", 1001, {}},
                {"carol", 1002, {"carol"}},
                {"auditors", 2000, {"alice", "carol"}}};
    return a;
}

TEST(LinuxAccounts, InteractiveRule) {
    // The cases expect uid 0 and uids from 1000 up to be interactive unless the shell is nologin
    // (in any letter case), /bin/false or /dev/null. An empty shell counts as interactive. Uids 1
    // to 999 are not interactive, even with /bin/bash.
    struct Case {
        UserEntry user;
        bool interactive;
    } cases[] = {
        {{"root", 0, 0, "", "/root", "/bin/bash"}, true},
        {{"root", 0, 0, "", "/root", "/usr/sbin/nologin"}, false},
        {{"daemon", 1, 1, "", "/usr/sbin", "/usr/sbin/nologin"}, false},
        {{"sync", 4, 65534, "", "/bin", "/bin/sync"}, false},
        {{"u1001", 1001, 1001, "", "/home/u", "/usr/sbin/nologin"}, false},
        {{"u1001", 1001, 1001, "", "/home/u", "/SBIN/NOLOGIN"}, false},
        {{"u1001", 1001, 1001, "", "/home/u", "/bin/false"}, false},
        {{"u1001", 1001, 1001, "", "/home/u", "/dev/null"}, false},
        {{"u1001", 1001, 1001, "", "/home/u", ""}, true},
        {{"u1001", 1001, 1001, "", "/home/u", "/bin/zsh"}, true},
        {{"u1000", 1000, 1000, "", "/home/u", "/bin/sh"}, true},
        {{"u999", 999, 999, "", "/home/u", "/bin/bash"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_linux_interactive(c.user), c.interactive)
            << c.user.name << " " << c.user.uid << " '" << c.user.shell << "'";
}

TEST(LinuxAccounts, ListsEveryAccountWithGroupsInDatabaseOrder) {
    const FakeAccounts db = workstation();
    // false lists every account, not only the interactive ones.
    const AccountListing l = list_local_accounts(false, linux_sources(db));
    ASSERT_FALSE(l.failure.has_value()) << *l.failure;
    // Groups read primary group first, then the groups whose member lists name the user, in
    // database order. alice's own group sits after sudo in the database, yet it still comes first
    // because she is not listed in it.
    struct Want {
        const char* name;
        const char* groups;
        bool interactive;
    } want[] = {
        {"root", "root", true},
        {"daemon", "daemon", false},
        {"alice", "alice, sudo, auditors", true},
        {"svc", "svc", false},
        // Listed as a member of its own primary group: that group stays in its place.
        {"carol", "carol, auditors", true},
    };
    ASSERT_EQ(l.accounts.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const auto& a = l.accounts[i];
        EXPECT_EQ(a.user_name, want[i].name);
        EXPECT_EQ(a.groups, want[i].groups) << a.user_name;
        EXPECT_EQ(a.interactive, want[i].interactive) << a.user_name;
        // The POSIX source carries no status, logon or expiry data, so these fields hold fixed
        // placeholders and no row gets a tag.
        EXPECT_EQ(a.status, "Active");
        EXPECT_EQ(a.last_logon, "Unknown");
        EXPECT_EQ(a.password_never_expires, "Unknown");
        EXPECT_EQ(a.row_tag, "");
    }
}

TEST(LinuxAccounts, OwnPrimaryGroupListedAfterOthersStaysThere) {
    FakeAccounts db;
    db.users = {{"dave", 1003, 1003, "", "/home/dave", "/bin/bash"}};
    // dave is named in his primary group, which comes after sudo. His groups therefore follow
    // database order, "sudo, dave", instead of putting the primary group first, and that group
    // appears once.
    db.groups = {{"sudo", 27, {"dave"}}, {"dave", 1003, {"dave"}}};
    const AccountListing l = list_local_accounts(false, linux_sources(db));
    ASSERT_EQ(l.accounts.size(), 1u);
    EXPECT_EQ(l.accounts[0].groups, "sudo, dave");
}

TEST(LinuxAccounts, MissingPrimaryGroupEndsTheListingWithWhatWasGathered) {
    // Erasing index 1 below removes daemon's group, gid 1, so the lookup for the second user
    // fails.
    FakeAccounts db = workstation();
    // daemon's primary group 1 disappears.
    db.groups.erase(db.groups.begin() + 1);
    const AccountListing all = list_local_accounts(false, linux_sources(db));
    ASSERT_TRUE(all.failure.has_value());
    // The failure text mentions the missing gid, and the listing stops there. root, gathered
    // before, is kept, while alice and later users are dropped.
    EXPECT_NE(all.failure->find("1"), std::string::npos);
    ASSERT_EQ(all.accounts.size(), 1u);
    EXPECT_EQ(all.accounts[0].user_name, "root");

    // Interactive only: daemon is skipped before its group is looked up.
    const AccountListing people = list_local_accounts(true, linux_sources(db));
    // With the interactive filter, daemon is rejected by its shell before any group lookup. The
    // missing group is never reached, so the three interactive users come back without a failure.
    EXPECT_FALSE(people.failure.has_value());
    std::vector<std::string> names;
    for (const auto& a : people.accounts) names.push_back(a.user_name);
    EXPECT_EQ(names, (std::vector<std::string>{"root", "alice", "carol"}));
}

// Makes reading the password database throw, to check that the error message becomes the listing's
// failure.
class ThrowingUsers : public FakeAccounts {
  public:
    std::vector<UserEntry> all_users() const override {
        throw AccountError("getpwent: Permission denied");
    }
};

TEST(LinuxAccounts, UnreadablePasswordDatabaseIsAFailure) {
    ThrowingUsers db;
    const AccountListing l = list_local_accounts(false, linux_sources(db));
    // Nothing is listed, and the failure carries the exception text unchanged.
    EXPECT_TRUE(l.accounts.empty());
    EXPECT_EQ(l.failure, std::optional<std::string>("getpwent: Permission denied"));
}

// Sources keep pointers into this fixture, so it must stay alive as long as a listing uses them.
struct WindowsFixture {
    FakeUserDirectory users;
    FakeLocalGroups groups;
    AccountSources sources() const {
        AccountSources s;
        s.platform = Platform::Windows;
        s.windows_users = &users;
        s.windows_groups = &groups;
        return s;
    }
};

TEST(WindowsAccounts, StatusTagAndExpiryPrecedence) {
    // Local time is UTC here so the logon text is fixed.
    setenv("TZ", "UTC", 1);
    // Logon times are rendered in local time, so pinning TZ and calling tzset makes the expected
    // text the same on any machine.
    tzset();
    WindowsFixture w;
    w.users.users = {
        {"Administrator", 0x0002 | 0x10000, 1700000000},  // disabled + never expires
        {"Locked", 0x0010 | 0x10000, 0},                  // locked + never expires
        {"Orange", 0x10000, 1700000000},                  // active + never expires
        {"Plain", 0x0200, 0},                             // normal account
        {"Both", 0x0002 | 0x0010, 0},                     // disabled wins over locked
    };
    w.groups.groups = {{"Administrator", {"Administrators", "Users"}}, {"Plain", {"Users"}}};
    // A logon time of 0 renders as "Never", and users missing from the group map show an empty
    // group list.
    const AccountListing l = list_local_accounts(false, w.sources());
    ASSERT_FALSE(l.failure.has_value());
    // The rows set the tag precedence: disabled beats locked, locked beats noexpire, and noexpire
    // appears only when the account is neither disabled nor locked.
    struct Want {
        const char *status, *no_expire, *tag, *logon, *groups;
    } want[] = {
        {"Disabled", "Yes", "disabled", "2023-11-14 22:13", "Administrators, Users"},
        {"Locked", "Yes", "locked", "Never", ""},
        {"Active", "Yes", "noexpire", "2023-11-14 22:13", ""},
        {"Active", "No", "", "Never", "Users"},
        {"Disabled", "No", "disabled", "Never", ""},
    };
    ASSERT_EQ(l.accounts.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const auto& a = l.accounts[i];
        EXPECT_EQ(a.status, want[i].status) << a.user_name;
        EXPECT_EQ(a.password_never_expires, want[i].no_expire) << a.user_name;
        EXPECT_EQ(a.row_tag, want[i].tag) << a.user_name;
        EXPECT_EQ(a.last_logon, want[i].logon) << a.user_name;
        EXPECT_EQ(a.groups, want[i].groups) << a.user_name;
        // No account here has a reserved name, so all count as interactive whatever their flags.
        EXPECT_TRUE(a.interactive) << a.user_name;
    }
}

TEST(WindowsAccounts, NonInteractiveNamesIgnoreCaseAndAreSkippedUnread) {
    WindowsFixture w;
    // DefaultAccount, wdagutilityaccount and DSMaintenance are expected to be non-interactive by
    // name, whatever their letter case. Guest is disabled but still interactive, so flags play no
    // part in this rule.
    w.users.users = {{"Administrator", 0, 0},
                     {"DefaultAccount", 0x0002, 0},
                     {"wdagutilityaccount", 0x0002, 0},
                     {"DSMaintenance", 0, 0},
                     {"Guest", 0x0002, 0}};
    const AccountListing all = list_local_accounts(false, w.sources());
    ASSERT_EQ(all.accounts.size(), 5u);
    EXPECT_TRUE(all.accounts[0].interactive);
    EXPECT_FALSE(all.accounts[1].interactive);
    EXPECT_FALSE(all.accounts[2].interactive);
    EXPECT_FALSE(all.accounts[3].interactive);
    EXPECT_TRUE(all.accounts[4].interactive);

    // The first listing queried groups for all five users, so the record is cleared before
    // checking the filtered run.
    w.groups.asked.clear();
    const AccountListing people = list_local_accounts(true, w.sources());
    std::vector<std::string> names;
    for (const auto& a : people.accounts) names.push_back(a.user_name);
    EXPECT_EQ(names, (std::vector<std::string>{"Administrator", "Guest"}));
    // Groups are read only for the two kept accounts, in listing order, because filtered users are
    // skipped before their groups are read.
    EXPECT_EQ(w.groups.asked, names);
}

TEST(WindowsAccounts, UnreadableGroupsShowErrorAndTheListingGoesOn) {
    WindowsFixture w;
    w.users.users = {{"alice", 0, 0}, {"bob", 0, 0}};
    w.groups.failing_user = "alice";
    w.groups.groups = {{"bob", {"Users"}}};
    const AccountListing l = list_local_accounts(false, w.sources());
    // A group lookup error marks only that row with "Error" and sets no failure. On Linux, a
    // missing primary group ends the listing instead.
    EXPECT_FALSE(l.failure.has_value());
    ASSERT_EQ(l.accounts.size(), 2u);
    EXPECT_EQ(l.accounts[0].groups, "Error");
    EXPECT_EQ(l.accounts[1].groups, "Users");
}

TEST(WindowsAccounts, FailingEnumerationIsReported) {
    WindowsFixture w;
    w.users.fail = true;
    const AccountListing l = list_local_accounts(false, w.sources());
    EXPECT_TRUE(l.accounts.empty());
    // An enumeration error yields no accounts and passes the exception text through as the
    // failure.
    EXPECT_EQ(l.failure, std::optional<std::string>("NetUserEnum failed: error 5"));
}

}  // namespace
}  // namespace velk
