#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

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
