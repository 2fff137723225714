// Indexing an installed build of 20,000 files, a tenth of them in chunks.
#include <filesystem>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "manifest/Sha256.h"
#include "updater/OldBuild.h"

namespace fs = std::filesystem;

namespace {

// A tree on disk and the manifest that describes it, made together so that paths and sizes agree;
// the tree is removed with the object.
struct Installed {
    fs::path root;
    Manifest manifest;

    Installed() {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/zirn-oldbuild-bench-XXXXXX";
        root = ::mkdtemp(pattern);
        for (int i = 0; i < 20000; ++i) {
            Manifest::File file;
            // Folders hold 200 files each: number 12345 becomes d61/f12345.dat.
            file.path = "Contents/Resources/d" + std::to_string(i / 200) + "/f" + std::to_string(i) + ".dat";
            file.size = 1000 + i;
            file.sha256 = Sha256::hex(file.path);
            if (i % 10 == 0) {
                file.chunks.emplace();
                for (int c = 0; c < 8; ++c)
                    file.chunks->push_back({Sha256::hex(file.path + std::to_string(c)), 125, false, 125});
            }
            fs::create_directories((root / file.path).parent_path());
            // Sparse files of the recorded size: the index reads attributes only.
            const int fd = ::open((root / file.path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::ftruncate(fd, file.size) != 0)
                throw std::runtime_error("Couldn't create the installed build.");
            ::close(fd);
            // Moved last, because the steps above still need the path and size.
            manifest.files.push_back(std::move(file));
        }
    }
    ~Installed() { fs::remove_all(root); }
};

void OldBuild20k(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles the
    // iteration count; the tree is built once and removed at exit.
    static const Installed installed;
    const std::optional<Manifest> record = installed.manifest;
    for (auto _ : state) {
        // The constructor consumes its manifest, so each iteration needs a fresh copy, made with
        // the clock stopped.
        state.PauseTiming();
        std::optional<Manifest> copy = record; // the index keeps its own
        state.ResumeTiming();
        OldBuild old(std::move(copy), installed.root);
        benchmark::DoNotOptimize(old.files.size());
    }
    // Gives files per second; the number must match the loop in Installed.
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 20000);
}
BENCHMARK(OldBuild20k)->Unit(benchmark::kMillisecond);

} // namespace
