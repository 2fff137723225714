#include "tools/publish/Publisher.h"

#include "tools/publish/Deflate.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <system_error>
#include <thread>

#include "manifest/LauncherError.h"
#include "manifest/ServerLayout.h"
#include "manifest/Sha256.h"
#include "manifest/Utf8.h"
#include "tools/publish/AtomicFile.h"
#include "tools/publish/Bundle.h"
#include "tools/publish/DiskTree.h"
#include "tools/publish/MappedFile.h"
#include "tools/publish/ObjectCheck.h"
#include "tools/publish/ObjectStore.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ReleaseKey.h"
#include "tools/publish/ReleaseReport.h"
#include "tools/publish/ServerLock.h"
#include "tools/publish/ServerTree.h"
#include "tools/publish/ShellWord.h"
#include "tools/publish/WorkQueue.h"
#include "transfer/Inflater.h"

namespace fs = std::filesystem;

namespace Publisher {

namespace {

// Notes that can't be read are refused before anything is written, like every other input.
std::string readNotes(const fs::path& file) {
    std::error_code error;
    if (fs::exists(file, error) && !fs::is_regular_file(file, error))
        throw Refusal("The release notes " + file.string() +
                      " aren't a file; --notes names a Markdown file.");
    std::optional<std::string> text;
    try {
        text = ServerTree::readIfThere(file);
    } catch (const std::system_error& e) {
        throw Refusal(std::string(e.what()) + ".");
    }
    if (!text)
        throw Refusal("Couldn't open the release notes " + file.string() + ": no such file.");
    if (!Utf8::isValid(*text))
        throw Refusal("The release notes " + file.string() + " aren't UTF-8 text.");
    return *text;
}

bool signedBy(const ServerTree::Signed& live, const std::string& publicKey) {
    try {
        Manifest::verified(live.json, live.signature, publicKey);
        return true;
    } catch (const LauncherError&) {
        return false;
    } catch (const std::exception&) {
        return true; // signed, though not a manifest
    }
}

// The key the history records for a build, for messages: empty when it records none.
std::string recordedKey(const fs::path& server, std::int64_t build) {
    try {
        return DiskTree(server, 1).recordedKey(build).value_or("");
    } catch (const std::exception&) {
        return {};
    }
}

// A release into the mac folder of a server tree, or into any folder inside one, would start a
// second tree no launcher reads; the studio is told the root to give instead.
void refuseOutInsideTree(const fs::path& out) {
    std::error_code error;
    fs::path path = fs::weakly_canonical(fs::absolute(out), error);
    if (error)
        path = fs::absolute(out).lexically_normal();
    if (!path.has_filename())
        path = path.parent_path();
    const auto holds = [](const fs::path& folder, std::string_view name) {
        std::error_code ignored;
        return fs::exists(folder / name, ignored);
    };
    const fs::path latest = fs::path(ServerLayout::latest).filename();
    const fs::path objects = fs::path(ServerLayout::files).filename();
    if (path.filename().string() == ServerLayout::platform &&
        (holds(path, latest.string()) || holds(path, objects.string())))
        throw Refusal("--out " + out.string() + " is the " + std::string(ServerLayout::platform) +
                      " folder of a server tree, and a release there would start another tree inside it "
                      "that no launcher reads; give the server root: --out " +
                      path.parent_path().string());
    for (fs::path up = path.parent_path();; up = up.parent_path()) {
        if (holds(up, ServerLayout::latest))
            throw Refusal("--out " + out.string() + " lies inside the server tree " + up.string() +
                          ", and a release there would start another tree that no launcher reads; give "
                          "the server root: --out " +
                          up.string());
        if (up == up.parent_path())
            break;
    }
}

// The symbolic links, one a line, for messages.
std::string linkLines(const std::vector<Manifest::Link>& links) {
    std::string text;
    for (const Manifest::Link& link : links)
        text += "\n  " + link.path + " -> " + link.target;
    return text;
}

// The content of a file of a published build, from the objects SERVERDIR holds: nothing when
// any of them is missing or damaged.
std::optional<std::string> publishedContent(const fs::path& server, const Manifest::File& file) {
    std::vector<ServerTree::Object> pieces;
    if (!file.chunks)
        pieces.push_back({file.sha256, file.deflate, file.size, file.packed, file.path});
    else
        for (const Manifest::Piece& piece : *file.chunks)
            pieces.push_back({piece.sha256, piece.deflate, piece.size, piece.packed, file.path});
    std::string content;
    for (const ServerTree::Object& object : pieces) {
        std::optional<std::string> bytes;
        try {
            bytes = ServerTree::readIfThere(server / ServerLayout::object(object.sha256, object.deflate));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (!bytes)
            return std::nullopt;
        ObjectCheck check(object);
        check.add(bytes->data(), bytes->size());
        if (check.finish())
            return std::nullopt;
        if (!object.deflate) {
            content += *bytes;
            continue;
        }
        Inflater inflater;
        inflater.give(bytes->data(), bytes->size());
        for (std::span<const unsigned char> block;;) {
            const Inflater::Status status = inflater.next(block);
            if (status == Inflater::Status::output)
                content.append(reinterpret_cast<const char*>(block.data()), block.size());
            else if (status == Inflater::Status::ended)
                break;
            else
                return std::nullopt;
        }
    }
    return content;
}

// The live build's CFBundleIdentifier, from the Contents/Info.plist its manifest names, as the
// server holds it (the manifest itself doesn't record it): nothing when that can't be known.
std::optional<std::string> liveBundleId(const fs::path& server, const Manifest& live) {
    for (const Manifest::File& file : live.files) {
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
        return std::nullopt;
    }
    return std::nullopt;
}

// The whole-file digests of the bundle, in its order, for comparing with a published build.
std::vector<std::string> digestsOf(const Bundle& bundle, unsigned threads, Progress& progress) {
    std::vector<std::string> digests(bundle.files.size());
    WorkQueue queue(threads, 2 * std::size_t(threads));
    for (std::size_t i = 0; i < bundle.files.size(); ++i)
        queue.post([&, i] {
            const MappedFile content(bundle.root / bundle.files[i].path);
            digests[i] = content.sha256();
            progress.done += std::int64_t(content.bytes().size());
        });
    queue.finish();
    return digests;
}

// The content the bundle would publish, for comparing with a published build: `manifest` with the
// bundle's folders and links, and its files with their digests, in its order.
Manifest contentOf(const Manifest& manifest, const Bundle& bundle, const std::vector<std::string>& digests) {
    Manifest content = manifest;
    content.files.clear();
    for (std::size_t i = 0; i < bundle.files.size(); ++i) {
        Manifest::File& file = content.files.emplace_back();
        file.path = bundle.files[i].path;
        file.executable = bundle.files[i].executable;
        file.sha256 = digests[i];
    }
    return content;
}

// Why a repair refuses a bundle: which build's content it needs, and which build's the bundle is
// when the history tells.
std::string otherBundle(const Options& options, const Manifest& live, std::optional<std::int64_t> original,
                        const Manifest& content) {
    const std::string build = std::to_string(live.build);
    std::string text = "The bundle " + options.app.string() + " doesn't hold the content of the live build " +
                       build + ", so it can't repair its objects; ";
    text += original ? "build " + build + " is build " + std::to_string(*original) +
                           "'s content, brought back by a rollback: give build " + std::to_string(*original) +
                           "'s bundle."
                     : "give the bundle published as build " + build + ".";
    DiskTree tree(options.out, 1);
    for (const std::int64_t earlier : tree.history()) {
        const std::optional<std::string> json = tree.read(ServerLayout::historyManifest(earlier));
        try {
            if (json && ServerTree::sameContent(Manifest::fromJSON(*json), content))
                return text + " The bundle given is build " + std::to_string(earlier) + "'s.";
        } catch (const std::exception&) {
        }
    }
    return text;
}

std::int64_t bytesOf(const Bundle& bundle) {
    std::int64_t total = 0;
    for (const Bundle::File& file : bundle.files) {
        std::error_code error;
        const auto size = fs::file_size(bundle.root / file.path, error);
        if (error)
            throw std::system_error(error, "Couldn't look at " + (bundle.root / file.path).string());
        total += std::int64_t(size);
    }
    return total;
}

// Hashing and compressing run on the workers; the calling thread maps files, finds chunk
// boundaries and takes each large file's digest as it goes. Each job fills its own slot of the
// manifest and gives back the memory of the bytes it has read, so that what a release holds in
// memory is a few chunks per worker, whatever the size of the game.
void publishFiles(const Bundle& bundle, const Chunker& chunker, ObjectStore& store, unsigned threads,
                  std::vector<Manifest::File>& files, Progress& progress) {
    WorkQueue queue(threads, 2 * std::size_t(threads));
    files.resize(bundle.files.size());
    for (std::size_t i = 0; i < bundle.files.size(); ++i) {
        const auto content = std::make_shared<MappedFile>(bundle.root / bundle.files[i].path);
        const std::span<const std::uint8_t> bytes = content->bytes();
        Manifest::File& file = files[i];
        file.path = bundle.files[i].path;
        file.executable = bundle.files[i].executable;
        file.size = std::int64_t(bytes.size());

        if (bytes.size() < chunker.sizes().minimum) {
            queue.post([&file, &store, &progress, content, bytes] {
                file.sha256 = Sha256::hex({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
                const ObjectStore::Stored stored = store.put(bytes, file.sha256);
                file.deflate = stored.deflate;
                file.packed = stored.packed;
                progress.done += std::int64_t(bytes.size());
            });
            continue;
        }

        // The jobs keep references into the list of pieces, so it must never reallocate.
        file.chunks.emplace();
        file.chunks->reserve(bytes.size() / chunker.sizes().minimum + 1);
        Sha256 whole;
        std::size_t offset = 0;
        chunker.split(bytes, [&](std::size_t length) {
            const std::span<const std::uint8_t> chunk = bytes.subspan(offset, length);
            whole.update(chunk.data(), chunk.size());
            Manifest::Piece& piece = file.chunks->emplace_back();
            piece.size = std::int64_t(chunk.size());
            queue.post([&piece, &store, &progress, content, chunk, offset] {
                piece.sha256 = Sha256::hex({reinterpret_cast<const char*>(chunk.data()), chunk.size()});
                const ObjectStore::Stored stored = store.put(chunk, piece.sha256);
                piece.deflate = stored.deflate;
                piece.packed = stored.packed;
                content->release(offset, chunk.size());
                progress.done += std::int64_t(chunk.size());
            });
            offset += length;
        });
        file.sha256 = whole.finishHex();
    }
    queue.finish();
    store.finish();
}

// The live build's objects checked as verify checks them (only their packed sizes when the studio
// trusts its tree), and each one missing or damaged written again from the bundle, which holds the
// live build's content, in the form and at the packed size the live manifest gives it.
void repairLive(const Manifest& live, const Bundle& bundle, const fs::path& server, unsigned threads,
                bool trustExisting, Result& result, Progress& progress) {
    const std::map<std::string, ServerTree::Object> objects = ServerTree::objectsOf(live);
    const fs::path files = server / ServerLayout::files;
    std::map<std::string, std::string> faults;
    if (trustExisting) {
        for (const auto& [name, object] : objects) {
            std::error_code error;
            const auto size = fs::file_size(server / name, error);
            if (error == std::errc::no_such_file_or_directory)
                faults[name] = "missing";
            else if (error || std::int64_t(size) != object.packed)
                faults[name] = "damaged";
        }
    } else {
        progress.total = 0;
        progress.done = 0;
        for (const auto& [name, object] : objects)
            progress.total += object.packed;
        std::mutex mutex;
        DiskTree(server, threads)
            .check(
                TreeSource::Objects(objects.begin(), objects.end()),
                [&](const std::string& name, const std::string& fault) {
                    std::lock_guard lock(mutex);
                    faults[name] = fault;
                },
                progress.done);
    }
    if (faults.empty())
        return;

    // Where each object's content lies in the bundle: its file, and the offset of its piece.
    std::map<std::string, std::pair<std::size_t, std::int64_t>> sources;
    for (std::size_t i = 0; i < live.files.size(); ++i) {
        const Manifest::File& file = live.files[i];
        if (!file.chunks) {
            sources.try_emplace(ServerLayout::object(file.sha256, file.deflate), i, 0);
            continue;
        }
        std::int64_t offset = 0;
        for (const Manifest::Piece& piece : *file.chunks) {
            sources.try_emplace(ServerLayout::object(piece.sha256, piece.deflate), i, offset);
            offset += piece.size;
        }
    }
    std::error_code error;
    fs::create_directories(files, error);
    if (error)
        throw std::system_error(error, "Couldn't create the directory " + files.string());
    std::atomic<std::int64_t> written{0}, bytes{0};
    WorkQueue queue(threads, 2 * std::size_t(threads));
    for (const auto& [name, fault] : faults) {
        const ServerTree::Object& object = objects.at(name);
        const auto [index, offset] = sources.at(name);
        queue.post([&, name = name, index = index, offset = offset] {
            const MappedFile content(bundle.root / bundle.files[index].path);
            const std::span<const std::uint8_t> all = content.bytes();
            const auto again = " can't be written again from the bundle; publish it as build " +
                               std::to_string(live.build + 1) + ", which writes its objects anew.";
            if (offset + object.size > std::int64_t(all.size()))
                throw PublishError("The object " + name + again);
            const std::span<const std::uint8_t> part =
                all.subspan(std::size_t(offset), std::size_t(object.size));
            if (Sha256::hex({reinterpret_cast<const char*>(part.data()), part.size()}) != object.sha256)
                throw PublishError("The object " + name + again);
            if (object.deflate) {
                const std::optional<std::string> packed = Deflate::ifWorthwhile(part);
                if (!packed || std::int64_t(packed->size()) != object.packed)
                    throw PublishError("The object " + name +
                                       " compresses to another size than the live "
                                       "manifest gives it (it was published by another zirn-publish), so it" +
                                       again);
                AtomicFile::write(server / name, *packed);
            } else {
                AtomicFile::write(server / name, part);
            }
            ++written;
            bytes += object.packed;
        });
    }
    queue.finish();
    AtomicFile::syncDirectory(files);
    for (const auto& [name, fault] : faults)
        ++(fault == "missing" ? result.objectsMissing : result.objectsDamaged);
    result.objectsWritten = written;
    result.bytesWritten = bytes;
}

// The sum of `packed` over distinct objects, and their number.
std::pair<std::int64_t, std::int64_t> downloadOf(const std::vector<Manifest::File>& files) {
    std::map<std::string, std::int64_t> objects;
    for (const Manifest::File& file : files) {
        if (!file.chunks) {
            objects[file.sha256] = file.packed;
            continue;
        }
        for (const Manifest::Piece& piece : *file.chunks)
            objects[piece.sha256] = piece.packed;
    }
    std::int64_t download = 0;
    for (const auto& [sha256, packed] : objects)
        download += packed;
    return {download, std::int64_t(objects.size())};
}

} // namespace

Result release(const Options& options, Progress* progress) {
    // Everything that can refuse the input runs before the first object is written.
    if (options.build < 0 || options.minimumLauncher < 0)
        throw PublishError("Build numbers are whole numbers from 0 up.");
    refuseOutInsideTree(options.out);
    const ReleaseKey key = ReleaseKey::load(options.key);
    const std::string publicKey = key.publicKeyBase64();
    const Chunker chunker(options.chunks);
    Manifest manifest;
    manifest.build = options.build;
    manifest.date = options.date.empty() ? ServerTree::today() : options.date;
    manifest.minimumLauncher = options.minimumLauncher;
    if (options.expiresDays)
        manifest.expires = ServerTree::expiryAfter(*options.expiresDays);
    if (options.notes)
        manifest.notes = readNotes(*options.notes);
    if (!Utf8::isValid(manifest.date))
        throw PublishError("The release date isn't UTF-8 text.");
    const Bundle bundle = Bundle::scan(options.app);
    const Bundle::Identity identity = bundle.identity();
    if (options.expectBundleId && identity.identifier != *options.expectBundleId)
        throw Refusal("The bundle's identifier is " + identity.identifier + ", not " +
                      *options.expectBundleId + " as --expect-bundle-id says; is this the right game?");
    const std::vector<Manifest::Link> externalLinks = bundle.externalLinks();
    if (!externalLinks.empty() && !options.allowExternalLinks && !options.repair)
        throw Refusal(
            counted(std::int64_t(externalLinks.size()), "symbolic link", "symbolic links") +
            " in the bundle " + (externalLinks.size() == 1 ? "leads" : "lead") +
            " outside it, to what a player's Mac may hold there or not:" + linkLines(externalLinks) +
            "\nMake " + (externalLinks.size() == 1 ? "its target" : "each target") +
            " a relative path inside the bundle, or give --allow-external-links to publish " +
            (externalLinks.size() == 1 ? "it" : "them") + " as " +
            (externalLinks.size() == 1 ? "it is." : "they are."));
    manifest.app = bundle.app;
    manifest.directories = bundle.directories;
    manifest.links = bundle.links;

    Progress ownProgress;
    Progress& shown = progress ? *progress : ownProgress;
    const unsigned threads =
        options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());

    // From here to the end the tree is ours: a prune can't remove what this release counts on.
    const ServerLock lock(options.out, options.waiting);
    const fs::path mac = options.out / ServerLayout::platform;
    const fs::path files = options.out / ServerLayout::files;
    Result result;
    result.publicKey = publicKey;
    result.externalLinks = externalLinks;
    result.bundleId = identity.identifier;
    const std::optional<std::string> liveJson = ServerTree::readIfThere(options.out / ServerLayout::latest);
    std::optional<Manifest> live;
    if (liveJson) {
        try {
            live = Manifest::fromJSON(*liveJson);
        } catch (const std::exception&) {
            // an unreadable manifest reaches no launcher, and is simply replaced
        }
    }
    if (options.repair) {
        if (!live)
            throw Refusal(options.out.string() + " has no readable " + std::string(ServerLayout::latest) +
                          ": no build is live there, so there is nothing to repair.");
        manifest.build = live->build;
        manifest.notes = live->notes;
        manifest.minimumLauncher = live->minimumLauncher;
    }
    const std::int64_t build = manifest.build;
    std::optional<std::int64_t> expiresDays = options.expiresDays;
    if (!live || live->build != build) {
        // A build that goes live over an expiring one expires too, after the days given or else
        // the live build's own; a key the list of release keys lacks would reach no launcher built
        // with the root key.
        expiresDays = ServerTree::expiryFor(options.out, live, options.expiresDays, "release");
        if (expiresDays)
            manifest.expires = ServerTree::expiryAfter(*expiresDays);
        ServerTree::requireListed(options.out, publicKey, options.key);
    }
    if (live) {
        // Launchers install only builds newer than theirs, so a lower number would reach nobody.
        if (live->build > build)
            throw Refusal("The server directory already offers build " + std::to_string(live->build) +
                          ", and launchers only install newer builds; publish this one as build " +
                          std::to_string(live->build + 1) + " or higher.");
        const ServerTree::Signed liveSigned{
            *liveJson, ServerTree::readIfThere(options.out / ServerLayout::latestSignature).value_or("")};
        if (!signedBy(liveSigned, publicKey)) {
            result.previousKey = recordedKey(options.out, live->build);
            const std::string signer =
                result.previousKey.empty() ? "another key" : "the key " + result.previousKey;
            if (options.repair)
                throw Refusal("The live build " + std::to_string(live->build) + " is signed with " + signer +
                              ", not with " + options.key.string() + " (public key " + publicKey +
                              "); give the key that signed it.");
            if (!options.newKey)
                throw Refusal("The live build " + std::to_string(live->build) + " is signed with " + signer +
                              ", not with " + options.key.string() + " (public key " + publicKey +
                              "). Launchers built with the old key would stop updating. If you mean to move "
                              "to this key, ship a launcher built with it first and give --new-key.");
            result.keyChanged = true;
        }
        std::vector<std::string> digests;
        if (live->build == build) {
            shown.total = bytesOf(bundle);
            digests = digestsOf(bundle, threads, shown);
            if (options.repair)
                result.original = DiskTree(options.out, 1).contentOrigin(*live);
            if (!ServerTree::sameContent(*live, contentOf(manifest, bundle, digests)))
                throw Refusal(
                    options.repair
                        ? otherBundle(options, *live, result.original, contentOf(manifest, bundle, digests))
                        : "Build " + std::to_string(build) +
                              " is already live with other content, and launchers that "
                              "have it would never fetch the change; publish this bundle "
                              "as build " +
                              std::to_string(build + 1) + " or higher.");
        }
        // macOS keeps an app's settings, saved state and permissions under its identifier; another
        // one makes the update a stranger to them.
        if (const std::optional<std::string> liveId = liveBundleId(options.out, *live);
            liveId && *liveId != identity.identifier) {
            if (!options.newBundleId)
                throw Refusal("The bundle's identifier (CFBundleIdentifier) is " + identity.identifier +
                              ", but the live build " + std::to_string(live->build) + " has " + *liveId +
                              ": macOS would take the update for another app, and players would lose the "
                              "settings, saved state and permissions kept under the old one. Publish the "
                              "right bundle, or give --new-bundle-id if you mean to change it.");
            result.previousBundleId = *liveId;
        }
        if (live->build == build) {
            // A release of the live build only repairs its objects: its manifest stays as it is.
            if (live->notes != manifest.notes || live->minimumLauncher != manifest.minimumLauncher)
                throw Refusal(
                    "Build " + std::to_string(build) +
                    " is already live with this content but other release notes or minimum "
                    "launcher, which launchers that have it would never read; publish it as build " +
                    std::to_string(build + 1) + ", or repair its objects with zirn-publish repair " +
                    ShellWord::quoted(options.out.string()) + " --key " +
                    ShellWord::quoted(options.key.string()) + " --app " +
                    ShellWord::quoted(options.app.string()));
            result.manifest = *live;
            result.objects = std::int64_t(ServerTree::objectsOf(*live).size());
            result.unchanged = true;
            repairLive(*live, bundle, options.out, threads, options.trustExisting, result, shown);
            return result;
        }
    }

    shown.total = bytesOf(bundle);
    shown.done = 0;
    // Objects already on the server are checked before they are reused; the live build's tell
    // the packed size each must have.
    ObjectStore store(files, options.trustExisting ? ObjectStore::Trust::size : ObjectStore::Trust::checked,
                      live ? ServerTree::objectsOf(*live) : std::map<std::string, ServerTree::Object>{});
    publishFiles(bundle, chunker, store, threads, manifest.files, shown);

    for (const Manifest::File& file : manifest.files)
        manifest.size += file.size;
    const auto [download, objects] = downloadOf(manifest.files);
    manifest.download = download;

    // The manifest is signed exactly as written, and checked the way a launcher will check it.
    const std::string json = manifest.toJSON();
    const std::string signature = key.signBase64(json) + "\n";
    if (!(Manifest::verified(json, signature, publicKey) == manifest))
        throw std::logic_error("The signed manifest doesn't read back as written.");

    // Only once every object is safely on disk does the manifest that names them appear: first in
    // the history, so that every build that goes live is in it, then as the live build. Its
    // compressed copy goes first: a web server sends it in its place to clients that accept gzip
    // (nginx: gzip_static), and the signature, written last, covers both.
    AtomicFile::syncDirectory(files);
    // Builds in the history newer than the live one never went live (their release was killed
    // before its manifest); once this one is live they would pass for builds players had.
    ServerTree::goLive(options.out, live ? std::optional(live->build) : std::nullopt, manifest.build,
                       {json, signature}, publicKey, expiresDays);

    result.manifest = std::move(manifest);
    result.objects = objects;
    result.objectsWritten = store.objectsWritten();
    result.bytesWritten = store.bytesWritten();
    result.objectsDamaged = store.objectsDamaged();
    result.objectsMissing = store.objectsMissing();
    return result;
}

} // namespace Publisher
