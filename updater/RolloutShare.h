#pragma once

#include <cstdint>
#include <string_view>

// Whether a launcher is among the share of launchers a staged rollout reaches. Each launcher has an
// id of its own (updater/LauncherId); its place among all launchers for a build is a hash of the id
// and the build, so that each rollout picks another share, and a launcher in the first P % is in
// every larger share of the same build: widening a rollout never drops a launcher that took it.
namespace RolloutShare {
// The launcher's place for `build`, from 0 to 9999 (hundredths of a percent).
int place(std::string_view launcherId, std::int64_t build);
// Whether that place lies in the first `percent` % (0 takes none, 100 all).
bool selects(std::string_view launcherId, std::int64_t build, std::int64_t percent);
} // namespace RolloutShare
