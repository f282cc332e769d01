// SPDX-License-Identifier: Apache-2.0
// SHA-256 digests of archived vault files.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace velk {

class FileHashError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The file's SHA-256 as 64 lower-case hex digits, read in 4096-byte blocks so that files of any
// size take constant memory. FileHashError when the file cannot be opened or read.
std::string sha256_file(const std::string& path);

// Frees what the digest library keeps for the calling thread. A pool thread that hashed calls
// it before it goes back to the pool, so no thread's digest state outlives its work.
void release_thread_digest_state() noexcept;

// Bytes as lower-case hex digits, two a byte (how digests are written everywhere here).
std::string hex_digits(const unsigned char* bytes, std::size_t size);

}  // namespace velk
