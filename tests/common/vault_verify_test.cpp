// SPDX-License-Identifier: Apache-2.0
#include "vault_verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"

namespace velk {
namespace {

using test::TempDir;

// SHA-256 of "abc".
constexpr const char* ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The recorded value is trimmed and compared without regard to case; any other difference, a
// prefix or non-hex text, is Changed, and a blank value is NotRecorded.
TEST(VerifyVaultFile, ComparesTheFileWithItsRecordedHash) {
    struct Case {
        const char* recorded;
        VaultFileState want;
    } cases[] = {
        {ABC, VaultFileState::Match},
        {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", VaultFileState::Match},
        {" ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n",
         VaultFileState::Match},
        {"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ae",
         VaultFileState::Changed},
        {"ba7816bf", VaultFileState::Changed},
        {"not a digest", VaultFileState::Changed},
        {"", VaultFileState::NotRecorded},
        {"   ", VaultFileState::NotRecorded},
    };
    TempDir dir;
    // One file serves every case; only the recorded value varies.
    const auto path = dir.write("20250310_020000_audit.log", "abc");
    for (const auto& tc : cases) {
        const VaultFileCheck got = verify_vault_file(path, tc.recorded);
        EXPECT_EQ(got.state, tc.want) << '"' << tc.recorded << '"';
        // Whenever a hash was recorded, the file was read and digest holds its actual hash,
        // whatever the state.
        if (tc.want != VaultFileState::NotRecorded) {
            EXPECT_EQ(got.digest, ABC) << tc.recorded;
        }
    }
}

// The case an auditor cares about: one byte appended after archiving.
TEST(VerifyVaultFile, DetectsAFileChangedAfterArchiving) {
    TempDir dir;
    const auto path = dir.write("20250310_020000_audit.log", "abc");
    ASSERT_EQ(verify_vault_file(path, ABC).state, VaultFileState::Match);
    // Appends a single newline in place, the smallest change after archiving.
    std::ofstream(path, std::ios::app) << "\n";
    const VaultFileCheck got = verify_vault_file(path, ABC);
    EXPECT_EQ(got.state, VaultFileState::Changed);
    // digest reports the file's new hash, not the recorded one.
    EXPECT_NE(got.digest, ABC);
}

// A missing path and a directory are both Unreadable, with an error text and no digest, rather
// than passing or counting as altered.
TEST(VerifyVaultFile, AFileThatCannotBeReadIsNeitherOkNorChanged) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "subdir");
    for (const std::string& path : {dir.file("gone.log"), dir.file("subdir")}) {
        const VaultFileCheck got = verify_vault_file(path, ABC);
        EXPECT_EQ(got.state, VaultFileState::Unreadable) << path;
        EXPECT_FALSE(got.error.empty()) << path;
        EXPECT_TRUE(got.digest.empty()) << path;
    }
    // Without a recorded hash nothing is read, so a missing file is no error.
    EXPECT_EQ(verify_vault_file(dir.file("gone.log"), "").state, VaultFileState::NotRecorded);
}

}  // namespace
}  // namespace velk
