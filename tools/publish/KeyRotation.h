#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "manifest/KeyList.h"

// Publishes the next list of release keys (mac/keys.json, version + 1) signed by the root key.
// Launchers built with the root key trust a manifest only when a key of the list they accepted
// last signed it; a key left out of a list is revoked for them once they have read it.
namespace KeyRotation {

struct Options {
    std::filesystem::path server;
    std::filesystem::path rootKey;        // the root key's PEM file
    std::vector<std::string> releaseKeys; // Base64 public keys, as keygen prints them
    std::int64_t days = 0;                // the list expires this many days from now
    std::function<void()> waiting;        // called before waiting for another tool's lock
};

struct Result {
    KeyList list;
    std::string rootKey; // Base64: the value of ZIRN_ROOT_KEY
};

// Throws Refusal, having written nothing, for a key that isn't a public key or is given twice, a
// list in the tree that its root key didn't sign, or a live manifest or a channel's that no listed
// key signed (launchers would refuse that build from then on).
Result publish(const Options& options);

} // namespace KeyRotation
