#pragma once

#include <chrono>

// How a launcher meets the update server, as the launcher does it and as zirn-publish checks it.
namespace Protocol {

// A release replaces the manifest and then its signature, so a reader between the two sees a pair
// that doesn't match: a refused signature is read again once, after this pause.
inline constexpr std::chrono::milliseconds signatureRetry{1500};

// Objects in flight at once, and connections to one host.
inline constexpr int transferWidth = 4;

} // namespace Protocol
