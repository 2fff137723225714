#include <gtest/gtest.h>

#include <chrono>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "TempDir.h"
#include "TestServer.h"
#include "ViewHarness.h"
#include "interface/FocusRing.h"
#include "interface/LauncherView.h"
#include "interface/LinkButton.h"
#include "interface/StatusColumn.h"
#include "interface/Theme.h"
#include "interface/UpdaterBinding.h"
#include "updater/Updater.h"

namespace {

using Phase = UpdaterState::Phase;

// The launcher window, active, on an empty game home with long notes and both links showing;
// its server is a TestServer that counts the checks.
class KeyboardTest : public ::testing::Test {
protected:
    KeyboardTest()
        : home_("ZIRN_GAME_DIR", (dir_ / "home").string()), updates_("ZIRN_UPDATES", server_.baseURL()) {
        bindToUpdater(view_, updater_);
        shown_.notes =
            QString("- A release note that takes a line or two of the panel, as notes do.\n").repeated(40);
        shown_.phase = Phase::failed;
        shown_.status = "Couldn't reach the update server.";
        view_.display(shown_);
        view_.show();
        view_.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view_));
    }

    QScrollBar& bar() { return *view_.findChild<QScrollArea*>()->verticalScrollBar(); }
    LinkButton* downloadPage() { return view_.statusColumn()->downloadPage(); }
    LinkButton* tryAgain() { return view_.statusColumn()->tryAgain(); }
    FocusRing& ring() { return *view_.findChild<FocusRing*>(); }

    // Before any widget.
    QApplication& app_ = guiApp();
    TempDir dir_;
    TestServer server_;
    EnvVar home_;
    EnvVar updates_;
    Updater updater_;
    LauncherView view_{true};
    UpdaterState shown_;
};

// The shown window as drawn at two pixels a point, without touching its state as renderAt does.
QImage drawn(QWidget& view) {
    QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// Gold pixels, at two pixels a point, in the band between a link's own box and the box the ring takes.
int ringPixels(const QImage& image, const QWidget& view, const QWidget& link) {
    const QRect inner(link.mapTo(&view, QPoint(0, 0)), link.size());
    const QRect outer = inner.adjusted(-FocusRing::padding - 1, -FocusRing::padding - 1,
                                       FocusRing::padding + 1, FocusRing::padding + 1);
    int count = 0;
    for (int y = 2 * outer.top(); y <= 2 * outer.bottom() + 1; ++y)
        for (int x = 2 * outer.left(); x <= 2 * outer.right() + 1; ++x)
            if (!inner.adjusted(-1, -1, 1, 1).contains(x / 2, y / 2))
                count += colorDistance(image.pixelColor(x, y), opaque(Theme::gold)) < 40;
    return count;
}

TEST_F(KeyboardTest, KeysScrollTheNotes) {
    const int max = bar().maximum();
    const int line = bar().singleStep();
    const int page = bar().pageStep();
    ASSERT_GT(max, 2 * page);
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int value;
    };
    const std::vector<Step> steps = {
        {Qt::Key_Down, {}, line},
        {Qt::Key_Down, {}, 2 * line},
        {Qt::Key_Up, {}, line},
        {Qt::Key_PageDown, {}, line + page},
        {Qt::Key_PageUp, {}, line},
        {Qt::Key_End, {}, max},
        {Qt::Key_Down, {}, max},
        {Qt::Key_Home, {}, 0},
        {Qt::Key_Up, {}, 0},
        {Qt::Key_Space, {}, page},
        {Qt::Key_Space, Qt::ShiftModifier, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(QKeySequence(step.key | step.modifiers).toString().toStdString());
        QTest::keyClick(&view_, step.key, step.modifiers);
        EXPECT_EQ(bar().value(), step.value);
    }
    // Scrolling focuses nothing and presses nothing.
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    EXPECT_TRUE(server_.paths().empty());
}

TEST_F(KeyboardTest, TabReachesTheLinksWithARingAndReturnPressesTheFocusedOne) {
    const QImage before = drawn(view_);
    EXPECT_FALSE(ring().isVisible());
    EXPECT_EQ(ringPixels(before, view_, *tryAgain()), 0);

    // In the order they are shown, round and back.
    const std::vector<std::pair<Qt::KeyboardModifiers, LinkButton*>> moves = {
        {{}, downloadPage()}, {{}, tryAgain()}, {{}, downloadPage()}, {Qt::ShiftModifier, tryAgain()}};
    for (const auto& [modifiers, expected] : moves) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view_, Qt::Key_Tab,
                        modifiers);
        EXPECT_EQ(QApplication::focusWidget(), expected);
        EXPECT_TRUE(ring().isVisible());
        EXPECT_GT(ringPixels(drawn(view_), view_, *expected), 40);
    }

    // The arrows still scroll while a link has the focus.
    ASSERT_EQ(QApplication::focusWidget(), tryAgain());
    QTest::keyClick(tryAgain(), Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), tryAgain());
    EXPECT_EQ(bar().value(), bar().singleStep());
    QTest::keyClick(tryAgain(), Qt::Key_Home);

    // Escape lets go: nothing focused, and the view draws as before Tab.
    QTest::keyClick(tryAgain(), Qt::Key_Escape);
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    EXPECT_FALSE(ring().isVisible());
    EXPECT_EQ(drawn(view_), before);
    QTest::keyClick(&view_, Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), tryAgain());

    // Return presses the focused link (a check of its own, after the press), not Play.
    QTest::keyClick(tryAgain(), Qt::Key_Return);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (updater_.state().phase != Phase::failed || server_.paths().empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(server_.paths(), std::vector<std::string>{"/mac/latest.json"});
    // The check left the same state; the ring is still around the link.
    ASSERT_FALSE(tryAgain()->isHidden());
    QTest::keyClick(tryAgain(), Qt::Key_Space);
    while (server_.paths().size() < 2) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

TEST_F(KeyboardTest, TheRingFollowsItsLinkAndGoesWithIt) {
    QTest::keyClick(&view_, Qt::Key_Tab);
    QTest::keyClick(downloadPage(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), tryAgain());
    const QRect was = ring().geometry();

    // A game installed: "Open the download page" goes, "Try again" moves left, the ring with it.
    shown_.installedBuild = 3;
    view_.display(shown_);
    ASSERT_TRUE(downloadPage()->isHidden());
    EXPECT_LT(ring().geometry().left(), was.left());
    EXPECT_TRUE(
        ring().geometry().contains(QRect(tryAgain()->mapTo(&view_, QPoint(0, 0)), tryAgain()->size())));

    // The check succeeds or the state moves on: no link, no ring.
    shown_.phase = Phase::checking;
    shown_.status = "Checking for updates\u2026";
    view_.display(shown_);
    EXPECT_FALSE(ring().isVisible());
}

} // namespace
