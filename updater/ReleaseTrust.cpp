/*
 * Decides which key lists and manifests are taken, against the trust held in record_. A list taken
 * by offerKeys governs the manifest checks after it, so it has to be offered before a manifest
 * signed with a new key. A refusal throws before record_ is assigned, which leaves the earlier
 * trust intact.
 */
#include "updater/ReleaseTrust.h"

#include <algorithm>

#include "manifest/Ed25519.h"
#include "manifest/LauncherError.h"
#include "manifest/UtcTime.h"
#include "updater/Wording.h"

ReleaseTrust::ReleaseTrust(std::string rootKey, std::string builtInKey, TrustRecord kept)
    : rootKey_(std::move(rootKey)), builtInKey_(std::move(builtInKey)), record_(std::move(kept)) {}

void ReleaseTrust::offerKeys(const std::optional<Served>& served, std::int64_t now) {
    if (!served) {
        // An expiry of 1000 still passes at 1600 and is refused from 1601.
        if (record_.keys && now > record_.keys->list.expires + clockSkew)
            throw LauncherError(Wording::keptKeysExpired(record_.keys->list.expires));
        return;
    }
    KeyList list = KeyList::verified(served->bytes, served->signature, rootKey_);
    if (record_.keys) {
        const KeyList& accepted = record_.keys->list;
        if (list.version < accepted.version)
            throw LauncherError(Wording::keysOlder(list.version, accepted.version));
        // One version number can stand for one list only; the identical bytes pass, but still face
        // the expiry test below.
        if (list.version == accepted.version && served->bytes != record_.keys->bytes)
            throw LauncherError(Wording::keysReplaced(list.version));
    }
    if (now > list.expires + clockSkew)
        throw LauncherError(Wording::keysExpired(list.expires));
    record_.keys = TrustRecord::AcceptedList{served->bytes, served->signature, std::move(list)};
}

Manifest ReleaseTrust::accept(char* bytes, std::size_t size, std::string_view signature, std::int64_t now) {
    Manifest manifest = acceptBeside(bytes, size, signature, now);
    // With 120 as the highest, 120 passes again and 119 is refused.
    if (record_.highestBuild && manifest.build < *record_.highestBuild)
        throw LauncherError(Wording::buildOlder(manifest.build, *record_.highestBuild));
    record_.highestBuild = std::max(record_.highestBuild.value_or(manifest.build), manifest.build);
    return manifest;
}

Manifest ReleaseTrust::acceptBeside(char* bytes, std::size_t size, std::string_view signature,
                                    std::int64_t now) const {
    // This views the buffer that parsing overwrites, so the signature must be checked before
    // fromJSONInPlace runs.
    const std::string_view text(bytes, size);
    // Once a list is accepted, the built-in key counts only if that list names it.
    const bool signedByTrusted =
        record_.keys
            ? std::any_of(record_.keys->list.releaseKeys.begin(), record_.keys->list.releaseKeys.end(),
                          [&](const std::string& key) { return Ed25519::verifies(text, signature, key); })
            : Ed25519::verifies(text, signature, builtInKey_);
    if (!signedByTrusted)
        throw Manifest::notSigned();
    Manifest manifest = Manifest::fromJSONInPlace(bytes, size);
    if (!manifest.expires)
        throw LauncherError(Wording::updateWithoutExpiry());
    const std::optional<std::int64_t> expires = UtcTime::parse(*manifest.expires);
    if (!expires)
        throw LauncherError(Wording::updateExpiryUnreadable(*manifest.expires));
    if (now > *expires + clockSkew)
        throw LauncherError(Wording::updateExpired(*expires));
    return manifest;
}
