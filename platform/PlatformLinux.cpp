#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <QProcess>
#include <spawn.h>
#include <unistd.h>

#include "platform/InfoPlist.h"
#include "platform/Platform.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The innermost "*.app" directory that contains `file`, if any.
std::optional<fs::path> enclosingBundle(const fs::path& file) {
    for (fs::path dir = file.parent_path(); !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
        if (dir.extension() == ".app")
            return dir;
    return std::nullopt;
}

// The executable of a process, and for interpreted programs the script it runs.
std::vector<fs::path> programsOf(const fs::path& process) {
    std::vector<fs::path> programs;
    std::error_code error;
    fs::path exe = fs::read_symlink(process / "exe", error);
    if (!error)
        programs.push_back(exe);
    std::ifstream cmdline(process / "cmdline", std::ios::binary);
    std::string argument;
    for (int i = 0; i < 2 && std::getline(cmdline, argument, '\0'); ++i)
        if (!argument.empty() && argument.front() == '/')
            programs.push_back(argument);
    return programs;
}

} // namespace

namespace Platform {

bool isApplicationRunning(const std::string& bundleId) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        for (const fs::path& program : programsOf(entry.path())) {
            auto bundle = enclosingBundle(program);
            if (!bundle)
                continue;
            auto plist = InfoPlist::read(*bundle);
            if (plist && (*plist)["CFBundleIdentifier"] == bundleId)
                return true;
        }
    }
    return false;
}

void openApplication(const fs::path& bundle, std::function<void(std::optional<std::string>)> done) {
    auto plist = InfoPlist::read(bundle);
    if (!plist) {
        done("The application \u201C" + bundle.string() +
             "\u201D can't be opened: its Info.plist is missing or damaged.");
        return;
    }
    const std::string executable = (*plist)["CFBundleExecutable"];
    if (executable.empty() || executable.find('/') != std::string::npos || executable == "." ||
        executable == "..") {
        done("The application \u201C" + bundle.string() + "\u201D can't be opened: it names no executable.");
        return;
    }
    const fs::path program = bundle / "Contents" / "MacOS" / executable;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session: the game outlives the launcher and its terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int result = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        done("The application \u201C" + bundle.string() + "\u201D can't be opened: " + std::strerror(result) +
             ".");
        return;
    }
    done(std::nullopt);
}

void openURL(const std::string& url) {
    QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(url)});
}

} // namespace Platform
