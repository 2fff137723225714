// The launcher's install and update on real file systems, each on a loop image made and mounted
// for the test: btrfs and XFS, where unchanged files are clones, and ext4 for reference, where
// they are second names. Needs root; skipped, with the reason, where an image can't be mounted.

#include <array>
#include <csignal>
#include <cstdint>
#include <optional>
#include <vector>

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "BuildFixture.h"
#include "LauncherRun.h"
#include "QtApp.h"
#include "TempDir.h"
#include "TestServer.h"
#include "updater/Wording.h"

namespace fs = std::filesystem;

namespace {

struct FileSystemKind {
    const char* name;        // as `mount -t` takes it
    QStringList mkfsOptions; // before the image's path
    std::uintmax_t imageMiB; // the smallest its mkfs accepts, with room to spare
    bool clones;             // unchanged files become clones, else second names
};

std::ostream& operator<<(std::ostream& os, const FileSystemKind& kind) {
    return os << kind.name;
}

struct Command {
    bool started;
    int exitCode;
    std::string output; // standard output and error
};

Command run(const QString& program, const QStringList& arguments) {
    ensureQtApp();
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return {false, -1, {}};
    process.waitForFinished(120000);
    const bool ok = process.exitStatus() == QProcess::NormalExit;
    return {true, ok ? process.exitCode() : -1, process.readAll().trimmed().toStdString()};
}

// A file system of `kind` on a sparse image in a temporary folder, attached to a loop device and
// mounted; unmounted and detached when it goes, whatever happened meanwhile. `failure` says why
// when it couldn't be made.
class LoopMount {
public:
    explicit LoopMount(const FileSystemKind& kind) {
        const fs::path image = dir_ / "image";
        writeFile(image, "");
        fs::resize_file(image, kind.imageMiB << 20);
        const QString mkfs = QStringLiteral("mkfs.") + kind.name;
        const Command made =
            run(mkfs, kind.mkfsOptions + QStringList{QString::fromStdString(image.string())});
        const std::string name = kind.name;
        if (!made.started) {
            failure_ = "needs " + mkfs.toStdString() + " to make a loop image of " + name + ": not found";
            return;
        }
        if (made.exitCode != 0) {
            failure_ =
                "couldn't make a loop image of " + name + ": " + mkfs.toStdString() + " said: " + made.output;
            return;
        }
        const Command attached = run("losetup", {"--find", "--show", QString::fromStdString(image.string())});
        if (!attached.started || attached.exitCode != 0) {
            failure_ = "couldn't attach a loop device to the image of " + name + ": " +
                       (attached.started ? attached.output : "losetup not found");
            return;
        }
        device_ = attached.output;
        fs::create_directory(root());
        const Command mounted = run("mount", {"-t", kind.name, QString::fromStdString(device_),
                                              QString::fromStdString(root().string())});
        if (!mounted.started || mounted.exitCode != 0) {
            failure_ = "couldn't mount a loop image of " + name + ": " + mounted.output;
            return;
        }
        mounted_ = true;
    }

    ~LoopMount() {
        if (mounted_ && run("umount", {QString::fromStdString(root().string())}).exitCode != 0) {
            ADD_FAILURE() << "couldn't unmount " << root() << "; detached lazily";
            run("umount", {"--lazy", QString::fromStdString(root().string())});
        }
        if (!device_.empty() && run("losetup", {"--detach", QString::fromStdString(device_)}).exitCode != 0)
            ADD_FAILURE() << "couldn't detach " << device_;
    }

    LoopMount(const LoopMount&) = delete;
    LoopMount& operator=(const LoopMount&) = delete;

    const std::string& failure() const { return failure_; }
    fs::path root() const { return dir_ / "mnt"; }

    // Bytes in use on the file system once everything written so far is on it.
    std::uint64_t usedBytes() const {
        const int fd = ::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::syncfs(fd), 0);
        struct statvfs about {};
        EXPECT_EQ(::fstatvfs(fd, &about), 0);
        ::close(fd);
        return std::uint64_t(about.f_blocks - about.f_bfree) * about.f_frsize;
    }

private:
    TempDir dir_;
    std::string device_;
    bool mounted_ = false;
    std::string failure_;
};

// Where a file's data lies on the device: (offset in the file, address on the device, length),
// with neighbours that continue each other joined, so that two listings of the same blocks compare
// equal however the file system splits them.
using Extents = std::vector<std::array<std::uint64_t, 3>>;

Extents extentsOf(const fs::path& file) {
    constexpr unsigned room = 256;
    std::vector<char> buffer(sizeof(fiemap) + room * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = room;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << file;
    EXPECT_EQ(::ioctl(fd, FS_IOC_FIEMAP, map), 0) << file;
    ::close(fd);
    EXPECT_LT(map->fm_mapped_extents, room) << file;
    Extents extents;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
        const fiemap_extent& e = map->fm_extents[i];
        // Only extents with a known place on the device say anything about sharing.
        EXPECT_EQ(e.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_DATA_INLINE),
                  0u)
            << file;
        if (!extents.empty() && extents.back()[0] + extents.back()[2] == e.fe_logical &&
            extents.back()[1] + extents.back()[2] == e.fe_physical)
            extents.back()[2] += e.fe_length;
        else
            extents.push_back({e.fe_logical, e.fe_physical, e.fe_length});
    }
    EXPECT_FALSE(extents.empty()) << file << " has no data on the device";
    return extents;
}

ino_t inodeOf(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return st.st_ino;
}

bool isStopped(qint64 pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'T';
}

// A game of a few MB: a large pack that travels in pieces, an executable besides the game's own.
// Build 2 changes the game's executable and adds a map.
BuildFixture game(std::int64_t build) {
    BuildFixture b;
    b.build = build;
    b.directories = {"Contents/MacOS", "Contents/Resources"};
    b.files = {
        {"Contents/MacOS/ZIRN", "#!/bin/sh\necho " + std::to_string(build) + "\n", true},
        {"Contents/MacOS/crash-reporter", seededBytes(300000, 1), true},
        {"Contents/Resources/world.pak", seededBytes(6 << 20, 2), false, {1 << 20, 2 << 20}},
        {"Contents/Resources/music.ogg", seededBytes(1 << 20, 3)},
    };
    if (build >= 2)
        b.files.push_back({"Contents/Resources/chapter2.map", seededBytes(200000, 4)});
    b.links = {{"Contents/Current", "Resources"}};
    return b;
}

class OnFileSystem : public testing::TestWithParam<FileSystemKind> {
protected:
    void SetUp() override {
        const FileSystemKind& kind = GetParam();
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a loop image of " << kind.name;
        mount_.emplace(kind);
        if (!mount_->failure().empty())
            GTEST_SKIP() << mount_->failure();
    }

    std::optional<LoopMount> mount_;
    TestServer server;
};

} // namespace

TEST_P(OnFileSystem, UpdateSharesTheUnchangedFilesDataAndTakesLittleDisk) {
    const FileSystemKind& kind = GetParam();
    const BuildFixture v1 = game(1);
    const BuildFixture v2 = game(2);
    const fs::path home = mount_->root() / "game";
    const fs::path app = home / "ZIRN.app";

    v1.publish(server);
    const LauncherRun install = runLauncher("--headless", server.baseURL(), home);
    ASSERT_EQ(install.exitCode, 0) << install.lines.join('\n').toStdString();
    ASSERT_EQ(install.lines.value(install.lines.size() - 1),
              "[launcher] " + Wording::finalLine(Transition::upToDate({}, 1)));
    ASSERT_EQ(describeTree(app), expectedTree(v1));

    // The files build 2 keeps as they are, where their data lies in build 1.
    std::vector<std::string> unchanged;
    std::uint64_t bundleBytes = 0;
    for (const BuildFixture::FileSpec& file : v2.files) {
        bundleBytes += file.content.size();
        for (const BuildFixture::FileSpec& old : v1.files)
            if (old.path == file.path && old.content == file.content && old.executable == file.executable)
                unchanged.push_back(file.path);
    }
    ASSERT_FALSE(unchanged.empty());
    std::vector<Extents> oldExtents;
    std::vector<ino_t> oldInodes;
    for (const std::string& path : unchanged) {
        oldExtents.push_back(extentsOf(app / path));
        oldInodes.push_back(inodeOf(app / path));
    }

    // The update stops where the new bundle is complete and on the disk beside the old one, just
    // before the swap: the most it takes of the disk.
    v2.publish(server);
    const std::uint64_t usedBefore = mount_->usedBytes();
    QProcess update;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZIRN_UPDATES", QString::fromStdString(server.baseURL()));
    env.insert("ZIRN_GAME_DIR", QString::fromStdString(home.string()));
    env.insert("ZIRN_STOP_AT", "pending-recorded");
    update.setProcessEnvironment(env);
    update.start(ZIRN_LAUNCHER_BINARY, {"--headless"});
    ASSERT_TRUE(update.waitForStarted());
    for (int wait = 0; wait < 3000 && !isStopped(update.processId()) && !update.waitForFinished(20); ++wait) {
    }
    ASSERT_TRUE(update.state() == QProcess::Running && isStopped(update.processId()))
        << "the update never reached its swap: " << update.readAllStandardOutput().toStdString();
    const std::uint64_t usedAtMost = mount_->usedBytes();
    ::kill(pid_t(update.processId()), SIGCONT);
    ASSERT_TRUE(update.waitForFinished(60000));
    const QStringList lines =
        QString::fromUtf8(update.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const std::uint64_t usedAfter = mount_->usedBytes();

    EXPECT_EQ(update.exitCode(), 0) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.value(lines.size() - 1), "[launcher] " + Wording::finalLine(Transition::upToDate({}, 2)));
    EXPECT_EQ(describeTree(app), expectedTree(v2));
    EXPECT_EQ(Manifest::fromJSON(readFile(home / "installed.json")).build, 2);
    for (const auto& entry : fs::directory_iterator(home)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "ZIRN.app" || name == "installed.json") << "left behind " << name;
    }

    for (std::size_t i = 0; i < unchanged.size(); ++i) {
        EXPECT_EQ(extentsOf(app / unchanged[i]), oldExtents[i])
            << unchanged[i] << " doesn't share its data with build 1's";
        if (kind.clones)
            EXPECT_NE(inodeOf(app / unchanged[i]), oldInodes[i]) << unchanged[i] << " is not a clone";
        else
            EXPECT_EQ(inodeOf(app / unchanged[i]), oldInodes[i]) << unchanged[i] << " is not a second name";
    }

    // With both builds on the disk the update holds what changed and little more; copies of the
    // unchanged files would hold nearly the whole bundle again.
    EXPECT_LT(usedAtMost, usedBefore + bundleBytes / 4)
        << "before the update " << usedBefore << " bytes, with both builds " << usedAtMost << ", bundle "
        << bundleBytes;
    // Once the old build is gone, what it held is free again.
    EXPECT_LT(usedAfter, usedBefore + bundleBytes / 4)
        << "before the update " << usedBefore << " bytes, after it " << usedAfter << ", bundle "
        << bundleBytes;

    const LauncherRun verify = runLauncher("--verify", server.baseURL(), home);
    EXPECT_EQ(verify.exitCode, 0) << verify.lines.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(LoopMounted, OnFileSystem,
                         testing::Values(FileSystemKind{"btrfs", {"-q", "-f"}, 256, true},
                                         FileSystemKind{"xfs", {"-q", "-f"}, 320, true},
                                         FileSystemKind{"ext4", {"-q", "-F"}, 64, false}),
                         [](const testing::TestParamInfo<FileSystemKind>& info) {
                             return std::string(info.param.name);
                         });
