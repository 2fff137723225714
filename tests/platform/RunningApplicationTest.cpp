// The game is seen running however it was started: a binary or a script as the bundle's executable,
// by an absolute or a relative path, from any folder, and a script that changed folder since.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;

namespace {

// A program started in the background as a player's shell would start it: from the folder `from`,
// by `program` as typed (a name without a folder is looked up in PATH). Its standard input is a
// pipe, whose end ends it.
class Started {
public:
    Started(const fs::path& from, const std::string& program, std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[0], 0);
            if (::chdir(from.c_str()) == 0) {
                ::execvp(argv[0], argv.data());
            }
            ::_exit(127);
        }
        ::close(fds[0]);
        input_ = fds[1];
    }
    ~Started() {
        if (input_ >= 0)
            ::close(input_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    // Waits until the program runs (the process no longer runs this test's executable) in the folder
    // `cwd`; false when it ended first, or after a minute (a failure, not a measurement).
    bool runsIn(const fs::path& cwd) const {
        const fs::path process = "/proc/" + std::to_string(pid_);
        const fs::path self = fs::read_symlink("/proc/self/exe");
        // The kernel names the folder a process works in by its real path.
        const fs::path folder = fs::canonical(cwd);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) != 0)
                return false;
            std::error_code error;
            const fs::path exe = fs::read_symlink(process / "exe", error);
            const fs::path now = fs::read_symlink(process / "cwd", error);
            if (!error && exe != self && now == folder)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

class RunningApplication : public testing::Test {
protected:
    // home/Game.app, whose executable is `game`: a copy of cat, or a script that reads a line.
    void makeBundle(const std::string& game) {
        const fs::path bundle = home / "Game.app";
        fs::remove_all(bundle);
        writeFile(
            bundle / "Contents/Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" +
                bundleId + "</string><key>CFBundleExecutable</key><string>game</string></dict></plist>");
        const fs::path executable = bundle / "Contents/MacOS/game";
        fs::create_directories(executable.parent_path());
        if (game == "binary")
            fs::copy_file(fs::canonical("/bin/cat"), executable);
        else
            writeFile(executable,
                      game == "script" ? "#!/bin/sh\nread line\n" : "#!/bin/sh\ncd /\nread line\n");
        fs::permissions(executable, fs::perms(0755));
    }

    TempDir dir;
    const fs::path home = dir / "home";
    const fs::path elsewhere = dir / "elsewhere";
    // Of this test alone, so that no other process on the machine counts.
    const std::string bundleId = "test.zirn.running." + dir.path().filename().string();
};

} // namespace

TEST_F(RunningApplication, IsSeenHoweverItWasStarted) {
    fs::create_directories(elsewhere);
    const struct {
        const char* game;    // the bundle's executable: "binary", "script" or "script that moves"
        const char* from;    // "/", "home" or "elsewhere"
        std::string program; // as typed there
    } cases[] = {
        {"binary", "/", (home / "Game.app/Contents/MacOS/game").string()},
        {"binary", "home", "Game.app/Contents/MacOS/game"},
        {"binary", "elsewhere", "../home/Game.app/Contents/MacOS/game"},
        {"script", "/", (home / "Game.app/Contents/MacOS/game").string()},
        {"script", "home", "Game.app/Contents/MacOS/game"},
        {"script", "elsewhere", "../home/Game.app/Contents/MacOS/game"},
        {"script", "home", "./Game.app/Contents/MacOS/game"},
        // Started relatively, then working in another folder: its path no longer leads to it.
        {"script that moves", "home", "Game.app/Contents/MacOS/game"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.game) + " started as " + c.program + " from " + c.from);
        makeBundle(c.game);
        ASSERT_FALSE(Platform::isApplicationRunning(bundleId));
        const fs::path from = std::string(c.from) == "/" ? fs::path("/") : dir / c.from;
        {
            Started game(from, c.program);
            ASSERT_TRUE(game.runsIn(std::string(c.game) == "script that moves" ? fs::path("/") : from));
            EXPECT_TRUE(Platform::isApplicationRunning(bundleId));
        }
        EXPECT_FALSE(Platform::isApplicationRunning(bundleId));
    }
}

TEST_F(RunningApplication, AProgramMerelyWorkingInTheBundleIsNotTheGame) {
    // A player's program looked up in PATH while the player's shell is in the game's folder.
    makeBundle("binary");
    const fs::path folder = home / "Game.app/Contents/MacOS";
    Started cat(folder, "cat");
    ASSERT_TRUE(cat.runsIn(folder));
    EXPECT_FALSE(Platform::isApplicationRunning(bundleId));
    // Nor is a viewer given a file of the bundle that isn't one of its programs, by either path.
    for (const std::string& file :
         {std::string("Game.app/Contents/Info.plist"), (home / "Game.app/Contents/Info.plist").string()}) {
        Started viewer(home, "cat", {file, "-"});
        ASSERT_TRUE(viewer.runsIn(home));
        EXPECT_FALSE(Platform::isApplicationRunning(bundleId)) << file;
    }
    // The same name run by its path in that folder is the game.
    Started game(folder, "./game");
    ASSERT_TRUE(game.runsIn(folder));
    EXPECT_TRUE(Platform::isApplicationRunning(bundleId));
}
