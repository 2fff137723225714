#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "manifest/Manifest.h"
#include "tools/publish/Bundle.h"
#include "tools/publish/CommandStart.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/ReleaseKey.h"

class ObjectStore;

// The steps a release (Release.cpp) and a repair (Repair.cpp) are made of, in the order they take
// them: refuse bad input, read the live build under the tree's lock, compare with it, write
// objects, go live.
namespace Publisher {

// A release's input, checked before the tree's lock is taken (ReleaseInput.cpp).
struct Input {
    ReleaseKey key;
    std::string publicKey; // Base64
    Bundle bundle;
    Bundle::Identity identity;
    std::vector<Manifest::Link> externalLinks;
    Manifest manifest; // as it will be published, but for its files and the sizes they make
};
// Throws PublishError or Refusal for input that can't make a release or would harm the players'
// launchers: a negative number, --out inside a server tree, the key, the notes, the date, the
// bundle and its identifier, and links that lead outside it (but for a repair).
Input readInput(const Options& options);
// A result that tells the input's key, bundle identifier and links leading outside the bundle.
Result resultOf(const Input& input);

// The live build as the tree holds it, or a channel's (LiveBuild.cpp).
struct Live {
    // Nothing when no build is live, or its manifest doesn't read: that reaches no launcher, and is
    // simply replaced.
    std::optional<Manifest> manifest;
    std::string json;
    std::string name;                   // where its manifest lies: mac/latest.json, or a channel's
    std::optional<std::string> channel; // the channel's name
};
Live readLive(const std::filesystem::path& server);
Live readChannel(const std::filesystem::path& server, const std::string& channel);
// "the live build 12", "channel beta's build 13": the build `live` holds, for messages.
std::string offeredText(const Live& live);
// The live build's CFBundleIdentifier, from the Contents/Info.plist its manifest names, as the
// server holds it (the manifest itself doesn't record it): nothing when that can't be known.
std::optional<std::string> liveBundleId(const std::filesystem::path& server, const Manifest& live);
// The key the history records for a build, for messages: empty when it records none.
std::string recordedKey(const std::filesystem::path& server, std::int64_t build);

// Refuses what launchers that have the live build would suffer (LiveComparison.cpp): a lower build
// number, another key (unless --new-key), the live build's number with other content, notes or
// minimum launcher, another bundle identifier (unless --new-bundle-id). Fills `result`'s
// previous key and identifier, and for a repair the build whose content the live one has.
// A channel's build is compared with the channel's, and a release to a channel that has none with
// the live build only by its key and identifier. A release without --channel must be above a
// staged rollout's build, and one with --rollout above the live build.
void compareWithLive(const Options& options, const Input& input, const Live& live, CommandStart& start,
                     Result& result);
// The key and the bundle identifier alone, as compareWithLive compares them.
void compareIdentity(const Options& options, const Input& input, const Live& live, Result& result);
// Refuses a number that a channel other than `current`'s offers with other content and, for a
// release to a channel, one the history holds with other content: launchers that have it would
// never fetch the change. Returns whether the history holds it with this content (a release to a
// channel then leaves that record as it is).
bool refuseTakenNumber(const Options& options, const Input& input, const Live& current, CommandStart& start);

// The content of a file of a published build, from the objects SERVERDIR holds: nothing when any
// of them is missing or damaged (LiveBuild.cpp).
std::optional<std::string> publishedContent(const std::filesystem::path& server, const Manifest::File& file);

// The bundle's files into `store` and `files` (PublishFiles.cpp).
void publishFiles(const Bundle& bundle, const Chunker& chunker, ObjectStore& store, unsigned threads,
                  std::vector<Manifest::File>& files, Progress& progress);

// Patches from the files of the builds players have (`from`: the live build, a channel's, a staged
// rollout's) and of the builds before them (Options::patchFromBuilds in all) to the files of
// `input`'s manifest, which publishFiles filled (MakePatches.cpp): for each file whose content an
// earlier build lacks, from that build's file at the same path, kept when it is smaller than the
// objects a launcher with that build would fetch for the file. Into `store` and the manifest's
// patches; fills `result`'s count of them.
void makePatches(const Options& options, const std::vector<Manifest>& from, Input& input, ObjectStore& store,
                 CommandStart& start, Result& result);
// The patch `patch` made again, from the earlier file the history's builds and SERVERDIR's objects
// still hold and the file at `target`: nothing when no build holds that file any more.
std::optional<std::string> patchAgain(const std::filesystem::path& server, const Manifest::Patch& patch,
                                      const std::filesystem::path& target, unsigned threads);

// Packs of the small objects of `input`'s manifest (MakePacks.cpp), once its objects are on the
// server: in the order the manifest names them, each distinct object of fewer than
// Options::packedBelow bytes on the server, about Options::packBytes to a pack (none of fewer than
// two objects). Into `store` and the manifest's packs; fills `result`'s count of them.
void makePacks(const Options& options, Input& input, ObjectStore& store, CommandStart& start, Result& result);
// The bytes of `pack` made from its members' objects as SERVERDIR holds them, each checked as
// verify checks it: nothing when one is missing or damaged.
std::optional<std::string> packContent(const std::filesystem::path& server, const Manifest::Pack& pack);

// The live build kept as it is, its missing or damaged objects written again from the bundle
// (RepairObjects.cpp): what a repair does, and a release of the live build's number and content.
Result repairObjects(const Manifest& live, const Options& options, const Input& input, CommandStart& start,
                     Result result);

} // namespace Publisher
