#include "updater/RolloutShare.h"

#include <string>

#include "manifest/Sha256.h"

int RolloutShare::place(std::string_view launcherId, std::int64_t build) {
    std::string text(launcherId);
    text.append("/").append(std::to_string(build));
    const std::string digest = Sha256::hex(text);
    // The first 64 bits of the digest, an even spread over every launcher.
    const std::uint64_t spread = std::stoull(digest.substr(0, 16), nullptr, 16);
    return int(spread % 10000);
}

bool RolloutShare::selects(std::string_view launcherId, std::int64_t build, std::int64_t percent) {
    return percent > 0 && place(launcherId, build) < percent * 100;
}
