/*
 * Wraps an OpenSSL digest context: the constructor starts a SHA-256, update feeds it any number of
 * pieces, and finishHex ends it and spells the result.
 */
#include "manifest/Sha256.h"

#include <stdexcept>
#include <utility>

#include <openssl/evp.h>

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available.");
}

Sha256::~Sha256() {
    // EVP_MD_CTX_free accepts null, which is what a moved-from hasher holds.
    EVP_MD_CTX_free(ctx_);
}

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
    // The context held before goes to `other`, whose destructor frees it.
    std::swap(ctx_, other.ctx_);
    return *this;
}

void Sha256::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(ctx_, data, size);
}

std::string Sha256::finishHex() {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    static const char digits[] = "0123456789abcdef";
    std::string text(64, '0');
    for (int i = 0; i < 32; ++i) {
        // High half first: the byte 0xA7 gives digits[10] and digits[7], "a7".
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 15];
    }
    return text;
}

std::string Sha256::hex(std::string_view data) {
    Sha256 hasher;
    hasher.update(data);
    return hasher.finishHex();
}
