// SHA-256 digests (OpenSSL EVP), fed in chunks so that no file is ever held whole in memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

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

// The digest of a file and its length, read in chunks.
struct FileDigest {
    std::string sha256;
    uint64_t size = 0;
};
Result<FileDigest> sha256File(const std::string &path);
