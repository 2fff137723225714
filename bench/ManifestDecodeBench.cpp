// Decoding the manifest of a build of 100,000 files, every hundredth of them in chunks.
#include <benchmark/benchmark.h>

#include "manifest/Manifest.h"
#include "manifest/Sha256.h"

namespace {

// Builds the manifest in memory and returns its JSON. Digests are taken from the paths, so no
// files need to exist.
std::string bigManifest() {
    Manifest m;
    m.build = 7;
    m.date = "2024-05-01";
    m.app = "ZIRN.app";
    m.notes = "Notes.";
    m.directories = {"Contents", "Contents/Resources"};
    for (int i = 0; i < 100000; ++i) {
        Manifest::File file;
        file.path = "Contents/Resources/d" + std::to_string(i / 500) + "/file" + std::to_string(i) + ".dat";
        file.size = 4096 + i;
        file.sha256 = Sha256::hex(file.path);
        file.deflate = i % 2 == 0;
        file.packed = file.deflate ? file.size / 3 : file.size;
        // 1,000 of the files get four chunks each, which adds 4,000 chunk records to the text.
        if (i % 100 == 0) {
            file.chunks.emplace();
            for (int c = 0; c < 4; ++c)
                file.chunks->push_back({Sha256::hex(file.path + std::to_string(c)), 1 << 20, true, 350000});
        }
        m.files.push_back(std::move(file));
    }
    return m.toJSON();
}

void ManifestDecode100k(benchmark::State& state) {
    // Built before the loop, so encoding is not timed. Freeing the decoded manifest is, since it
    // goes out of scope within each iteration.
    const std::string json = bigManifest();
    for (auto _ : state) {
        Manifest m = Manifest::fromJSON(json);
        benchmark::DoNotOptimize(m.files.data());
    }
    // The rate counts JSON text, not the sizes of the files it describes.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(json.size()));
}
BENCHMARK(ManifestDecode100k)->Unit(benchmark::kMillisecond);

} // namespace
