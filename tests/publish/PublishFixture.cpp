/*
 * Makes the bundles and options that the publisher's tests release from, and reads back what ended
 * up on the server. makeBundle lays out dir/ZIRN.app, contentOf turns it into a given build's
 * content, and releaseOptions points a release at the same bundle and at dir/server. Stored
 * objects are decoded with zlib, and treeOf takes the snapshots that expectRefused compares.
 * Several helpers report failures through GoogleTest expectations, so call them from within a
 * test.
 */
#include "PublishFixture.h"

#include <cstdio>
#include <random>
#include <set>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include "TempDir.h"
#include "TestKeys.h"
#include "tools/publish/PublishError.h"

namespace fs = std::filesystem;

namespace PublishFixture {

// The standard fixes the output of mt19937_64, and each word is split low byte first, so a seed
// gives the same bytes on every platform.
std::string randomBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = generator();
        // The second condition cuts the last word short: for 10 bytes, the second word gives only
        // two.
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            bytes[i + k] = char(word >> (8 * k));
    }
    return bytes;
}

// Each line starts with its own offset in the text, "0 In the Vale", then "73 In the Vale", so no
// line repeats exactly. A shorter text is a prefix of a longer one, and the last line may be cut.
std::string prose(std::size_t size) {
    static const std::string line =
        "In the Vale of Corrim the river turns twice before it reaches the sea.\n";
    std::string text;
    while (text.size() < size)
        text += std::to_string(text.size()) + " " + line;
    text.resize(size);
    return text;
}

std::string zlibDeflateRaw(const std::string& content, int level) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is the worst case for these settings, so a single deflate call with Z_FINISH
    // has room to end the stream. The string is cut to the real length afterwards.
    std::string packed(deflateBound(&stream, uLong(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = uInt(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = uInt(packed.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

// Only a view: `text` must outlive the span, so don't keep one made from a temporary string.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

namespace {

// windowBits as zlib takes them: -15 for raw DEFLATE, 15 + 16 for a gzip file.
std::string inflateWith(const std::string& packed, int windowBits) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, windowBits), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    stream.avail_in = uInt(packed.size());
    std::string content;
    char buffer[65536];
    int result = Z_OK;
    // Each pass empties the buffer into `content`. A truncated stream can't loop forever: once
    // input runs out and nothing more comes, inflate returns Z_BUF_ERROR, which ends the loop and
    // fails the check below.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        content.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(result, Z_STREAM_END) << "damaged DEFLATE stream";
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the end of the DEFLATE stream";
    inflateEnd(&stream);
    return content;
}

} // namespace

std::string inflateRaw(const std::string& packed) {
    return inflateWith(packed, -15);
}

std::string gunzip(const std::string& packed) {
    return inflateWith(packed, 15 + 16);
}

std::string objectContent(const fs::path& files, const std::string& sha256, bool deflate) {
    const fs::path object = files / (deflate ? sha256 + ".z" : sha256);
    EXPECT_TRUE(fs::is_regular_file(object)) << object;
    const std::string stored = readFile(object);
    return deflate ? inflateRaw(stored) : stored;
}

std::string fileContent(const fs::path& files, const Manifest::File& file) {
    if (!file.chunks)
        return objectContent(files, file.sha256, file.deflate);
    std::string content;
    // Pieces are joined in manifest order, and each has its own deflate flag, so one file may mix
    // packed and plain objects.
    for (const Manifest::Piece& piece : *file.chunks)
        content += objectContent(files, piece.sha256, piece.deflate);
    return content;
}

void makeBundle(const fs::path& app) {
    const fs::path contents = app / "Contents";
    writeFile(contents / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
              "<key>CFBundleIdentifier</key><string>com.zirn.vale-of-corrim</string>\n"
              "<key>CFBundleExecutable</key><string>ZIRN</string>\n</dict></plist>\n");
    writeFile(contents / "MacOS/ZIRN", "#!/bin/sh\necho \"The Vale of Corrim\"\n");
    // contentOf starts from the same size and seed, so a build's world.pak differs from this one
    // only by the text inserted.
    writeFile(contents / "Resources/world.pak", randomBytes(300 * 1024, 1));
    writeFile(contents / "Resources/lore.txt", prose(40 * 1024));
    writeFile(contents / "Resources/Copy of lore.txt", prose(40 * 1024));
    writeFile(contents / "Resources/credits.txt", prose(3000));
    writeFile(contents / "Resources/empty.dat", "");
    // Sets fixed modes whatever the umask is. This runs before the symbolic links exist, so it
    // touches only real files, and the executable's mode has to be set after it or it would be
    // lost.
    for (const auto& entry : fs::recursive_directory_iterator(app))
        if (entry.is_regular_file())
            fs::permissions(entry.path(), fs::perms(0644));
    fs::permissions(contents / "MacOS/ZIRN", fs::perms(0755));
    fs::create_directories(contents / "Resources/Saves/Empty");
    fs::create_directory_symlink("Resources", contents / "Assets");
    // Link targets are relative to the link's own directory, hence the step up out of MacOS.
    fs::create_symlink("../Resources/lore.txt", contents / "MacOS/lore");
    fs::create_symlink("nowhere/at all", contents / "Dangling");
}

CommandResult run(const std::string& command, bool withErrors) {
    CommandResult result;
    // The redirection is added as text, so in a pipeline or list it applies to the last command
    // only. If popen fails, the status stays -1 with no output.
    FILE* pipe = ::popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t n;
    // Reads to the end before pclose, so a command with much output isn't left blocked on a full
    // pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Inside single quotes the shell takes everything literally except the quote itself, which is
// closed, escaped and reopened: it's becomes 'it'\''s'.
std::string quoted(const fs::path& path) {
    std::string text = "'";
    for (char c : path.string())
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

fs::path releaseKey() {
    return fs::path(std::getenv("ZIRN_TEST_KEYS")) / "test-release-key.pem";
}

Publisher::Options releaseOptions(const fs::path& dir, std::int64_t build) {
    Publisher::Options o;
    o.key = releaseKey();
    o.app = dir / "ZIRN.app";
    o.out = dir / "server";
    o.build = build;
    o.date = "2026-12-16";
    o.chunks = smallChunks;
    return o;
}

// A missing directory gives an empty map, so a server that doesn't exist yet can be compared too.
// Empty directories don't show up.
std::map<std::string, std::string> treeOf(const fs::path& directory) {
    std::map<std::string, std::string> files;
    if (fs::exists(directory))
        for (const auto& entry : fs::recursive_directory_iterator(directory))
            if (entry.is_regular_file())
                files[entry.path().lexically_relative(directory).string()] = readFile(entry.path());
    return files;
}

std::vector<std::string> changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
    std::set<std::string> names;
    // This pass finds removed and rewritten files, the next one the added ones. The set puts them
    // in order.
    for (const auto& [name, content] : before)
        if (!after.contains(name) || after.at(name) != content)
            names.insert(name);
    for (const auto& [name, content] : after)
        if (!before.contains(name))
            names.insert(name);
    return {names.begin(), names.end()};
}

// Only a Refusal counts. Any other exception passes through and fails the test.
void expectRefused(const fs::path& server, const std::string& text, const std::function<void()>& work) {
    const auto before = treeOf(server);
    try {
        work();
        ADD_FAILURE() << "not refused: " << text;
    } catch (const Refusal& e) {
        EXPECT_NE(std::string(e.what()).find(text), std::string::npos)
            << "missing \"" << text << "\" in: " << e.what();
    }
    // Compared with == inside EXPECT_TRUE, so a failure doesn't print the whole content of both
    // trees.
    EXPECT_TRUE(treeOf(server) == before) << "nothing is written";
}

Manifest signedManifest(const fs::path& server, const std::string& name) {
    return Manifest::verified(readFile(server / name), readFile(server / (name + ".sig")),
                              TestKeys::publicKey());
}

void contentOf(const std::filesystem::path& dir, int build) {
    const std::filesystem::path resources = dir / "ZIRN.app/Contents/Resources";
    std::string pak = randomBytes(300 * 1024, 1);
    // Build 1 inserts at 2/7 of the 307200 bytes, offset 87771, and build 4 at 5/7, offset 219428.
    // Build 6 shares build 1's place but inserts other text. The edit starts from fresh bytes each
    // time, so calls don't pile up, and repeating a build number restores exactly its content.
    pak.insert(pak.size() * std::size_t(build % 5 + 1) / 7, "build " + std::to_string(build));
    writeFile(resources / "world.pak", pak);
    for (const auto& entry : std::filesystem::directory_iterator(resources))
        if (entry.path().filename().string().starts_with("level"))
            std::filesystem::remove(entry.path());
    writeFile(resources / ("level" + std::to_string(build) + ".dat"),
              randomBytes(20000, std::uint64_t(build)));
}

} // namespace PublishFixture
