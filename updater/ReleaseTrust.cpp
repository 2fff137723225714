#include "updater/ReleaseTrust.h"

#include <algorithm>

#include "manifest/Ed25519.h"
#include "manifest/LauncherError.h"
#include "manifest/UtcTime.h"

namespace {

const char* const clockAdvice = " If this computer's clock is wrong, set it right and try again.";

} // namespace

ReleaseTrust::ReleaseTrust(std::string rootKey, std::string builtInKey, TrustRecord kept)
    : rootKey_(std::move(rootKey)), builtInKey_(std::move(builtInKey)), record_(std::move(kept)) {}

void ReleaseTrust::offerKeys(const std::optional<Served>& served, std::int64_t now) {
    if (!served) {
        if (record_.keys && now > record_.keys->list.expires + clockSkew)
            throw LauncherError("The list of release keys this launcher trusts expired on " +
                                UtcTime::format(record_.keys->list.expires) +
                                ", and the update server offers no newer one, so nothing was installed." +
                                clockAdvice);
        return;
    }
    KeyList list = KeyList::verified(served->bytes, served->signature, rootKey_);
    if (record_.keys) {
        const KeyList& accepted = record_.keys->list;
        if (list.version < accepted.version)
            throw LauncherError("The update server offers version " + std::to_string(list.version) +
                                " of the list of release keys, older than version " +
                                std::to_string(accepted.version) +
                                " that this launcher has accepted, so nothing was installed.");
        if (list.version == accepted.version && served->bytes != record_.keys->bytes)
            throw LauncherError("The update server offers another list of release keys as version " +
                                std::to_string(list.version) +
                                ", which this launcher has accepted already, so nothing was installed.");
    }
    if (now > list.expires + clockSkew)
        throw LauncherError("The update server's list of release keys expired on " +
                            UtcTime::format(list.expires) + ", so nothing was installed." + clockAdvice);
    record_.keys = TrustRecord::AcceptedList{served->bytes, served->signature, std::move(list)};
}

Manifest ReleaseTrust::accept(char* bytes, std::size_t size, std::string_view signature, std::int64_t now) {
    const std::string_view text(bytes, size);
    const bool signedByTrusted =
        record_.keys
            ? std::any_of(record_.keys->list.releaseKeys.begin(), record_.keys->list.releaseKeys.end(),
                          [&](const std::string& key) { return Ed25519::verifies(text, signature, key); })
            : Ed25519::verifies(text, signature, builtInKey_);
    if (!signedByTrusted)
        throw LauncherError("This update isn't signed by ZIRN's release key, so it wasn't installed.",
                            LauncherError::Kind::notSigned);
    Manifest manifest = Manifest::fromJSONInPlace(bytes, size);
    if (!manifest.expires)
        throw LauncherError("This update names no time it expires, which this launcher requires, so it "
                            "wasn't installed.");
    const std::optional<std::int64_t> expires = UtcTime::parse(*manifest.expires);
    if (!expires)
        throw LauncherError("This update's expiry time (\"" + *manifest.expires +
                            "\") can't be read, so it wasn't installed.");
    if (now > *expires + clockSkew)
        throw LauncherError("This update has expired: the update server should have offered a newer one "
                            "by " +
                            UtcTime::format(*expires) + ", so nothing was installed." + clockAdvice);
    if (record_.highestBuild && manifest.build < *record_.highestBuild)
        throw LauncherError("The update server offers build " + std::to_string(manifest.build) +
                            ", older than build " + std::to_string(*record_.highestBuild) +
                            " that this launcher has taken already, so nothing was installed.");
    record_.highestBuild = std::max(record_.highestBuild.value_or(manifest.build), manifest.build);
    return manifest;
}
