// SPDX-License-Identifier: Apache-2.0
// The platform's SHA-256 (OpenSSL on Linux; CNG on Windows, where scripts/wine_check runs it).
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

std::string hex(const unsigned char* d) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < SHA256_DIGEST_BYTES; ++i) {
        out.push_back(HEX[d[i] >> 4]);
        out.push_back(HEX[d[i] & 0x0f]);
    }
    return out;
}

struct Vector {
    std::string message;
    const char* digest;
};

// The published test vectors of the standard.
const Vector VECTORS[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, OneShotGivesTheStandardsVectors) {
    for (const auto& v : VECTORS) {
        unsigned char d[SHA256_DIGEST_BYTES];
        sha256_digest(v.message.data(), v.message.size(), d);
        EXPECT_EQ(hex(d), v.digest) << v.message.size();
    }
}

// Split anywhere, in two parts or byte by byte, the incremental digest is the one-shot one.
TEST(Sha256, PartsGiveTheDigestOfTheWhole) {
    const Vector& v = VECTORS[2];
    for (std::size_t cut = 0; cut <= v.message.size(); ++cut) {
        Sha256 h;
        ASSERT_TRUE(h.ready());
        ASSERT_TRUE(h.update(v.message.data(), cut));
        ASSERT_TRUE(h.update(v.message.data() + cut, v.message.size() - cut));
        unsigned char d[SHA256_DIGEST_BYTES];
        ASSERT_TRUE(h.finish(d));
        EXPECT_EQ(hex(d), v.digest) << cut;
    }
    Sha256 h;
    for (char c : VECTORS[3].message) ASSERT_TRUE(h.update(&c, 1));
    unsigned char d[SHA256_DIGEST_BYTES];
    ASSERT_TRUE(h.finish(d));
    EXPECT_EQ(hex(d), VECTORS[3].digest);
}

// Each digest object is its own: two at once do not mix.
TEST(Sha256, DigestsSideBySideStayApart) {
    Sha256 a, b;
    ASSERT_TRUE(a.update("ab", 2));
    ASSERT_TRUE(b.update("", 0));
    ASSERT_TRUE(a.update("c", 1));
    unsigned char da[SHA256_DIGEST_BYTES], db[SHA256_DIGEST_BYTES];
    ASSERT_TRUE(a.finish(da));
    ASSERT_TRUE(b.finish(db));
    EXPECT_EQ(hex(da), VECTORS[1].digest);
    EXPECT_EQ(hex(db), VECTORS[0].digest);
}

}  // namespace
}  // namespace velk
