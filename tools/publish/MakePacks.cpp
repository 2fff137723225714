#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "manifest/Sha256.h"
#include "tools/publish/ObjectCheck.h"
#include "tools/publish/ObjectStore.h"
#include "tools/publish/ReleaseSteps.h"
#include "tools/publish/ServerTree.h"

namespace fs = std::filesystem;

namespace Publisher {

namespace {

// The members of each pack: the distinct objects of fewer than `below` bytes on the server, in the
// order the manifest names them (so that the files of a folder share a pack), a pack closed before
// the object that would take it past `packBytes`. Fewer than two objects make no pack.
std::vector<std::vector<Manifest::Piece>> groups(const Manifest& manifest, std::int64_t packBytes,
                                                 std::int64_t below) {
    std::vector<std::vector<Manifest::Piece>> groups(1);
    std::int64_t bytes = 0;
    std::unordered_set<std::string_view> seen;
    for (const Manifest::File& file : manifest.files)
        ManifestObjects::forEach(file, [&](const ManifestObjects::Naming& object) {
            if (object.packed <= 0 || object.packed >= below || !seen.insert(object.sha256).second)
                return;
            if (bytes + object.packed > packBytes && !groups.back().empty()) {
                groups.emplace_back();
                bytes = 0;
            }
            groups.back().push_back({object.sha256, object.size, object.deflate, object.packed});
            bytes += object.packed;
        });
    std::erase_if(groups, [](const std::vector<Manifest::Piece>& members) { return members.size() < 2; });
    return groups;
}

} // namespace

std::optional<std::string> packContent(const fs::path& server, const Manifest::Pack& pack) {
    std::string content;
    content.reserve(std::size_t(std::max<std::int64_t>(pack.size, 0)));
    for (const Manifest::Piece& member : pack.members) {
        const std::optional<std::string> object =
            ServerTree::readIfThere(server / ServerLayout::object(member.sha256, member.deflate));
        if (!object)
            return std::nullopt;
        ObjectCheck check(ManifestObjects::Object{
            member.sha256, member.deflate, member.size, member.packed, {}, 0, {}, {}});
        check.add(object->data(), object->size());
        if (check.finish())
            return std::nullopt;
        content += *object;
    }
    return content;
}

void makePacks(const Options& options, Input& input, ObjectStore& store, CommandStart& start,
               Result& result) {
    if (options.packBytes <= 0)
        return;
    std::vector<std::vector<Manifest::Piece>> members =
        groups(input.manifest, options.packBytes, options.packedBelow);
    std::vector<Manifest::Pack> packs(members.size());
    for (std::size_t i = 0; i < packs.size(); ++i) {
        packs[i].members = std::move(members[i]);
        for (const Manifest::Piece& member : packs[i].members)
            packs[i].size += member.packed;
    }
    start.progress.total = 0;
    start.progress.done = 0;
    for (const Manifest::Pack& pack : packs)
        start.progress.total += pack.size;

    // Made of the objects as the server now holds them, each checked: a member found damaged (an
    // object reused with --trust-existing) leaves its pack out, and launchers fetch its objects.
    std::vector<char> made(packs.size());
    forEachInParallel(packs.size(), start.threads, [&](std::size_t i, unsigned) {
        if (std::optional<std::string> content = packContent(options.out, packs[i])) {
            packs[i].sha256 = Sha256::hex(*content);
            store.putAsIs(std::move(*content), packs[i].sha256);
            made[i] = 1;
        }
        start.progress.done += packs[i].size;
    });
    store.finish();

    std::vector<Manifest::Pack> listed;
    for (std::size_t i = 0; i < packs.size(); ++i)
        if (made[i]) {
            result.packBytes += packs[i].size;
            listed.push_back(std::move(packs[i]));
        }
    result.packs = std::int64_t(listed.size());
    if (!listed.empty())
        input.manifest.packs = std::move(listed);
}

} // namespace Publisher
