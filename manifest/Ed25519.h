#pragma once

#include <string_view>

// Ed25519 signatures as the update server publishes them: a detached signature file holding the
// Base64 of the 64-byte signature (white space around it allowed), and public keys as the Base64
// of their 32 bytes.
namespace Ed25519 {
// Whether `signature` is the signature of exactly `bytes` by `publicKey`.
bool verifies(std::string_view bytes, std::string_view signature, std::string_view publicKey);
// Whether `text` is a public key: 44 characters of strict Base64 that decode to 32 bytes.
bool isPublicKey(std::string_view text);
} // namespace Ed25519
