/*
 * Runs prunes on server trees made by real releases and checks which files are left. Most tests
 * publish a short history first, then compare the object names on disk with those that the
 * retained builds' history manifests name, and ask the verifier for problems. File times decide
 * whether an unreferenced object may go, so the tests shift them instead of waiting. The last two
 * tests bring in a release that competes for the server lock and one that is killed part-way.
 */
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PublishFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "manifest/Manifest.h"
#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "tools/publish/Pruner.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/ServerLock.h"
#include "tools/publish/ServerTree.h"
#include "tools/publish/Verifier.h"

namespace fs = std::filesystem;
using namespace PublishFixture;

namespace {

// Builds 1..count, each with content of its own.
void publishHistory(const TempDir& dir, int count) {
    makeBundle(dir / "ZIRN.app");
    // Builds go up one at a time, so the last one published, `count`, is the live build when this
    // returns.
    for (int build = 1; build <= count; ++build) {
        contentOf(dir.path(), build);
        Publisher::release(releaseOptions(dir.path(), build));
    }
}

// Lists every entry of the directory, temporary files and strays included. Names carry the
// mac/files/ prefix so that they compare directly with usedBy and with the keys of treeOf.
std::set<std::string> objectsOnDisk(const fs::path& server) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(server / "mac/files"))
        names.insert("mac/files/" + entry.path().filename().string());
    return names;
}

// The union over the builds, so an object that several builds share counts once. It reads each
// build's history manifest from disk: after a prune, ask only about builds that were retained.
std::set<std::string> usedBy(const fs::path& server, const std::vector<int>& builds) {
    std::set<std::string> names;
    for (const int build : builds)
        for (const auto& [name, object] : ManifestObjects::byName(
                 Manifest::fromJSON(readFile(server / ServerLayout::historyManifest(build)))))
            names.insert(name);
    return names;
}

// Returns the problems instead of asserting, so that comparing them with an empty vector prints
// them when a test fails.
std::vector<std::string> problems(const fs::path& server) {
    return Verifier::verify({server.string(), TestKeys::publicKey(), true}).problems;
}

// Moves the time back from its present value, not from now, so repeated calls on one file add up.
void age(const fs::path& file, std::chrono::seconds by) {
    fs::last_write_time(file, fs::last_write_time(file) - by);
}

} // namespace

TEST(PublishPrune, KeepsExactlyWhatTheRetainedBuildsUse) {
    TempDir dir;
    publishHistory(dir, 6);
    const fs::path server = dir / "server";
    const auto before = objectsOnDisk(server);
    // The comparisons below mean something only if the tree starts with no unreferenced objects.
    ASSERT_EQ(before, usedBy(server, {1, 2, 3, 4, 5, 6}));

    // A dry run tells the same and changes nothing.
    const auto tree = treeOf(server);
    const Pruner::Outcome dry = Pruner::prune({server, 2, true});
    EXPECT_EQ(treeOf(server), tree);

    const Pruner::Outcome pruned = Pruner::prune({server, 2});
    EXPECT_EQ(pruned.live, 6);
    // The live build is reported apart from the kept ones: keeping 2 of 6 builds leaves 6 itself
    // plus 5 and 4. Both lists run from newest to oldest, while historyOnDisk runs upwards.
    EXPECT_EQ(pruned.kept, (std::vector<std::int64_t>{5, 4}));
    EXPECT_EQ(pruned.removed, (std::vector<std::int64_t>{3, 2, 1}));
    const auto after = objectsOnDisk(server);
    EXPECT_EQ(after, usedBy(server, {4, 5, 6}));
    std::int64_t freed = 0;
    // Sizes come from the snapshot taken before the prune, as the files are gone by now. Only
    // objects are summed, so bytesFreed must leave out the history manifests that were removed
    // too.
    for (const std::string& name : before)
        if (!after.contains(name))
            freed += std::int64_t(tree.at(name).size());
    // Without this, a history whose builds shared all their objects would pass with nothing freed.
    EXPECT_GT(freed, 0);
    EXPECT_EQ(pruned.bytesFreed, freed);
    EXPECT_EQ(pruned.objectsRemoved, std::int64_t(before.size() - after.size()));
    EXPECT_EQ(dry.bytesFreed, pruned.bytesFreed);
    EXPECT_EQ(dry.objectsRemoved, pruned.objectsRemoved);
    EXPECT_EQ(dry.removed, pruned.removed);
    EXPECT_EQ(ServerTree::historyOnDisk(server), (std::vector<std::int64_t>{4, 5, 6}));
    EXPECT_EQ(readFile(server / "mac/builds/builds.txt"), "4\n5\n6\n");
    EXPECT_EQ(problems(server), std::vector<std::string>{});

    // --keep 0 keeps the live build, and a second prune finds nothing more.
    Pruner::prune({server, 0});
    EXPECT_EQ(objectsOnDisk(server), usedBy(server, {6}));
    EXPECT_EQ(ServerTree::historyOnDisk(server), (std::vector<std::int64_t>{6}));
    EXPECT_EQ(problems(server), std::vector<std::string>{});
    EXPECT_EQ(Pruner::prune({server, 0}).objectsRemoved, 0);
}

TEST(PublishPrune, LeavesAKilledReleasesObjectsUntilALaterManifest) {
    TempDir dir;
    publishHistory(dir, 2);
    const fs::path server = dir / "server";
    // The releases happened a while ago.
    for (const auto& entry : fs::directory_iterator(server / "mac/files"))
        age(entry.path(), std::chrono::seconds(300));
    // What a release killed before its manifest leaves: objects and a temporary file, newer than
    // the live manifest. A file that isn't an object is never touched.
    const std::string orphan = "mac/files/" + std::string(64, 'e');
    const std::string temporary = "mac/files/." + std::string(64, 'f') + ".z.tmp-123-0";
    writeFile(server / orphan, "unfinished");
    writeFile(server / temporary, "unfin");
    writeFile(server / "mac/files/README", "not an object");
    // Gives the times a clear order: published objects 300 seconds back, the live manifest 60, the
    // two leftovers now. Without the gap, files written moments apart could be too close to tell.
    age(server / "mac/latest.json", std::chrono::seconds(60));

    Pruner::Outcome pruned = Pruner::prune({server, 0});
    EXPECT_EQ(pruned.objectsRecent, 2);
    // "unfinished" is 10 bytes and "unfin" is 5. README is not counted.
    EXPECT_EQ(pruned.bytesRecent, 15);
    EXPECT_TRUE(fs::exists(server / orphan));
    EXPECT_TRUE(fs::exists(server / temporary));

    // Once the live manifest is newer than they are, nothing can still be counting on them.
    age(server / orphan, std::chrono::seconds(120));
    age(server / temporary, std::chrono::seconds(120));
    pruned = Pruner::prune({server, 0});
    EXPECT_EQ(pruned.objectsRecent, 0);
    EXPECT_FALSE(fs::exists(server / orphan));
    EXPECT_FALSE(fs::exists(server / temporary));
    EXPECT_TRUE(fs::exists(server / "mac/files/README"));
    EXPECT_EQ(problems(server), std::vector<std::string>{});
}

TEST(PublishPrune, RefusesWhenItCantTellWhatIsInUse) {
    TempDir dir;
    EXPECT_THROW(Pruner::prune({dir / "server", 1}), PublishError) << "no live manifest";
    publishHistory(dir, 3);
    const fs::path server = dir / "server";
    // Build 3 is live, so keeping 1 retains build 2, whose objects can't be known from this text.
    writeFile(server / "mac/builds/2.json", "{");
    const auto tree = treeOf(server);
    try {
        Pruner::prune({server, 1});
        ADD_FAILURE() << "pruned";
    } catch (const PublishError& e) {
        EXPECT_NE(std::string(e.what()).find("2.json isn't a manifest"), std::string::npos) << e.what();
    }
    EXPECT_EQ(treeOf(server), tree) << "nothing removed";
    EXPECT_NO_THROW(Pruner::prune({server, 0})) << "build 2 isn't retained";
}

// Either thread may get the lock first, and the checks hold for both orders. Several rounds give
// both a chance to occur.
TEST(PublishPrune, ARaceWithAReleaseNeverBreaksTheTree) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        publishHistory(dir, 3);
        const fs::path server = dir / "server";
        // The next release brings back build 1's content, whose objects only build 1 uses: just
        // what a prune computing reachability outside the lock would remove under it.
        contentOf(dir.path(), 1);
        // Declared before the futures, which are destroyed first and wait for their threads, so
        // the callbacks never write to flags that are gone.
        std::atomic<bool> pruneWaited{false}, releaseWaited{false};
        std::future<Pruner::Outcome> pruned;
        std::future<Publisher::Result> released;
        {
            // Holding the lock here makes both operations reach their waiting callback before
            // either can start work. The end of the block lets them go.
            const ServerLock held(server);
            Publisher::Options o = releaseOptions(dir.path(), 4);
            o.waiting = [&] { releaseWaited = true; };
            // The options are copied into the task because `o` ends with the block, while the
            // release is still running.
            released = std::async(std::launch::async, [o] { return Publisher::release(o); });
            pruned = std::async(std::launch::async, [&] {
                Pruner::Options p{server, 0};
                p.waiting = [&] { pruneWaited = true; };
                return Pruner::prune(p);
            });
            // A callback that never comes ends in a failed expectation after 20 seconds, not in an
            // endless loop.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!(pruneWaited && releaseWaited) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_TRUE(pruneWaited && releaseWaited) << "both wait for the lock";
        }
        // get() also rethrows whatever the release threw on its thread, which fails the test.
        EXPECT_EQ(released.get().manifest.build, 4);
        pruned.get();
        EXPECT_EQ(problems(server), std::vector<std::string>{});
        // If the first prune ran before the release, build 3 is still in the history. This second
        // one brings both orders to the same end state.
        Pruner::prune({server, 0});
        EXPECT_EQ(problems(server), std::vector<std::string>{});
        EXPECT_EQ(objectsOnDisk(server), usedBy(server, {4}));
    }
}

TEST(PublishPrune, AKilledReleaseLeavesTheLiveBuildIntact) {
    TempDir dir;
    makeBundle(dir / "ZIRN.app");
    Publisher::release(releaseOptions(dir.path(), 1));
    const fs::path server = dir / "server";
    const std::string live = readFile(server / "mac/latest.json");
    const std::size_t before = objectsOnDisk(server).size();

    // Build 2 adds 64 MiB that take a while to store; the release dies once its first new
    // object is on disk.
    const fs::path big = dir / "ZIRN.app/Contents/Resources/big.pak";
    writeFile(big, randomBytes(64 << 20, 9));
    // The strings are made before the fork, so the child has nothing to do but call execl. It
    // returns only on failure, and _exit then leaves without running the test program's own
    // cleanup.
    const std::string key = releaseKey().string(), app = (dir / "ZIRN.app").string(), out = server.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(ZIRN_PUBLISH, "zirn-publish", "release", "--key", key.c_str(), "--app", app.c_str(), "--out",
                out.c_str(), "--build", "2", "--threads", "1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    // Ends at the first new directory entry, or when the child exits by itself. In the second case
    // waitpid has stored a normal exit status, and the WIFSIGNALED assertion below stops the test.
    while (objectsOnDisk(server).size() == before && ::waitpid(pid, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "killed before it finished";
    EXPECT_EQ(readFile(server / "mac/latest.json"), live);
    EXPECT_EQ(problems(server), std::vector<std::string>{});
    const std::size_t orphans = objectsOnDisk(server).size() - before;
    ASSERT_GT(orphans, 0u);

    // Its objects outlive a prune until a later manifest is older than they are.
    age(server / "mac/latest.json", std::chrono::seconds(60));
    EXPECT_EQ(Pruner::prune({server, 0}).objectsRecent, std::int64_t(orphans));
    // Without big.pak the bundle has build 1's content again. Build 2 then uses none of the
    // orphans, and its fresh manifest is newer than they are, so the prune removes exactly those.
    fs::remove(big);
    Publisher::release(releaseOptions(dir.path(), 2));
    const Pruner::Outcome pruned = Pruner::prune({server, 0});
    EXPECT_EQ(pruned.objectsRemoved, std::int64_t(orphans));
    EXPECT_EQ(pruned.objectsRecent, 0);
    EXPECT_EQ(objectsOnDisk(server), usedBy(server, {2}));
    EXPECT_EQ(problems(server), std::vector<std::string>{});
}
