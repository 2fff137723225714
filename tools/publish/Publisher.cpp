#include "tools/publish/Publisher.h"

#include "tools/publish/Deflate.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

#include "manifest/Sha256.h"
#include "tools/publish/AtomicFile.h"
#include "tools/publish/Bundle.h"
#include "tools/publish/MappedFile.h"
#include "tools/publish/ObjectStore.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ReleaseKey.h"
#include "tools/publish/Utf8.h"
#include "tools/publish/WorkQueue.h"

namespace fs = std::filesystem;

namespace Publisher {

namespace {

std::string readNotes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::system_error(errno, std::generic_category(),
                                "Couldn't open the release notes " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (!isValidUtf8(text.str()))
        throw PublishError("The release notes " + file.string() + " aren't UTF-8 text.");
    return text.str();
}

std::string today() {
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::chrono::year_month_day date(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()));
    return text;
}

// Launchers install only builds newer than theirs, so a lower number would reach nobody.
void refuseOlderBuild(const fs::path& latest, std::int64_t build) {
    std::ifstream in(latest, std::ios::binary);
    if (!in)
        return;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::int64_t offered;
    try {
        offered = Manifest::fromJSON(bytes.str()).build;
    } catch (const std::exception&) {
        return; // an unreadable manifest is simply replaced
    }
    if (offered > build)
        throw PublishError("The server directory already offers build " + std::to_string(offered) +
                           ", and launchers only install newer builds; publish this one as build " +
                           std::to_string(offered + 1) + " or higher.");
}

std::int64_t bytesOf(const Bundle& bundle) {
    std::int64_t total = 0;
    for (const Bundle::File& file : bundle.files)
        total += std::int64_t(fs::file_size(bundle.root / file.path));
    return total;
}

// Hashing and compressing run on the workers; the calling thread maps files and finds chunk
// boundaries. Each job fills its own slot of the manifest.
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

        queue.post([&file, content, bytes] {
            file.sha256 = Sha256::hex({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        });
        // The jobs keep references into the list of pieces, so it must never reallocate.
        const std::vector<std::size_t> lengths = chunker.split(bytes);
        file.chunks.emplace();
        file.chunks->reserve(lengths.size());
        std::span<const std::uint8_t> rest = bytes;
        for (const std::size_t length : lengths) {
            const std::span<const std::uint8_t> chunk = rest.first(length);
            rest = rest.subspan(length);
            Manifest::Piece& piece = file.chunks->emplace_back();
            piece.size = std::int64_t(chunk.size());
            queue.post([&piece, &store, &progress, content, chunk] {
                piece.sha256 = Sha256::hex({reinterpret_cast<const char*>(chunk.data()), chunk.size()});
                const ObjectStore::Stored stored = store.put(chunk, piece.sha256);
                piece.deflate = stored.deflate;
                piece.packed = stored.packed;
                progress.done += std::int64_t(chunk.size());
            });
        }
    }
    queue.finish();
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
    const ReleaseKey key = ReleaseKey::load(options.key);
    const Chunker chunker(options.chunks);
    Manifest manifest;
    manifest.build = options.build;
    manifest.date = options.date.empty() ? today() : options.date;
    manifest.minimumLauncher = options.minimumLauncher;
    if (options.notes)
        manifest.notes = readNotes(*options.notes);
    if (!isValidUtf8(manifest.date))
        throw PublishError("The release date isn't UTF-8 text.");
    const Bundle bundle = Bundle::scan(options.app);
    const fs::path mac = options.out / "mac";
    refuseOlderBuild(mac / "latest.json", options.build);

    manifest.app = bundle.app;
    manifest.directories = bundle.directories;
    manifest.links = bundle.links;

    Progress ownProgress;
    Progress& shown = progress ? *progress : ownProgress;
    shown.total = bytesOf(bundle);
    ObjectStore store(mac / "files");
    const unsigned threads =
        options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    publishFiles(bundle, chunker, store, threads, manifest.files, shown);

    for (const Manifest::File& file : manifest.files)
        manifest.size += file.size;
    const auto [download, objects] = downloadOf(manifest.files);
    manifest.download = download;

    // The manifest is signed exactly as written, and checked the way a launcher will check it.
    const std::string json = manifest.toJSON();
    const std::string signature = key.signBase64(json) + "\n";
    const std::string publicKey = key.publicKeyBase64();
    if (!(Manifest::verified(json, signature, publicKey) == manifest))
        throw std::logic_error("The signed manifest doesn't read back as written.");

    // Only once every object is safely on disk does the manifest that names them appear. Its
    // compressed copy goes first: a web server sends it in its place to clients that accept gzip
    // (nginx: gzip_static), and the signature, written last, covers both.
    AtomicFile::syncDirectory(mac / "files");
    AtomicFile::write(mac / "latest.json.gz", Deflate::gzip(json));
    AtomicFile::write(mac / "latest.json", json);
    AtomicFile::write(mac / "latest.json.sig", signature);
    AtomicFile::syncDirectory(mac);

    return {std::move(manifest), publicKey, objects, store.objectsWritten(), store.bytesWritten()};
}

} // namespace Publisher
