/*
 * Builds the server's object, history and channel paths by appending to the constants of the
 * header, so a path's parts are spelled in one place. Compile-time checks tie those constants to
 * each other, and a mismatch stops the build. The functions do no checking of the digests or names
 * they are given; isChannelName is the test a caller applies before channelLatest.
 */
#include "manifest/ServerLayout.h"

namespace ServerLayout {

namespace {

// Whether `whole` is `head`, then `separator`, then `tail`.
constexpr bool joins(std::string_view whole, std::string_view head, std::string_view separator,
                     std::string_view tail) {
    // The length is compared first, so head, separator and tail can't overlap and substr never
    // starts past the end: "mac/latest.json" is 3 + 1 + 11 = 15 characters.
    return whole.size() == head.size() + separator.size() + tail.size() && whole.starts_with(head) &&
           whole.substr(head.size()).starts_with(separator) && whole.ends_with(tail);
}

// The names are spelled whole, so that a launcher reads them as they are; these keep them one tree.
static_assert(joins(latest, platform, "/", "latest.json"));
static_assert(latest.ends_with(manifestSuffix));
static_assert(joins(latestSignature, latest, "", signatureSuffix));
static_assert(joins(latestGzip, latest, "", ".gz"));
static_assert(joins(files, platform, "/", "files"));
static_assert(joins(builds, platform, "/", "builds"));
static_assert(joins(buildList, builds, "/", "builds.txt"));
static_assert(joins(channels, platform, "/", "channels"));

// Build 42 with ".json" gives "mac/builds/42.json".
std::string history(std::int64_t build, std::string_view suffix) {
    std::string name(builds);
    name.append("/").append(std::to_string(build)).append(suffix);
    return name;
}

} // namespace

std::string objectFile(std::string_view sha256, bool deflate) {
    std::string name(sha256);
    if (deflate)
        name.append(deflateSuffix);
    return name;
}

std::string object(std::string_view sha256, bool deflate) {
    std::string name(files);
    name.append("/").append(sha256);
    if (deflate)
        name.append(deflateSuffix);
    return name;
}

std::string signatureOf(std::string_view manifest) {
    std::string name(manifest);
    name.append(signatureSuffix);
    return name;
}

std::string historyManifest(std::int64_t build) {
    return history(build, manifestSuffix);
}

std::string historySignature(std::int64_t build) {
    // Goes through the manifest's name, so the signature stays beside it as "<build>.json.sig".
    return signatureOf(historyManifest(build));
}

std::string historyKey(std::int64_t build) {
    return history(build, keySuffix);
}

bool isChannelName(std::string_view name) {
    if (name.empty() || name.size() > channelNameMax)
        return false;
    // The ranges are spelled out, so the locale has no say. With "." and "/" refused, a name can't
    // be ".." or reach into another folder.
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

std::string channelLatest(std::string_view name) {
    std::string path(channels);
    path.append("/").append(name).append("/latest.json");
    return path;
}

} // namespace ServerLayout
