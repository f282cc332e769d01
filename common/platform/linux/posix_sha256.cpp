// SPDX-License-Identifier: Apache-2.0
// The short-message digest takes SHA256_Init/Update/Final, deprecated in OpenSSL 3: EVP, and
// SHA256(), which OpenSSL 3 builds on EVP, look the algorithm up at every call and take about
// three times as long for an event's few hundred bytes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "platform/sha256.h"

namespace velk {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (state_->ctx && EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(state_->ctx);
        state_->ctx = nullptr;
    }
}

Sha256::~Sha256() = default;

bool Sha256::ready() const { return state_->ctx != nullptr; }

bool Sha256::update(const void* data, std::size_t size) {
    return state_->ctx && EVP_DigestUpdate(state_->ctx, data, size) == 1;
}

bool Sha256::finish(unsigned char* out) {
    unsigned int len = 0;
    return state_->ctx && EVP_DigestFinal_ex(state_->ctx, out, &len) == 1 &&
           len == SHA256_DIGEST_BYTES;
}

void sha256_digest(const void* data, std::size_t size, unsigned char* out) {
    SHA256_CTX ctx;
    if (SHA256_Init(&ctx) != 1 || SHA256_Update(&ctx, data, size) != 1 ||
        SHA256_Final(out, &ctx) != 1)
        throw std::runtime_error("SHA-256 failed");
}

void release_sha256_thread_state() noexcept { OPENSSL_thread_stop(); }

}  // namespace velk
