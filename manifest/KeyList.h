#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The list of release keys the update server publishes as "mac/keys.json", signed by the root key
// ("mac/keys.json.sig"): which keys may sign a manifest, until when, and in which version of the
// list. A later version replaces an earlier one; a key left out of it is revoked.
struct KeyList {
    std::int64_t version = 0;
    std::int64_t expires = 0;             // seconds since 1970, UTC
    std::vector<std::string> releaseKeys; // Base64 public keys, each once, in the file's order

    bool operator==(const KeyList&) const = default;

    // The list in `bytes` once `signature` verifies against `rootKey`; throws LauncherError with
    // the sentence the player reads when it doesn't, or when the bytes aren't a list.
    static KeyList verified(std::string_view bytes, std::string_view signature, std::string_view rootKey);
    // Decodes the bytes of a list; throws LauncherError when they aren't one.
    static KeyList fromJSON(std::string_view bytes);
    std::string toJSON() const;

    bool trusts(std::string_view key) const;
};
