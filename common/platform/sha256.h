// SPDX-License-Identifier: Apache-2.0
// SHA-256 from the system's own cryptography: OpenSSL's libcrypto on Linux, CNG (bcrypt) on
// Windows.
#pragma once

#include <cstddef>
#include <memory>

namespace velk {

inline constexpr std::size_t SHA256_DIGEST_BYTES = 32;

// An incremental digest over any number of parts; one object per thread. Each step answers
// false when the library refuses it, so callers report the failure in their own terms.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False when no SHA-256 is available (the object is then unusable).
    bool ready() const;
    bool update(const void* data, std::size_t size);
    // The 32 bytes of the digest into `out`; once per object.
    bool finish(unsigned char* out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest of one short message into the 32 bytes at `out`, by the library's cheapest call
// (the event chain hashes every stored event). Throws std::runtime_error when it fails.
void sha256_digest(const void* data, std::size_t size, unsigned char* out);

// Frees what the digest library keeps for the calling thread (OpenSSL's per-thread state;
// CNG keeps none).
void release_sha256_thread_state() noexcept;

}  // namespace velk
