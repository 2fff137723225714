/*
 * Drives the launcher's view in two ways. Some tests hand display() an UpdaterState built by hand
 * and read back which widgets are hidden or enabled, their texts, geometry or rendered pixels. The
 * others join a view to a live Updater with bindToUpdater(), press a button or trigger a menu
 * action, and pump the event loop until the updater's state shows the result. Environment
 * variables carry the game home, the update server and the settings folders, so a test sets them
 * before it builds its Updater. Waiting loops have a deadline, so a state that never arrives fails
 * the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "QtApp.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "TestKeys.h"
#include "TestServer.h"
#include "ViewHarness.h"
#include "interface/ChannelMark.h"
#include "interface/LauncherView.h"
#include "interface/LinkButton.h"
#include "interface/NoteText.h"
#include "interface/NotesView.h"
#include "interface/PlayButton.h"
#include "interface/ProgressTrack.h"
#include "interface/StatusColumn.h"
#include "interface/Theme.h"
#include "interface/UpdaterBinding.h"
#include "interface/WrappedText.h"
#include "updater/Updater.h"

namespace {

using Phase = UpdaterState::Phase;

// An updater on an empty game home whose server is never asked, unless a test asks.
class LauncherViewTest : public ::testing::Test {
protected:
    // dir_ is not named in the list but is built before home_ reads it, because members are
    // initialised in the order of their declaration. guiApp() runs before the test's body, where
    // the first widgets are made: Qt allows no QWidget without an application object.
    LauncherViewTest()
        : home_("ZIRN_GAME_DIR", (dir_ / "home").string()), updates_("ZIRN_UPDATES", "http://127.0.0.1:9/") {
        guiApp();
    }

    // Must stay the first member: home_ is initialised from its path, and being destroyed last it
    // outlives both variables.
    TempDir dir_;
    EnvVar home_;
    // Tests that need a server set the same variable again in their own body. The log folder test
    // doesn't: it relies on a check against this address ending in checkFailed.
    EnvVar updates_;
};

// The input half of a row in the bottom bar's table. Rows are filled by position and stop early
// where the defaults will do, so a new field belongs at the end; one put in the middle would shift
// the values of the rows.
struct BarState {
    Phase phase;
    QString status;
    bool canPlay = false;
    bool newLauncherNeeded = false;
    // Turned into installedBuild by the test: 7 when true, no value when false. Only its presence
    // is under test, not the number.
    bool installed = false;
    UpdaterState::Outcome outcome = UpdaterState::Outcome::running;
    // The status tells of something other than the outcome. With checkFailed and a ready phase it
    // hides "Try again"; in the failed phase the button stays.
    bool aside = false;
};

// The expected half of a row, also filled by position: "Try again", the download page, play and
// progress, then the status colour. Mixing up two of the bools still compiles, so count them when
// adding a row.
struct BarLook {
    bool tryAgain;
    bool downloadPage;
    bool play;
    bool progress;
    Color statusColor;
    // Last and false by default, so only the rows of a paused download have to name it.
    bool resume = false;
};

// Shows one state per row and compares the bar with the row's expected look. The rows pin down how
// the parts combine: play needs both canPlay and the ready phase, so checking with canPlay true
// leaves it disabled. The download page shows when a newer launcher is needed, or when the phase
// is failed with no build installed, except for a paused download.
TEST_F(LauncherViewTest, BottomBarFollowsTheUpdaterState) {
    struct Case {
        BarState state;
        BarLook look;
    };
    using Outcome = UpdaterState::Outcome;
    // Shared by two ready rows that differ only in their outcome: with checkFailed "Try again"
    // shows, with the default running it doesn't. That proves the button follows the outcome and
    // not the wording.
    const QString couldnt = QStringLiteral("Couldn't check for updates.");
    const std::vector<Case> cases = {
        {{Phase::checking, "Checking for updates\u2026", true}, {false, false, false, false, Theme::text}},
        {{Phase::downloading, "Updating to Build 4\u2026"}, {false, false, false, true, Theme::text}},
        {{Phase::installing, "Installing\u2026"}, {false, false, false, true, Theme::text}},
        {{Phase::ready, "Up to date", true, false, true}, {false, false, true, false, Theme::text}},
        {{Phase::ready, "Up to date", false, false, true}, {false, false, false, false, Theme::text}},
        {{Phase::waitingForGame, "Waiting\u2026", true, false, true},
         {false, false, false, false, Theme::text}},
        // "Try again" follows a check or an update that failed, whatever the phase and the words, until
        // the status tells of something else (a page that didn't open).
        {{Phase::ready, couldnt, true, false, true, Outcome::checkFailed},
         {true, false, true, false, Theme::text}},
        {{Phase::ready, "The update didn't finish.", true, false, true, Outcome::updateUnfinished},
         {true, false, true, false, Theme::text}},
        {{Phase::ready, couldnt, true, false, true}, {false, false, true, false, Theme::text}},
        {{Phase::ready, "The repair didn't finish.", true, false, true, Outcome::repairUnfinished},
         {false, false, true, false, Theme::text}},
        {{Phase::ready, "ZIRN didn't start.", true, false, true, Outcome::gameDidNotStart},
         {false, false, true, false, Theme::text}},
        {{Phase::ready, "The log folder didn't open.", true, false, true, Outcome::checkFailed, true},
         {false, false, true, false, Theme::text}},
        {{Phase::failed, "The download page didn't open.", false, false, false, Outcome::checkFailed, true},
         {true, true, false, false, Theme::bad}},
        {{Phase::ready, "Too old", true, true, true}, {false, true, true, false, Theme::text}},
        {{Phase::failed, "Couldn't reach the update server."}, {true, true, false, false, Theme::bad}},
        {{Phase::failed, "Anything", false, false, true}, {true, false, false, false, Theme::bad}},
        {{Phase::failed, "Too old", false, true, true}, {true, true, false, false, Theme::bad}},
        // A paused download: "Resume" in the place of "Try again", and no failure's colour or link.
        {{Phase::ready, "Download paused", true, false, true, UpdaterState::Outcome::paused},
         {false, false, true, false, Theme::text, true}},
        {{Phase::failed, "Download paused", false, false, false, UpdaterState::Outcome::paused},
         {false, false, false, false, Theme::text, true}},
    };
    // One view serves all the rows, so display() also has to undo what the row before left
    // showing, such as the progress track or a red status.
    LauncherView view(false);
    StatusColumn& column = *view.statusColumn();
    for (const Case& c : cases) {
        // The trace holds the status alone, and a few rows share one ("Up to date", "Too old");
        // tell those apart by the values in the failure message.
        SCOPED_TRACE(c.state.status.toStdString());
        UpdaterState state;
        state.phase = c.state.phase;
        state.status = c.state.status;
        state.canPlay = c.state.canPlay;
        state.newLauncherNeeded = c.state.newLauncherNeeded;
        state.installedBuild = c.state.installed ? std::optional<std::int64_t>(7) : std::nullopt;
        state.outcome = c.state.outcome;
        state.aside = c.state.aside;
        view.display(state);

        EXPECT_EQ(column.status()->text(), c.state.status);
        EXPECT_EQ(column.status()->color(), c.look.statusColor);
        // The test never shows the view, and isVisible() is false for the children of a window
        // that isn't shown. isHidden() reads the widget's own flag, so it works here.
        EXPECT_EQ(!column.tryAgain()->isHidden(), c.look.tryAgain);
        EXPECT_EQ(!column.downloadPage()->isHidden(), c.look.downloadPage);
        EXPECT_EQ(view.playButton()->isEnabled(), c.look.play);
        EXPECT_EQ(!column.progress()->isHidden(), c.look.progress);
        EXPECT_EQ(!column.resume()->isHidden(), c.look.resume);
        // The repair is offered while no check or update runs.
        EXPECT_EQ(view.repairAction()->isEnabled(),
                  c.state.phase == Phase::ready || c.state.phase == Phase::failed);
        // When both links show, the download page stands to the left of "Try again". Positions are
        // compared only then, since a hidden widget's place means nothing.
        if (c.look.tryAgain && c.look.downloadPage) {
            EXPECT_LT(column.downloadPage()->x(), column.tryAgain()->x());
        }
    }
}

// Two limits are checked on one view: the status wraps and makes the column taller, while the
// detail stops at two lines and ends in an ellipsis.
TEST_F(LauncherViewTest, LongTextsWrapOrStopAtTwoLines) {
    LauncherView view(false);
    UpdaterState state;
    view.display(state);
    StatusColumn& column = *view.statusColumn();
    // Measured under a default state, before any long text, as the unit for the wrapped height
    // below.
    const int oneLine = column.status()->height();
    // A copy, so it keeps the old geometry while the column grows. The centre may move by up to 2
    // points, which leaves room for integer rounding.
    const QRect barBefore = column.geometry();

    state.status = QString("A status line that goes on and on ").repeated(6);
    view.display(state);
    EXPECT_GE(column.status()->height(), 2 * oneLine);
    // Still centred in the bar.
    EXPECT_NEAR(column.geometry().center().y(), barBefore.center().y(), 2);

    state.detail = QString("A detail of many words that will not fit in one line. ").repeated(12);
    view.display(state);
    const QStringList lines = column.detail()->shownLines();
    // An ASSERT and not an EXPECT, because last() on an empty list is not allowed and the next
    // line calls it.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("\u2026")));

    // Back to a short text on the same view: the cut and its ellipsis must not outlast the long
    // detail.
    state.detail = "Build 3";
    view.display(state);
    EXPECT_EQ(column.detail()->shownLines(), QStringList{"Build 3"});
}

// Renders the view to an image and compares single pixels with colours worked out by hand: the
// bare base, then a point inside each shade. The tolerances of 1 and 2 absorb the rounding of
// blended colours.
TEST_F(LauncherViewTest, WithoutKeyArtTheBaseColourShowsUnderTheShades) {
    // This test binary carries no "background" image resource.
    constexpr double scale = 2;
    LauncherView view(false);
    const QImage image = renderAt(view, scale);
    // Past the end of the left shade and before the start of the right one.
    EXPECT_LE(colorDistance(pixelAt(image, 470, 380, scale), opaque(Theme::background)), 1);
    // Inside the left shade: black at 0.55 fading along the diagonal.
    const double t = (40.0 * 441 + 300.0 * 300) / (441.0 * 441 + 300.0 * 300);
    // The line above projects the point (40, 300) onto the diagonal from (0, 0) to (441, 300):
    // 107640 / 284481, about 0.378. The shade there is 0.55 × 0.622, about 0.342, so the base (27,
    // 23, 18) darkens to (17, 15, 11) once int() has cut the fractions.
    const double shade = 0.55 * (1 - t);
    const QColor expected(int(27 * (1 - shade)), int(23 * (1 - shade)), int(18 * (1 - shade)));
    EXPECT_LE(colorDistance(pixelAt(image, 40, 300, scale), expected), 2);
    // Inside the right shade, three quarters of the way: black at 0.45 × 0.5 over the base.
    const QColor right(int(27 * 0.775), int(23 * 0.775), int(18 * 0.775));
    // 0.45 × 0.5 is 0.225 of black, which leaves 0.775 of the base: (20, 17, 13) after truncation.
    // 735 is three quarters of the window's 980 points.
    EXPECT_LE(colorDistance(pixelAt(image, 735, 470, scale), right), 2);
}

// Checks that a download with nothing received yet still shows a short filled piece, by sampling
// the track on both sides of the piece's end.
TEST_F(LauncherViewTest, DownloadingAtZeroShowsTheTenPointStub) {
    constexpr double scale = 2;
    LauncherView view(false);
    UpdaterState state;
    state.phase = Phase::downloading;
    view.display(state);
    const QImage image = renderAt(view, scale);
    // geometry() is relative to the parent, so the track's rectangle is moved by the column's
    // position to get the view's coordinates, which pixelAt() is given.
    const QRect track = view.statusColumn()->progress()->geometry().translated(view.statusColumn()->pos());
    // QRect::center() names a whole pixel, and the half added reaches that pixel's middle. A
    // rectangle with top 400 and height 5 has its centre at 402 and its true middle at 402.5.
    const double middle = track.center().y() + 0.5;
    // The filled piece runs from 40 to 50, so 45 lies in it and 55 lies just past it on the dark
    // track.
    EXPECT_GT(pixelAt(image, 45, middle, scale).red(), 150);
    EXPECT_LT(pixelAt(image, 55, middle, scale).red(), 60);
    // The widget is wider than the track it draws by one margin on each side; taking the margin
    // off gives the drawn edge, which lines up at 40.
    EXPECT_NEAR(track.left() + ProgressTrack::margin, 40, 0.5);
    // All the width the play button leaves.
    EXPECT_NEAR(track.width() - 2 * ProgressTrack::margin, 980 - 2 * 40 - 24 - 210, 0.5);
}

// The failed state goes to the view alone, to bring up the button; the updater learns of nothing
// until the click reaches it through the binding. The server has no replies set, so the check
// started by the click ends in the failed phase.
TEST_F(LauncherViewTest, TryAgainStartsOneCheckPerPress) {
    TestServer server;
    EnvVar updates("ZIRN_UPDATES", server.baseURL());
    Updater updater;
    LauncherView view(false);
    bindToUpdater(view, updater);
    UpdaterState failed;
    failed.phase = Phase::failed;
    failed.status = "Couldn't reach the update server.";
    view.display(failed);
    ASSERT_FALSE(view.statusColumn()->tryAgain()->isHidden());

    view.statusColumn()->tryAgain()->click();
    // The check runs as a task of its own, after the press has been handled.
    EXPECT_TRUE(server.paths().empty());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Both conditions are needed: a request on the server shows that the check has begun, and the
    // failed phase that it has ended.
    while (updater.state().phase != Phase::failed || server.paths().empty()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        // The check advances through this thread's event loop, so sleeping here would stall it. A
        // call handles what is pending, for at most 20 ms, and then the deadline is looked at
        // again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // The whole list is compared, so a second check from the one press would add an entry and fail
    // here. The signature isn't asked for, since the manifest itself was not served.
    EXPECT_EQ(server.paths(), std::vector<std::string>{"/mac/latest.json"});
}

// A word longer than a line (a URL) in each kind of row.
QString notesWithLongWords() {
    // The repeated part alone is 17 × 12 = 204 characters, with no space to break at.
    const QString url =
        QStringLiteral("https://updates.example.com/zirn/") + QString("a-very-long-path-").repeated(12);
    // Makes four rows: a heading, a paragraph, a list item and a nested item in code style. The
    // tests count on four, so a row added here changes the number expected there. In the paragraph
    // the address is the link's text, its target and plain text after it.
    return "## 2026-05-01: " + QString("Unbroken").repeated(12) + "\nRead [" + url + "](" + url +
           ") first: " + url + "\n- " + url + "\n    - `" + QString("x").repeated(120) + "`\n";
}

// Runs once with the scroll area and once without, since the width that limits the notes comes
// from a different widget in each case.
TEST_F(LauncherViewTest, NotesWrapWithinThePanelBreakingWordsLongerThanALine) {
    UpdaterState state;
    state.notes = notesWithLongWords();
    for (const bool scrolls : {true, false}) {
        SCOPED_TRACE(scrolls ? "scrolling" : "still");
        LauncherView view(scrolls);
        view.display(state);
        // Lets show() run the layout as for a real window, without one appearing on the screen.
        // The widths and heights below need that layout.
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.show();
        auto* area = view.findChild<QScrollArea*>();
        // The widget that bounds the notes: the scroll area's viewport, or else their parent. A
        // view that doesn't scroll has no QScrollArea, so area is null then and must not be
        // followed.
        const QWidget* shown = scrolls ? area->viewport() : view.notes()->parentWidget();
        EXPECT_LE(view.notes()->width(), shown->width());
        if (scrolls) {
            EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
        }
        // Every text of every row lies within the panel and takes more than one line.
        const QList<NoteText*> texts = view.notes()->findChildren<NoteText*>();
        ASSERT_EQ(texts.size(), 4);
        for (const NoteText* text : texts) {
            SCOPED_TRACE(text->text().left(40).toStdString());
            // mapTo() needs a parent or further ancestor of the text, which shown is in both
            // layouts. The result is the text's rectangle in the panel's coordinates.
            const QRect placed(text->mapTo(shown, QPoint(0, 0)), text->size());
            EXPECT_GE(placed.left(), 0);
            // QRect::right() is left + width - 1, so a text that fills the panel exactly ends at
            // width - 1.
            EXPECT_LE(placed.right(), shown->width() - 1);
            // Two font heights or more prove that the long word was broken and not merely clipped
            // at the edge.
            EXPECT_GE(text->height(), 2 * QFontMetrics(text->font()).height());
        }
    }
}

// Checks that the notes get exactly the height they ask for. A smaller height would cut off the
// last row, and a larger one would let the panel scroll into empty space.
TEST_F(LauncherViewTest, NotesScrollExactlyToTheirLastRow) {
    QString notes;
    // arg(i) replaces both %1 marks, so i = 3 puts a 3 in the date and in the title. The long
    // words follow at the end, where a wrongly measured wrap would move the last row.
    for (int i = 1; i <= 12; ++i)
        notes += QString("## 2026-%1-01: Update %1\n- A release note that takes a line or two of the panel, "
                         "as notes do.\nA paragraph under it.\n  - A nested note.\n\n")
                     .arg(i);
    UpdaterState state;
    state.notes = notes + notesWithLongWords();
    LauncherView view(true);
    view.display(state);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    auto* area = view.findChild<QScrollArea*>();
    QScrollBar* bar = area->verticalScrollBar();
    const int width = area->viewport()->width();
    // The height the notes need at the width they really get; wrapping makes it depend on that
    // width, so the viewport is measured first.
    const int content = view.notes()->heightForWidth(width);
    // Guards the checks below: with notes that fit the viewport, the scroll range would be 0 and
    // say nothing.
    ASSERT_GT(content, 3 * area->viewport()->height());

    EXPECT_EQ(view.notes()->width(), width);
    EXPECT_EQ(view.notes()->height(), content);
    // At the end of the range the viewport's bottom meets the content's: 1000 points of notes in a
    // viewport of 300 scroll by 700.
    EXPECT_EQ(bar->maximum(), content - area->viewport()->height());
    // The last row ends where the scroll range ends.
    const QWidget* last = nullptr;
    // Finds the lowest row by position, as the order of the children need not be their order on
    // the panel. Only direct children count, since y() is relative to the parent and a nested
    // widget's would not compare.
    for (QWidget* child : view.notes()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!last || child->y() > last->y())
            last = child;
    ASSERT_NE(last, nullptr);
    // bottom() is top + height - 1, so one more gives the first line below the row, which has to
    // equal the height of the content.
    EXPECT_EQ(last->geometry().bottom() + 1, content);
}

// The same notes in both kinds of view: one gets a scroll range, the other lets its parent widget
// clip what doesn't fit.
TEST_F(LauncherViewTest, LongNotesScrollOrAreCutOff) {
    UpdaterState state;
    state.notes = QString("- A release note that takes a line or two of the panel.\n").repeated(40);
    LauncherView scrolling(true);
    scrolling.display(state);
    scrolling.setAttribute(Qt::WA_DontShowOnScreen);
    scrolling.show();
    auto* area = scrolling.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);

    LauncherView still(false);
    // This view is never shown, so the sizes read below are those that display() has already
    // settled.
    still.display(state);
    EXPECT_EQ(still.findChild<QScrollArea*>(), nullptr);
    const QWidget* clip = still.notes()->parentWidget();
    EXPECT_GT(still.notes()->height(), clip->height());
    // The clipping widget ends at 422, which keeps it 18 points clear of 440 however long the
    // notes are.
    EXPECT_EQ(clip->geometry().bottom() + 1, 440 - 18);
}

// The menu's entries that show, each with whether it can be chosen; "-" for a separator.
std::vector<std::pair<QString, bool>> entries(const QMenu& menu) {
    // Hidden actions stay in the menu's list, so they are skipped here; a disabled one is kept
    // with false, which lets a test tell "greyed out" from "not there". Order is kept too.
    std::vector<std::pair<QString, bool>> shown;
    for (const QAction* action : menu.actions())
        if (action->isVisible())
            shown.emplace_back(action->isSeparator() ? QStringLiteral("-") : action->text(),
                               action->isEnabled());
    return shown;
}

TEST_F(LauncherViewTest, ContextMenuOffersWhatTheShownStateAllows) {
    using Outcome = UpdaterState::Outcome;
    const QString repair = QStringLiteral("Verify and repair game files\u2026");
    struct Case {
        Phase phase;
        Outcome outcome;
        std::vector<std::pair<QString, bool>> entries;
    };
    // Builds a whole expected menu around the entries that depend on the state: repair and a
    // separator before them, five fixed entries after. An empty middle gives 7 entries, one entry
    // gives 8. The separators count as enabled.
    const auto with = [&](bool repairs, std::vector<std::pair<QString, bool>> middle) {
        std::vector<std::pair<QString, bool>> all = {{repair, repairs}, {"-", true}};
        all.insert(all.end(), middle.begin(), middle.end());
        all.insert(all.end(), {{"Download speed", true},
                               {"Beta builds", true},
                               {"-", true},
                               {"Copy this message", true},
                               {"Open the log folder", true}});
        return all;
    };
    const std::vector<Case> cases = {
        {Phase::checking, Outcome::running, with(false, {})},
        {Phase::downloading, Outcome::running, with(false, {{"Pause download", true}})},
        // Once the install has begun the download can't be paused.
        {Phase::installing, Outcome::running, with(false, {})},
        {Phase::waitingForGame, Outcome::running, with(false, {})},
        {Phase::ready, Outcome::upToDate, with(true, {})},
        {Phase::failed, Outcome::checkFailed, with(true, {})},
        {Phase::ready, Outcome::paused, with(true, {{"Resume download", true}})},
        {Phase::failed, Outcome::paused, with(true, {{"Resume download", true}})},
    };
    // The view is reused, so an entry such as "Pause download" also has to vanish again when the
    // next state has no use for it.
    LauncherView view(false);
    for (const Case& c : cases) {
        // The ready and failed phases each come twice, so a paused outcome is added to the name to
        // tell the rows apart.
        SCOPED_TRACE(std::string(phaseName(c.phase)) + (c.outcome == Outcome::paused ? " paused" : ""));
        UpdaterState state;
        state.phase = c.phase;
        state.outcome = c.outcome;
        state.status = QStringLiteral("Status");
        view.display(state);
        EXPECT_EQ(entries(*view.contextMenu()), c.entries);
    }
}

// Follows the view's side of the contract: an action emits a signal and the view does nothing
// more. No updater is bound, so the spies alone see the requests.
TEST_F(LauncherViewTest, MenuEntriesAndResumeAskThroughTheirSignals) {
    LauncherView view(false);
    UpdaterState state;
    state.phase = Phase::downloading;
    state.status = QStringLiteral("Updating to Build 4\u2026");
    state.detail = QStringLiteral("212 MB of 486 MB \u00B7 18 MB/s");
    view.display(state);
    // A spy records only from its construction on, so all four are in place before the first
    // trigger.
    QSignalSpy pause(&view, &LauncherView::pauseRequested);
    QSignalSpy resume(&view, &LauncherView::resumeRequested);
    QSignalSpy speed(&view, &LauncherView::speedLimitChosen);
    QSignalSpy logFolder(&view, &LauncherView::logFolderRequested);

    view.pauseAction()->trigger();
    EXPECT_EQ(pause.count(), 1);
    view.logFolderAction()->trigger();
    EXPECT_EQ(logFolder.count(), 1);
    view.copyAction()->trigger();
    // Status and detail joined by one space: "Updating to Build 4… 212 MB of 486 MB · 18 MB/s".
    EXPECT_EQ(QGuiApplication::clipboard()->text(), state.status + ' ' + state.detail);

    // The speeds, in megabytes as the size texts count them; one is checked at a time.
    const QList<QAction*> speeds = view.speedMenu()->actions();
    QStringList labels;
    for (const QAction* choice : speeds)
        labels << choice->text();
    EXPECT_EQ(labels,
              QStringList({"Unlimited", "1 MB/s", "2 MB/s", "5 MB/s", "10 MB/s", "25 MB/s", "50 MB/s"}));
    // Returns the labels of all checked speeds, so one comparison proves both that the right one
    // is checked and that no other is.
    const auto checked = [&] {
        QStringList on;
        for (const QAction* choice : speeds)
            if (choice->isChecked())
                on << choice->text();
        return on;
    };
    EXPECT_EQ(checked(), QStringList{"Unlimited"});
    speeds[3]->trigger();
    ASSERT_EQ(speed.count(), 1);
    // Index 3 is "5 MB/s". The signal carries bytes per second with a megabyte of 2^20, so 5 << 20
    // is 5,242,880.
    EXPECT_EQ(speed.at(0).at(0).toLongLong(), 5 << 20);
    EXPECT_EQ(checked(), QStringList{"5 MB/s"});
    speeds[0]->trigger();
    ASSERT_EQ(speed.count(), 2);
    // "Unlimited" is sent as 0, not as a very large limit.
    EXPECT_EQ(speed.at(1).at(0).toLongLong(), 0);
    // Shown from elsewhere (the limit remembered): checked without being asked for again.
    view.showSpeedLimit(10 << 20);
    EXPECT_EQ(checked(), QStringList{"10 MB/s"});
    // 3,000,000 lies between 2 << 20 (2,097,152) and 5 << 20 (5,242,880). The menu checks nothing
    // rather than the nearest speed.
    view.showSpeedLimit(3'000'000); // a limit the menu doesn't offer
    EXPECT_EQ(checked(), QStringList{});
    // Still 2 after both calls of showSpeedLimit(): showing a limit must not emit
    // speedLimitChosen, or a remembered limit would come back as a new choice.
    EXPECT_EQ(speed.count(), 2);

    // A paused download: the bottom bar's "Resume" and the menu's both ask to go on.
    state.phase = Phase::failed;
    state.outcome = UpdaterState::Outcome::paused;
    view.display(state);
    view.statusColumn()->resume()->click();
    view.resumeAction()->trigger();
    // One request from the button and one from the menu; the pause count below shows that neither
    // was taken for a pause.
    EXPECT_EQ(resume.count(), 2);
    EXPECT_EQ(pause.count(), 1);
}

// Grabs the two menus as they are drawn and counts pixels near the theme's colours, which catches
// a menu left in the desktop's own style.
TEST_F(LauncherViewTest, ContextMenuIsDrawnInTheWindowsColours) {
    LauncherView view(false);
    UpdaterState state;
    state.phase = Phase::ready;
    view.display(state);
    // Shown for real, unlike in the notes tests, because the menus that pop up are waited for
    // until they are exposed.
    view.show();
    // The menu and its speed menu.
    for (QMenu* menu : {view.contextMenu(), view.speedMenu()}) {
        SCOPED_TRACE(menu->title().toStdString());
        menu->popup(QPoint(100, 100));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        const QImage image = menu->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        menu->close();
        int panel = 0, text = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // A comparison adds 0 or 1. The text's tolerance is wider, 24 against 8, so that
                // glyph pixels slightly blended with the fill still count.
                panel += colorDistance(c, opaque(Theme::panel)) < 8;
                text += colorDistance(c, opaque(Theme::text)) < 24;
            }
        // Counted in the image's own pixels, so the share holds on a screen with a higher pixel
        // ratio too.
        const int all = image.width() * image.height();
        EXPECT_GT(panel, all / 2) << "the menu's fill is the panel's";
        EXPECT_GT(text, 50) << "its entries are in the text colour";
    }
}

TEST_F(LauncherViewTest, ADownloadPageThatDoesNotOpenSaysWhyAndWhere) {
    // A launcher too old for the latest build, with a game to play: the download page is offered.
    TestServer server;
    EnvVar updates("ZIRN_UPDATES", server.baseURL());
    // The second number asks for more than this launcher offers, so the check ends in
    // launcherTooOld. Build 3, installed next, is what keeps the game playable.
    ReleaseFixture::publish(server, ReleaseFixture::manifest(7, 1'000'000));
    ReleaseFixture::install(dir_ / "home", ReleaseFixture::manifest(3));
    // The desktop's opener, with no application set for web addresses.
    TempDir bin;
    writeFile(bin / "xdg-open", "#!/bin/sh\nexit 3\n");
    // The file has to be executable to be run as a program by its name.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms(0755));
    // PATH holds this folder alone, so the desktop's real xdg-open can't be found and no browser
    // opens during the test. The script names /bin/sh in full and needs no PATH.
    EnvVar path("PATH", bin.path().string());

    Updater updater;
    LauncherView view(false);
    bindToUpdater(view, updater);
    runTask(updater.check());
    ASSERT_EQ(updater.state().outcome, UpdaterState::Outcome::launcherTooOld);
    StatusColumn& column = *view.statusColumn();
    ASSERT_FALSE(column.downloadPage()->isHidden());
    // A copy to compare with: the click returns before the opener has ended, and the first
    // difference from this state is the sign that the failure was reported.
    const UpdaterState before = updater.state();

    column.downloadPage()->click();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (updater.state() == before) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(column.status()->text(), "The download page didn't open.");
    EXPECT_EQ(column.detail()->text(), "No application is set to open web addresses. The page is at " +
                                           QString::fromStdString(server.baseURL()));
    // Everything else stays: the game can still be played, and the page asked for again; a check
    // ("Try again") would open no page.
    EXPECT_EQ(updater.state().phase, Phase::ready);
    // The message replaces the status and the detail but not the outcome. The bar's links depend
    // on the outcome, so the download page stays on offer.
    EXPECT_EQ(updater.state().outcome, UpdaterState::Outcome::launcherTooOld);
    EXPECT_TRUE(view.playButton()->isEnabled());
    EXPECT_FALSE(column.downloadPage()->isHidden());
    EXPECT_TRUE(column.tryAgain()->isHidden());
}

// The same fake opener as for the download page, reached from the menu. This time the state behind
// it is a failed check, which the fixture's server address brings about.
TEST_F(LauncherViewTest, ALogFolderThatDoesNotOpenSaysWhyAndWhere) {
    // A check that failed, with a game to play: the player looks for the log.
    ReleaseFixture::install(dir_ / "home", ReleaseFixture::manifest(3));
    // Moves the launcher's state folder into the test's own directory; the message checked below
    // must name the folder under it.
    EnvVar state("XDG_STATE_HOME", (dir_ / "state").string());
    std::filesystem::create_directories(dir_ / "state" / "ZIRN Launcher");
    // The desktop's opener, with no application set for folders.
    TempDir bin;
    writeFile(bin / "xdg-open", "#!/bin/sh\nexit 3\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms(0755));
    EnvVar path("PATH", bin.path().string());

    Updater updater;
    LauncherView view(false);
    bindToUpdater(view, updater);
    runTask(updater.check());
    ASSERT_EQ(updater.state().outcome, UpdaterState::Outcome::checkFailed);
    const UpdaterState before = updater.state();

    view.logFolderAction()->trigger();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (updater.state() == before) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    StatusColumn& column = *view.statusColumn();
    EXPECT_EQ(column.status()->text(), "The log folder didn't open.");
    EXPECT_EQ(column.detail()->text(),
              "No application is set to open folders. The log is in \u201C" +
                  QString::fromStdString((dir_ / "state" / "ZIRN Launcher").string()) + "\u201D.");
    // With build 3 installed, neither the failed check nor the folder that didn't open takes the
    // phase out of ready.
    EXPECT_EQ(updater.state().phase, Phase::ready);
    EXPECT_TRUE(view.playButton()->isEnabled());
}

// The update server is down when the window checks, and comes back: the window gets there by
// itself at its next try, or at once when the player presses "Try again" before it.
TEST_F(LauncherViewTest, AnOutageEndsWithoutAPressOrAtOnceWithOne) {
    struct Case {
        const char* name;
        // Seconds to wait before the tries that follow a failed check. The short list adds up to
        // 3.15 s, well inside the 20 s deadline; 600 s lies far beyond it, so in that case only
        // the press can end the outage.
        const char* tries; // ZIRN_RETRY_SECONDS
        bool press;
    };
    for (const Case& c : {Case{"no press", "0.05,0.1,0.2,0.4,0.8,1.6", false},
                          Case{"a press long before the next try", "600", true}}) {
        SCOPED_TRACE(c.name);
        // Both cases use the fixture's one game home, so it is cleared to give each the same
        // start.
        std::filesystem::remove_all(dir_ / "home");
        ReleaseFixture::install(dir_ / "home", ReleaseFixture::manifest(3));
        TestServer server;
        // The same build is published as is installed, so a check that gets through ends in "Up to
        // date" with nothing to download.
        ReleaseFixture::publish(server, ReleaseFixture::manifest(3));
        EnvVar updates("ZIRN_UPDATES", server.baseURL());
        EnvVar tries("ZIRN_RETRY_SECONDS", c.tries);
        // Stopped after its address was taken and before the check, so the first check must fail.
        // resume() below brings it back at the address the updater already has.
        server.stop();

        Updater updater;
        LauncherView view(false);
        bindToUpdater(view, updater);
        runTask(updater.check());
        ASSERT_EQ(updater.state().outcome, UpdaterState::Outcome::checkFailed);
        ASSERT_FALSE(view.statusColumn()->tryAgain()->isHidden());

        server.resume();
        if (c.press)
            view.statusColumn()->tryAgain()->click();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits for the updater to be idle as well as up to date, so that the texts read
        // afterwards are the final ones.
        while (updater.busy() || updater.state().outcome != UpdaterState::Outcome::upToDate) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << updater.state().status.toStdString();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        EXPECT_EQ(view.statusColumn()->status()->text(), "Up to date");
        EXPECT_EQ(view.statusColumn()->detail()->text(), "Build 3");
        EXPECT_TRUE(view.statusColumn()->tryAgain()->isHidden());
    }
}

} // namespace

// Plays two runs of the launcher: the inner block ends the first updater and view before the next
// pair is built, so the limit can only come from the settings.
TEST_F(LauncherViewTest, TheChosenDownloadSpeedHoldsAndIsKeptForTheNextRun) {
    // In the tests' own settings folder (tests/support/TestSettingsHome.cpp), left as found: no limit.
    {
        Updater updater;
        LauncherView view(false);
        bindToUpdater(view, updater);
        // Holds only if no earlier test left a limit behind, which is why this one sets
        // "Unlimited" again at its end.
        EXPECT_EQ(updater.speedLimit(), 0) << "no limit until one is chosen";
        view.speedMenu()->actions()[3]->trigger(); // 5 MB/s
        EXPECT_EQ(updater.speedLimit(), 5 << 20);
    }
    // The next launch starts with it, and its menu shows it.
    Updater updater;
    LauncherView view(false);
    bindToUpdater(view, updater);
    EXPECT_EQ(updater.speedLimit(), 5 << 20);
    EXPECT_TRUE(view.speedMenu()->actions()[3]->isChecked());
    // Puts the shared settings back, and a third updater confirms that 0 was saved like any other
    // choice.
    view.speedMenu()->actions()[0]->trigger(); // Unlimited
    Updater third;
    LauncherView another(false);
    bindToUpdater(another, third);
    EXPECT_EQ(third.speedLimit(), 0);
}

// Follows the beta choice from the menu to the updater, the mark and a second run, and back again.
// The last part shows a state built by hand to check the longer mark and its place in the row.
TEST_F(LauncherViewTest, BetaBuildsAreChosenInTheMenuKeptForTheNextRunAndMarked) {
    TempDir settings;
    EnvVar config("XDG_CONFIG_HOME", (settings.path() / "config").string());
    EnvVar channel("ZIRN_CHANNEL", "");
    // Gives an empty string for a hidden mark, so one comparison covers both whether it shows and
    // what it says.
    const auto mark = [](const LauncherView& view) {
        const ChannelMark* shown = view.statusColumn()->channelMark();
        return shown->isHidden() ? QString() : shown->text();
    };
    {
        Updater updater;
        LauncherView view(false);
        bindToUpdater(view, updater);
        EXPECT_FALSE(view.betaAction()->isChecked());
        EXPECT_EQ(mark(view), QString());
        view.betaAction()->trigger();
        EXPECT_EQ(updater.channel(), std::optional<std::string>("beta"));
        EXPECT_TRUE(view.betaAction()->isChecked());
        EXPECT_EQ(mark(view), QStringLiteral("Beta"));
    }
    Updater updater;
    LauncherView view(false);
    bindToUpdater(view, updater);
    EXPECT_EQ(updater.channel(), std::optional<std::string>("beta"));
    EXPECT_TRUE(view.betaAction()->isChecked());
    view.betaAction()->trigger();
    // Leaving the beta clears the channel; it doesn't store a name for the live one. A fresh
    // Updater below reads the same, so the clearing was saved too.
    EXPECT_EQ(updater.channel(), std::nullopt);
    EXPECT_EQ(mark(view), QString());
    EXPECT_EQ(Updater().channel(), std::nullopt);

    // A beta build kept after leaving the channel says so beside the build, the links after it.
    UpdaterState state = view.shown();
    state.phase = Phase::ready;
    state.outcome = UpdaterState::Outcome::checkFailed;
    state.status = QStringLiteral("Couldn't check for updates.");
    state.detail = QStringLiteral("Build 12");
    state.keptFromChannel = QStringLiteral("beta");
    view.display(state);
    EXPECT_EQ(mark(view), QStringLiteral("Beta build, kept until a live build passes it"));
    const QRect marked = view.statusColumn()->channelMark()->geometry();
    // From left to right: the detail, the mark, "Try again". right() is the last pixel inside a
    // rectangle, so neighbours that touch also pass.
    EXPECT_GE(marked.left(), view.statusColumn()->detail()->geometry().right());
    EXPECT_GE(view.statusColumn()->tryAgain()->geometry().left(), marked.right());
}

// Holds the server's first reply so that the switch surely falls in the middle of a check, then
// reads the order of requests to see what both checks did.
TEST_F(LauncherViewTest, TheBetaSwitchTakesEffectOnceTheCheckUnderWayHasEnded) {
    TestServer server;
    TempDir settings;
    EnvVar config("XDG_CONFIG_HOME", (settings.path() / "config").string());
    EnvVar channel("ZIRN_CHANNEL", "");
    EnvVar updates("ZIRN_UPDATES", server.baseURL());
    ReleaseFixture::install(dir_ / "home", ReleaseFixture::manifest(10));
    ReleaseFixture::publish(server, ReleaseFixture::manifest(10));
    Manifest beta = ReleaseFixture::manifest(12);
    beta.channel = "beta";
    // The signature covers exact bytes, so the JSON is made once and the same string is both
    // served and signed.
    const std::string bytes = beta.toJSON();
    server.set("/mac/channels/beta/latest.json", {200, bytes});
    server.set("/mac/channels/beta/latest.json.sig", {200, TestKeys::signBase64(bytes)});
    const std::string live = readFile(dir_ / "home/installed.json");
    TestServer::Reply held{200, ReleaseFixture::manifest(10).toJSON()};
    held.held = true;
    // Replaces the live manifest published above with a reply the server keeps back until
    // release().
    server.set("/mac/latest.json", held);

    Updater updater;
    LauncherView view(false);
    bindToUpdater(view, updater);
    // Started but not run to its end, unlike the runTask() calls elsewhere; the held reply leaves
    // it waiting.
    updater.check();
    // Makes sure the request has reached the server, so the check is under way when the beta is
    // chosen.
    ASSERT_TRUE(server.waitForRequests(1));
    // Chosen while a check runs: that check follows the choice from where it stands (here, before it
    // has the live manifest), and another on the beta follows once it has ended.
    view.betaAction()->trigger();
    EXPECT_EQ(view.statusColumn()->channelMark()->text(), QStringLiteral("Beta"));
    // Puts an ordinary reply in place of the held one for the check that follows; release() then
    // lets the waiting request go on.
    ReleaseFixture::publish(server, ReleaseFixture::manifest(10));
    server.release("/mac/latest.json");
    const std::vector<std::string> onBeta = {"/mac/latest.json", "/mac/latest.json.sig",
                                             "/mac/channels/beta/latest.json",
                                             "/mac/channels/beta/latest.json.sig"};
    // Two checks of four requests each: the live manifest and its signature, then the beta's.
    std::vector<std::string> twice = onBeta;
    twice.insert(twice.end(), onBeta.begin(), onBeta.end());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Being idle isn't enough, as the updater may be so between the two checks with only 4
    // requests made. The count of 8 rules that out, and busy() covers the work after the last
    // request.
    while (server.paths().size() < twice.size() || updater.busy()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << updater.state().status.toStdString();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Equal in order and length: the first check already went on to the beta, and exactly one more
    // followed.
    EXPECT_EQ(server.paths(), twice);
    // Build 10 has become 12 although the requests are for manifests and signatures alone, so no
    // game file had to be fetched.
    EXPECT_EQ(updater.state().installedBuild, 12);
    EXPECT_EQ(updater.state().outcome, UpdaterState::Outcome::upToDate);
}
