// SPDX-License-Identifier: Apache-2.0
#include "file_hash.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/sha256.h"

namespace velk {

// Two digits a byte, high nibble first: a byte 0x3c becomes "3c", so a 32-byte digest gives 64
// digits.
std::string hex_digits(const unsigned char* bytes, std::size_t size) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(HEX[bytes[i] >> 4]);
        out.push_back(HEX[bytes[i] & 0x0f]);
    }
    return out;
}

namespace {

// Lets the unique_ptr close the file on every way out of sha256_file, each throw below included.
struct FileClose {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

constexpr std::size_t BLOCK_SIZE = 4096;

}  // namespace

void release_thread_digest_state() noexcept { release_sha256_thread_state(); }

std::string sha256_file(const std::string& path) {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw FileHashError("cannot open " + path + ": " + std::strerror(errno));

    Sha256 digest;
    if (!digest.ready()) throw FileHashError("SHA-256 is not available");

    unsigned char block[BLOCK_SIZE];
    // fread returns less than a whole block only at end of file or on a read error, and ferror
    // tells the two apart; bytes read before an error are still hashed. An empty file ends on the
    // first read with no update, so its digest is that of no bytes.
    while (true) {
        const std::size_t got = std::fread(block, 1, sizeof block, file.get());
        if (got > 0 && !digest.update(block, got))
            throw FileHashError("SHA-256 update failed for " + path);
        if (got < sizeof block) {
            if (std::ferror(file.get()))
                throw FileHashError("cannot read " + path + ": " + std::strerror(errno));
            break;
        }
    }

    unsigned char bytes[SHA256_DIGEST_BYTES];
    if (!digest.finish(bytes)) throw FileHashError("SHA-256 final failed for " + path);

    return hex_digits(bytes, sizeof bytes);
}

}  // namespace velk
