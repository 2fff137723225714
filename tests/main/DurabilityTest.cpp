// The order in which a first install's writes reach the disk, read off the system calls the
// launcher makes (strace): every file and folder of the new bundle is on the disk before the record
// that says the bundle is complete is even begun. A kill can't show this; a power cut can.
#include <cstdlib>
#include <map>
#include <sstream>

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "BuildFixture.h"
#include "QtApp.h"
#include "TempDir.h"
#include "TestServer.h"

namespace fs = std::filesystem;

namespace {

// One system call of the trace: its arguments, and the lines at which it began and returned.
struct Call {
    std::string name;
    std::string arguments;
    std::size_t began;
    std::size_t returned;
};

// Reads `strace -f` output, pairing a call cut short by another thread's ("<unfinished ...>")
// with its return ("<... name resumed>"). Each line begins with the thread's number, padded.
std::vector<Call> readTrace(const fs::path& file) {
    static const std::string unfinished = " <unfinished ...>";
    std::vector<Call> calls;
    std::map<std::string, std::size_t> open; // thread → its call that has not returned
    std::istringstream lines(readFile(file));
    std::string line;
    for (std::size_t n = 0; std::getline(lines, line); ++n) {
        const std::size_t digits = line.find_first_not_of("0123456789");
        if (digits == 0 || digits == std::string::npos)
            continue;
        const std::string thread = line.substr(0, digits);
        const std::string rest = line.substr(line.find_first_not_of(' ', digits));
        if (rest.starts_with("<... ")) {
            if (const auto it = open.find(thread); it != open.end()) {
                calls[it->second].returned = n;
                open.erase(it);
            }
            continue;
        }
        const std::size_t paren = rest.find('(');
        if (paren == std::string::npos || rest.starts_with("+++") || rest.starts_with("---"))
            continue;
        const std::string name = rest.substr(0, paren);
        if (rest.ends_with(unfinished)) {
            open[thread] = calls.size();
            calls.push_back({name, rest.substr(paren + 1, rest.size() - unfinished.size() - paren - 1), n,
                             std::size_t(-1)});
        } else if (const std::size_t result = rest.rfind(" = "); result != std::string::npos) {
            // strace pads short calls with spaces before their result.
            const std::size_t close = rest.find_last_not_of(' ', result);
            if (close != std::string::npos && close > paren && rest[close] == ')')
                calls.push_back({name, rest.substr(paren + 1, close - paren - 1), n, n});
        }
    }
    return calls;
}

BuildFixture game() {
    BuildFixture b;
    b.directories = {"Contents/MacOS", "Contents/Resources/Maps"};
    b.files = {{"Contents/MacOS/ZIRN", "#!/bin/sh\necho 1\n", true},
               {"Contents/Resources/world.pak", seededBytes(60000, 1), false, {20000, 20000}},
               {"Contents/Resources/Maps/marsh.map", seededBytes(5000, 2), false, {}, true},
               {"Contents/Resources/notes.txt", std::string(3000, 'n')}};
    b.links = {{"Contents/Current", "Resources"}};
    return b;
}

class Durability : public testing::TestWithParam<const char*> {};

} // namespace

TEST_P(Durability, TheNewBundleIsOnTheDiskBeforeItsRecordIsBegun) {
    if (std::system("strace -V > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs strace to see the order of the launcher's system calls";
    TestServer server;
    const BuildFixture build = game();
    build.publish(server);
    TempDir home;
    TempDir scratch;
    const fs::path trace = scratch / "trace.txt";

    ensureQtApp();
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZIRN_UPDATES", QString::fromStdString(server.baseURL()));
    env.insert("ZIRN_GAME_DIR", QString::fromStdString(home.path().string()));
    env.insert("ZIRN_DURABILITY", GetParam());
    process.setProcessEnvironment(env);
    process.start("strace", {"-f", "-qq", "-y", "-o", QString::fromStdString(trace.string()), "-e",
                             "trace=fsync,fdatasync,syncfs,openat,rename,renameat,renameat2",
                             ZIRN_LAUNCHER_BINARY, "--headless"});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    if (process.exitCode() != 0 && errors.contains("ptrace"))
        GTEST_SKIP() << "strace can't trace here: " << errors.toStdString();
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString() << errors.toStdString();
    ASSERT_EQ(describeTree(home / "ZIRN.app"), expectedTree(build));

    const std::vector<Call> calls = readTrace(trace);
    std::size_t recordBegun = std::size_t(-1);
    for (const Call& call : calls)
        if (call.arguments.find("installed.json.new.part") != std::string::npos) {
            recordBegun = call.began;
            break;
        }
    ASSERT_NE(recordBegun, std::size_t(-1)) << "the pending record was never written";
    std::vector<const Call*> bundleFlushes, barriers;
    for (const Call& call : calls) {
        if ((call.name == "fsync" || call.name == "fdatasync") &&
            call.arguments.find("ZIRN.app.new") != std::string::npos)
            bundleFlushes.push_back(&call);
        if (call.name == "syncfs")
            barriers.push_back(&call);
    }
    if (std::string(GetParam()) == "each") {
        // The four files, each written or a staged object's second name, and the five folders.
        EXPECT_EQ(bundleFlushes.size(), 9u);
        for (const Call* flush : bundleFlushes)
            EXPECT_LT(flush->returned, recordBegun)
                << "flushed after the record was begun: " << flush->arguments;
    } else {
        // One barrier for the file system, and no flush of its own for any file.
        EXPECT_TRUE(bundleFlushes.empty()) << bundleFlushes.size() << " files flushed one by one";
        ASSERT_FALSE(barriers.empty());
        EXPECT_LT(barriers.front()->returned, recordBegun);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Durability, testing::Values("each", "barrier"));
