#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "TempDir.h"
#include "TestServer.h"
#include "ViewHarness.h"
#include "interface/FocusRing.h"
#include "interface/LauncherView.h"
#include "interface/LinkButton.h"
#include "interface/NoteText.h"
#include "interface/NotesView.h"
#include "interface/PlayButton.h"
#include "interface/StatusColumn.h"
#include "interface/Theme.h"
#include "interface/UpdaterBinding.h"
#include "updater/Updater.h"
#include "updater/Wording.h"

namespace {

using Phase = UpdaterState::Phase;

// The launcher window, active, on an empty game home with long notes and both links showing;
// its server is a TestServer that counts the checks.
class KeyboardTest : public ::testing::Test {
protected:
    KeyboardTest()
        : home_("ZIRN_GAME_DIR", (dir_ / "home").string()), updates_("ZIRN_UPDATES", server_.baseURL()) {
        bindToUpdater(view_, updater_);
        shown_ = Transition::withNotes(
            Transition::checkFailed({}, {}, false),
            QString("- A release note that takes a line or two of the panel, as notes do.\n").repeated(40));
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

// Gold pixels, at two pixels a point, in the band between a box of the canvas and the box the ring
// takes around it.
int ringPixels(const QImage& image, const QRect& inner) {
    const QRect outer = inner.adjusted(-FocusRing::padding - 1, -FocusRing::padding - 1,
                                       FocusRing::padding + 1, FocusRing::padding + 1);
    int count = 0;
    for (int y = 2 * outer.top(); y <= 2 * outer.bottom() + 1; ++y)
        for (int x = 2 * outer.left(); x <= 2 * outer.right() + 1; ++x)
            if (!inner.adjusted(-1, -1, 1, 1).contains(x / 2, y / 2))
                count += colorDistance(image.pixelColor(x, y), opaque(Theme::gold)) < 40;
    return count;
}

int ringPixels(const QImage& image, const QWidget& view, const QWidget& link) {
    return ringPixels(image, QRect(link.mapTo(&view, QPoint(0, 0)), link.size()));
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
    // The check failed again. The link went while it ran, and with no control to take the focus
    // (no game to play) nothing is focused; Tab finds the link again and Space presses it.
    ASSERT_FALSE(tryAgain()->isHidden());
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    EXPECT_FALSE(ring().isVisible());
    QTest::keyClick(&view_, Qt::Key_Tab);
    QTest::keyClick(downloadPage(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), tryAgain());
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
    view_.display(Transition::checking(shown_));
    EXPECT_FALSE(ring().isVisible());
}

// A window in the ready state with Play, the download page's link, and notes with links: two in
// the first paragraph and one far below, out of view until the notes scroll. Not bound to an
// updater: the test sees what the controls ask for.
class TabOrderTest : public ::testing::Test {
protected:
    TabOrderTest() {
        UpdaterState state;
        state.phase = Phase::ready;
        state.status = "This launcher is too old for the latest build.";
        state.installedBuild = 3;
        state.canPlay = true;
        state.newLauncherNeeded = true;
        state.notes =
            "## Links\n"
            "Read [the notes](https://zirn.example/notes) and [the forum](https://zirn.example/forum).\n" +
            QString("- A release note that takes a line or two of the panel, as notes do.\n").repeated(30) +
            "- The [last link](https://zirn.example/last) is far down.\n";
        view_.display(state);
        view_.show();
        view_.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view_));
        for (NoteText* text : view_.notes()->findChildren<NoteText*>())
            if (text->linkCount() > 0)
                texts_.push_back(text);
    }

    FocusRing& ring() { return *view_.findChild<FocusRing*>(); }
    QScrollArea& area() { return *view_.findChild<QScrollArea*>(); }
    void tab(Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view_, Qt::Key_Tab,
                        modifiers);
    }

    // What Tab stops at: a control, or a link of a notes text.
    struct Stop {
        QWidget* control;
        int link = -1;
    };
    // The box the ring surrounds, in the canvas.
    QRect boxOf(const Stop& stop) {
        if (stop.control == view_.playButton())
            return view_.playButton()->face().translated(view_.playButton()->pos());
        if (auto* text = qobject_cast<NoteText*>(stop.control)) {
            const QRect box = text->linkBox(stop.link);
            return QRect(text->mapTo(&view_, box.topLeft()), box.size());
        }
        return QRect(stop.control->mapTo(&view_, QPoint(0, 0)), stop.control->size());
    }

    QApplication& app_ = guiApp();
    LauncherView view_{true};
    std::vector<NoteText*> texts_;
};

TEST_F(TabOrderTest, TabGoesRoundTheBarsLinksPlayAndTheNotesLinksWithARing) {
    ASSERT_EQ(texts_.size(), 2u);
    ASSERT_EQ(texts_[0]->linkCount(), 2);
    ASSERT_EQ(texts_[1]->linkCount(), 1);
    // Nothing is focused or ringed before Tab.
    EXPECT_EQ(QApplication::focusWidget(), nullptr);
    EXPECT_FALSE(ring().isVisible());

    QWidget* page = view_.statusColumn()->downloadPage();
    QWidget* play = view_.playButton();
    const std::vector<std::pair<Qt::KeyboardModifiers, Stop>> moves = {
        {{}, {page}},
        {{}, {play}},
        {{}, {texts_[0], 0}},
        {{}, {texts_[0], 1}},
        {{}, {texts_[1], 0}},
        {{}, {page}}, // round again
        {Qt::ShiftModifier, {texts_[1], 0}},
        {Qt::ShiftModifier, {texts_[0], 1}},
        {Qt::ShiftModifier, {texts_[0], 0}},
        {Qt::ShiftModifier, {play}},
    };
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const auto& [modifiers, stop] = moves[i];
        SCOPED_TRACE("move " + std::to_string(i));
        tab(modifiers);
        ASSERT_EQ(QApplication::focusWidget(), stop.control);
        if (stop.link >= 0) {
            EXPECT_EQ(static_cast<NoteText*>(stop.control)->focusedLink(), stop.link);
        }
        // The ring surrounds the control (Play's face, a link's text) and is drawn.
        const QRect box = boxOf(stop);
        EXPECT_TRUE(ring().isVisible());
        EXPECT_EQ(ring().geometry(), box.adjusted(-FocusRing::padding - 1, -FocusRing::padding - 1,
                                                  FocusRing::padding + 1, FocusRing::padding + 1));
        EXPECT_GT(ringPixels(drawn(view_), box), 40);
        // A link is brought into view.
        if (stop.link >= 0) {
            const QRect inView(area().viewport()->mapFrom(&view_, box.topLeft()), box.size());
            EXPECT_TRUE(area().viewport()->rect().contains(inView));
        }
    }
    EXPECT_GT(area().verticalScrollBar()->value(), 0) << "the last link lies below the first view";
}

TEST_F(TabOrderTest, ReturnAndSpacePressTheFocusedControl) {
    QSignalSpy plays(&view_, &LauncherView::playRequested);
    QSignalSpy pages(&view_, &LauncherView::downloadPageRequested);
    QSignalSpy firstLinks(texts_[0], &NoteText::linkActivated);
    QSignalSpy lastLinks(texts_[1], &NoteText::linkActivated);
    struct Case {
        int tabs; // from nothing focused
        Qt::Key key;
        int plays, pages;
        QStringList opened;
    };
    const std::vector<Case> cases = {
        // Nothing focused: Return plays, Space scrolls.
        {0, Qt::Key_Return, 1, 0, {}},
        {0, Qt::Key_Space, 0, 0, {}},
        {1, Qt::Key_Return, 0, 1, {}},
        {1, Qt::Key_Space, 0, 1, {}},
        {2, Qt::Key_Return, 1, 0, {}},
        {2, Qt::Key_Space, 1, 0, {}},
        {4, Qt::Key_Return, 0, 0, {"https://zirn.example/forum"}},
        {4, Qt::Key_Space, 0, 0, {"https://zirn.example/forum"}},
        {5, Qt::Key_Enter, 0, 0, {"https://zirn.example/last"}},
        {5, Qt::Key_Space, 0, 0, {"https://zirn.example/last"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tabs) + " tabs, " + QKeySequence(c.key).toString().toStdString());
        for (QSignalSpy* spy : {&plays, &pages, &firstLinks, &lastLinks})
            spy->clear();
        // Escape lets go of the focus; the tabs start from the first control.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view_, Qt::Key_Escape);
        ASSERT_EQ(QApplication::focusWidget(), nullptr);
        for (int i = 0; i < c.tabs; ++i)
            tab();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view_, c.key);
        EXPECT_EQ(plays.count(), c.plays);
        EXPECT_EQ(pages.count(), c.pages);
        QStringList opened;
        for (QSignalSpy* spy : {&firstLinks, &lastLinks})
            for (const QList<QVariant>& call : *spy)
                opened << call.at(0).toString();
        EXPECT_EQ(opened, c.opened);
    }
}

TEST_F(TabOrderTest, TheRingFollowsANotesLinkAsTheNotesScrollAndStaysInThePanel) {
    for (int i = 0; i < 3; ++i)
        tab();
    ASSERT_EQ(QApplication::focusWidget(), texts_[0]);
    const QRect top = ring().geometry();

    // A line down: the link and its ring move up together.
    QTest::keyClick(texts_[0], Qt::Key_Down);
    EXPECT_EQ(QApplication::focusWidget(), texts_[0]);
    const int step = area().verticalScrollBar()->value();
    ASSERT_GT(step, 0);
    EXPECT_EQ(ring().geometry(), top.translated(0, -step));

    // Scrolled far away: nothing of the ring shows, over the panel's edge or elsewhere, and Return
    // is Play's, as with nothing focused.
    QTest::keyClick(texts_[0], Qt::Key_End);
    EXPECT_EQ(QApplication::focusWidget(), texts_[0]);
    const QImage away = drawn(view_);
    EXPECT_FALSE(ring().isVisible());
    QSignalSpy plays(&view_, &LauncherView::playRequested);
    QSignalSpy unseen(texts_[0], &NoteText::linkActivated);
    QTest::keyClick(texts_[0], Qt::Key_Return);
    EXPECT_EQ(plays.count(), 1);
    EXPECT_EQ(unseen.count(), 0);

    // Back: the ring with it, and Return still opens the link.
    QTest::keyClick(texts_[0], Qt::Key_Home);
    EXPECT_EQ(ring().geometry(), top);
    EXPECT_TRUE(ring().isVisible());
    QSignalSpy opened(texts_[0], &NoteText::linkActivated);
    QTest::keyClick(texts_[0], Qt::Key_Return);
    EXPECT_EQ(opened.count(), 1);

    // The window as drawn with nothing focused, scrolled as far: the same.
    QTest::keyClick(texts_[0], Qt::Key_Escape);
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    QTest::keyClick(&view_, Qt::Key_End);
    EXPECT_EQ(away, drawn(view_));
}

} // namespace

namespace {

// The states a keyboard player passes through around a check, a paused download and new notes.
UpdaterState barState(Phase phase, const QString& status, std::optional<std::int64_t> installed, bool canPlay,
                      UpdaterState::Outcome outcome = UpdaterState::Outcome::running) {
    UpdaterState state;
    state.phase = phase;
    state.outcome = outcome;
    state.status = status;
    state.installedBuild = installed;
    state.canPlay = canPlay;
    return state;
}

const UpdaterState couldntCheck =
    barState(Phase::ready, "Couldn't check for updates.", 3, true, UpdaterState::Outcome::checkFailed);
const UpdaterState unreachable = barState(Phase::failed, "Couldn't reach the update server.", {}, false,
                                          UpdaterState::Outcome::checkFailed);
const UpdaterState checking = barState(Phase::checking, "Checking for updates\u2026", 3, false);
const UpdaterState upToDate = barState(Phase::ready, "Up to date", 3, true);
const UpdaterState downloading = barState(Phase::downloading, "Downloading ZIRN\u2026", {}, false);

UpdaterState tooOld(UpdaterState state) {
    state.newLauncherNeeded = true;
    return state;
}

UpdaterState paused() {
    UpdaterState state = barState(Phase::failed, "Download paused", {}, false);
    state.outcome = UpdaterState::Outcome::paused;
    return state;
}

UpdaterState withNotes(UpdaterState state, const QString& notes) {
    state.notes = notes;
    return state;
}

const QString linkedNotes = "Read [the notes](https://zirn.example/notes) first.\n";
const QString plainNotes = "Nothing to follow here.\n";

// A window not bound to an updater: the test sees what the controls ask for.
class FocusLossTest : public ::testing::Test {
protected:
    FocusLossTest() {
        view_.show();
        view_.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view_));
    }

    void key(Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &view_, key);
    }
    FocusRing& ring() { return *view_.findChild<FocusRing*>(); }
    // Shows `state`, new notes' texts included (shown once the events they posted are handled).
    void display(const UpdaterState& state) {
        view_.display(state);
        QCoreApplication::processEvents();
    }

    QApplication& app_ = guiApp();
    LauncherView view_{true};
};

// Whatever has the focus when the state hides or disables it, the focus goes on to Play, or else
// to the next of the bar's controls, or else nowhere until Play can take it; never stays on a
// control no one sees, and Return then plays whenever no ring shows.
TEST_F(FocusLossTest, AControlHiddenOrDisabledWhileFocusedHandsTheFocusOn) {
    enum Control { none, page, tryAgain, resume, play, notesLink };
    const auto control = [&](Control c) -> QWidget* {
        switch (c) {
        case page:
            return view_.statusColumn()->downloadPage();
        case tryAgain:
            return view_.statusColumn()->tryAgain();
        case resume:
            return view_.statusColumn()->resume();
        case play:
            return view_.playButton();
        case notesLink:
            for (NoteText* text : view_.notes()->findChildren<NoteText*>())
                if (text->linkCount() > 0)
                    return text;
            return nullptr;
        case none:
            break;
        }
        return nullptr;
    };
    struct Step {
        UpdaterState state;
        Control focus; // afterwards
    };
    struct Case {
        const char* name;
        UpdaterState start;
        int tabs;
        Control reached;
        std::vector<Step> steps;
        // Return at the end.
        int plays, checks, resumes, pages;
    };
    const std::vector<Case> cases = {
        {"Try again, then the check and up to date",
         couldntCheck,
         1,
         tryAgain,
         {{checking, none}, {upToDate, play}},
         1,
         0,
         0,
         0},
        {"Try again, then up to date at once", couldntCheck, 1, tryAgain, {{upToDate, play}}, 1, 0, 0, 0},
        {"Try again with the download page left",
         unreachable,
         2,
         tryAgain,
         {{tooOld(checking), page}},
         0,
         0,
         0,
         1},
        {"Try again, then a check that fails again",
         couldntCheck,
         1,
         tryAgain,
         {{checking, none}, {unreachable, none}},
         0,
         0,
         0,
         0},
        {"the download page, then a game to play", unreachable, 1, page, {{couldntCheck, play}}, 1, 0, 0, 0},
        {"Resume, then the download", paused(), 1, resume, {{downloading, none}}, 0, 0, 0, 0},
        {"Play disabled by a check", upToDate, 1, play, {{checking, none}, {upToDate, play}}, 1, 0, 0, 0},
        {"Play disabled with a link left", tooOld(upToDate), 2, play, {{tooOld(checking), page}}, 0, 0, 0, 1},
        {"a notes link whose notes change",
         withNotes(upToDate, linkedNotes),
         2,
         notesLink,
         {{withNotes(upToDate, plainNotes), play}},
         1,
         0,
         0,
         0},
        {"a notes link whose notes change during a check",
         withNotes(checking, linkedNotes),
         1,
         notesLink,
         {{withNotes(checking, plainNotes), none}, {upToDate, play}},
         1,
         0,
         0,
         0},
    };
    QSignalSpy plays(&view_, &LauncherView::playRequested);
    QSignalSpy checks(&view_, &LauncherView::tryAgainRequested);
    QSignalSpy resumes(&view_, &LauncherView::resumeRequested);
    QSignalSpy pages(&view_, &LauncherView::downloadPageRequested);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        key(Qt::Key_Escape);
        display(c.start);
        ASSERT_EQ(QApplication::focusWidget(), nullptr);
        for (int i = 0; i < c.tabs; ++i)
            key(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), control(c.reached));
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            display(c.steps[i].state);
            QWidget* focus = QApplication::focusWidget();
            EXPECT_EQ(focus, control(c.steps[i].focus));
            // The focus is on a control that shows, ringed; or on none, and nothing is ringed.
            if (focus) {
                EXPECT_TRUE(focus->isVisible() && focus->isEnabled());
                EXPECT_EQ(ring().target(), focus);
            }
            EXPECT_EQ(ring().isVisible(), focus != nullptr);
        }
        for (QSignalSpy* spy : {&plays, &checks, &resumes, &pages})
            spy->clear();
        key(Qt::Key_Return);
        EXPECT_EQ(plays.count(), c.plays);
        EXPECT_EQ(checks.count(), c.checks);
        EXPECT_EQ(resumes.count(), c.resumes);
        EXPECT_EQ(pages.count(), c.pages);
    }
}

// The same when a control goes without a new state: the focus doesn't wait for one.
TEST_F(FocusLossTest, AControlHiddenOrDisabledBetweenStatesHandsTheFocusOn) {
    for (const bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "hidden" : "disabled");
        key(Qt::Key_Escape);
        display(couldntCheck);
        key(Qt::Key_Tab);
        LinkButton* link = view_.statusColumn()->tryAgain();
        ASSERT_EQ(QApplication::focusWidget(), link);
        if (hide)
            link->hide();
        else
            link->setEnabled(false);
        EXPECT_EQ(QApplication::focusWidget(), view_.playButton());
        EXPECT_EQ(ring().target(), view_.playButton());
        EXPECT_TRUE(ring().isVisible());
        QSignalSpy plays(&view_, &LauncherView::playRequested);
        QSignalSpy checks(&view_, &LauncherView::tryAgainRequested);
        key(Qt::Key_Return);
        EXPECT_EQ(plays.count(), 1);
        EXPECT_EQ(checks.count(), 0);
        link->setEnabled(true);
        link->show();
    }
}

} // namespace
