/*
 * Feeds bytes into an OpenSSL EVP context owned by the object. Asking for the digest closes the
 * running computation and opens a new one in the same context, so one object can digest several
 * inputs in turn.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

struct Sha256::Ctx {
    EVP_MD_CTX *md = nullptr;
    Ctx() : md(EVP_MD_CTX_new()) {
        // update and hex have no way to report an error, so a context that cannot be set up ends
        // the process.
        if (!md || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) std::abort();
    }
    ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256 &&) noexcept = default;
Sha256 &Sha256::operator=(Sha256 &&) noexcept = default;

void Sha256::update(std::string_view data) {
    if (!data.empty()) EVP_DigestUpdate(ctx_->md, data.data(), data.size());
}

std::string Sha256::hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_->md, d, &n);
    EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(size_t(n) * 2, '0');
    for (unsigned i = 0; i < n; ++i) {
        // High half first: byte 0xAF becomes "af".
        out[2 * i] = kHex[d[i] >> 4];
        out[2 * i + 1] = kHex[d[i] & 15];
    }
    return out;
}
