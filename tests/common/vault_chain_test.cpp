// SPDX-License-Identifier: Apache-2.0
#include "vault_chain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"

namespace velk {
namespace {

using test::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Three archived files and their chain, each link worked out by hand with
// printf '%s%s%s' PREVIOUS NAME SHA256 | sha256sum.
struct Archived {
    // Name of the archived file inside the vault directory, as the collector gives it.
    const char* name;
    // Bytes written to the file by the fixture; its SHA-256 must equal sha256 below for the
    // untampered vault to verify.
    const char* content;
    // Lowercase hex SHA-256 of content, the same text the fixture puts after "Hash: " in the
    // file's row.
    const char* sha256;
    // Expected chain link for this entry, computed from the previous entry's link (or
    // VAULT_CHAIN_START for the first), the name and the digest, in that order.
    const char* link;
};
// Order matters: links are appended in array order and each one is computed from the one before,
// so reordering these entries changes every link after the first moved one.
const Archived FILES[] = {
    {"20250310_020000_audit.log", "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "fdb1c4a5da8531482ab09b35f9d6b4a1c2e49e3483efbcd44adc8dd69d3a6c6c"},
    {"20250311_020000_audit.log", "def",
     "cb8379ac2098aa165029e3938a51da0bcecfc008fd6795f401178647f96c5b34",
     "76b98a41ca24b5e1ec7e3dec0eef9b2a067bfd9eaa403592220d8e82c0379c19"},
    {"20250312_020000_audit.log", "ghi",
     "50ae61e841fac4e8f9e40baf2ad36ec868922ea48368c18f9535e47db56dd7fb",
     "e7e22a76aad3d85c0c992a732da253dc66bd8e8bf8169eacacf06c8a3515ffee"},
};

// append_vault_link must return the entry it just appended, whose link matches the hand-worked
// value; the head is the last link, JSON round-trips to an equal chain, and an empty chain
// serializes to "[]" and has no head.
TEST(VaultChain, LinksOverThreeFiles) {
    std::vector<VaultChainLink> chain;
    for (const auto& f : FILES) {
        const auto& l = append_vault_link(chain, f.name, f.sha256);
        EXPECT_EQ(l.link, f.link) << f.name;
    }
    EXPECT_EQ(vault_chain_head(chain), FILES[2].link);
    EXPECT_EQ(parse_vault_chain(vault_chain_json(chain)), chain);
    EXPECT_EQ(vault_chain_json({}), "[]");
    EXPECT_EQ(vault_chain_head({}), std::nullopt);
    // The first link is the same function applied with VAULT_CHAIN_START as the previous link, so
    // a chain has no special case for its first entry.
    EXPECT_EQ(vault_chain_link(VAULT_CHAIN_START, FILES[0].name, FILES[0].sha256), FILES[0].link);
}

// Each text must be rejected: empty, an object instead of an array, an element that is no object,
// an entry without link, a link that is no string, and text that is no JSON.
TEST(VaultChain, StoredTextThatIsNoChain) {
    const char* bad[] = {"",
                         "{}",
                         "[1]",
                         "[{\"file\":\"a\",\"sha256\":\"b\"}]",
                         "[{\"file\":\"a\",\"sha256\":\"b\",\"link\":3}]",
                         "not json"};
    // Any of these raising something other than VaultChainError also fails the test.
    for (const char* b : bad) EXPECT_THROW(parse_vault_chain(b), VaultChainError) << b;
    // Head text distinguishes a chain with no entries ("none", whether absent or "[]") from one
    // that cannot be parsed ("unreadable").
    EXPECT_EQ(vault_chain_head_text(std::nullopt), "none");
    EXPECT_EQ(vault_chain_head_text(std::string("[]")), "none");
    EXPECT_EQ(vault_chain_head_text(std::string("[{")), "unreadable");
}

// A vault as the collector leaves it: the files, their rows and the chain.
struct VaultFixture {
    // Declared before vault because members are initialized in declaration order and vault's
    // initializer calls dir.file.
    TempDir dir;
    std::string vault = dir.file("Vault");
    // Stored health rows as the collector writes them; the non-vault row added first must not
    // produce a file verdict.
    std::vector<HealthRow> rows;
    std::vector<VaultChainLink> chain;

    // Writes each file, then its "Vault: " row with the ARCHIVED status and "Hash: <digest>", then
    // its chain link, so all three records agree before a test tampers with one.
    VaultFixture() {
        fs::create_directories(vault);
        rows.push_back(
            {"System Integrity: Audit Service", "PASS", "Auditd service is running.", {}});
        for (const auto& f : FILES) {
            dir.write("Vault/" + std::string(f.name), f.content);
            rows.push_back({"Vault: " + std::string(f.name),
                            "ARCHIVED",
                            "Hash: " + std::string(f.sha256),
                            {}});
            append_vault_link(chain, f.name, f.sha256);
        }
    }
    // Serializes the chain on every call, so edits a test makes to chain entries reach
    // verify_vault; head is the expected head from an earlier report, if any.
    VaultVerification verify(const std::optional<std::string>& head = std::nullopt) const {
        return verify_vault(vault, rows, vault_chain_json(chain), head);
    }
    // Replaces the details of every row for that file name; does nothing if the row was removed.
    void set_row(const std::string& name, const std::string& details) {
        for (auto& r : rows)
            if (r.check_name == "Vault: " + name) r.details = details;
    }
};

// Reduces each file result to "WORD name", in the order verify_vault reports them, so whole
// results compare in one assertion.
std::vector<std::string> words(const VaultVerification& v) {
    std::vector<std::string> out;
    for (const auto& f : v.files)
        out.push_back(std::string(vault_verdict_word(f.verdict)) + " " + f.file);
    return out;
}

// With nothing touched every file is OK, the head is the third link and three links are counted.
TEST(VerifyVault, AllHold) {
    VaultFixture fx;
    const auto v = fx.verify();
    EXPECT_TRUE(v.ok());
    EXPECT_THAT(words(v),
                ElementsAre("OK 20250310_020000_audit.log", "OK 20250311_020000_audit.log",
                            "OK 20250312_020000_audit.log"));
    EXPECT_EQ(v.head, FILES[2].link);
    EXPECT_EQ(v.links, 3u);
    // Report lines pad the verdict word to a fixed column, then give the head with its link count
    // and a closing summary.
    EXPECT_THAT(verification_lines(v),
                ElementsAre("OK           20250310_020000_audit.log",
                            "OK           20250311_020000_audit.log",
                            "OK           20250312_020000_audit.log",
                            std::string("Vault chain head: ") + FILES[2].link + " (3 links)",
                            "Vault verified: 3 files OK."));
}

// One tampering per case, each on a fresh fixture, with the verdict it must produce for the
// affected file and a fragment of the reason given.
TEST(VerifyVault, WhatEachTamperingShowsAs) {
    const std::string second = FILES[1].name;
    struct Case {
        const char* what;
        std::function<void(VaultFixture&)> tamper;
        std::string verdict;  // of the second file, or of the added one
        std::string reason;
    } cases[] = {
        {"file altered",
         [&](VaultFixture& fx) { std::ofstream(fx.vault + "/" + second, std::ios::app) << "x"; },
         "CHANGED " + second, "SHA-256 now "},
        {"file removed", [&](VaultFixture& fx) { fs::remove(fx.vault + "/" + second); },
         "MISSING " + second, "recorded, but not in the vault"},
        {"file added outside the collector",
         [](VaultFixture& fx) { fx.dir.write("Vault/20250313_020000_audit.log", "forged"); },
         "UNRECORDED 20250313_020000_audit.log", "no \"Vault: \" row and no chain link"},
        {"its row edited",
         [&](VaultFixture& fx) { fx.set_row(second, "Hash: " + std::string(64, 'a')); },
         "CHAIN BROKEN " + second, "its \"Vault: \" row says aaaaaaaaaaaaaaaa..."},
        {"file altered and its row edited to match",
         [&](VaultFixture& fx) {
             // Overwrites the file rather than appending, so its content is replaced; the expected
             // verdict is CHAIN BROKEN, so the row disagreeing with the chain is what gets
             // reported.
             std::ofstream(fx.vault + "/" + second, std::ios::binary) << "forged";
             fx.set_row(second,
                        "Hash: 6b0b4b50e8fd2a0a5e3c1f4b7d1e5c5f0e5e0c0b4a6a1b3b1e1c2d3e4f5a6b7c");
         },
         "CHAIN BROKEN " + second, "its \"Vault: \" row says"},
        {"its row removed",
         [&](VaultFixture& fx) {
             // Removes the file's row outright rather than editing it.
             std::erase_if(fx.rows,
                           [&](const HealthRow& r) { return r.check_name == "Vault: " + second; });
         },
         "CHAIN BROKEN " + second, "no \"Vault: \" row"},
        {"its chain digest edited",
         [&](VaultFixture& fx) { fx.chain[1].sha256 = std::string(64, 'b'); },
         "CHAIN BROKEN " + second, "link 2 does not follow from the one before"},
        {"its chain link edited",
         [&](VaultFixture& fx) { fx.chain[1].link = std::string(64, 'c'); },
         "CHAIN BROKEN " + second, "link 2 does not follow from the one before"},
    };
    // A fresh fixture per case keeps one tampering from leaking into the next.
    for (const auto& c : cases) {
        VaultFixture fx;
        c.tamper(fx);
        const auto v = fx.verify();
        EXPECT_FALSE(v.ok()) << c.what;
        const auto w = words(v);
        // The file is found by its expected verdict word, not by position, because an added file
        // can appear anywhere in the list.
        const auto it = std::find(w.begin(), w.end(), c.verdict);
        ASSERT_NE(it, w.end()) << c.what << ": " << ::testing::PrintToString(w);
        // words and v.files are built in the same order, so the found index selects the matching
        // file result.
        EXPECT_THAT(v.files[static_cast<std::size_t>(it - w.begin())].reason, HasSubstr(c.reason))
            << c.what;
        // The first file is untouched by all of these.
        EXPECT_EQ(w.front(), std::string("OK ") + FILES[0].name) << c.what;
    }
}

// Rewriting one entry consistently hides nothing: the second file no longer matches the forged
// digest, and the third link was computed from the old second link, so it breaks.
TEST(VerifyVault, ALinkRewrittenShowsInTheNextFile) {
    VaultFixture fx;
    // The second entry recomputed over a forged digest: its own link follows, the third's not.
    fx.chain[1].sha256 = std::string(64, 'd');
    // The recomputed link follows from the first link, so link 2 itself still checks out.
    fx.chain[1].link = vault_chain_link(fx.chain[0].link, fx.chain[1].file, fx.chain[1].sha256);
    fx.set_row(FILES[1].name, "Hash: " + std::string(64, 'd'));
    const auto w = words(fx.verify());
    EXPECT_THAT(
        w, ElementsAre(std::string("OK ") + FILES[0].name, std::string("CHANGED ") + FILES[1].name,
                       std::string("CHAIN BROKEN ") + FILES[2].name));
}

// A matching expected head is reported by its zero-based position, here 2 for the third link.
TEST(VerifyVault, ExpectedHead) {
    VaultFixture fx;
    const auto whole = fx.verify(std::string(FILES[2].link));
    EXPECT_TRUE(whole.ok());
    EXPECT_EQ(whole.expected_head_position, 2u);
    // An earlier head is still in a longer chain.
    const auto earlier = fx.verify(std::string(FILES[0].link));
    EXPECT_TRUE(earlier.ok());
    EXPECT_THAT(verification_lines(earlier),
                ::testing::Contains(std::string("Expected head ") + FILES[0].link +
                                    ": in the chain at link 1 of 3"));

    // The last file, its row and its link taken away: what is left agrees with itself, only
    // the head printed in an earlier report shows the loss.
    fs::remove(fx.vault + "/" + FILES[2].name);
    // The third "Vault: " row was pushed last, so pop_back removes exactly that file's row.
    fx.rows.pop_back();
    fx.chain.pop_back();
    // Without an expected head, a consistently truncated vault passes, which is why the head from
    // an earlier report matters.
    EXPECT_TRUE(fx.verify().ok());
    const auto truncated = fx.verify(std::string(FILES[2].link));
    EXPECT_FALSE(truncated.ok());
    // A head that no longer occurs in the chain has no position, and the final report line names
    // the loss.
    EXPECT_EQ(truncated.expected_head_position, std::nullopt);
    const auto lines = verification_lines(truncated);
    EXPECT_THAT(lines, ::testing::Contains(std::string("Expected head ") + FILES[2].link +
                                           ": NOT in the chain"));
    EXPECT_THAT(lines.back(), HasSubstr("the expected head is gone"));
}

// Rows and files without any stored chain: every file is CHAIN BROKEN with the reason "no chain
// link".
TEST(VerifyVault, RecordsWithoutAChainOrAnUnreadableOne) {
    VaultFixture fx;
    const auto none = verify_vault(fx.vault, fx.rows, std::nullopt);
    EXPECT_FALSE(none.ok());
    for (const auto& f : none.files) {
        EXPECT_EQ(f.verdict, VaultVerdict::ChainBroken) << f.file;
        EXPECT_EQ(f.reason, "no chain link");
    }
    EXPECT_THAT(verification_lines(none),
                ::testing::Contains("Vault chain head: none (no file archived yet)"));

    // Truncated JSON sets chain_error, and each file's reason carries the parse failure.
    const auto damaged = verify_vault(fx.vault, fx.rows, std::string("[{\"file\":"));
    EXPECT_FALSE(damaged.ok());
    ASSERT_TRUE(damaged.chain_error);
    EXPECT_THAT(damaged.files[0].reason, HasSubstr("the chain cannot be read: "));
    // end()[-2] is the line before the closing summary, which is the head line.
    EXPECT_THAT(verification_lines(damaged).end()[-2], HasSubstr("Vault chain head: unreadable ("));
}

// A vault directory that does not exist, or holds only a subdirectory, has nothing to verify and
// passes.
TEST(VerifyVault, EmptyOrAbsentVault) {
    TempDir dir;
    const auto absent = verify_vault(dir.file("nowhere"), {}, std::nullopt);
    EXPECT_TRUE(absent.ok());
    EXPECT_TRUE(absent.files.empty());
    fs::create_directories(dir.file("Vault/subdir"));
    const auto empty = verify_vault(dir.file("Vault"), {}, std::string("[]"));
    EXPECT_TRUE(empty.ok());
    EXPECT_TRUE(empty.files.empty()) << "directories are not vault files";
}

// Only rows named "Vault: ..." are returned, and the chain comes from the value stored under
// VAULT_CHAIN_KEY.
TEST(ReadVaultRecords, OneReadOnlySnapshot) {
    TempDir dir;
    const std::string db = dir.file("velk_audit.db");
    Store store(db);
    store.init_db();
    store.update_health_checks({{"Vault: a_audit.log", "ARCHIVED", "Hash: x"},
                                {"Storage: Database Size", "PASS", "Current DB size: 0.01 MB"}},
                               {{VAULT_CHAIN_KEY, "[]"}});
    const auto got = read_vault_records(db);
    ASSERT_EQ(got.rows.size(), 1u);
    EXPECT_EQ(got.rows[0].check_name, "Vault: a_audit.log");
    EXPECT_EQ(got.chain, "[]");

    // A path without a database is an error, and no file is made there.
    EXPECT_THROW(read_vault_records(dir.file("missing.db")), StoreError);
    EXPECT_FALSE(fs::exists(dir.file("missing.db")));
}

}  // namespace
}  // namespace velk
