#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempDir.h"
#include "manifest/UtcTime.h"
#include "platform/ActivityLog.h"
#include "platform/FileIO.h"

namespace fs = std::filesystem;

namespace {

// An environment variable set (or unset) for the length of a test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* before = std::getenv(name))
            before_ = before;
        set(value);
    }
    ~ScopedEnv() { set(before_); }

private:
    void set(const std::optional<std::string>& value) {
        if (value)
            ::setenv(name_, value->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> before_;
};

std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream text(readFile(file));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// "2026-12-17T21:30:00.123Z [4242] text": the stamp, the process and the text.
const std::regex stamped(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\.\d{3}Z \[(\d+)\] (.*))");

// Counts the failures the log hands over, keeping the first.
struct Failures {
    int count = 0;
    std::string first;
    int error = 0;
    void take(const std::exception& failure) {
        if (count++ == 0) {
            first = failure.what();
            if (const auto* system = dynamic_cast<const std::system_error*>(&failure))
                error = system->code().value();
        }
    }
    auto callback() {
        return [this](const std::exception& failure) { take(failure); };
    }
};

} // namespace

TEST(ActivityLog, FolderIsInTheUsersStateFolder) {
    const ScopedEnv home("HOME", "/home/player");
    const struct {
        std::optional<std::string> state;
        fs::path folder;
    } cases[] = {
        {"/var/state", "/var/state/ZIRN Launcher"},
        {std::nullopt, "/home/player/.local/state/ZIRN Launcher"},
        {"", "/home/player/.local/state/ZIRN Launcher"},
        // Not absolute: the base directory rules say to ignore it.
        {"relative/state", "/home/player/.local/state/ZIRN Launcher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.value_or("(unset)"));
        const ScopedEnv state("XDG_STATE_HOME", c.state);
        EXPECT_EQ(ActivityLog::folder(), c.folder);
    }
}

// Each line is stamped in UTC whatever the local zone, with the process; a line's own breaks don't
// start lines of their own. The folders are made private to the user, the file too.
TEST(ActivityLog, AppendsStampedLinesInFoldersItMakes) {
    TempDir dir;
    const ScopedEnv state("XDG_STATE_HOME", (dir / "state" / "deeper").string());
    const ScopedEnv zone("TZ", "America/New_York");
    ::tzset();
    Failures failures;
    const std::int64_t before = UtcTime::now();
    ActivityLog::open(failures.callback());
    ActivityLog::write("check begins");
    ActivityLog::write("two\nlines\r");
    const std::int64_t after = UtcTime::now();

    const fs::path folder = dir / "state" / "deeper" / "ZIRN Launcher";
    EXPECT_EQ(failures.count, 0) << failures.first;
    const std::vector<std::string> lines = linesOf(folder / "launcher.log");
    ASSERT_EQ(lines.size(), 2u);
    const std::string texts[] = {"check begins", "two lines "};
    for (std::size_t at = 0; at < 2; ++at) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(lines[at], parts, stamped)) << lines[at];
        const std::optional<std::int64_t> stamp = UtcTime::parse(parts[1].str() + "Z");
        ASSERT_TRUE(stamp);
        EXPECT_GE(*stamp, before);
        EXPECT_LE(*stamp, after);
        EXPECT_EQ(parts[2].str(), std::to_string(::getpid()));
        EXPECT_EQ(parts[3].str(), texts[at]);
    }
    struct stat made {};
    ASSERT_EQ(::stat(folder.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "state").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "launcher.log").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0600u);

    // Opened again (another run), it appends.
    ActivityLog::open(failures.callback());
    ActivityLog::write("again");
    EXPECT_EQ(linesOf(folder / "launcher.log").size(), 3u);
}

// A full log becomes launcher.log.1, the one before launcher.log.2, and the oldest goes; together
// they hold the latest lines in order, each file moved aside only once it reached the size.
TEST(ActivityLog, RotatesAtItsSizeKeepingTwoOlderFiles) {
    TempDir dir;
    const ScopedEnv state("XDG_STATE_HOME", dir.path().string());
    const std::int64_t size = 1000;
    Failures failures;
    ActivityLog::open(failures.callback(), size);
    const int count = 100; // about 4400 bytes: four files' worth
    for (int line = 0; line < count; ++line)
        ActivityLog::write("line " + std::to_string(line));
    EXPECT_EQ(failures.count, 0) << failures.first;

    const fs::path folder = dir / "ZIRN Launcher";
    EXPECT_FALSE(fs::exists(folder / "launcher.log.3"));
    std::vector<int> numbers;
    for (const char* name : {"launcher.log.2", "launcher.log.1", "launcher.log"}) {
        SCOPED_TRACE(name);
        const auto bytes = std::int64_t(fs::file_size(folder / name));
        if (std::string(name) != "launcher.log") {
            EXPECT_GE(bytes, size);
        }
        EXPECT_LT(bytes, size + 60);
        for (const std::string& line : linesOf(folder / name)) {
            std::smatch parts;
            ASSERT_TRUE(std::regex_match(line, parts, stamped)) << line;
            numbers.push_back(std::stoi(parts[3].str().substr(5)));
        }
    }
    ASSERT_FALSE(numbers.empty());
    EXPECT_GT(numbers.front(), 0) << "the oldest file was never dropped";
    for (std::size_t at = 0; at < numbers.size(); ++at)
        EXPECT_EQ(numbers[at], count - int(numbers.size()) + int(at));
}

// Threads of one launcher and other launchers writing at once, across a rotation: every line lands
// whole and once.
TEST(ActivityLog, LinesStayWholeAcrossThreadsAndLaunchers) {
    TempDir dir;
    const ScopedEnv state("XDG_STATE_HOME", dir.path().string());
    const std::int64_t size = 120 * 1000;
    const int perWriter = 400;
    const std::string padding(80, 'x');
    const auto writeLines = [&](const std::string& writer) {
        for (int line = 0; line < perWriter; ++line)
            ActivityLog::write(writer + " " + std::to_string(line) + " " + padding);
    };

    std::vector<pid_t> launchers;
    for (int launcher = 0; launcher < 3; ++launcher) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ActivityLog::open([](const std::exception&) { ::_exit(3); }, size);
            writeLines("launcher" + std::to_string(launcher));
            ::_exit(0);
        }
        launchers.push_back(child);
    }
    Failures failures;
    ActivityLog::open(failures.callback(), size);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back(writeLines, "thread" + std::to_string(thread));
    for (std::thread& thread : threads)
        thread.join();
    for (const pid_t child : launchers) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(failures.count, 0) << failures.first;

    const fs::path folder = dir / "ZIRN Launcher";
    EXPECT_TRUE(fs::exists(folder / "launcher.log.1")) << "no rotation happened";
    std::set<std::string> seen;
    std::size_t lines = 0;
    const std::regex body(R"(((?:launcher|thread)\d) (\d+) x{80})");
    for (const char* name : {"launcher.log.2", "launcher.log.1", "launcher.log"}) {
        if (!fs::exists(folder / name))
            continue;
        for (const std::string& line : linesOf(folder / name)) {
            std::smatch parts;
            ASSERT_TRUE(std::regex_match(line, parts, stamped)) << line;
            const std::string text = parts[3].str();
            ASSERT_TRUE(std::regex_match(text, body)) << line;
            ++lines;
            seen.insert(text);
        }
    }
    EXPECT_EQ(lines, std::size_t(7 * perWriter));
    EXPECT_EQ(seen.size(), std::size_t(7 * perWriter));
}

// A state folder that can't be made: said once, with the system's own sentence, and every later line
// is dropped without a word.
TEST(ActivityLog, AFolderThatCantBeMadeIsSaidOnce) {
    TempDir dir;
    writeFile(dir / "file", "not a folder");
    const ScopedEnv state("XDG_STATE_HOME", (dir / "file" / "state").string());
    Failures failures;
    ActivityLog::open(failures.callback());
    ActivityLog::write("one");
    ActivityLog::write("two");
    EXPECT_EQ(failures.count, 1);
    EXPECT_EQ(failures.error, ENOTDIR);
    EXPECT_EQ(failures.first, "Couldn't create the folder \u201C" +
                                  (dir / "file" / "state" / "ZIRN Launcher").string() +
                                  "\u201D: " + std::strerror(ENOTDIR) + ".");
}

// A rotation that fails half way through a run: said once, and the log stops there.
TEST(ActivityLog, AFailureLaterInTheRunIsSaidOnce) {
    TempDir dir;
    const ScopedEnv state("XDG_STATE_HOME", dir.path().string());
    const fs::path folder = dir / "ZIRN Launcher";
    fs::create_directories(folder / "launcher.log.2" / "in the way");
    writeFile(folder / "launcher.log.1", "older\n");
    Failures failures;
    ActivityLog::open(failures.callback(), 100);
    for (int line = 0; line < 20; ++line)
        ActivityLog::write("line " + std::to_string(line));
    EXPECT_EQ(failures.count, 1);
    EXPECT_EQ(failures.error, EISDIR) << failures.first;
    EXPECT_EQ(failures.first, "Couldn't move \u201C" + (folder / "launcher.log.1").string() +
                                  "\u201D: " + std::strerror(EISDIR) + ".");
    // What was written before the failure stays; nothing after it.
    const std::vector<std::string> lines = linesOf(folder / "launcher.log");
    EXPECT_GE(fs::file_size(folder / "launcher.log"), 100u);
    EXPECT_LT(lines.size(), 20u);
    EXPECT_EQ(readFile(folder / "launcher.log.1"), "older\n");
}
