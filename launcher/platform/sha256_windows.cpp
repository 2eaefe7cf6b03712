// SHA-256 through the system's BCrypt provider (Windows).
#include <windows.h>  // first: the other system headers need it

#include <bcrypt.h>

#include <cstdlib>

#include "base/sha256.h"

namespace {

// One provider for the process, opened at first use and never closed (hashes of any thread use it).
BCRYPT_ALG_HANDLE sha256Provider() {
    static BCRYPT_ALG_HANDLE alg = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            std::abort();
        return h;
    }();
    return alg;
}

}  // namespace

struct Sha256::Ctx {
    BCRYPT_HASH_HANDLE hash = nullptr;
    Ctx() { start(); }
    ~Ctx() {
        if (hash) BCryptDestroyHash(hash);
    }
    void start() {
        // The object buffer is left to the provider (Windows 7 and later).
        if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256Provider(), &hash, nullptr, 0, nullptr, 0, 0)))
            std::abort();
    }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256 &&) noexcept = default;
Sha256 &Sha256::operator=(Sha256 &&) noexcept = default;

void Sha256::update(std::string_view data) {
    while (!data.empty()) {
        ULONG n = data.size() > 0x40000000 ? 0x40000000 : ULONG(data.size());
        BCryptHashData(ctx_->hash, reinterpret_cast<PUCHAR>(const_cast<char *>(data.data())), n, 0);
        data.remove_prefix(n);
    }
}

std::string Sha256::hex() {
    unsigned char d[32];
    BCryptFinishHash(ctx_->hash, d, sizeof d, 0);
    BCryptDestroyHash(ctx_->hash);
    ctx_->hash = nullptr;
    ctx_->start();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(64, '0');
    for (unsigned i = 0; i < 32; ++i) {
        out[2 * i] = kHex[d[i] >> 4];
        out[2 * i + 1] = kHex[d[i] & 15];
    }
    return out;
}
