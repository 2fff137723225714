#include "tools/publish/Bundle.h"

#include <algorithm>

#include "manifest/ManifestNames.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/Utf8.h"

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
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        const std::string path = prefix + name;
        if (!isValidUtf8(name))
            throw PublishError("The name of \"" + path + "\" in the bundle isn't UTF-8; rename it.");
        const fs::path location = directory / name;
        const fs::file_status status = fs::symlink_status(location);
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
            const std::string target = fs::read_symlink(location).string();
            if (!isValidUtf8(target))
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

// The directory's own name: "Games/ZIRN.app/" and "Games/ZIRN.app/." both name "ZIRN.app".
std::string nameOf(const fs::path& app) {
    fs::path path = app.lexically_normal();
    if (!path.has_filename())
        path = path.parent_path();
    if (path.filename() == "." || path.filename() == "..")
        path = fs::absolute(path).lexically_normal();
    return path.filename().string();
}

} // namespace

Bundle Bundle::scan(const fs::path& app) {
    Bundle bundle;
    bundle.root = app;
    bundle.app = nameOf(app);
    if (!fs::is_directory(app))
        throw PublishError(app.string() + " isn't a directory; --app names the game's .app bundle.");
    if (!ManifestNames::isSafeBundleName(bundle.app) || !isValidUtf8(bundle.app))
        throw PublishError(
            "A bundle can't be called \"" + bundle.app +
            "\": the launcher keeps that name for its own files. Rename it (for example ZIRN.app).");
    scanDirectory(bundle, app, "");
    return bundle;
}
