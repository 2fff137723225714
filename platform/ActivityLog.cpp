#include "platform/ActivityLog.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileIO.h"

namespace fs = std::filesystem;

namespace ActivityLog {

namespace {

struct Log {
    std::mutex lock;
    bool keeping = false; // open() was called, and nothing has failed since
    fs::path file;
    fs::path older;  // launcher.log.1
    fs::path oldest; // launcher.log.2
    FileIO::Descriptor out;
    std::int64_t rotateAt = rotationSize;
    std::function<void(const std::exception&)> unavailable;
};

// Never destroyed: a thread may still write while the process ends.
Log& theLog() {
    static Log* log = new Log;
    return *log;
}

fs::path homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home && fs::path(home).is_absolute())
        return home;
    // Without HOME, the account's own entry.
    if (const passwd* entry = ::getpwuid(::getuid());
        entry && entry->pw_dir && fs::path(entry->pw_dir).is_absolute())
        return entry->pw_dir;
    return {};
}

// Makes `folder` and the folders above it that are missing, private to the user as the state folder
// should be.
void makeFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return;
    if (errno != ENOENT || folder.parent_path() == folder)
        FileIO::fail("create the folder", folder, errno);
    makeFolder(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        FileIO::fail("create the folder", folder, errno);
}

FileIO::Descriptor openForAppending(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        FileIO::fail("open", file, errno);
    return FileIO::Descriptor(fd);
}

void moveIfThere(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT)
        FileIO::fail("move", from, errno);
}

// Begins a new launcher.log once the one this process writes has reached its size. Another launcher
// may be at the same point: the full file's lock lets one of them move it aside, and the others find
// another file under the name and only open it.
void rotateIfFull(Log& log) {
    struct stat written {};
    if (::fstat(log.out.fd(), &written) != 0)
        FileIO::fail("read the size of", log.file, errno);
    if (written.st_size < log.rotateAt)
        return;
    while (::flock(log.out.fd(), LOCK_EX) != 0)
        if (errno != EINTR)
            FileIO::fail("lock", log.file, errno);
    struct stat named {};
    if (::stat(log.file.c_str(), &named) == 0 && named.st_dev == written.st_dev &&
        named.st_ino == written.st_ino) {
        moveIfThere(log.older, log.oldest);
        moveIfThere(log.file, log.older);
    }
    // Closing it lets the lock go.
    log.out = openForAppending(log.file);
}

std::string timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto milliseconds = duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(milliseconds));
    return text;
}

// The log stops at its first failure, said once.
void giveUp(Log& log, const std::exception& failure) {
    log.keeping = false;
    log.out = {};
    if (auto unavailable = std::exchange(log.unavailable, nullptr))
        unavailable(failure);
}

} // namespace

fs::path folder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && fs::path(state).is_absolute())
        return fs::path(state) / "ZIRN Launcher";
    const fs::path home = homeFolder();
    if (home.empty())
        return {};
    return home / ".local" / "state" / "ZIRN Launcher";
}

void open(std::function<void(const std::exception& failure)> unavailable, std::int64_t rotateAt) {
    Log& log = theLog();
    const std::lock_guard guard(log.lock);
    log.out = {};
    log.unavailable = std::move(unavailable);
    log.rotateAt = rotateAt;
    log.keeping = true;
    const fs::path where = folder();
    log.file = where / "launcher.log";
    log.older = where / "launcher.log.1";
    log.oldest = where / "launcher.log.2";
    try {
        if (where.empty())
            throw FileIO::Error("There is no home folder to keep the log in.", ENOENT);
        makeFolder(where);
        log.out = openForAppending(log.file);
    } catch (const std::exception& failure) {
        giveUp(log, failure);
    }
}

void write(std::string_view line) {
    Log& log = theLog();
    const std::lock_guard guard(log.lock);
    if (!log.keeping)
        return;
    std::string text = timestamp() + " [" + std::to_string(::getpid()) + "] ";
    const std::size_t start = text.size();
    text += line;
    for (std::size_t at = start; at < text.size(); ++at)
        if (text[at] == '\n' || text[at] == '\r')
            text[at] = ' ';
    text += '\n';
    try {
        rotateIfFull(log);
        // One write at the end of the file: lines of other launchers never land inside it.
        if (const int error = FileIO::writeAll(log.out.fd(), text.data(), text.size()))
            FileIO::fail("write", log.file, error);
    } catch (const std::exception& failure) {
        giveUp(log, failure);
    }
}

} // namespace ActivityLog
