#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "manifest/Manifest.h"

// A build's manifest from the history (mac/builds), trusted only once its signature verifies
// against the key the history records for it: what a rollback brings back and what a staged
// rollout makes live for every player.
namespace RecordedBuild {

// Throws Refusal when the history lacks the build's manifest, signature or key, or they don't
// verify, or the manifest is another build's; each sentence ends saying that build `build` can't be
// `use`d ("brought back", "made live").
Manifest verified(const std::filesystem::path& server, std::int64_t build, std::string_view use);

} // namespace RecordedBuild
