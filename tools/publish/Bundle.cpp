#include "tools/publish/Bundle.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "manifest/ManifestNames.h"
#include "manifest/Utf8.h"
#include "platform/FileIO.h"
#include "platform/InfoPlist.h"
#include "tools/publish/BinaryPlist.h"
#include "tools/publish/PublishError.h"

namespace fs = std::filesystem;

namespace {

std::string kindOf(fs::file_type type) {
    switch (type) {
    case fs::file_type::fifo:
        return "a named pipe";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::character:
        return "a character device";
    default:
        return "of a kind zirn-publish doesn't know";
    }
}

void scanDirectory(Bundle& bundle, const fs::path& directory, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    if (error)
        FileIO::fail("read the directory", directory, error.value());
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        const std::string path = prefix + name;
        if (!Utf8::isValid(name))
            throw PublishError("The name of \"" + path + "\" in the bundle isn't UTF-8; rename it.");
        const fs::path location = directory / name;
        const fs::file_status status = fs::symlink_status(location, error);
        if (error)
            FileIO::fail("look at", location, error.value());
        switch (status.type()) {
        case fs::file_type::directory:
            bundle.directories.push_back(path);
            scanDirectory(bundle, location, path + "/");
            break;
        case fs::file_type::regular: {
            const auto anyExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
            bundle.files.push_back({path, (status.permissions() & anyExecute) != fs::perms::none});
            break;
        }
        case fs::file_type::symlink: {
            const std::string target = fs::read_symlink(location, error).string();
            if (error)
                FileIO::fail("read the symbolic link", location, error.value());
            if (!Utf8::isValid(target))
                throw PublishError("The target of the symbolic link \"" + path + "\" isn't UTF-8.");
            bundle.links.push_back({path, target});
            break;
        }
        default:
            throw PublishError("\"" + path + "\" in the bundle is " + kindOf(status.type()) +
                               "; a bundle may hold only directories, regular files and symbolic links.");
        }
    }
}

// The directory's own name: "Games/ZIRN.app/", "Games/ZIRN.app/." and "." inside it all name
// "ZIRN.app".
std::string nameOf(const fs::path& app) {
    std::error_code error;
    fs::path path = fs::absolute(app, error).lexically_normal();
    if (error)
        path = app.lexically_normal();
    if (!path.has_filename())
        path = path.parent_path();
    return path.filename().string();
}

// Follows `target` from the folder `at` (its parts), through the bundle's links (by path),
// leaving in `at` where it leads; true as soon as it leads above the bundle's folder.
bool leavesBundle(const std::map<std::string, std::string>& links, std::vector<std::string>& at,
                  std::string_view target, int& hops) {
    if (target.starts_with('/'))
        return true;
    for (std::size_t start = 0; start <= target.size();) {
        std::size_t end = target.find('/', start);
        if (end == std::string_view::npos)
            end = target.size();
        const std::string part(target.substr(start, end - start));
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (at.empty())
                return true;
            at.pop_back();
            continue;
        }
        std::string path;
        for (const std::string& folder : at)
            path += folder + "/";
        const auto link = links.find(path + part);
        if (link == links.end()) {
            at.push_back(part);
            continue;
        }
        // macOS gives up on a loop of links (ELOOP) wherever it leads.
        if (++hops > 32)
            return false;
        if (leavesBundle(links, at, link->second, hops))
            return true;
        if (hops > 32)
            return false;
    }
    return false;
}

std::string readFile(const fs::path& file) {
    // An Info.plist is a few KB; a megabyte is plenty.
    return FileIO::readFile(file, std::int64_t(1) << 20, /*followLink=*/true);
}

} // namespace

Bundle Bundle::scan(const fs::path& app) {
    Bundle bundle;
    bundle.root = app;
    bundle.app = nameOf(app);
    std::error_code error;
    if (!fs::is_directory(app, error))
        throw PublishError(app.string() + " isn't a directory; --app names the game's .app bundle.");
    if (!ManifestNames::isSafeBundleName(bundle.app) || !Utf8::isValid(bundle.app))
        throw PublishError(
            "A bundle can't be called \"" + bundle.app +
            "\": the launcher keeps that name for its own files. Rename it (for example ZIRN.app).");
    if (bundle.app.size() <= 4 || !bundle.app.ends_with(".app"))
        throw Refusal(
            "The bundle " + app.string() + " is called \"" + bundle.app +
            "\", and macOS starts a bundle only when its folder's name ends in .app; rename it to " +
            (bundle.app.size() <= 4 ? std::string("ZIRN.app") : bundle.app + ".app") +
            " and give that to --app.");
    scanDirectory(bundle, app, "");
    return bundle;
}

std::vector<Manifest::Link> Bundle::externalLinks() const {
    std::map<std::string, std::string> targets;
    for (const Manifest::Link& link : links)
        targets[link.path] = link.target;
    std::vector<Manifest::Link> external;
    for (const Manifest::Link& link : links) {
        std::vector<std::string> at;
        for (std::size_t start = 0, end; (end = link.path.find('/', start)) != std::string::npos;
             start = end + 1)
            at.push_back(link.path.substr(start, end - start));
        int hops = 0;
        if (leavesBundle(targets, at, link.target, hops))
            external.push_back(link);
    }
    return external;
}

std::map<std::string, std::string> Bundle::properties(const std::string& bytes) {
    if (BinaryPlist::is(bytes))
        return BinaryPlist::strings(bytes);
    if (auto xml = InfoPlist::parse(bytes))
        return std::move(*xml);
    throw PublishError("it is neither an XML nor a binary property list");
}

Bundle::Identity Bundle::identity() const {
    const fs::path plist = root / "Contents/Info.plist";
    std::error_code error;
    if (!fs::is_regular_file(plist, error))
        throw Refusal("The bundle has no Contents/Info.plist, so macOS wouldn't start it; --app names the "
                      "game's .app bundle.");
    const std::string bytes = readFile(plist);
    std::map<std::string, std::string> properties;
    if (BinaryPlist::is(bytes)) {
        try {
            properties = BinaryPlist::strings(bytes);
        } catch (const PublishError& e) {
            throw Refusal("The bundle's Contents/Info.plist isn't a property list macOS can read: " +
                          std::string(e.what()) + ".");
        }
    } else if (auto xml = InfoPlist::parse(bytes)) {
        properties = std::move(*xml);
    } else {
        throw Refusal("The bundle's Contents/Info.plist isn't a property list macOS can read.");
    }
    Identity identity;
    for (const auto& [key, field] : {std::pair{"CFBundleIdentifier", &identity.identifier},
                                     std::pair{"CFBundleExecutable", &identity.executable}}) {
        const auto it = properties.find(key);
        if (it == properties.end() || it->second.empty())
            throw Refusal(std::string("The bundle's Contents/Info.plist has no ") + key +
                          ", so macOS wouldn't start it.");
        *field = it->second;
    }
    if (identity.executable.find('/') != std::string::npos || identity.executable == "." ||
        identity.executable == "..")
        throw Refusal("The bundle's CFBundleExecutable \"" + identity.executable + "\" isn't a file name.");
    // What macOS opens: Contents/MacOS/<CFBundleExecutable>, following a symbolic link.
    const std::string executable = "Contents/MacOS/" + identity.executable;
    const fs::file_status status = fs::status(root / executable, error);
    if (status.type() != fs::file_type::regular)
        throw Refusal("The bundle's executable " + executable +
                      " (CFBundleExecutable in Contents/Info.plist) is missing, so macOS wouldn't start it.");
    const auto anyExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    if ((status.permissions() & anyExecute) == fs::perms::none)
        throw Refusal("The bundle's executable " + executable +
                      " isn't marked executable; run chmod +x on it and publish again.");
    return identity;
}

std::int64_t Bundle::bytes() const {
    std::int64_t total = 0;
    for (const Bundle::File& file : files) {
        std::error_code error;
        const auto size = fs::file_size(root / file.path, error);
        if (error)
            FileIO::fail("look at", root / file.path, error.value());
        total += std::int64_t(size);
    }
    return total;
}
