#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "manifest/Sha256.h"
#include "platform/FileIO.h"
#include "platform/MappedFile.h"
#include "tools/publish/AtomicFile.h"
#include "tools/publish/Deflate.h"
#include "tools/publish/DiskTree.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ReleaseSteps.h"

namespace fs = std::filesystem;

namespace Publisher {

namespace {

using Objects = std::map<std::string, ManifestObjects::Object>;
using Faults = std::map<std::string, ObjectFault>;

// The live build's objects checked as verify checks them, or only by their packed sizes when the
// studio trusts its tree.
Faults faultsOf(const Objects& objects, const fs::path& server, bool trustExisting, CommandStart& start) {
    Faults faults;
    if (trustExisting) {
        for (const auto& [name, object] : objects) {
            std::error_code error;
            const auto size = fs::file_size(server / name, error);
            if (error == std::errc::no_such_file_or_directory)
                faults[name] = {ObjectFault::Kind::missing};
            else if (error || std::int64_t(size) != object.packed)
                faults[name] = {ObjectFault::Kind::packedSize, error ? 0 : std::int64_t(size), object.packed};
        }
        return faults;
    }
    start.progress.total = 0;
    start.progress.done = 0;
    for (auto& [name, fault] :
         DiskTree(server, start.threads)
             .faultsOf(TreeSource::Objects(objects.begin(), objects.end()), start.progress))
        faults.emplace(std::move(name), std::move(fault));
    return faults;
}

// One object written again from the bundle, which holds the live build's content, in the form and
// at the packed size the live manifest gives it.
void writeAgain(const std::string& name, const ManifestObjects::Object& object, const Bundle& bundle,
                const fs::path& server, std::int64_t build) {
    const MappedFile content(bundle.root / object.usedBy);
    const std::span<const std::uint8_t> all = content.bytes();
    const auto again = " can't be written again from the bundle; publish it as build " +
                       std::to_string(build + 1) + ", which writes its objects anew.";
    if (object.offset + object.size > std::int64_t(all.size()))
        throw PublishError("The object " + name + again);
    const std::span<const std::uint8_t> part =
        all.subspan(std::size_t(object.offset), std::size_t(object.size));
    if (Sha256::hex({reinterpret_cast<const char*>(part.data()), part.size()}) != object.sha256)
        throw PublishError("The object " + name + again);
    if (!object.deflate) {
        AtomicFile::write(server / name, part);
        return;
    }
    const std::optional<std::string> packed = Deflate::ifWorthwhile(part);
    if (!packed || std::int64_t(packed->size()) != object.packed)
        throw PublishError("The object " + name +
                           " compresses to another size than the live "
                           "manifest gives it (it was published by another zirn-publish), so it" +
                           again);
    AtomicFile::write(server / name, *packed);
}

// A patch made again from its base, which an earlier build in the history still holds, and the
// bundle's file: written only when it is the very patch the manifest lists (the same libzstd makes
// the same bytes). False when it can't be: launchers then fetch the file's objects.
bool remakePatch(const std::string& name, const ManifestObjects::Object& object, const Bundle& bundle,
                 const fs::path& server) {
    const std::optional<std::string> patch =
        patchAgain(server, *object.patch, bundle.root / object.usedBy, 1);
    if (!patch || std::int64_t(patch->size()) != object.size || Sha256::hex(*patch) != object.sha256)
        return false;
    AtomicFile::write(server / name, *patch);
    return true;
}

// A pack made again from its members' objects, once they are repaired: written only when it is the
// very pack the manifest lists. False when it can't be: launchers then fetch its objects one by one.
bool remakePack(const std::string& name, const ManifestObjects::Object& object, const fs::path& server) {
    const std::optional<std::string> pack = packContent(server, *object.pack);
    if (!pack || std::int64_t(pack->size()) != object.size || Sha256::hex(*pack) != object.sha256)
        return false;
    AtomicFile::write(server / name, *pack);
    return true;
}

void writeAgain(const Faults& faults, const Objects& objects, const Bundle& bundle, const fs::path& server,
                std::int64_t build, unsigned threads, Result& result) {
    const fs::path files = server / ServerLayout::files;
    std::error_code error;
    fs::create_directories(files, error);
    if (error)
        FileIO::fail("create the directory", files, error.value());
    const std::vector<Faults::value_type> list(faults.begin(), faults.end());
    std::vector<char> written(list.size(), 1);
    std::atomic<std::int64_t> bytes{0};
    // Packs last: they are made of the other objects as repaired.
    std::vector<std::size_t> objectsFirst, packs;
    for (std::size_t i = 0; i < list.size(); ++i)
        (objects.at(list[i].first).pack ? packs : objectsFirst).push_back(i);
    const auto each = [&](std::size_t i) {
        const ManifestObjects::Object& object = objects.at(list[i].first);
        if (object.pack)
            written[i] = remakePack(list[i].first, object, server);
        else if (object.patch)
            written[i] = remakePatch(list[i].first, object, bundle, server);
        else
            writeAgain(list[i].first, object, bundle, server, build);
        if (written[i])
            bytes += object.packed;
    };
    forEachInParallel(objectsFirst.size(), threads, [&](std::size_t i, unsigned) { each(objectsFirst[i]); });
    forEachInParallel(packs.size(), threads, [&](std::size_t i, unsigned) { each(packs[i]); });
    AtomicFile::syncDirectory(files);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!written[i]) {
            ++(objects.at(list[i].first).pack ? result.packsNotRemade : result.patchesNotRemade);
            continue;
        }
        ++(list[i].second.kind == ObjectFault::Kind::missing ? result.objectsMissing : result.objectsDamaged);
        ++result.objectsWritten;
    }
    result.bytesWritten = bytes;
}

} // namespace

Result repairObjects(const Manifest& live, const Options& options, const Input& input, CommandStart& start,
                     Result result) {
    const Objects objects = ManifestObjects::byName(live);
    result.manifest = live;
    result.objects = std::int64_t(objects.size());
    result.unchanged = true;
    const Faults faults = faultsOf(objects, options.out, options.trustExisting, start);
    if (!faults.empty())
        writeAgain(faults, objects, input.bundle, options.out, live.build, start.threads, result);
    return result;
}

} // namespace Publisher
