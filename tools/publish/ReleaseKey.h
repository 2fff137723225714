#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct evp_pkey_st;

// The studio's Ed25519 release key, kept as unencrypted PKCS#8 PEM (what
// `openssl genpkey -algorithm ed25519` writes).
class ReleaseKey {
public:
    // Creates a new key in `file` with mode 0600; refuses when `file` exists.
    static ReleaseKey generate(const std::filesystem::path& file);
    // Reads a key written by generate() or by OpenSSL.
    static ReleaseKey load(const std::filesystem::path& file);

    // The 32-byte public key as 44 characters of Base64, as the launcher is built with.
    std::string publicKeyBase64() const;
    // The 64-byte Ed25519 signature of exactly `bytes`, as Base64.
    std::string signBase64(std::string_view bytes) const;

private:
    explicit ReleaseKey(evp_pkey_st* key);
    std::shared_ptr<evp_pkey_st> key_;
};
