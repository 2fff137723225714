#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include <QProcess>
#include <QStandardPaths>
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

// Whether `file` lies in the folder of a bundle's programs, "<name>.app/Contents/MacOS".
bool isBundleProgram(const fs::path& file) {
    const fs::path folder = file.parent_path();
    return folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents" &&
           folder.parent_path().parent_path().extension() == ".app";
}

// The bundle identifier of the bundle around `program`, each bundle's read once per scan.
class Bundles {
public:
    std::optional<std::string> identifierAround(const fs::path& program) {
        const std::optional<fs::path> bundle = enclosingBundle(program);
        if (!bundle)
            return std::nullopt;
        auto known = read_.find(*bundle);
        if (known == read_.end())
            known = read_.emplace(*bundle, InfoPlist::read(*bundle)).first;
        if (!known->second)
            return std::nullopt;
        return (*known->second)["CFBundleIdentifier"];
    }

private:
    std::map<fs::path, std::optional<std::map<std::string, std::string>>> read_;
};

// The first `count` arguments of a process's command, the program first.
std::vector<std::string> argumentsOf(const fs::path& process, std::size_t count) {
    std::vector<std::string> arguments;
    std::ifstream cmdline(process / "cmdline", std::ios::binary);
    for (std::string argument; arguments.size() < count && std::getline(cmdline, argument, '\0');)
        arguments.push_back(std::move(argument));
    return arguments;
}

// The files a process holds open (an interpreter holds the script it reads).
std::vector<fs::path> openFilesOf(const fs::path& process) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(process / "fd", error)) {
        std::error_code unreadable;
        fs::path target = fs::read_symlink(entry.path(), unreadable);
        if (!unreadable && target.is_absolute())
            files.push_back(std::move(target));
    }
    return files;
}

// Whether the process runs a program of the bundle `bundleId`: its executable lies in such a
// bundle (a binary, however it was started: the kernel links the file it runs), or its command
// names a file in one as the program, or one of the bundle's programs as what an interpreter runs
// ("#!" gives the interpreter the script's path as it was started, after at most one option of its
// own; a viewer or an editor given another file of the bundle is not the game). A relative path is
// taken from the folder the process works in, or, should it have changed folder since, from the
// file of that path that the process holds open (a shell holds its script).
bool runs(const fs::path& process, const std::string& bundleId, Bundles& bundles) {
    std::error_code error;
    const fs::path exe = fs::read_symlink(process / "exe", error);
    if (!error && bundles.identifierAround(exe) == bundleId)
        return true;

    const std::vector<std::string> arguments = argumentsOf(process, 3);
    fs::path cwd;
    std::optional<std::vector<fs::path>> open;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        // A program named without a folder was looked up in PATH, not the working folder.
        if (argument.empty() || (at == 0 && argument.find('/') == std::string::npos) ||
            (at > 0 && argument.front() == '-'))
            continue;
        const auto isGame = [&](const fs::path& file) {
            return (at == 0 || isBundleProgram(file)) && bundles.identifierAround(file) == bundleId;
        };
        const fs::path path = fs::path(argument).lexically_normal();
        if (path.is_absolute()) {
            if (isGame(path))
                return true;
            continue;
        }
        if (cwd.empty())
            cwd = fs::read_symlink(process / "cwd", error);
        if (!cwd.empty() && isGame((cwd / path).lexically_normal()))
            return true;
        if (argument.find(".app/") == std::string::npos)
            continue;
        if (!open)
            open = openFilesOf(process);
        const std::string tail = path.string();
        for (const fs::path& file : *open) {
            // Whole parts of it: "/…/" + tail.
            const std::string& held = file.native();
            if (held.size() > tail.size() && held.ends_with(tail) &&
                held[held.size() - tail.size() - 1] == '/' && isGame(file))
                return true;
        }
    }
    return false;
}

} // namespace

namespace Platform {

bool isApplicationRunning(const std::string& bundleId) {
    Bundles bundles;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (runs(entry.path(), bundleId, bundles))
            return true;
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

void openURL(const std::string& url, std::function<void(std::optional<URLFailure>)> done) {
    // xdg-open asks the desktop which application opens the address; without xdg-utils nothing does.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        done(URLFailure{true, {}});
        return;
    }
    // Kept until xdg-open ends, which it may do only when the browser it started ends: never
    // destroyed with the launcher, which would end xdg-open (and such a browser) with it.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({QString::fromStdString(url)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    // Its own session, as the game's: the browser outlives the launcher and its terminal.
    process->setChildProcessModifier([] { ::setsid(); });
    auto report = std::make_shared<std::function<void(std::optional<URLFailure>)>>(std::move(done));
    const auto finish = [process, report](std::optional<URLFailure> failure) {
        if (*report)
            std::exchange(*report, nullptr)(std::move(failure));
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, finish](QProcess::ProcessError error) {
                         // A crash or an exit status comes to finished() as well.
                         if (error == QProcess::FailedToStart)
                             finish(URLFailure{false, process->errorString().toStdString()});
                     });
    QObject::connect(
        process, &QProcess::finished, process, [process, finish](int status, QProcess::ExitStatus how) {
            if (how == QProcess::CrashExit)
                finish(URLFailure{false, process->errorString().toStdString()});
            // xdg-open's status when no application is set for the address.
            else if (status == 3)
                finish(URLFailure{true, {}});
            else if (status != 0)
                finish(URLFailure{false, "xdg-open ended with exit status " + std::to_string(status) + "."});
            else
                finish(std::nullopt);
        });
    process->start();
}

} // namespace Platform
