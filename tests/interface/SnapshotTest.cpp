#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include "ReleaseFixture.h"
#include "TempDir.h"
#include "ViewHarness.h"
#include "interface/Theme.h"

namespace {

constexpr double scale = 2;
// The status column takes all the width the play button leaves.
constexpr double columnWidth = 980 - 2 * 40 - 24 - 210;

// Runs the launcher's snapshot mode as a user would, without a display.
class SnapshotTest : public ::testing::Test {
protected:
    int snapshot(const QStringList& arguments) {
        QProcess launcher;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("ZIRN_GAME_DIR", QString::fromStdString((dir_ / "home").string()));
        environment.insert("ZIRN_UPDATES", "http://127.0.0.1:9/");
        launcher.setProcessEnvironment(environment);
        launcher.setWorkingDirectory(QString::fromStdString(dir_.path().string()));
        launcher.start(QStringLiteral(ZIRN_LAUNCHER), QStringList{"--snapshot"} + arguments);
        if (!launcher.waitForFinished(30000) || launcher.exitStatus() != QProcess::NormalExit)
            return -1;
        return launcher.exitCode();
    }

    QImage state(const QString& name) {
        const QString file = name + ".png";
        EXPECT_EQ(snapshot({file, name}), 0);
        return QImage(QString::fromStdString((dir_ / file.toStdString()).string()));
    }

    TempDir dir_;
};

bool isFill(const QColor& c) {
    return c.red() > 150 && c.red() - c.blue() > 70;
}

// Pixels of a colour in the status column.
int pixelsNear(const QImage& image, const Color& color) {
    int count = 0;
    for (int y = int(484 * scale); y < int(600 * scale); ++y)
        for (int x = int(40 * scale); x < int((40 + columnWidth) * scale); ++x)
            count += colorDistance(image.pixelColor(x, y), opaque(color)) < 16;
    return count;
}

TEST_F(SnapshotTest, EverySampleIsA1960By1200PngAndOnlyFailedUsesTheBadColour) {
    for (const QString name : {"ready", "checking", "downloading", "failed"}) {
        SCOPED_TRACE(name.toStdString());
        const QImage image = state(name);
        EXPECT_EQ(image.size(), QSize(1960, 1200));
        if (name == "failed")
            EXPECT_GT(pixelsNear(image, Theme::bad), 50);
        else
            EXPECT_EQ(pixelsNear(image, Theme::bad), 0);
    }
}

TEST_F(SnapshotTest, UnknownStateDrawsTheReadySample) {
    const QImage ready = state("ready");
    EXPECT_EQ(state("Checking"), ready);
    EXPECT_EQ(state("--headless"), ready);
    EXPECT_NE(state("checking"), ready);
    // No state name at all: the ready sample too.
    EXPECT_EQ(snapshot({"default.png"}), 0);
    EXPECT_EQ(QImage(QString::fromStdString((dir_ / "default.png").string())), ready);
}

TEST_F(SnapshotTest, ReadyShowsAnEnabledPlayButton) {
    const QImage ready = state("ready");
    // The face spans x 730 to 940 and y 510 to 574; the inner point of its border is gold.
    EXPECT_LT(colorDistance(pixelAt(ready, 730.5, 542, scale), opaque(Theme::gold)), 12);
    EXPECT_LT(colorDistance(pixelAt(ready, 800, 510.5, scale), opaque(Theme::gold)), 12);
    // The glow just outside the face is warmer than the same place in the disabled button's look.
    const QImage failed = state("failed");
    EXPECT_GT(pixelAt(ready, 728, 542, scale).red(), pixelAt(failed, 728, 542, scale).red() + 8);
}

TEST_F(SnapshotTest, DownloadingFillsFortyFourPercentOfTheColumn) {
    const QImage image = state("downloading");
    // Find the track's middle row by its fill near the left end.
    int row = -1;
    for (int y = int(484 * scale); y < int(600 * scale) && row < 0; ++y)
        if (isFill(image.pixelColor(int(45 * scale), y)) &&
            isFill(image.pixelColor(int(45 * scale), y + int(4 * scale))))
            row = y + int(2 * scale);
    ASSERT_GE(row, 0);
    int end = 0;
    for (int x = int(40 * scale); x < int((40 + columnWidth + 10) * scale); ++x)
        if (isFill(image.pixelColor(x, row)))
            end = x + 1;
    EXPECT_NEAR(end / scale, 40 + 0.44 * columnWidth, 1.5);
}

// The samples start from the updater as it reads the game home: the failed one offers the download
// page only where no build is installed, beside "Try again" in either case.
TEST_F(SnapshotTest, FailedOffersTheDownloadPageOnlyWithNoBuildInstalled) {
    // The links are the only gold in the status column.
    const auto links = [](const QImage& image) { return pixelsNear(image, Theme::gold); };
    const QImage nothingInstalled = state("failed");

    ReleaseFixture::install(dir_ / "home", ReleaseFixture::manifest(3));
    const QImage installed = state("failed");

    EXPECT_GT(links(installed), 50) << "Try again";
    // "Open the download page" is more than twice as long as "Try again".
    EXPECT_GT(links(nothingInstalled), 3 * links(installed));
    // The status is drawn the same either way.
    EXPECT_EQ(pixelsNear(installed, Theme::bad), pixelsNear(nothingInstalled, Theme::bad));
}

TEST_F(SnapshotTest, UnwritablePathWritesNothingAndStillExitsZero) {
    EXPECT_EQ(snapshot({"missing/dir/out.png", "ready"}), 0);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

} // namespace
