#include "tools/publish/ServerTree.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "manifest/KeyList.h"
#include "manifest/LauncherError.h"
#include "manifest/ManifestFile.h"
#include "manifest/ServerLayout.h"
#include "manifest/UtcTime.h"
#include "platform/FileIO.h"
#include "tools/publish/AtomicFile.h"
#include "tools/publish/Deflate.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ShellWord.h"

namespace fs = std::filesystem;

namespace ServerTree {

Signed sign(const ReleaseKey& key, const Manifest& manifest) {
    Signed signedManifest{manifest.toJSON(), {}};
    signedManifest.signature = key.signBase64(signedManifest.json) + "\n";
    if (!(Manifest::verified(signedManifest.json, signedManifest.signature, key.publicKeyBase64()) ==
          manifest))
        throw std::logic_error("The signed manifest doesn't read back as written.");
    return signedManifest;
}

bool publishes(const fs::path& server) {
    std::error_code error;
    return fs::is_regular_file(server / ServerLayout::latest, error);
}

std::optional<std::string> readIfThere(const fs::path& file) {
    try {
        // Every file of the tree that is read whole is a manifest or smaller.
        return FileIO::readFile(file, manifestLimit, /*followLink=*/true);
    } catch (const FileIO::Error& error) {
        if (error.code() == std::errc::no_such_file_or_directory)
            return std::nullopt;
        throw;
    }
}

namespace {

std::optional<std::int64_t> buildNumber(std::string_view text) {
    std::int64_t build = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), build);
    if (error != std::errc() || end != text.data() + text.size() || build < 0 || text.empty() ||
        (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    return build;
}

void writeBuildList(const fs::path& server) {
    std::string text;
    for (const std::int64_t build : historyOnDisk(server))
        text += std::to_string(build) + "\n";
    AtomicFile::write(server / ServerLayout::buildList, text);
}

} // namespace

std::vector<std::int64_t> historyOnDisk(const fs::path& server) {
    std::vector<std::int64_t> builds;
    std::error_code error;
    const fs::path directory = server / ServerLayout::builds;
    if (!fs::exists(directory, error))
        return builds;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(ServerLayout::manifestSuffix))
            if (const auto build = buildNumber(
                    std::string_view(name).substr(0, name.size() - ServerLayout::manifestSuffix.size())))
                builds.push_back(*build);
    }
    if (error)
        FileIO::fail("read the directory", directory, error.value());
    std::sort(builds.begin(), builds.end());
    return builds;
}

std::vector<std::int64_t> parseBuildList(const std::string& text) {
    std::vector<std::int64_t> builds;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (const auto build = buildNumber(line))
            builds.push_back(*build);
    std::sort(builds.begin(), builds.end());
    return builds;
}

std::string expiryRecord(std::int64_t build) {
    return std::string(ServerLayout::builds) + "/" + std::to_string(build) + ".expires";
}

void writeHistory(const fs::path& server, std::int64_t build, const Signed& manifest,
                  const std::string& publicKey, std::optional<std::int64_t> expiresDays) {
    const fs::path builds = server / ServerLayout::builds;
    std::error_code error;
    fs::create_directories(builds, error);
    if (error)
        FileIO::fail("create the directory", builds, error.value());
    // The manifest last: a build is in the history once its .json is there.
    AtomicFile::write(server / ServerLayout::historySignature(build), manifest.signature);
    AtomicFile::write(server / ServerLayout::historyKey(build), publicKey + "\n");
    if (expiresDays) {
        AtomicFile::write(server / expiryRecord(build), std::to_string(*expiresDays) + "\n");
    } else {
        std::error_code error;
        fs::remove(server / expiryRecord(build), error);
        if (error)
            FileIO::fail("remove", (server / expiryRecord(build)), error.value());
    }
    AtomicFile::write(server / ServerLayout::historyManifest(build), manifest.json);
    writeBuildList(server);
    AtomicFile::syncDirectory(builds);
}

void removeHistory(const fs::path& server, const std::vector<std::int64_t>& builds) {
    if (builds.empty())
        return;
    for (const std::int64_t build : builds)
        for (const std::string& name :
             {ServerLayout::historyManifest(build), ServerLayout::historySignature(build),
              ServerLayout::historyKey(build), expiryRecord(build)}) {
            const fs::path file = server / name;
            std::error_code error;
            fs::remove(file, error);
            if (error)
                FileIO::fail("remove", file, error.value());
        }
    writeBuildList(server);
    AtomicFile::syncDirectory(server / ServerLayout::builds);
}

void goLive(const fs::path& server, std::optional<std::int64_t> live, std::int64_t build,
            const Signed& manifest, const std::string& publicKey, std::optional<std::int64_t> expiresDays,
            std::string_view destination) {
    if (live) {
        // A rollout's build, and any an earlier rollout announced before it replaced that one, went
        // out to players: only what lies above them all never did.
        const std::set<std::int64_t> offered = offeredBeside(server);
        const std::int64_t reached = std::max(*live, announcedRollout(server).value_or(*live));
        std::vector<std::int64_t> unfinished;
        for (const std::int64_t earlier : historyOnDisk(server))
            if (earlier > reached && earlier != build && !offered.contains(earlier) &&
                !ofChannel(server, earlier))
                unfinished.push_back(earlier);
        removeHistory(server, unfinished);
    }
    writeHistory(server, build, manifest, publicKey, expiresDays);
    offer(server, destination, manifest);
}

void offer(const fs::path& server, std::string_view destination, const Signed& manifest) {
    const fs::path file = server / destination;
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error)
        FileIO::fail("create the directory", file.parent_path(), error.value());
    AtomicFile::write(server / (std::string(destination) + ".gz"), Deflate::gzip(manifest.json));
    AtomicFile::write(file, manifest.json);
    AtomicFile::write(server / ServerLayout::signatureOf(destination), manifest.signature);
    AtomicFile::syncDirectory(file.parent_path());
}

std::vector<std::string> channelsOnDisk(const fs::path& server) {
    std::vector<std::string> names;
    const fs::path directory = server / ServerLayout::channels;
    std::error_code error;
    if (!fs::exists(directory, error))
        return names;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        if (ServerLayout::isChannelName(name) &&
            fs::is_regular_file(server / ServerLayout::channelLatest(name), ignored))
            names.push_back(name);
    }
    if (error)
        FileIO::fail("read the directory", directory, error.value());
    std::sort(names.begin(), names.end());
    return names;
}

std::set<std::int64_t> offeredBeside(const fs::path& server) {
    std::set<std::int64_t> builds;
    const auto read = [&server](const std::string& name) -> std::optional<Manifest> {
        try {
            if (const std::optional<std::string> json = readIfThere(server / name))
                return Manifest::fromJSON(*json);
        } catch (const ManifestFormatError&) {
            // a manifest that doesn't read reaches no launcher
        }
        return std::nullopt;
    };
    for (const std::string& channel : channelsOnDisk(server))
        if (const std::optional<Manifest> manifest = read(ServerLayout::channelLatest(channel)))
            builds.insert(manifest->build);
    if (const std::optional<std::int64_t> rollout = announcedRollout(server))
        builds.insert(*rollout);
    return builds;
}

bool ofChannel(const fs::path& server, std::int64_t build) {
    try {
        const std::optional<std::string> json = readIfThere(server / ServerLayout::historyManifest(build));
        return json && Manifest::fromJSON(*json).channel;
    } catch (const ManifestFormatError&) {
        return false;
    }
}

std::optional<std::int64_t> announcedRollout(const fs::path& server) {
    try {
        if (const std::optional<std::string> json = readIfThere(server / ServerLayout::latest))
            return Manifest::fromJSON(*json).rolloutBuild;
    } catch (const ManifestFormatError&) {
        // a manifest that doesn't read announces nothing
    }
    return std::nullopt;
}

std::string expiryAfter(std::int64_t days) {
    return UtcTime::format(UtcTime::now() + days * 86400);
}

std::optional<std::int64_t> expiryPeriod(const fs::path& server, const Manifest& live) {
    if (!live.expires)
        return std::nullopt;
    // Only what the history records: a period worked out from the release's date would be wrong for
    // a build refreshed since, or dated otherwise, and would be carried on from build to build.
    const std::optional<std::string> record = readIfThere(server / expiryRecord(live.build));
    if (!record)
        return std::nullopt;
    const std::string line = record->substr(0, record->find('\n'));
    std::int64_t days = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), days);
    if (error != std::errc() || end != line.data() + line.size() || days < 1)
        return std::nullopt;
    return days;
}

std::optional<std::int64_t> expiryFor(const fs::path& server, const std::optional<Manifest>& live,
                                      const std::optional<std::int64_t>& days, const std::string& command,
                                      const std::optional<Manifest>& otherwise) {
    if (days)
        return days;
    for (const std::optional<Manifest>* build : {&live, &otherwise})
        if (*build && (*build)->expires)
            if (const std::optional<std::int64_t> period = expiryPeriod(server, **build))
                return period;
    const std::optional<Manifest>& expiring = live && live->expires ? live : otherwise;
    if (!expiring || !expiring->expires)
        return days;
    throw Refusal(
        (expiring->channel ? "Channel " + *expiring->channel + "'s build " : std::string("The live build ")) +
        std::to_string(expiring->build) + " expires (" + *expiring->expires +
        "), the history doesn't record for how many days, and launchers built with a root key "
        "refuse a build that names no expiry; give " +
        command + " --expires DAYS.");
}

void requireListed(const fs::path& server, const std::string& publicKey, const fs::path& keyFile) {
    const std::optional<std::string> text = readIfThere(server / ServerLayout::keys);
    if (!text)
        return;
    const std::string keys(ServerLayout::keys);
    KeyList list;
    try {
        list = KeyList::fromJSON(*text);
    } catch (const LauncherError& e) {
        throw Refusal(keys + " in " + server.string() + " isn't a list of release keys (" + e.message +
                      "), so launchers built with the root key can't tell which keys to take; publish it "
                      "again with zirn-publish keys " +
                      ShellWord::quoted(server.string()) + " --root-key ROOTKEYFILE --release-key " +
                      publicKey + " --expires DAYS first.");
    }
    if (list.trusts(publicKey))
        return;
    std::string listed;
    for (const std::string& key : list.releaseKeys)
        listed += " --release-key " + key;
    throw Refusal("The key " + keyFile.string() + " (public key " + publicKey + ") isn't in " + keys +
                  " (version " + std::to_string(list.version) + ") of " + server.string() +
                  ", so launchers built with the root key would refuse everything it signs. List it "
                  "first, with the keys already listed, and upload " +
                  keys + "*, then publish:\nzirn-publish keys " + ShellWord::quoted(server.string()) +
                  " --root-key ROOTKEYFILE" + listed + " --release-key " + publicKey + " --expires DAYS");
}

bool sameContent(const Manifest& a, const Manifest& b) {
    if (a.app != b.app || a.directories != b.directories || a.links != b.links ||
        a.files.size() != b.files.size())
        return false;
    for (std::size_t i = 0; i < a.files.size(); ++i) {
        const Manifest::File& x = a.files[i];
        const Manifest::File& y = b.files[i];
        if (x.path != y.path || x.executable != y.executable || x.sha256 != y.sha256)
            return false;
    }
    return true;
}

std::string today() {
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::chrono::year_month_day date(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()));
    return text;
}

} // namespace ServerTree
