// SHA-256 digests (OpenSSL EVP on Linux, BCrypt on Windows), fed in chunks so that no file is ever held
// whole in memory (files are digested through sha256File, patch/manifest.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256 &&) noexcept;
    Sha256 &operator=(Sha256 &&) noexcept;

    void update(std::string_view data);
    // The digest as 64 lower-case hexadecimal digits; the object starts over afterwards.
    std::string hex();

private:
    struct Ctx;
    std::unique_ptr<Ctx> ctx_;
};
