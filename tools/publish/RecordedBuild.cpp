/*
 * Turns a build number into a manifest that has passed its recorded signature. The manifest,
 * signature and key are looked up in the history one after another, so the message names the first
 * that is absent. Only then is the signature checked, and last the build number inside the
 * manifest. A failed check throws Refusal, so a manifest is returned only when all of them have
 * passed.
 */
#include "tools/publish/RecordedBuild.h"

#include <optional>
#include <string>

#include "manifest/LauncherError.h"
#include "manifest/ServerLayout.h"
#include "tools/publish/DiskTree.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ServerTree.h"

namespace fs = std::filesystem;

namespace RecordedBuild {

Manifest verified(const fs::path& server, std::int64_t build, std::string_view use) {
    const fs::path json = server / ServerLayout::historyManifest(build);
    const fs::path signature = server / ServerLayout::historySignature(build);
    const fs::path keyFile = server / ServerLayout::historyKey(build);
    const std::string unusable = "build " + std::to_string(build) + " can't be " + std::string(use);
    const std::optional<std::string> text = ServerTree::readIfThere(json);
    if (!text)
        throw Refusal(json.string() + " is missing; " + unusable + ".");
    const std::optional<std::string> signatureText = ServerTree::readIfThere(signature);
    if (!signatureText)
        throw Refusal(signature.string() + " is missing, so " + json.string() + " can't be trusted; " +
                      unusable + ".");
    // The key comes from the history's record of this build, not from the caller, so a build
    // signed with an earlier key than today's can still verify.
    const std::optional<std::string> key = DiskTree(server, 1).recordedKey(build);
    if (!key)
        throw Refusal(keyFile.string() + " is missing or empty: the history doesn't record the key that " +
                      "signed build " + std::to_string(build) + ", so " + json.string() +
                      " can't be trusted; " + unusable + ".");
    Manifest manifest;
    try {
        manifest = Manifest::verified(*text, *signatureText, *key);
    } catch (const LauncherError&) {
        throw Refusal(json.string() + " doesn't verify against its signature " + signature.string() +
                      " and the key " + *key + " recorded in " + keyFile.string() +
                      "; it isn't the manifest that was published, and " + unusable + " from it.");
    } catch (const std::exception& e) {
        throw Refusal(json.string() + " isn't a manifest (" + e.what() + "); " + unusable + ".");
    }
    // The signature covers the manifest's content, not the name of its file: build 7's manifest,
    // signature and key copied to build 9's paths would verify, and only this comparison refuses
    // them.
    if (manifest.build != build)
        throw Refusal(json.string() + " is the manifest of build " + std::to_string(manifest.build) +
                      ", not of build " + std::to_string(build) + "; " + unusable + " from it.");
    return manifest;
}

} // namespace RecordedBuild
