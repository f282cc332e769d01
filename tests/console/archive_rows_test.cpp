// SPDX-License-Identifier: Apache-2.0
#include "views/archive/archive_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "temp_dir.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Opaque digest text used as a recorded hash; the tests only pass it through a "Hash: " prefix and
// compare it back unchanged.
const std::string DIGEST = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Builds a row shaped like an archived-vault health entry, with the "Vault: " prefix on the name
// and status ARCHIVED, so vault_hash_map keys it by the bare file name and takes the hash from the
// details.
HealthRow vault_row(const std::string& name, const std::string& details) {
    return HealthRow{"Vault: " + name, "ARCHIVED", details, "2025-03-10 02:00:02"};
}

// Flattens a listing to each row's display cells, so a whole listing can be checked with one
// EXPECT_EQ.
std::vector<QStringList> cells(const ArchiveListing& l) {
    std::vector<QStringList> out;
    for (const auto& r : l.rows) out.push_back(r.cells());
    return out;
}

// Sizes are bytes divided by 1024, shown with one decimal. For example 1536 / 1024 = 1.5 gives
// "1.5". 51 / 1024 ≈ 0.0498 gives "0.0", while 52 / 1024 ≈ 0.0508 gives "0.1". Exact halves go to
// the even digit: 0.25 gives "0.2" and 0.75 gives "0.8", and 1023 rounds up to "1.0".
TEST(ArchiveRows, SizeInKibibytesWithOneDecimal) {
    struct Case {
        std::uintmax_t bytes;
        const char* want;
    } cases[] = {
        {0, "0.0"},
        {1536, "1.5"},
        {256, "0.2"},
        {768, "0.8"},
        {1280, "1.2"},
        {1792, "1.8"},
        {1024, "1.0"},
        {51, "0.0"},
        {52, "0.1"},
        {1023, "1.0"},
        {104857600, "102400.0"},
        {10240 * 1024 + 51, "10240.0"},
    };
    // Streaming the byte count names the failing case in the test output.
    for (const auto& tc : cases) EXPECT_EQ(kib_text(tc.bytes), tc.want) << tc.bytes;
}

// The audit row is left out. "Vault:nospace.log" is kept with its name whole, because only "Vault:
// " with its space is stripped. A row with no details maps to an empty hash.
TEST(ArchiveRows, HashMapFromVaultRows) {
    const std::vector<HealthRow> rows = {
        HealthRow{"Audit: Daemon Status", "PASS", "auditd is active.", "x"},
        vault_row("20250310_020000_audit.log", "Hash: " + DIGEST),
        // Every occurrence goes, not only the first.
        HealthRow{"Vault: Vault: twice.log", "ARCHIVED", "Hash: Hash: ab", "x"},
        HealthRow{"Vault:nospace.log", "ARCHIVED", "Hash: cd", "x"},
        HealthRow{"Vault: nodetails.log", "ARCHIVED", std::nullopt, "x"},
    };
    const VaultHashMap map = vault_hash_map(rows);
    EXPECT_EQ(map, (VaultHashMap{{"20250310_020000_audit.log", DIGEST},
                                 {"twice.log", "ab"},
                                 {"Vault:nospace.log", "cd"},
                                 {"nodetails.log", ""}}));
}

// The tree mixes regular files, a subdirectory, a link to that directory, a link to a file and a
// dangling link. Only entries that resolve to regular files may appear in the listing.
TEST(ArchiveRows, ListsRegularFilesWithSizeTimeAndHash) {
    TempDir dir;
    const fs::path vault = dir.path() / "Vault";
    fs::create_directory(vault);
    // 1536 bytes, so this file's size column reads "1.5".
    const auto audit = dir.write("Vault/20250310_020000_audit.log", std::string(1536, 'a'));
    dir.write("Vault/20250311_020000_audit.log", "");
    dir.write("Vault/small.log", std::string(256, 'b'));
    fs::create_directory(vault / "subdir");
    dir.write("Vault/subdir/inner.log", "x");
    // Links are followed. The directory link and the dangling link are not files, while
    // link_to_file counts as one and reports its target's size.
    fs::create_directory_symlink(vault / "subdir", vault / "link_to_dir");
    fs::create_symlink(audit, vault / "link_to_file");
    fs::create_symlink(vault / "nowhere", vault / "dangling");
    // 2025-03-10 02:00 local time.
    const auto when = std::chrono::file_clock::from_sys(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            from_local(make_local(2025, 3, 10, 2, 0, 41))));
    // The modification time carries 41 seconds, but the listing shows minutes only. The expected
    // "02:00" shows that the seconds are cut off rather than rounded.
    fs::last_write_time(audit, when);

    // The map also holds an entry for a file absent from the vault. Rows come from the directory,
    // so that entry must not produce a row.
    const VaultHashMap hashes =
        vault_hash_map({vault_row("20250310_020000_audit.log", "Hash: " + DIGEST),
                        vault_row("gone_from_vault.log", "Hash: 00")});
    const ArchiveListing listing = list_vault(vault.string(), hashes);
    EXPECT_FALSE(listing.error);

    // Listing order is the directory's; compare as a set, then look at each row.
    std::map<QString, QStringList> by_name;
    // Rows are keyed by their first cell, the file name, because the directory order is not fixed.
    for (const auto& c : cells(listing)) by_name[c[0]] = c;
    ASSERT_EQ(by_name.size(), 4u) << "subdir, link_to_dir and dangling are not files";
    EXPECT_EQ(by_name["20250310_020000_audit.log"],
              (QStringList{"20250310_020000_audit.log", "1.5", "2025-03-10 02:00",
                           QString::fromStdString(DIGEST)}));
    EXPECT_EQ(by_name["20250311_020000_audit.log"][1], "0.0");
    // A file with no recorded hash shows "Calculating/Unknown" in the hash column.
    EXPECT_EQ(by_name["20250311_020000_audit.log"][3], "Calculating/Unknown");
    EXPECT_EQ(by_name["small.log"][1], "0.2");
    EXPECT_EQ(by_name["link_to_file"][1], "1.5");
    EXPECT_FALSE(by_name.contains("gone_from_vault.log"));
    for (const auto& r : listing.rows) {
        EXPECT_TRUE(r.is_file);
        // Hashes are looked up by each entry's own name. link_to_file therefore gets none, even
        // though it points at the hashed file.
        EXPECT_EQ(r.recorded_hash.has_value(), r.filename == "20250310_020000_audit.log");
    }
}

TEST(ArchiveRows, MessageRowsAndEmptyVault) {
    TempDir dir;
    // dir.file names a path inside the temporary directory that has not been created yet, so the
    // vault is missing and a single message row is returned.
    EXPECT_EQ(cells(list_vault(dir.file("Vault"), {})),
              (std::vector<QStringList>{{"Vault not found", "", "", ""}}));

    fs::create_directory(dir.path() / "Vault");
    // An existing but empty vault yields no rows at all, not a message row.
    EXPECT_TRUE(list_vault(dir.file("Vault"), {}).rows.empty());

    // A vault that is a plain file fails the listing: an "Error" row and the error logged.
    const auto file = dir.write("NotADir", "x");
    const ArchiveListing l = list_vault(file, {});
    ASSERT_EQ(l.rows.size(), 1u);
    EXPECT_EQ(l.rows[0].filename, "Error");
    EXPECT_EQ(l.rows[0].size, "N/A");
    EXPECT_EQ(l.rows[0].modified, "N/A");
    // The hash column carries the operating system's message. HasSubstr is used because the exact
    // wording comes from the platform.
    EXPECT_THAT(l.rows[0].hash.toStdString(), ::testing::HasSubstr("Not a directory"));
    ASSERT_TRUE(l.error);
    // For this kind of failure, the logged error and the row's hash column hold the same text.
    EXPECT_EQ(*l.error, l.rows[0].hash.toStdString());
}

// Permission denied is mapped to fixed texts and its message is dropped. Any other error kind
// shows "Error" and keeps its message in the last cell.
TEST(ArchiveRows, FailureRowsByKind) {
    EXPECT_EQ(
        listing_failure_row(std::make_error_code(std::errc::permission_denied), "denied").cells(),
        (QStringList{"Access Denied", "N/A", "N/A", "Check Permissions"}));
    EXPECT_EQ(listing_failure_row(std::make_error_code(std::errc::io_error), "I/O error").cells(),
              (QStringList{"Error", "N/A", "N/A", "I/O error"}));
}

// The third argument replaces the per-file measurement. Here it deletes the file first, so
// measure_file fails and the row still appears, with "?" for both size and time.
TEST(ArchiveRows, AFileThatVanishesBeforeItIsMeasuredShowsQuestionMarks) {
    TempDir dir;
    fs::create_directory(dir.path() / "Vault");
    dir.write("Vault/20250310_020000_audit.log", "abc");
    const ArchiveListing l = list_vault(dir.file("Vault"), {}, [](const fs::path& p) {
        fs::remove(p);
        return measure_file(p);
    });
    EXPECT_EQ(
        cells(l),
        (std::vector<QStringList>{{"20250310_020000_audit.log", "?", "?", "Calculating/Unknown"}}));
}

// Runs `check` as an unprivileged user (root drops to nobody in a child): permission bits only
// bind someone who is not root.
void as_unprivileged(const std::function<bool()>& check) {
    // EXPECT_EXIT runs the block in a child process, so dropping privileges leaves the test
    // process untouched. Exit code 3 means the switch failed, 1 means the check failed, and only 0
    // passes.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
            std::_Exit(check() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Prints what the child saw to stderr, so a failing exit shows the listing it got.
void report(const ArchiveListing& l) {
    for (const auto& c : cells(l)) std::fprintf(stderr, "%s\n", c.join(" | ").toUtf8().data());
}

TEST(ArchiveRows, PermissionsOfTheVaultAndAbove) {
    TempDir dir;
    // 0755 on the temporary root lets the unprivileged child reach "data" at all.
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path above = dir.path() / "data";
    const fs::path vault = above / "Vault";
    fs::create_directories(vault);
    dir.write("data/Vault/20250310_020000_audit.log", "abc");
    const std::string v = vault.string();

    // Listing refused: search allowed, reading not.
    fs::permissions(vault, fs::perms(0111));
    // Mode 0111 allows search but not reading, so opening the directory fails. The result is the
    // Access Denied row, and for this kind no error is set.
    as_unprivileged([v] {
        const ArchiveListing l = list_vault(v, {});
        report(l);
        return l.rows.size() == 1 &&
               l.rows[0].cells() ==
                   QStringList{"Access Denied", "N/A", "N/A", "Check Permissions"} &&
               !l.error;
    });

    // Readable but not searchable: no entry can be recognised as a regular file.
    fs::permissions(vault, fs::perms(0444));
    // Mode 0444 allows reading names but not looking up their types, so no entry can be confirmed
    // as a regular file. The result is no rows and no message.
    as_unprivileged([v] {
        const ArchiveListing l = list_vault(v, {});
        report(l);
        return l.rows.empty();
    });

    // A directory above that may not be searched: the vault's existence cannot be established.
    fs::permissions(vault, fs::perms(0755));
    // Without execute permission on the parent the vault cannot be looked up. vault_exists is then
    // false and the listing reports "Vault not found" rather than Access Denied.
    fs::permissions(above, fs::perms(0666));
    as_unprivileged([v] {
        const ArchiveListing l = list_vault(v, {});
        report(l);
        return !vault_exists(v) && l.rows.size() == 1 && l.rows[0].filename == "Vault not found";
    });
    // Restores search permission so TempDir can remove the tree afterwards.
    fs::permissions(above, fs::perms(0755));
}

// Only CHANGED, MISSING and CHAIN BROKEN count as failures. Unreadable shows "?" but is not one.
TEST(ArchiveRows, VerdictTexts) {
    const struct {
        VaultVerdict verdict;
        const char* text;
        bool failure;
    } cases[] = {
        {VaultVerdict::Ok, "OK", false},
        {VaultVerdict::Changed, "CHANGED", true},
        {VaultVerdict::Missing, "MISSING", true},
        {VaultVerdict::Unrecorded, "UNRECORDED", false},
        {VaultVerdict::ChainBroken, "CHAIN BROKEN", true},
        {VaultVerdict::Unreadable, "?", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verified_text(c.verdict), c.text);
        EXPECT_EQ(verdict_is_failure(c.verdict), c.failure) << c.text;
    }
}

// For file states, NotRecorded maps to empty text, unlike the Unrecorded verdict, which reads
// "UNRECORDED".
TEST(ArchiveRows, VerifiedTexts) {
    EXPECT_EQ(verified_text(VaultFileState::Match), "OK");
    EXPECT_EQ(verified_text(VaultFileState::Changed), "CHANGED");
    EXPECT_EQ(verified_text(VaultFileState::NotRecorded), "");
    EXPECT_EQ(verified_text(VaultFileState::Unreadable), "?");
}

}  // namespace
}  // namespace velk
