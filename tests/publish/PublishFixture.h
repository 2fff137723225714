#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "manifest/Manifest.h"
#include "tools/publish/Chunker.h"
#include "tools/publish/Publisher.h"

// Inputs and checks shared by the publisher's tests.
namespace PublishFixture {

// Chunk sizes small enough that a few hundred KiB make several chunks.
inline constexpr ChunkSizes smallChunks{4 * 1024, 16 * 1024, 64 * 1024};

// Reproducible pseudo-random bytes.
std::string randomBytes(std::size_t size, std::uint64_t seed);
// Text that DEFLATE shrinks well.
std::string prose(std::size_t size);
std::span<const std::uint8_t> bytesOf(const std::string& text);

// The content as raw DEFLATE made by zlib at `level` (0: stored blocks only), a compressor that
// shares no code with zirn-publish's.
std::string zlibDeflateRaw(const std::string& content, int level);
// Raw DEFLATE (no header) back to the content; fails the test on a damaged stream.
std::string inflateRaw(const std::string& packed);
// A gzip file back to its content, the same way.
std::string gunzip(const std::string& packed);

// The content of the object the server holds for `sha256`.
std::string objectContent(const std::filesystem::path& files, const std::string& sha256, bool deflate);
// The content of `file` as a launcher rebuilds it from the server's objects.
std::string fileContent(const std::filesystem::path& files, const Manifest::File& file);

// A game bundle with every kind of entry a bundle may hold: an executable, a property list, a
// file large enough to be chunked (at smallChunks), compressible files chunked and whole, an empty file, two
// files with the same content, an empty directory and symbolic links.
void makeBundle(const std::filesystem::path& app);
// Makes the bundle at `dir`/ZIRN.app (made by makeBundle) the content of build `build`: world.pak
// edited in a place of the build's own, and a level file only this build has.
void contentOf(const std::filesystem::path& dir, int build);

struct CommandResult {
    int status = -1;
    std::string output; // standard output, and standard error unless left out
};
// Runs a shell command line.
CommandResult run(const std::string& command, bool withErrors = true);
std::string quoted(const std::filesystem::path& path);

// The test release key's PEM file.
std::filesystem::path releaseKey();
// A release of dir/ZIRN.app into dir/server as `build`, with smallChunks and a fixed date.
Publisher::Options releaseOptions(const std::filesystem::path& dir, std::int64_t build);
// The files under `directory` (recursively) by relative path, with their content.
std::map<std::string, std::string> treeOf(const std::filesystem::path& directory);
// The files that differ between two states of a tree (added, removed or rewritten), by name, in order.
std::vector<std::string> changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after);
// Runs `work`, which must be refused (Refusal) with a sentence holding `text`, and fails the test
// unless the tree `server` is left as it was.
void expectRefused(const std::filesystem::path& server, const std::string& text,
                   const std::function<void()>& work);
// The manifest at `name` in `server` (mac/latest.json, a channel's), once its signature verifies
// against the test release key.
Manifest signedManifest(const std::filesystem::path& server, const std::string& name);

} // namespace PublishFixture
