#pragma once

#include <string>
#include <string_view>

// The test-only release key pair under tests/keys.
namespace TestKeys {
std::string publicKey();                        // 44 characters of Base64
std::string signBase64(std::string_view bytes); // Ed25519 signature of bytes, as Base64
std::string signRaw(std::string_view bytes);    // the 64 raw signature bytes
} // namespace TestKeys
