// Bringing an earlier build back after a bad release: refusals that leave the tree as it was, the
// new build it publishes, a prune after it, and a launcher on the bad build updating to it.
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "PublishFixture.h"
#include "QtApp.h"
#include "ServeFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "manifest/Manifest.h"
#include "manifest/ManifestObjects.h"
#include "manifest/ServerLayout.h"
#include "manifest/UtcTime.h"
#include "tools/publish/Pruner.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/Refresh.h"
#include "tools/publish/ReleaseKey.h"
#include "tools/publish/Rollback.h"
#include "tools/publish/ServerTree.h"
#include "tools/publish/Verifier.h"

namespace fs = std::filesystem;
using namespace PublishFixture;

namespace {

// A server tree with builds 1, 2 and 3 published, each with files and release notes of its own.
class Published {
public:
    Published() {
        fs::permissions(dir.path(), fs::perms(0755)); // nginx's workers may run as another user
        makeBundle(dir / "ZIRN.app");
        for (int build = 1; build <= 3; ++build) {
            contentOf(build);
            writeFile(dir / "notes.md", "What build " + std::to_string(build) + " brings");
            Publisher::Options o = releaseOptions(dir.path(), build);
            o.notes = dir / "notes.md";
            Publisher::release(o);
            bundles[build] = describeTree(dir / "ZIRN.app");
        }
    }

    fs::path server() const { return dir / "server"; }

    Rollback::Options options(std::int64_t to) const {
        Rollback::Options o;
        o.server = server();
        o.key = releaseKey();
        o.to = to;
        o.threads = 2;
        return o;
    }

    Manifest recorded(std::int64_t build) const {
        return Manifest::fromJSON(readFile(server() / ServerLayout::historyManifest(build)));
    }

    // The objects of `build` that no other build of the three names.
    std::vector<std::string> ownObjects(std::int64_t build) const {
        std::set<std::string> others;
        for (std::int64_t other = 1; other <= 3; ++other)
            if (other != build)
                for (const auto& [name, object] : ManifestObjects::byName(recorded(other)))
                    others.insert(name);
        std::vector<std::string> own;
        for (const auto& [name, object] : ManifestObjects::byName(recorded(build)))
            if (!others.contains(name))
                own.push_back(name);
        return own;
    }

    TempDir dir;
    std::map<std::int64_t, std::vector<std::string>> bundles; // describeTree of each build's bundle

private:
    // The content of build `build` (PublishFixture::contentOf), its files readable by all.
    void contentOf(int build) {
        PublishFixture::contentOf(dir.path(), build);
        const fs::path resources = dir / "ZIRN.app/Contents/Resources";
        fs::permissions(resources / ("level" + std::to_string(build) + ".dat"), fs::perms(0644));
        fs::permissions(resources / "world.pak", fs::perms(0644));
    }
};

// Build `from`'s files in the history, as they are, under the number `to`.
void copyHistory(const fs::path& server, std::int64_t from, std::int64_t to) {
    for (const auto name :
         {&ServerLayout::historyManifest, &ServerLayout::historySignature, &ServerLayout::historyKey})
        fs::copy_file(server / name(from), server / name(to));
}

std::set<std::string> objectsOnDisk(const fs::path& server) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(server / ServerLayout::files))
        names.insert(std::string(ServerLayout::files) + "/" + entry.path().filename().string());
    return names;
}

std::set<std::string> namesOf(const Manifest& manifest) {
    std::set<std::string> names;
    for (const auto& [name, object] : ManifestObjects::byName(manifest))
        names.insert(name);
    return names;
}

std::string dayText(std::chrono::system_clock::time_point when) {
    const std::chrono::year_month_day date(std::chrono::floor<std::chrono::days>(when));
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()));
    return text;
}

} // namespace

TEST(PublishRollback, RefusesWhatItCantBringBackAndWritesNothing) {
    struct Case {
        const char* name;
        // Readies the tree and the options; returns what the refusal must say.
        std::function<std::vector<std::string>(Published&, Rollback::Options&)> prepare;
    };
    using Texts = std::vector<std::string>;
    const auto removeObjects = [](Published& p, std::size_t count) {
        const std::vector<std::string> own = p.ownObjects(2);
        EXPECT_GE(own.size(), count);
        for (std::size_t i = 0; i < count && i < own.size(); ++i)
            fs::remove(p.server() / own[i]);
        return own;
    };
    const std::vector<Case> cases = {
        {"a build the history never had",
         [](Published&, Rollback::Options& o) {
             o.to = 0;
             return Texts{"Build 0 isn't in the history of ",
                          "it holds builds 1, 2 before the live build 3."};
         }},
        {"a build pruned from the history",
         [](Published& p, Rollback::Options& o) {
             ServerTree::removeHistory(p.server(), {1});
             o.to = 1;
             return Texts{
                 "Build 1 isn't in the history",
                 "it holds build 2 before the live build 3. To bring its content back, republish its "
                 "bundle, the command on a line of its own:\nzirn-publish release --key " +
                     o.key.string() + " --app PATH/ZIRN.app --build 4 --out " + o.server.string()};
         }},
        {"the live build",
         [](Published&, Rollback::Options& o) {
             o.to = 3;
             return Texts{"Build 3 is the live build; there is nothing to roll back to."};
         }},
        {"a build newer than the live one",
         [](Published& p, Rollback::Options& o) {
             // What a release killed before its manifest went live leaves in the history.
             copyHistory(p.server(), 2, 4);
             o.to = 4;
             return Texts{"Build 4 is newer than the live build 3"};
         }},
        {"a new number equal to the live one",
         [](Published&, Rollback::Options& o) {
             o.build = 3;
             return Texts{"Build 3 isn't newer than the live build 3", "give --build 4 or higher."};
         }},
        {"a new number below the live one",
         [](Published&, Rollback::Options& o) {
             o.build = 1;
             return Texts{"Build 1 isn't newer than the live build 3"};
         }},
        {"an object pruned",
         [&](Published& p, Rollback::Options& o) {
             const std::vector<std::string> own = removeObjects(p, 1);
             return Texts{
                 "1 of the " + std::to_string(namesOf(p.recorded(2)).size()) +
                     " objects of build 2 is missing or damaged",
                 "\n  " + own.at(0) + ": missing (in Contents/Resources/",
                 "republish its bundle, the command on a line of its own:\nzirn-publish release --key " +
                     o.key.string() + " --app PATH/ZIRN.app --build 4 --out " + o.server.string()};
         }},
        {"every object of its own pruned",
         [&](Published& p, Rollback::Options&) {
             const std::size_t count = p.ownObjects(2).size();
             const std::vector<std::string> own = removeObjects(p, count);
             EXPECT_GT(count, 3u) << "more than a refusal names";
             return Texts{std::to_string(count) + " of the ", own.at(0) + ": missing",
                          own.at(2) + ": missing", "\n  and " + std::to_string(count - 3) + " more\n"};
         }},
        {"an object cut short",
         [](Published& p, Rollback::Options&) {
             const fs::path object = p.server() / p.ownObjects(2).at(0);
             const std::string content = readFile(object);
             writeFile(object, content.substr(0, content.size() - 1));
             return Texts{"1 of the ", ": has " + std::to_string(content.size() - 1) +
                                           " bytes, the manifest says " + std::to_string(content.size()) +
                                           " bytes (cut short)"};
         }},
        {"an object with other content",
         [](Published& p, Rollback::Options&) {
             const std::vector<std::string> own = p.ownObjects(2);
             std::string content = readFile(p.server() / own.at(0));
             content[content.size() / 2] ^= 1;
             writeFile(p.server() / own.at(0), content);
             return Texts{"1 of the ", own.at(0) + ": "};
         }},
        {"a recorded manifest that was edited",
         [](Published& p, Rollback::Options&) {
             Manifest edited = p.recorded(2);
             edited.notes = "Nothing to see";
             writeFile(p.server() / ServerLayout::historyManifest(2), edited.toJSON());
             return Texts{
                 (p.server() / "mac/builds/2.json").string() + " doesn't verify against its signature " +
                 (p.server() / "mac/builds/2.json.sig").string() + " and the key " + TestKeys::publicKey() +
                 " recorded in " + (p.server() / "mac/builds/2.key").string()};
         }},
        {"another key recorded for the build",
         [](Published& p, Rollback::Options&) {
             const ReleaseKey other = ReleaseKey::generate(p.dir / "other.pem");
             writeFile(p.server() / ServerLayout::historyKey(2), other.publicKeyBase64() + "\n");
             return Texts{"2.json doesn't verify", "the key " + other.publicKeyBase64() + " recorded in "};
         }},
        {"a recorded manifest without its signature",
         [](Published& p, Rollback::Options&) {
             fs::remove(p.server() / ServerLayout::historySignature(2));
             return Texts{(p.server() / "mac/builds/2.json.sig").string() + " is missing"};
         }},
        {"a recorded manifest of another build",
         [](Published& p, Rollback::Options& o) {
             ServerTree::removeHistory(p.server(), {1});
             copyHistory(p.server(), 2, 1);
             o.to = 1;
             return Texts{"1.json is the manifest of build 2, not of build 1"};
         }},
        {"a release key other than the live build's",
         [](Published& p, Rollback::Options& o) {
             const ReleaseKey other = ReleaseKey::generate(p.dir / "other.pem");
             o.key = p.dir / "other.pem";
             return Texts{"The live build 3 isn't signed with " + o.key.string() + " (public key " +
                          other.publicKeyBase64() + ")"};
         }},
        {"a directory with nothing published",
         [](Published& p, Rollback::Options& o) {
             o.server = p.dir / "elsewhere";
             return Texts{(p.dir / "elsewhere").string() + " has no mac/latest.json"};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Published p;
        Rollback::Options o = p.options(2);
        const std::vector<std::string> texts = c.prepare(p, o);
        const bool existed = fs::exists(o.server);
        const auto before = treeOf(p.server());
        try {
            Rollback::rollback(o);
            ADD_FAILURE() << "rolled back";
        } catch (const Refusal& e) {
            for (const std::string& text : texts)
                EXPECT_NE(std::string(e.what()).find(text), std::string::npos)
                    << "missing \"" << text << "\" in: " << e.what();
        }
        EXPECT_EQ(changed(before, treeOf(p.server())), std::vector<std::string>{}) << "nothing is written";
        EXPECT_EQ(fs::exists(o.server), existed);
    }
}

// When the objects of the build to bring back are gone, the refusal's last line is the release of
// its bundle, expiring as the live build does, and it runs as printed.
TEST(PublishRollback, TheRefusalsReleaseCommandRunsAsPrinted) {
    Published p;
    ASSERT_NO_THROW(Refresh::refresh({p.server(), releaseKey(), 20}));
    fs::remove(p.server() / p.ownObjects(2).at(0));
    const CommandResult refused = run(quoted(ZIRN_PUBLISH) + " rollback " + quoted(p.server()) + " --key " +
                                      quoted(releaseKey()) + " --to 2");
    EXPECT_EQ(refused.status, 2) << refused.output;
    const std::string text = refused.output.substr(0, refused.output.size() - 1);
    std::string command = text.substr(text.rfind('\n') + 1);
    EXPECT_EQ(command, "zirn-publish release --key " + releaseKey().string() +
                           " --app PATH/ZIRN.app --build 4 --out " + p.server().string() + " --expires 20");

    PublishFixture::contentOf(p.dir.path(), 2);
    command.replace(command.find("PATH/ZIRN.app"), 13, quoted(p.dir / "ZIRN.app"));
    const CommandResult released =
        run(quoted(ZIRN_PUBLISH) + command.substr(std::string("zirn-publish").size()));
    EXPECT_EQ(released.status, 0) << released.output;
    EXPECT_EQ(Verifier::verify({p.server().string(), TestKeys::publicKey(), false}).problems,
              std::vector<std::string>{});
    const Manifest live = Manifest::fromJSON(readFile(p.server() / ServerLayout::latest));
    EXPECT_EQ(live.build, 4);
    EXPECT_TRUE(ServerTree::sameContent(live, p.recorded(2)));
    ASSERT_TRUE(live.expires);
    EXPECT_GT(*UtcTime::parse(*live.expires) - UtcTime::now(), 20 * 86400 - 600);
}

TEST(PublishRollback, PublishesTheEarlierBuildAsANewOneThatPruneKeeps) {
    Published p;
    const fs::path server = p.server();
    const auto objects = treeOf(server / ServerLayout::files);
    // Left by a release killed before it went live; a build that goes live removes it.
    writeFile(server / ServerLayout::historyManifest(6), "{}");

    const auto start = std::chrono::system_clock::now();
    const Rollback::Result result = Rollback::rollback(p.options(2));
    const std::set<std::string> days = {dayText(start), dayText(std::chrono::system_clock::now())};
    EXPECT_EQ(result.previous, 3);
    EXPECT_EQ(result.publicKey, TestKeys::publicKey());
    EXPECT_EQ(result.objects, std::int64_t(namesOf(p.recorded(2)).size()));

    const std::string json = readFile(server / ServerLayout::latest);
    const Manifest live =
        Manifest::verified(json, readFile(server / ServerLayout::latestSignature), TestKeys::publicKey());
    EXPECT_EQ(live, result.manifest);
    EXPECT_EQ(live.build, 4);
    EXPECT_TRUE(days.contains(live.date)) << live.date;
    Manifest expected = p.recorded(2);
    expected.build = live.build;
    expected.date = live.date;
    EXPECT_EQ(live, expected) << "build 2's files, notes and minimum launcher";
    EXPECT_EQ(live.notes, "What build 2 brings");

    // It goes live as a release does: in the history, with its compressed copy.
    EXPECT_EQ(readFile(server / ServerLayout::historyManifest(4)), json);
    EXPECT_EQ(readFile(server / ServerLayout::historySignature(4)),
              readFile(server / ServerLayout::latestSignature));
    EXPECT_EQ(readFile(server / ServerLayout::historyKey(4)), TestKeys::publicKey() + "\n");
    EXPECT_EQ(gunzip(readFile(server / ServerLayout::latestGzip)), json);
    EXPECT_EQ(readFile(server / ServerLayout::buildList), "1\n2\n3\n4\n");
    EXPECT_FALSE(fs::exists(server / ServerLayout::historyManifest(6)));
    EXPECT_EQ(changed(objects, treeOf(server / ServerLayout::files)), std::vector<std::string>{})
        << "no object written or removed";
    EXPECT_EQ(Verifier::verify({server.string(), TestKeys::publicKey(), true}).problems,
              std::vector<std::string>{});

    // A prune keeps what the live build names, whatever its number: build 2's objects, which
    // only the rolled-back build 4 still uses once build 2 leaves the history.
    const std::set<std::string> ofTwo = namesOf(p.recorded(2));
    const Pruner::Outcome pruned = Pruner::prune({server, 0});
    EXPECT_EQ(pruned.removed, (std::vector<std::int64_t>{3, 2, 1}));
    EXPECT_GT(pruned.objectsRemoved, 0) << "builds 1's and 3's own objects";
    EXPECT_EQ(objectsOnDisk(server), ofTwo);
    EXPECT_EQ(Verifier::verify({server.string(), TestKeys::publicKey(), true}).problems,
              std::vector<std::string>{});
}

TEST(PublishRollback, TakesTheNumberAndDateGivenAndRunsFromTheCommandLine) {
    struct Case {
        std::optional<std::int64_t> build;
        std::string date;
        std::int64_t expectedBuild;
    };
    for (const Case& c :
         {Case{std::nullopt, "2026-12-24", 4}, Case{10, "", 10}, Case{4, "Christmas Eve", 4}}) {
        SCOPED_TRACE(c.expectedBuild);
        Published p;
        Rollback::Options o = p.options(1);
        o.build = c.build;
        o.date = c.date;
        const Manifest live = Rollback::rollback(o).manifest;
        EXPECT_EQ(live.build, c.expectedBuild);
        if (!c.date.empty()) {
            EXPECT_EQ(live.date, c.date);
        }
        EXPECT_EQ(live.files, p.recorded(1).files);
        EXPECT_EQ(Manifest::fromJSON(readFile(p.server() / ServerLayout::latest)), live);
    }

    Published p;
    const std::string tool =
        quoted(ZIRN_PUBLISH) + " rollback " + quoted(p.server()) + " --key " + quoted(releaseKey());
    const CommandResult help = run(quoted(ZIRN_PUBLISH) + " rollback --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with("Usage:\n  zirn-publish rollback SERVERDIR --key ")) << help.output;
    EXPECT_EQ(help.output.find("zirn-publish prune"), std::string::npos) << help.output;

    const auto before = treeOf(p.server());
    const CommandResult noBuild = run(tool);
    EXPECT_EQ(noBuild.status, 2);
    EXPECT_TRUE(noBuild.output.starts_with(
        "zirn-publish: rollback needs --key and --to: the release key and the build to bring back.\n"))
        << noBuild.output;
    const CommandResult live = run(tool + " --to 3");
    EXPECT_EQ(live.status, 2) << "a refusal";
    EXPECT_EQ(live.output, "zirn-publish: Build 3 is the live build; there is nothing to roll back to.\n");
    EXPECT_EQ(changed(before, treeOf(p.server())), std::vector<std::string>{});

    const CommandResult done = run(tool + " --to 2", false);
    EXPECT_EQ(done.status, 0) << done.output;
    EXPECT_TRUE(done.output.starts_with("Rolled back: build 4 of ZIRN.app is live in " +
                                        (p.server() / "mac").string() +
                                        " with the content of build 2, replacing build 3.\n"))
        << done.output;
    EXPECT_NE(done.output.find("  from build 3 "), std::string::npos)
        << "the report follows: " << done.output;
    EXPECT_EQ(Manifest::fromJSON(readFile(p.server() / ServerLayout::latest)).build, 4);
}

// Over a live build that expires, a rollback without --expires is given the days the live build
// was given last, as the history records them; when it doesn't (a tree refreshed by an older tool),
// it asks for --expires rather than guess from the build's date.
TEST(PublishRollback, CarriesTheLiveBuildsExpiryPeriodOver) {
    Published p;
    ASSERT_NO_THROW(Refresh::refresh({p.server(), releaseKey(), 20}));
    const auto expiresIn = [&p] {
        const Manifest live = Manifest::fromJSON(readFile(p.server() / ServerLayout::latest));
        return live.expires ? *UtcTime::parse(*live.expires) - UtcTime::now() : -1;
    };
    constexpr std::int64_t day = 86400;

    // Build 4, dated five days ago, is given the 20 days the history records for build 3.
    Rollback::Options o = p.options(1);
    o.date = dayText(std::chrono::system_clock::now() - std::chrono::days(5));
    Rollback::rollback(o);
    EXPECT_GT(expiresIn(), 20 * day - 600);
    EXPECT_LE(expiresIn(), 20 * day);
    EXPECT_EQ(readFile(p.server() / ServerTree::expiryRecord(4)), "20\n");

    // By the command as the README gives it, build 5 is given the same 20 days again.
    const CommandResult readme = run(quoted(ZIRN_PUBLISH) + " rollback " + quoted(p.server()) + " --key " +
                                     quoted(releaseKey()) + " --to 2");
    ASSERT_EQ(readme.status, 0) << readme.output;
    EXPECT_GT(expiresIn(), 20 * day - 600);
    EXPECT_LE(expiresIn(), 20 * day);
    EXPECT_EQ(readFile(p.server() / ServerTree::expiryRecord(5)), "20\n");

    // Without the record, build 5's date and expiry (five days ago, in 20 days) would make 25 days:
    // nothing is guessed, nothing written.
    fs::remove(p.server() / ServerTree::expiryRecord(5));
    const auto before = treeOf(p.server());
    for (const bool readmeCommand : {false, true}) {
        if (readmeCommand) {
            const CommandResult refused = run(quoted(ZIRN_PUBLISH) + " rollback " + quoted(p.server()) +
                                              " --key " + quoted(releaseKey()) + " --to 2");
            EXPECT_EQ(refused.status, 2) << refused.output;
            EXPECT_NE(refused.output.find("give rollback --expires DAYS."), std::string::npos)
                << refused.output;
        } else {
            try {
                Rollback::rollback(p.options(2));
                ADD_FAILURE() << "a rollback without a period to carry over";
            } catch (const Refusal& e) {
                EXPECT_NE(std::string(e.what()).find("give rollback --expires DAYS."), std::string::npos)
                    << e.what();
            }
        }
        EXPECT_EQ(changed(before, treeOf(p.server())), std::vector<std::string>{});
    }
}

TEST(PublishRollback, ALauncherOnTheBadBuildUpdatesToTheRollbackFetchingOnlyWhatDiffers) {
    ensureQtApp();
    Published p;
    ServeFixture::Nginx nginx(p.server());
    ScopedEnv updates("ZIRN_UPDATES", nginx.baseURL());
    ScopedEnv home("ZIRN_GAME_DIR", (p.dir / "home").string());
    ServeFixture::runLauncher(3);
    EXPECT_EQ(describeTree(p.dir / "home/ZIRN.app"), p.bundles.at(3));
    nginx.objectsSent();

    const Manifest bad = p.recorded(3);
    const Manifest rolledBack = Rollback::rollback(p.options(2)).manifest;
    ServeFixture::runLauncher(4);
    EXPECT_EQ(describeTree(p.dir / "home/ZIRN.app"), p.bundles.at(2)) << "contents, modes and links";
    std::map<std::string, std::int64_t> missing;
    const std::map<std::string, std::int64_t> had = ServeFixture::objectsOf(bad);
    for (const auto& [name, packed] : ServeFixture::objectsOf(rolledBack))
        if (!had.contains(name))
            missing[name] = packed;
    EXPECT_FALSE(missing.empty());
    EXPECT_EQ(nginx.objectsSent(), missing) << "exactly the objects build 3 didn't have";
}
