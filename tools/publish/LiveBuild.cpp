/*
 * Reads back what a server tree offers and what its files hold. readLive and readChannel load a
 * manifest into a Live, which keeps the JSON text beside the parsed form so that a signature can
 * be checked against the text as stored. publishedContent rebuilds a file from its stored objects,
 * and liveBundleId uses it to find the app's identifier. For stored content, missing and damaged
 * look the same to a caller: nothing comes back.
 */
#include <map>
#include <span>

#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "tools/publish/DiskTree.h"
#include "tools/publish/ObjectCheck.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ReleaseSteps.h"
#include "tools/publish/ServerTree.h"
#include "transfer/Inflater.h"

namespace fs = std::filesystem;

namespace Publisher {

namespace {

// One object's content as the server holds it: nothing when it is missing or damaged.
std::optional<std::string> objectContent(const fs::path& server, const ManifestObjects::Object& object) {
    std::optional<std::string> bytes;
    try {
        bytes = ServerTree::readIfThere(server / ServerLayout::object(object.sha256, object.deflate));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!bytes)
        return std::nullopt;
    // The check covers the bytes as stored, so it runs before any inflating; a result from finish
    // means they don't match.
    ObjectCheck check(object);
    check.add(bytes->data(), bytes->size());
    if (check.finish())
        return std::nullopt;
    if (!object.deflate)
        return bytes;
    std::string content;
    Inflater inflater;
    inflater.give(bytes->data(), bytes->size());
    // The whole object was given at once, so a stream that neither yields output nor ends counts
    // as damaged.
    for (std::span<const unsigned char> block;;) {
        const Inflater::Status status = inflater.next(block);
        if (status == Inflater::Status::output)
            content.append(reinterpret_cast<const char*>(block.data()), block.size());
        else if (status == Inflater::Status::ended)
            return content;
        else
            return std::nullopt;
    }
}

} // namespace

std::optional<std::string> publishedContent(const fs::path& server, const Manifest::File& file) {
    std::string content;
    content.reserve(std::size_t(file.size));
    // The callback can't stop forEach, so after the first lost part the later calls return at once
    // and nothing is joined across the gap.
    bool whole = true;
    ManifestObjects::forEach(file, [&](const ManifestObjects::Naming& naming) {
        if (!whole)
            return;
        const std::optional<std::string> part = objectContent(
            server,
            {naming.sha256, naming.deflate, naming.size, naming.packed, file.path, naming.offset, {}, {}});
        if (part)
            content += *part;
        whole = part.has_value();
    });
    return whole ? std::optional(content) : std::nullopt;
}

namespace {

Live readOffered(const fs::path& server, std::string name, std::optional<std::string> channel) {
    Live live;
    live.name = std::move(name);
    live.channel = std::move(channel);
    const std::optional<std::string> json = ServerTree::readIfThere(server / live.name);
    if (!json)
        return live;
    // Kept even when the parse below fails: text without a manifest means unreadable, neither
    // means there is no such file.
    live.json = *json;
    try {
        live.manifest = Manifest::fromJSON(*json);
    } catch (const std::exception&) {
        // an unreadable manifest reaches no launcher, and is simply replaced
    }
    return live;
}

} // namespace

Live readLive(const fs::path& server) {
    return readOffered(server, std::string(ServerLayout::latest), std::nullopt);
}

Live readChannel(const fs::path& server, const std::string& channel) {
    return readOffered(server, ServerLayout::channelLatest(channel), channel);
}

// Channel beta at build 42 gives "channel beta's build 42", no channel "the live build 42". The
// lower-case start fits inside a sentence; capitalized adapts it for the start of one.
std::string offeredText(const Live& live) {
    const std::string build = live.manifest ? std::to_string(live.manifest->build) : std::string("?");
    return live.channel ? "channel " + *live.channel + "'s build " + build : "the live build " + build;
}

std::optional<std::string> liveBundleId(const fs::path& server, const Manifest& live) {
    for (const Manifest::File& file : live.files) {
        // The limit is 1 MiB (1 << 20 = 1048576 bytes), tested before the content is built in
        // memory.
        if (file.path != "Contents/Info.plist" || file.size > (std::int64_t(1) << 20))
            continue;
        const std::optional<std::string> content = publishedContent(server, file);
        if (!content)
            return std::nullopt;
        try {
            const std::map<std::string, std::string> properties = Bundle::properties(*content);
            const auto it = properties.find("CFBundleIdentifier");
            if (it != properties.end() && !it->second.empty())
                return it->second;
        } catch (const PublishError&) {
        }
        // A property list without an identifier, or one that doesn't parse, leaves it unknown,
        // which checkBundleId lets pass.
        return std::nullopt;
    }
    return std::nullopt;
}

std::string recordedKey(const fs::path& server, std::int64_t build) {
    try {
        return DiskTree(server, 1).recordedKey(build).value_or("");
    } catch (const std::exception&) {
        // A failed read looks like no record; checkSigner then speaks of "another key".
        return {};
    }
}

} // namespace Publisher
