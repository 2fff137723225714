#include <memory>
#include <span>

#include "manifest/Sha256.h"
#include "platform/MappedFile.h"
#include "tools/publish/Chunker.h"
#include "tools/publish/ObjectStore.h"
#include "tools/publish/ReleaseSteps.h"
#include "tools/publish/WorkQueue.h"

namespace Publisher {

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

} // namespace Publisher
