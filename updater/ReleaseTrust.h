#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/Manifest.h"
#include "updater/TrustRecord.h"

// The checks of a launcher built with a root key, each refusing with the sentence the player reads
// (a LauncherError) and leaving what it trusts as it was:
// - the list of release keys the server offers replaces the accepted one only when the root key
//   signed it, it is a later version (or the very same list) and it hasn't expired; a server that
//   offers none leaves the accepted list in force, unless that one has expired;
// - a manifest is taken only when one of the accepted keys signed it (the built-in release key
//   until a list is accepted), it names a time it expires that hasn't come, and its build is no
//   lower than the highest this launcher ever took.
// Times allow ten minutes of difference between the clocks of the studio and the player.
class ReleaseTrust {
public:
    static constexpr std::int64_t clockSkew = 10 * 60;

    ReleaseTrust(std::string rootKey, std::string builtInKey, TrustRecord kept);

    struct Served {
        std::string bytes, signature;
    };
    // The list the server offers at "mac/keys.json", with its signature; none when it offers none.
    void offerKeys(const std::optional<Served>& served, std::int64_t now);
    // The manifest in `bytes` (overwritten as Manifest::fromJSONInPlace does) once it passes.
    Manifest accept(char* bytes, std::size_t size, std::string_view signature, std::int64_t now);
    // A manifest offered beside the live one (a channel's): signed by an accepted key and not
    // expired, as the live one must be. Its build neither has to reach the highest taken nor
    // raises it, since a launcher that leaves the channel goes back to the live builds.
    Manifest acceptBeside(char* bytes, std::size_t size, std::string_view signature, std::int64_t now) const;

    // What is trusted after the checks so far, to be kept once the check succeeds.
    const TrustRecord& record() const { return record_; }

private:
    std::string rootKey_;
    std::string builtInKey_;
    TrustRecord record_;
};
