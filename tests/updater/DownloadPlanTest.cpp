/*
 * Checks which downloads a plan picks for a new manifest, given what is installed, what staging
 * already holds and which patches or packs are refused. Each test walks a table of cases: it
 * writes the installed files into a temporary folder, wraps them in an OldBuild, hands that and
 * the latest manifest to DownloadPlan::of, and compares the resulting jobs in order. Contents are
 * named by single characters, which the helpers stretch into digests and the loops read back from
 * the first character. Plain objects come first, then patches, then packs.
 */
#include <set>

#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "TempDir.h"
#include "manifest/UpdatePlan.h"
#include "updater/OldBuild.h"

namespace fs = std::filesystem;

namespace {

// Repeats the character to the length of a SHA-256 in hex, so a test can get it back with
// sha256[0]. Two contents count as the same exactly when their characters are equal.
std::string digest(char c) {
    return std::string(64, c);
}

// The flag in the middle is set only when packing saves bytes: piece('2', 70, 60) sets it,
// piece('1', 10, 10) doesn't.
Manifest::Piece piece(char c, std::int64_t size, std::int64_t packed) {
    return {digest(c), size, packed < size, packed};
}

// The empty list at the end means the file has no pieces, so it is fetched as one object under its
// own digest.
Manifest::File whole(const std::string& path, char c, std::int64_t size, std::int64_t packed) {
    return {path, size, digest(c), packed < size, packed, false, {}};
}

// The size is the sum of the pieces' unpacked sizes, taken before the list is moved away; no
// pieces gives a file of size 0. The file's digest names the assembled content, while the jobs
// expected for it carry the digests of its pieces.
Manifest::File chunked(const std::string& path, char c, std::vector<Manifest::Piece> pieces) {
    std::int64_t size = 0;
    for (const auto& p : pieces)
        size += p.size;
    return {path, size, digest(c), false, size, false, std::move(pieces)};
}

struct Case {
    const char* name;
    std::vector<Manifest::File> installed; // on disk at their recorded size, unless listed below
    std::vector<std::string> missingOnDisk;
    // Characters for which the staging callback answers yes; one may stand for a whole file or for
    // a piece.
    std::set<char> staged;
    std::vector<Manifest::File> latest;
    // (digest letter, packed) of each job, in order
    std::vector<std::pair<char, std::int64_t>> jobs;
    // Written out by hand as the sum of the packed sizes in jobs, so a wrong total can't hide
    // behind the plan's own numbers.
    std::int64_t total;
};

} // namespace

TEST(DownloadPlan, InstalledBuildAndStagingDecideWhatIsFetchedAndInWhichOrder) {
    // Order goes by packed size, not by size: in the first case b is 90 bytes but packs to 30, so
    // it comes after a with 50. It ties with d and precedes it because the manifest lists it
    // first. In the case of the digest named twice, a is given as 50, 20 and 40 packed bytes, and
    // the job has 40: the last naming counts, not the smallest.
    const std::vector<Case> cases = {
        {"first install: largest packed first, ties in the manifest's order",
         {},
         {},
         {},
         {whole("a", 'a', 50, 50), whole("b", 'b', 90, 30), whole("c", 'c', 70, 70), whole("d", 'd', 30, 30),
          chunked("e", 'e', {piece('1', 10, 10), piece('2', 70, 60)})},
         {{'c', 70}, {'2', 60}, {'a', 50}, {'b', 30}, {'d', 30}, {'1', 10}},
         250},
        {"unchanged files and pieces found in installed files are not fetched",
         {whole("a", 'a', 50, 50), chunked("old.pak", 'o', {piece('1', 10, 10), piece('3', 20, 20)})},
         {},
         {},
         {whole("a", 'a', 50, 50), whole("b", 'b', 40, 40),
          chunked("new.pak", 'n', {piece('3', 20, 20), piece('4', 5, 5), piece('1', 10, 10)})},
         {{'b', 40}, {'4', 5}},
         45},
        {"a file changed at its path is fetched, and one moved whole to a new path too",
         {whole("a", 'a', 50, 50), whole("b", 'b', 20, 20)},
         {},
         {},
         {whole("a", 'x', 50, 50), whole("moved-b", 'b', 20, 20)},
         {{'x', 50}, {'b', 20}},
         70},
        {"installed files missing from disk supply nothing",
         {whole("a", 'a', 50, 50), chunked("old.pak", 'o', {piece('1', 10, 10)})},
         {"a", "old.pak"},
         {},
         {whole("a", 'a', 50, 50), chunked("new.pak", 'n', {piece('1', 10, 10)})},
         {{'a', 50}, {'1', 10}},
         60},
        {"what staging holds complete is not fetched again",
         {},
         {},
         {'a', '2'},
         {whole("a", 'a', 50, 50), whole("b", 'b', 40, 40),
          chunked("c", 'c', {piece('2', 30, 30), piece('3', 5, 5)})},
         {{'b', 40}, {'3', 5}},
         45},
        {"a digest named twice is fetched once, with the flags of its last naming",
         {},
         {},
         {},
         {whole("a", 'a', 50, 50), whole("copy-of-a", 'a', 50, 20), chunked("c", 'c', {piece('a', 50, 40)})},
         {{'a', 40}},
         40},
        {"nothing to fetch", {whole("a", 'a', 50, 50)}, {}, {}, {whole("a", 'a', 50, 50)}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::optional<Manifest> installed;
        // With nothing installed the optional stays empty, so a first install is tested as no
        // manifest at all rather than as one without files.
        if (!c.installed.empty()) {
            installed.emplace();
            installed->files = c.installed;
            // The files get their recorded size but filler content, which doesn't match their
            // digests. The cases therefore hold only as long as planning doesn't hash what is
            // installed.
            for (const Manifest::File& file : c.installed)
                if (std::find(c.missingOnDisk.begin(), c.missingOnDisk.end(), file.path) ==
                    c.missingOnDisk.end())
                    writeFile(dir / file.path, std::string(std::size_t(file.size), 'x'));
        }
        // Made after the files are written, so it finds the disk as the case describes it, whether
        // it looks now or during planning.
        const OldBuild old(installed, dir.path());
        Manifest latest;
        latest.files = c.latest;

        const DownloadPlan plan = DownloadPlan::of(
            latest, old, [&](const std::string& sha256) { return c.staged.contains(sha256[0]); });

        std::vector<std::pair<char, std::int64_t>> jobs;
        std::int64_t content = 0;
        for (const DownloadPlan::Job& job : plan.jobs) {
            jobs.emplace_back((*job.sha256)[0], job.packed);
            content += job.size;
        }
        // Comparing whole vectors checks the number and order of the jobs as well as their sizes.
        EXPECT_EQ(jobs, c.jobs);
        EXPECT_EQ(plan.total, c.total);
        // Unlike total, this is compared with a sum over the plan's own jobs, so it shows only
        // that the two agree.
        EXPECT_EQ(plan.content, content);
    }
}

namespace {

// (target, base, patch) letters and the patch's size.
Manifest::Patch patchOf(char target, char base, char patch, std::int64_t size) {
    return {digest(target), digest(base), digest(patch), size};
}

struct PatchCase {
    const char* name;
    std::vector<Manifest::File> installed;
    // Holds patches as well as files: 'p' marks a patch already fetched, 'c' a file already
    // complete.
    std::set<char> staged;
    // Patches the plan must not use even where they would be the cheapest way.
    std::set<char> refused;
    std::vector<Manifest::Patch> patches;
    std::vector<Manifest::File> latest;
    std::vector<std::pair<char, std::int64_t>> jobs; // (digest letter, packed), in order
    // (path, patch letter, path of the installed file it starts from) of each patched file
    std::vector<std::tuple<std::string, char, std::string>> patched;
};

} // namespace

TEST(DownloadPlan, EachFileComesTheCheapestWayOnTheWire) {
    // What counts is the packed bytes still to fetch. A patch of 60 loses to a single missing
    // piece of 50, but one of 30 beats two missing pieces of 100 each. In the case with three
    // patches, q is the smallest at 5 but starts from z, which isn't installed, so r with 60 wins
    // over p with 70. Where two files share one content, only the first is listed as patched, and
    // the patch is fetched once.
    const std::vector<PatchCase> cases = {
        {"a patch smaller than the whole file",
         {whole("game", 'a', 900, 800)},
         {},
         {},
         {patchOf('b', 'a', 'p', 40)},
         {whole("game", 'b', 900, 800)},
         {{'p', 40}},
         {{"game", 'p', "game"}}},
        {"a patch larger than the missing pieces",
         {chunked("data", 'd', {piece('1', 100, 100), piece('2', 100, 100)})},
         {},
         {},
         {patchOf('e', 'd', 'p', 60)},
         {chunked("data", 'e', {piece('1', 100, 100), piece('3', 50, 50)})},
         {{'3', 50}},
         {}},
        {"a patch smaller than the missing pieces, from a file installed under another path",
         {chunked("old/data", 'd', {piece('1', 100, 100), piece('2', 100, 100)})},
         {},
         {},
         {patchOf('e', 'd', 'p', 30)},
         {chunked("new/data", 'e', {piece('3', 100, 100), piece('4', 100, 100)})},
         {{'p', 30}},
         {{"new/data", 'p', "old/data"}}},
        {"a patch whose base isn't installed, and the cheaper of two whose bases are",
         {whole("x", 'x', 500, 500), whole("y", 'y', 500, 500)},
         {},
         {},
         {patchOf('b', 'z', 'q', 5), patchOf('b', 'x', 'p', 70), patchOf('b', 'y', 'r', 60)},
         {whole("x", 'b', 500, 500)},
         {{'r', 60}},
         {{"x", 'r', "y"}}},
        {"a refused patch: the file's objects instead",
         {whole("game", 'a', 900, 800)},
         {},
         {'p'},
         {patchOf('b', 'a', 'p', 40)},
         {whole("game", 'b', 900, 800)},
         {{'b', 800}},
         {}},
        {"a staged patch costs nothing to fetch",
         {whole("game", 'a', 900, 800)},
         {'p'},
         {},
         {patchOf('b', 'a', 'p', 40)},
         {whole("game", 'b', 900, 800)},
         {},
         {{"game", 'p', "game"}}},
        {"two files of one content: one patch, applied once",
         {whole("game", 'a', 900, 800)},
         {},
         {},
         {patchOf('b', 'a', 'p', 40)},
         {whole("game", 'b', 900, 800), whole("copy", 'b', 900, 800)},
         {{'p', 40}},
         {{"game", 'p', "game"}}},
        {"patches with no size, empty files and files staged whole take no patch",
         {whole("game", 'a', 900, 800), whole("other", 'o', 300, 300)},
         {'c'},
         {},
         {patchOf('b', 'a', 'p', 0), patchOf('e', 'a', 'q', 1), patchOf('c', 'o', 'r', 10)},
         {whole("game", 'b', 900, 800), chunked("empty", 'e', {}),
          chunked("whole", 'c', {piece('5', 150, 150), piece('6', 150, 150)})},
         {{'b', 800}},
         {}},
    };
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Manifest installed;
        installed.files = c.installed;
        for (const Manifest::File& file : c.installed)
            writeFile(dir / file.path, std::string(std::size_t(file.size), 'x'));
        const OldBuild old(installed, dir.path());
        Manifest latest;
        latest.files = c.latest;
        latest.patches = c.patches;
        // Kept in a variable because the same case is planned twice, with patches and without.
        const auto staged = [&](const std::string& sha256) { return c.staged.contains(sha256[0]); };

        // The two flags turn patches on and packs off; the pack test passes them the other way
        // round. The callback then tells which digests are refused.
        const DownloadPlan plan = DownloadPlan::of(
            latest, old, staged,
            {true, false, [&](const std::string& sha256) { return c.refused.contains(sha256[0]); }});

        std::vector<std::pair<char, std::int64_t>> jobs;
        for (const DownloadPlan::Job& job : plan.jobs) {
            jobs.emplace_back((*job.sha256)[0], job.packed);
            // Holds in both directions: a job for one of the case's patches must be marked as a
            // patch, and an object such as b at 800 bytes must not be.
            EXPECT_EQ(job.kind == DownloadPlan::Job::Kind::patch,
                      c.patches.end() !=
                          std::find_if(c.patches.begin(), c.patches.end(), [&](const Manifest::Patch& patch) {
                              return patch.sha256 == *job.sha256;
                          }));
        }
        EXPECT_EQ(jobs, c.jobs);
        std::vector<std::tuple<std::string, char, std::string>> patched;
        // The base's path shows which installed file was chosen, which matters when the patch
        // starts from a file at another path.
        for (const DownloadPlan::Patching& patching : plan.patched)
            patched.emplace_back(patching.file->path, patching.patch->sha256[0], patching.base->path);
        EXPECT_EQ(patched, c.patched);

        // A plan that takes no patches is today's: each file's objects.
        const DownloadPlan without = DownloadPlan::of(latest, old, staged);
        // The manifest still offers its patches here; leaving out the options is what keeps them
        // out of the plan.
        EXPECT_TRUE(without.patched.empty());
        for (const DownloadPlan::Job& job : without.jobs)
            EXPECT_EQ(job.kind, DownloadPlan::Job::Kind::object);
    }
}

TEST(DownloadPlan, APackComesInsteadOfItsMembersWhereMostOfItIsFetched) {
    // A size left at -1 becomes the sum of the members' packed sizes, so abc gets 10 + 20 + 12 =
    // 42. Passing a size builds a pack that contradicts its members, such as 31 for members of 10
    // and 20.
    const auto pack = [](char c, std::vector<Manifest::Piece> members, std::int64_t size = -1) {
        std::int64_t sum = 0;
        for (const Manifest::Piece& member : members)
            sum += member.packed;
        return Manifest::Pack{digest(c), size < 0 ? sum : size, std::move(members)};
    };
    // The large file belongs to no pack, so it must come as its own job whatever happens to the
    // others. Cases that aren't about it put z in staging to keep it out of the list.
    const std::vector<Manifest::File> small = {whole("a", 'a', 10, 10), whole("b", 'b', 20, 20),
                                               whole("c", 'c', 30, 12), whole("big", 'z', 900, 900)};
    const Manifest::Pack abc = pack('P', {piece('a', 10, 10), piece('b', 20, 20), piece('c', 30, 12)});
    struct PackCase {
        const char* name;
        std::vector<Manifest::File> installed;
        std::set<char> staged;
        std::set<char> refused;
        std::vector<Manifest::Pack> packs;
        std::vector<std::pair<char, std::int64_t>> jobs;
    };
    // A pack is weighed by the share of its bytes still needed. With a installed, 20 + 12 = 32 of
    // 42 are missing, so the whole pack of 42 comes. In Q only 30 of 90 are wanted, since no file
    // uses y, so its members come singly. Where the pack holds c at 30 packed bytes but the
    // manifest has it at 12, P still comes for a and b, and c is fetched beside it. Where P and Q
    // share members, P leaves nothing for Q to bring.
    const std::vector<PackCase> cases = {
        {"a first install: the pack and the large object", {}, {}, {}, {abc}, {{'z', 900}, {'P', 42}}},
        {"two of three members, most of the bytes: the pack",
         {whole("a", 'a', 10, 10)},
         {},
         {},
         {abc},
         {{'z', 900}, {'P', 42}}},
        {"one member alone: the member",
         {whole("a", 'a', 10, 10), whole("b", 'b', 20, 20)},
         {},
         {},
         {abc},
         {{'z', 900}, {'c', 12}}},
        {"less than half of the bytes: the members",
         {},
         {'z'},
         {},
         {pack('Q', {piece('a', 10, 10), piece('b', 20, 20), piece('y', 60, 60)})},
         {{'b', 20}, {'c', 12}, {'a', 10}}},
        {"a refused pack: the members", {}, {'z'}, {'P'}, {abc}, {{'b', 20}, {'c', 12}, {'a', 10}}},
        {"a pack whose members don't add up to its size",
         {},
         {'z'},
         {},
         {pack('P', {piece('a', 10, 10), piece('b', 20, 20)}, 31)},
         {{'b', 20}, {'c', 12}, {'a', 10}}},
        {"a member the manifest stores otherwise comes on its own",
         {},
         {'z'},
         {},
         {pack('P', {piece('a', 10, 10), piece('b', 20, 20), piece('c', 30, 30)})},
         {{'P', 60}, {'c', 12}}},
        {"a member in two packs comes in the first",
         {},
         {'z'},
         {},
         {abc, pack('Q', {piece('a', 10, 10), piece('b', 20, 20)})},
         {{'P', 42}}},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Manifest installed;
        installed.files = c.installed;
        for (const Manifest::File& file : c.installed)
            writeFile(dir / file.path, std::string(std::size_t(file.size), 'x'));
        const OldBuild old(installed, dir.path());
        Manifest latest;
        latest.files = small;
        latest.packs = c.packs;
        // Patches are off and packs on, and the refusal callback is now asked about the packs'
        // digests.
        const DownloadPlan plan = DownloadPlan::of(
            latest, old, [&](const std::string& sha256) { return c.staged.contains(sha256[0]); },
            {false, true, [&](const std::string& sha256) { return c.refused.contains(sha256[0]); }});
        std::vector<std::pair<char, std::int64_t>> jobs;
        std::int64_t total = 0;
        for (const DownloadPlan::Job& job : plan.jobs) {
            jobs.emplace_back((*job.sha256)[0], job.packed);
            total += job.packed;
            // The pack pointer must be set for pack jobs and null for the others, so code may test
            // either one.
            EXPECT_EQ(job.kind == DownloadPlan::Job::Kind::pack, job.pack != nullptr);
        }
        EXPECT_EQ(jobs, c.jobs);
        EXPECT_EQ(plan.total, total);
    }
}
