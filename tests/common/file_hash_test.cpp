// SPDX-License-Identifier: Apache-2.0
#include "file_hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "platform/process.h"
#include "temp_dir.h"

namespace velk {
namespace {

using test::TempDir;

// Both expected values are fixed 64-character lowercase hex digests, so even a file with no bytes
// must produce a full digest.
TEST(Sha256File, KnownDigests) {
    TempDir dir;
    EXPECT_EQ(sha256_file(dir.write("empty", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_file(dir.write("abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Sizes around the 4096-byte block, checked against the system's own sha256sum.
TEST(Sha256File, MatchesSha256sumAcrossBlockBoundaries) {
    TempDir dir;
    // The fixed seed 7 makes the random contents, and so any failing size, the same on every run.
    std::mt19937 rng(7);
    for (std::size_t size : {1u, 4095u, 4096u, 4097u, 8192u, 1048576u + 3u}) {
        std::string data(size, '\0');
        for (auto& c : data) c = static_cast<char>(rng());
        const auto path = dir.write("f" + std::to_string(size), data);
        // sha256sum prints the 64-character hex digest first and then the file name, which is why
        // only substr(0, 64) is compared.
        const auto r = system_process_runner().run({"sha256sum", path});
        ASSERT_TRUE(r.ok()) << r.error;
        const auto digest = sha256_file(path);
        EXPECT_EQ(digest, r.out.substr(0, 64)) << size;
        // The digest must also be lowercase hex only, which the comparison against sha256sum
        // already assumes.
        EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(Sha256File, UnreadableFilesRaise) {
    TempDir dir;
    // A missing path and a directory must both throw FileHashError rather than return any digest.
    EXPECT_THROW(sha256_file(dir.file("missing")), FileHashError);
    EXPECT_THROW(sha256_file(dir.path().string()), FileHashError);  // a directory
}

}  // namespace
}  // namespace velk
