// SPDX-License-Identifier: Apache-2.0
#ifdef _WIN32

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <stdexcept>
#include <vector>

#include "platform/sha256.h"

namespace velk {

namespace {

// The provider is opened once for the process and shared by every thread (CNG allows it).
struct Provider {
    BCRYPT_ALG_HANDLE alg = nullptr;
    DWORD object_size = 0;
    // On any failure alg ends up null and an opened provider is closed. Every Sha256 built
    // afterwards reports not ready, since the static is built only once.
    Provider() {
        if (!BCRYPT_SUCCESS(
                BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            alg = nullptr;
            return;
        }
        DWORD got = 0;
        if (!BCRYPT_SUCCESS(BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH,
                                              reinterpret_cast<PUCHAR>(&object_size),
                                              sizeof object_size, &got, 0))) {
            BCryptCloseAlgorithmProvider(alg, 0);
            alg = nullptr;
        }
    }
};

// A function-local static is initialised once, even when several threads call this at the same
// time.
const Provider& provider() {
    static const Provider p;
    return p;
}

}  // namespace

// object is the memory that CNG works in for this hash. The destructor body destroys hash before
// the vector member is freed.
struct Sha256::State {
    std::vector<UCHAR> object;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
    }
};

// A CNG failure does not throw here; it leaves hash null, which ready() reports.
Sha256::Sha256() : state_(std::make_unique<State>()) {
    const Provider& p = provider();
    if (!p.alg) return;
    state_->object.resize(p.object_size);
    if (!BCRYPT_SUCCESS(BCryptCreateHash(p.alg, &state_->hash, state_->object.data(),
                                         static_cast<ULONG>(state_->object.size()), nullptr, 0, 0)))
        state_->hash = nullptr;
}

Sha256::~Sha256() = default;

bool Sha256::ready() const { return state_->hash != nullptr; }

bool Sha256::update(const void* data, std::size_t size) {
    if (!state_->hash) return false;
    // BCryptHashData takes at most a ULONG at a time.
    auto* at = static_cast<const UCHAR*>(data);
    while (size > 0) {
        // Splits the input into parts of at most 0x40000000 bytes so each fits a ULONG. For
        // example, 2.5 GiB is hashed as 1 GiB, 1 GiB and 0.5 GiB.
        const ULONG part = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, const_cast<PUCHAR>(at), part, 0)))
            return false;
        at += part;
        size -= part;
    }
    return true;
}

// out must have room for SHA256_DIGEST_BYTES bytes.
bool Sha256::finish(unsigned char* out) {
    return state_->hash &&
           BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, out, SHA256_DIGEST_BYTES, 0));
}

// Unlike the member functions, this throws on any failure instead of returning false.
void sha256_digest(const void* data, std::size_t size, unsigned char* out) {
    Sha256 h;
    if (!h.ready() || !h.update(data, size) || !h.finish(out))
        throw std::runtime_error("SHA-256 (CNG) failed");
}

// Does nothing here, because the provider is shared by all threads and each Sha256 owns its own
// state.
void release_sha256_thread_state() noexcept {}

}  // namespace velk

#endif
