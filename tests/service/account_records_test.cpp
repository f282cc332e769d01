// SPDX-License-Identifier: Apache-2.0
// The account facts the collector stores for the Users view: shadow lines, lastlog records, the
// stored form, and a write only when they change.
#include "account_records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "account_facts.h"
#include "state_keys.h"
#include "temp_dir.h"
#include "velk_db.h"

namespace velk {
namespace {

// An in-memory account database: user lookups search the vector linearly, and every group query,
// the process ids and the login name give fixed empty or zero answers.
class Users : public AccountDatabase {
  public:
    std::vector<UserEntry> users;
    // Returns the first user with that name, so with duplicate names a later entry is never seen.
    std::optional<UserEntry> user_by_name(const std::string& n) const override {
        for (const auto& u : users)
            if (u.name == n) return u;
        return std::nullopt;
    }
    std::optional<UserEntry> user_by_uid(std::uint32_t uid) const override {
        for (const auto& u : users)
            if (u.uid == uid) return u;
        return std::nullopt;
    }
    std::optional<GroupEntry> group_by_name(const std::string&) const override {
        return std::nullopt;
    }
    // Hands out a copy of the list, in the order it was filled.
    std::vector<UserEntry> all_users() const override { return users; }
    std::vector<GroupEntry> all_groups() const override { return {}; }
    std::uint32_t real_uid() const override { return 0; }
    std::vector<std::uint32_t> process_group_ids() const override { return {}; }
    std::optional<std::string> login_name() const override { return std::nullopt; }
};

// Shadow day counts are days since 1970-01-01: 20439 reads as 2025-12-17, and bob's maximum age of
// 90 gives 20439 + 90 = 20529, shown as 2026-03-17.
TEST(AccountFacts, ShadowLines) {
    struct Case {
        const char* line;
        const char* name;
        bool locked, no_password;
        const char* never_expires;
        const char* changed;
        const char* expires;
    } cases[] = {
        // Debian 12's own forms: a yescrypt hash, root without a password, useradd's "!".
        {"alice:$y$j9T$Fq0wXc$hq2Vb:20439:0:99999:7:::", "alice", false, false, "Yes", "2025-12-17",
         "Never"},
        {"root:*:20430:0:99999:7:::", "root", false, true, "Yes", "2025-12-08", "No password"},
        {"carol:!:20439::::::", "carol", false, true, "Yes", "2025-12-17", "No password"},
        // passwd -l puts "!" before the hash; a maximum age gives the expiry.
        {"bob:!$y$j9T$Fq0wXc$hq2Vb:20439:0:90:7:::", "bob", true, false, "No", "2025-12-17",
         "2026-03-17"},
        // chage -d 0: a change is due at the next logon.
        {"dave:$6$salt$hash:0:0:60:7:::", "dave", false, false, "No", "Change due",
         "At next logon"},
    };
    // Each case checks the parsed name, the two flags and the three texts the Users view shows.
    for (const Case& c : cases) {
        const auto s = parse_shadow_line(c.line);
        ASSERT_TRUE(s) << c.line;
        EXPECT_EQ(s->name, c.name) << c.line;
        EXPECT_EQ(s->facts.locked, c.locked) << c.line;
        EXPECT_EQ(s->facts.no_password, c.no_password) << c.line;
        EXPECT_EQ(password_never_expires_text(s->facts), c.never_expires) << c.line;
        EXPECT_EQ(password_changed_text(s->facts), c.changed) << c.line;
        // For an account without a password the expiry text is not asked for; the expected column
        // holds "No password" instead.
        const std::string expires =
            s->facts.no_password ? "No password" : password_expires_text(s->facts);
        EXPECT_EQ(expires, c.expires) << c.line;
    }
    // An empty line, a line without colons, one with an empty name and one with too few fields are
    // each rejected.
    for (const char* bad : {"", "nocolon", ":x:1:2:3", "a:b:c"})
        EXPECT_FALSE(parse_shadow_line(bad)) << bad;
    // Facts read from no shadow line at all answer "Unknown", not "Yes" or "No".
    EXPECT_EQ(password_never_expires_text(AccountFacts{}), "Unknown");
}

// The map holds a fully filled account, one with a maximum age and one with default facts, so
// absent values must survive the round trip too.
TEST(AccountFacts, StoredFormRoundTrips) {
    AccountFactsMap m;
    m["alice"] = AccountFacts{1797357709, true, true, false, false, 20439, std::nullopt};
    m["bob"] = AccountFacts{std::nullopt, true, true, true, false, 20439, 90};
    m["nobody"] = AccountFacts{};
    EXPECT_EQ(parse_account_facts(account_facts_json(m)), m);
    // Text that is not JSON, or is JSON of the wrong shape, gives an empty map rather than
    // failing.
    EXPECT_TRUE(parse_account_facts("not json").empty());
    EXPECT_TRUE(parse_account_facts("[1,2]").empty());
}

TEST(AccountRecords, ReadFromShadowAndLastlogAndStoredWhenChanged) {
    test::TempDir dir;
    Users users;
    // ghost appears in shadow but not here, so it must not reach the result.
    users.users = {{"root", 0, 0, "", "/root", "/bin/bash"},
                   {"alice", 1000, 1000, "", "/home/alice", "/bin/bash"},
                   {"bob", 1001, 1001, "", "/home/bob", "/bin/bash"}};
    const std::string shadow = dir.write("shadow",
                                         "root:*:20430:0:99999:7:::\n"
                                         "alice:$y$j9T$Fq0wXc$hq2Vb:20439:0:99999:7:::\n"
                                         "bob:!$y$j9T$Fq0wXc$hq2Vb:20439:0:90:7:::\n"
                                         "ghost:$6$x:20000:0:99999:7:::\n");
    // lastlog: records indexed by uid; alice logged in, bob and root never (zero records).
    std::string lastlog(static_cast<std::size_t>(1002) * LASTLOG_RECORD_SIZE, '\0');
    const std::uint32_t t = 1797357709;
    // Writes t little-endian into the first four bytes of alice's record at offset 1000 ×
    // LASTLOG_RECORD_SIZE; the file holds 1002 records so bob's uid 1001 is inside it.
    for (int i = 0; i < 4; ++i)
        lastlog[1000 * LASTLOG_RECORD_SIZE + static_cast<std::size_t>(i)] =
            static_cast<char>((t >> (8 * i)) & 0xff);
    const std::string lastlog_path = dir.write("lastlog", lastlog);

    const AccountFactsMap facts = read_account_facts(users, shadow, lastlog_path);
    ASSERT_EQ(facts.size(), 3u);  // only the user database's accounts: ghost left out
    EXPECT_EQ(facts.at("alice").last_logon, std::optional<std::int64_t>(t));
    // bob's all-zero record means no last logon, yet the file was read, so login_records stays
    // true.
    EXPECT_EQ(facts.at("bob").last_logon, std::nullopt);
    EXPECT_TRUE(facts.at("bob").login_records);
    EXPECT_TRUE(facts.at("bob").locked);
    EXPECT_EQ(facts.at("bob").max_days, std::optional<std::int64_t>(90));
    EXPECT_TRUE(facts.at("root").no_password);

    // Files that cannot be read: the accounts are listed without their facts.
    const AccountFactsMap none = read_account_facts(users, dir.file("absent"), dir.file("absent"));
    // Missing files still list every account, with both sources marked as not read.
    EXPECT_FALSE(none.at("alice").shadow);
    EXPECT_FALSE(none.at("alice").login_records);

    Store store(dir.file("velk_audit.db"));
    store.init_db();
    // The first call writes and returns true; the second finds the same facts stored and writes
    // nothing.
    EXPECT_TRUE(record_account_facts(store, users, shadow, lastlog_path));
    EXPECT_FALSE(record_account_facts(store, users, shadow, lastlog_path));
    EXPECT_EQ(parse_account_facts(store.get_state(ACCOUNT_FACTS_KEY).value_or("")), facts);
    // Rewriting the shadow file under the same path changes the facts, so the next call stores
    // them again.
    dir.write("shadow", "alice:!$y$j9T$Fq0wXc$hq2Vb:20439:0:99999:7:::\n");
    EXPECT_TRUE(record_account_facts(store, users, shadow, lastlog_path));
    EXPECT_TRUE(parse_account_facts(*store.get_state(ACCOUNT_FACTS_KEY)).at("alice").locked);
}

}  // namespace
}  // namespace velk
