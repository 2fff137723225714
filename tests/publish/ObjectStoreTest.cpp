/*
 * Puts contents into an object store and checks which files appear on the server, in which form,
 * and what the store counts as written, damaged or missing. An object is named by its content's
 * digest, with ".z" added when it is stored compressed, so the same content put twice meets its
 * own earlier file. Most tests fill a temporary directory, call put, then finish, and only then
 * look at files and counts. Some prepare or damage files before the store is made, to see what it
 * reuses and what it writes again.
 */
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "PublishFixture.h"
#include "TempDir.h"
#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "manifest/Sha256.h"
#include "tools/publish/Deflate.h"
#include "tools/publish/ObjectStore.h"

namespace fs = std::filesystem;
using namespace PublishFixture;

namespace {

// Random data with a share of zero runs: DEFLATE saves roughly that share.
std::string partlyCompressible(std::size_t size, double zeroShare) {
    std::string data = randomBytes(size, 21);
    const std::size_t block = 1000;
    // A share of 0.15 gives 150 zeros at the start of every 1000 bytes, and 0.02 gives 20.
    const auto zeros = std::size_t(double(block) * zeroShare);
    // Only whole blocks are touched, which keeps the fill inside the string: 200 KiB is 204
    // blocks, and the last 800 bytes stay random.
    for (std::size_t at = 0; at + block <= size; at += block)
        std::fill_n(data.begin() + std::ptrdiff_t(at), zeros, '\0');
    return data;
}

// Both fields are needed: a file rewritten in place keeps its inode but gets a new time, while one
// replaced by renaming another over it gets a different inode.
struct Stamp {
    ino_t inode;
    timespec modified;
};

// A failed stat marks the test as failed but still returns, with the zeros that info was
// initialised to.
Stamp stampOf(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return {info.st_ino, info.st_mtim};
}

// timespec has no comparison of its own. The nanoseconds matter because a rewrite could fall
// within the same second.
bool same(const Stamp& a, const Stamp& b) {
    return a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
}

std::set<std::string> namesIn(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace

TEST(ObjectStore, CompressesOnlyWhenItSavesMeaningfully) {
    struct Case {
        const char* name;
        std::string content;
        bool deflate;
    };
    const std::vector<Case> cases = {
        {"prose", prose(200 * 1024), true},
        {"random", randomBytes(200 * 1024, 2), false},
        {"random with 15% zeros", partlyCompressible(200 * 1024, 0.15), true},
        {"random with 2% zeros", partlyCompressible(200 * 1024, 0.02), false},
        {"a text that can save fewer than 64 bytes", std::string(60, 'a'), false},
        {"empty", "", false}};
    TempDir dir;
    ObjectStore store(dir / "files");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sha256 = Sha256::hex(c.content);
        const ObjectStore::Stored stored = store.put(bytesOf(c.content), sha256);
        store.finish();
        EXPECT_EQ(stored.deflate, c.deflate);
        const fs::path object = store.pathOf(sha256, stored.deflate);
        ASSERT_TRUE(fs::is_regular_file(object));
        // Content must exist under one of its two names only, so the name for the other form has
        // to be absent.
        EXPECT_FALSE(fs::exists(store.pathOf(sha256, !stored.deflate)));
        EXPECT_EQ(std::int64_t(fs::file_size(object)), stored.packed);
        EXPECT_EQ(objectContent(dir / "files", sha256, stored.deflate), c.content);
        if (stored.deflate) {
            EXPECT_TRUE(Deflate::worthwhile(std::int64_t(c.content.size()), stored.packed));
        }
    }
}

TEST(ObjectStore, LeavesObjectsTheServerHasAlone) {
    TempDir dir;
    const std::string plain = randomBytes(50 * 1024, 4), packed = prose(50 * 1024);
    const std::string plainSha = Sha256::hex(plain), packedSha = Sha256::hex(packed);
    {
        // The block ends the first store's life before the stamps are taken, so the second store
        // meets finished files, as a later release would.
        ObjectStore first(dir / "files");
        first.put(bytesOf(plain), plainSha);
        first.put(bytesOf(packed), packedSha);
    }
    const Stamp plainStamp = stampOf(dir / "files" / plainSha);
    const Stamp packedStamp = stampOf(dir / "files" / (packedSha + ".z"));

    ObjectStore again(dir / "files");
    const ObjectStore::Stored p = again.put(bytesOf(plain), plainSha);
    const ObjectStore::Stored z = again.put(bytesOf(packed), packedSha);
    // Nothing is written, yet put must still report the form and stored size of each object, which
    // the checks below compare with the files already there.
    EXPECT_EQ(again.objectsWritten(), 0);
    EXPECT_FALSE(p.deflate);
    EXPECT_EQ(p.packed, std::int64_t(plain.size()));
    EXPECT_TRUE(z.deflate);
    EXPECT_EQ(z.packed, std::int64_t(fs::file_size(dir / "files" / (packedSha + ".z"))));
    EXPECT_TRUE(same(plainStamp, stampOf(dir / "files" / plainSha)));
    EXPECT_TRUE(same(packedStamp, stampOf(dir / "files" / (packedSha + ".z"))));
}

TEST(ObjectStore, ReplacesAPlainObjectOfTheWrongLength) {
    TempDir dir;
    const std::string content = randomBytes(10 * 1024, 8);
    const std::string sha256 = Sha256::hex(content);
    writeFile(dir / "files" / sha256, content.substr(0, 4096)); // cut short by some earlier upload
    // Random content is stored plain, so the store looks for the very name the 4096-byte file has.
    // With no list of live objects given, the length of 10240 bytes is what shows that file to be
    // wrong.
    ObjectStore store(dir / "files");
    store.put(bytesOf(content), sha256);
    store.finish();
    EXPECT_EQ(store.objectsWritten(), 1);
    EXPECT_EQ(readFile(dir / "files" / sha256), content);
}

TEST(ObjectStore, WritesContentThatArrivesManyTimesAtOnceOnlyOnce) {
    TempDir dir;
    ObjectStore store(dir / "files");
    const std::string content = prose(300 * 1024);
    const std::string sha256 = Sha256::hex(content);
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes an element of its own and the vector
    // never reallocates under them. The index is captured by value because the loop goes on
    // changing it.
    std::vector<ObjectStore::Stored> results(8);
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = store.put(bytesOf(content), sha256); });
    for (std::thread& thread : threads)
        thread.join();
    store.finish();
    EXPECT_EQ(store.objectsWritten(), 1);
    // All eight callers must get the same answer, including the seven whose put wrote no object.
    for (const ObjectStore::Stored& stored : results) {
        EXPECT_TRUE(stored.deflate);
        EXPECT_EQ(stored.packed, results[0].packed);
    }
    // No temporary files are left beside the object.
    EXPECT_EQ(namesIn(dir / "files"), std::set<std::string>{sha256 + ".z"});
}

TEST(ObjectStore, ChecksAnObjectOnTheServerBeforeReusingIt) {
    // A plain object and a compressed one, as the live build names them.
    const std::string plain = randomBytes(20 * 1024, 9), packed = prose(20 * 1024);
    const std::string plainSha = Sha256::hex(plain), packedSha = Sha256::hex(packed);
    // These exact bytes are expected again after a damaged object is rewritten, so the store must
    // compress the same content to the same result.
    const std::string deflated = *Deflate::ifWorthwhile(bytesOf(packed));
    const std::map<std::string, ManifestObjects::Object> live = {
        {ServerLayout::object(plainSha, false),
         {plainSha, false, std::int64_t(plain.size()), std::int64_t(plain.size()), "a"}},
        {ServerLayout::object(packedSha, true),
         {packedSha, true, std::int64_t(packed.size()), std::int64_t(deflated.size()), "b"}}};
    using Trust = ObjectStore::Trust;
    struct Case {
        const char* name;
        Trust trust;
        std::function<void(const fs::path& files)> damage;
        std::int64_t damaged, missing;
        bool plainAfter = true; // the plain object holds its content afterwards
    };
    // Flips one bit in the middle and keeps the length, so a look at the size alone can't notice
    // it.
    const auto flip = [](const fs::path& file) {
        std::string content = readFile(file);
        content[content.size() / 2] ^= 1;
        writeFile(file, content);
    };
    // The two rows with the same flipped bit show what the trust level changes: checked finds it
    // and writes the object again, while size counts no damage and leaves the file as it is, hence
    // plainAfter false. One extra byte is found even when only sizes are looked at.
    const std::vector<Case> cases = {
        {"intact", Trust::checked, [](const fs::path&) {}, 0, 0},
        {"plain object corrupted in place", Trust::checked, [&](const fs::path& f) { flip(f / plainSha); }, 1,
         0},
        {"plain object corrupted in place, sizes trusted", Trust::size,
         [&](const fs::path& f) { flip(f / plainSha); }, 0, 0, false},
        {"compressed object corrupted in place", Trust::checked,
         [&](const fs::path& f) { flip(f / (packedSha + ".z")); }, 1, 0},
        {"compressed object longer than the live build says", Trust::size,
         [&](const fs::path& f) { writeFile(f / (packedSha + ".z"), deflated + '\0'); }, 1, 0},
        {"both gone", Trust::checked,
         [&](const fs::path& f) {
             fs::remove(f / plainSha);
             fs::remove(f / (packedSha + ".z"));
         },
         0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeFile(dir / "files" / plainSha, plain);
        writeFile(dir / "files" / (packedSha + ".z"), deflated);
        c.damage(dir / "files");
        // Made after the damage, so the store has no earlier knowledge of these files beyond the
        // list of live objects.
        ObjectStore store(dir / "files", c.trust, live);
        const ObjectStore::Stored p = store.put(bytesOf(plain), plainSha);
        const ObjectStore::Stored z = store.put(bytesOf(packed), packedSha);
        store.finish();
        EXPECT_EQ(store.objectsDamaged(), c.damaged);
        EXPECT_EQ(store.objectsMissing(), c.missing);
        // Each damaged or missing object is written exactly once: with both gone that is 0 + 2 =
        // 2.
        EXPECT_EQ(store.objectsWritten(), c.damaged + c.missing);
        EXPECT_EQ(z.packed, std::int64_t(deflated.size()));
        EXPECT_EQ(p.packed, std::int64_t(plain.size()));
        EXPECT_EQ(readFile(dir / "files" / (packedSha + ".z")), deflated);
        // An equality of two truth values: where plainAfter is false, the file must still differ
        // from its content, so an unexpected rewrite fails the test too.
        EXPECT_EQ(readFile(dir / "files" / plainSha) == plain, c.plainAfter);
    }
}
