// The counts in what the launcher says agree with their nouns: one file, two files.
#include <gtest/gtest.h>

#include "manifest/UpdatePlan.h"
#include "updater/BuildVerify.h"
#include "updater/Wording.h"

namespace {

using Kind = BuildProblem::Kind;

// Builds a BuildCheck in memory, so a summary can be tested without a game folder on disk. Each
// pair is a kind and how often it is found, and a count of 0 adds nothing. An empty list gives a
// check without problems, which verifySummary answers with "Game files intact"; that sentence
// names `files`, while the expected problem summaries don't, so those cases can leave it at its
// default.
BuildCheck checkWith(std::initializer_list<std::pair<Kind, int>> found, std::int64_t files = 10) {
    BuildCheck check;
    check.files = files;
    // Paths are numbered afresh for each kind: {missing, 1}, {damaged, 2} gives Contents/0, then
    // Contents/0 and Contents/1. The same path can therefore stand under two kinds, and a summary
    // must count entries, not distinct paths.
    for (const auto& [kind, count] : found)
        for (int i = 0; i < count; ++i)
            check.problems.push_back({kind, "Contents/" + std::to_string(i), {}});
    return check;
}

DownloadPlan planOf(int jobs, std::int64_t total) {
    DownloadPlan plan;
    // The cast is there because resize takes an unsigned size; `jobs` must not be negative, or it
    // would turn into an enormous one.
    plan.jobs.resize(std::size_t(jobs));
    plan.total = total;
    return plan;
}

} // namespace

// The head count and each kind's count take their nouns separately: one missing, two damaged and
// one each of eight other kinds make "11 problems", yet the list still says "1 folder missing".
// Sizes to download are rounded up, so 1 byte and 2048 bytes both read 1 MB, with the exact bytes
// in brackets. In "1 of 2 files" the noun follows the total, not the files done.
TEST(Wording, CountsAgreeWithTheirNouns) {
    // Ends each summary here that has problems. The intact summaries and the progress details are
    // cut at their first comma or dot instead, so that a change to what follows the count doesn't
    // break these cases.
    const QString repair = QStringLiteral(". \"zirn-launcher --repair\" fetches what is wrong.");
    const struct {
        QString said;
        QString expected;
    } cases[] = {
        {Wording::verifySummary(checkWith({{Kind::linkMissing, 1}})), "1 problem: 1 link missing" + repair},
        {Wording::verifySummary(checkWith({{Kind::linkMissing, 2}})), "2 problems: 2 links missing" + repair},
        {Wording::verifySummary(checkWith({{Kind::missing, 1},
                                           {Kind::damaged, 2},
                                           {Kind::unreadable, 1},
                                           {Kind::wrongMode, 1},
                                           {Kind::notAFile, 1},
                                           {Kind::linkElsewhere, 1},
                                           {Kind::notALink, 1},
                                           {Kind::folderMissing, 1},
                                           {Kind::notAFolder, 1},
                                           {Kind::extra, 1}})),
         "11 problems: 1 missing, 2 damaged, 1 unreadable, 1 with wrong permissions, 1 not a file, 1 link "
         "pointing elsewhere, 1 not a link, 1 folder missing, 1 not a folder, 1 not part of the game" +
             repair},
        {Wording::verifySummary(checkWith({{Kind::notAFile, 2},
                                           {Kind::linkElsewhere, 3},
                                           {Kind::notALink, 2},
                                           {Kind::folderMissing, 2},
                                           {Kind::notAFolder, 2},
                                           {Kind::extra, 2}})),
         "13 problems: 2 not files, 3 links pointing elsewhere, 2 not links, 2 folders missing, 2 not "
         "folders, "
         "2 not part of the game" +
             repair},
        {Wording::verifySummary(checkWith({}, 1)).section(',', 0, 0), "Game files intact: 1 file"},
        {Wording::verifySummary(checkWith({}, 2)).section(',', 0, 0), "Game files intact: 2 files"},
        {Wording::repairSummary(1), "Repaired 1 file."},
        {Wording::repairSummary(2), "Repaired 2 files."},
        {Wording::toDownload(planOf(1, 1)), "To download: 1 MB in 1 object (1 byte)"},
        {Wording::toDownload(planOf(2, 2048)), "To download: 1 MB in 2 objects (2048 bytes)"},
        {Transition::verifyProgress({}, 0, 1, 0, 0, 0).detail.section(QStringLiteral(" · "), 0, 0),
         "0 of 1 file"},
        {Transition::verifyProgress({}, 1, 2, 0, 0, 0).detail.section(QStringLiteral(" · "), 0, 0),
         "1 of 2 files"},
    };
    // EXPECT rather than ASSERT, so one wrong sentence doesn't hide the rows after it. The two
    // strings printed on failure are enough to find the row.
    for (const auto& c : cases)
        EXPECT_EQ(c.said, c.expected);
}

// What each state says, phase and outcome with it: the words live here, and the engine's tests ask
// for the states by their transitions.
TEST(Wording, EachTransitionSaysItsWords) {
    using Phase = UpdaterState::Phase;
    using Outcome = UpdaterState::Outcome;
    // The wording counts in units of 2^20 bytes, so the figures passed in must too: 212 * megabyte
    // reads "212 MB", where a unit of 1,000,000 would not come out as the same whole number.
    constexpr std::int64_t megabyte = std::int64_t(1) << 20;
    // The sentence "You can still play Build 3." takes its number from the state that the
    // transition starts from, so this case can't start from an empty one.
    UpdaterState build3;
    build3.installedBuild = 3;
    const QString timedOut = QStringLiteral("The request timed out.");
    // Each transition takes a state and returns the next, so a row can chain them, as the progress
    // rows do. The openers' rows pass "x" as the reason where another sentence must win: with no
    // handler set, or with no folder to name, "x" must not show up in the detail.
    const struct {
        const char* name;
        UpdaterState state;
        // Phase and outcome are checked apart because neither gives the other: checkFailed goes
        // with `failed` or with `ready`, depending on the last argument. The openers' rows that
        // start from {} expect `checking` and `running`, since those transitions leave both as
        // they found them.
        Phase phase;
        Outcome outcome;
        QString status;
        // Parts that have nothing to say are left out with their separator: at speed 0 the detail
        // is "0 MB of 1 MB", without a dot or a rate after it.
        QString detail;
    } cases[] = {
        {"checking", Transition::checking({}), Phase::checking, Outcome::running,
         "Checking for updates\u2026", ""},
        {"unreachable", Transition::checkFailed({}, timedOut, false), Phase::failed, Outcome::checkFailed,
         "Couldn't reach the update server.", timedOut},
        {"check failed, playable", Transition::checkFailed(build3, timedOut, true), Phase::ready,
         Outcome::checkFailed, "Couldn't check for updates.",
         "The request timed out. You can still play Build 3."},
        {"no game home", Transition::noGameHome({}, "Why."), Phase::failed, Outcome::checkFailed,
         "Couldn't check for updates.", "Why."},
        {"up to date", Transition::upToDate({}, 3), Phase::ready, Outcome::upToDate, "Up to date", "Build 3"},
        {"launcher too old", Transition::launcherTooOld({}, true), Phase::ready, Outcome::launcherTooOld,
         "This launcher is too old for the latest build.", "Download the new launcher from the update page."},
        {"waiting for the game", Transition::waitingForGame({}, 4), Phase::waitingForGame, Outcome::running,
         "Close ZIRN to update it", "Build 4 is ready to download."},
        {"waiting for another launcher", Transition::waitingForLauncher({}), Phase::waitingForGame,
         Outcome::running, "Another launcher is updating ZIRN\u2026", "This one goes on when it's done."},
        {"first install", Transition::downloading({}, Transition::Download::firstInstall, 4),
         Phase::downloading, Outcome::running, "Downloading ZIRN\u2026", ""},
        {"update",
         Transition::downloadProgress(Transition::downloading({}, Transition::Download::update, 4),
                                      212 * megabyte, 486 * megabyte, 18 * megabyte),
         Phase::downloading, Outcome::running, "Updating to Build 4\u2026",
         "212 MB of 486 MB \u00B7 18 MB/s"},
        {"nothing moves yet",
         Transition::downloadProgress(Transition::downloading({}, Transition::Download::repair, 4), 0,
                                      megabyte, 0),
         Phase::downloading, Outcome::running, "Repairing ZIRN\u2026", "0 MB of 1 MB"},
        {"installing", Transition::installing({}), Phase::installing, Outcome::running, "Installing\u2026",
         ""},
        {"update unfinished", Transition::unfinished({}, false, "Why.", false), Phase::failed,
         Outcome::updateUnfinished, "The update didn't finish.", "Why."},
        {"repair unfinished", Transition::unfinished({}, true, "Why.", true), Phase::ready,
         Outcome::repairUnfinished, "The repair didn't finish.", "Why."},
        {"paused", Transition::downloadPaused({}, true), Phase::ready, Outcome::paused, "Download paused",
         "What has arrived is kept; Resume goes on from there."},
        {"repair from an older build", Transition::repairFromOlder({}, 8, 7), Phase::ready,
         Outcome::repairUnfinished, "The repair didn't finish.",
         "Build 8 is newer than the update server's Build 7, so it can't be repaired from there."},
        {"repaired", Transition::repaired({}, 7, 1), Phase::ready, Outcome::upToDate, "Up to date",
         "Build 7 \u00B7 Repaired 1 file."},
        {"verifying",
         Transition::verifyProgress(Transition::verifying({}), 1, 2, megabyte, 2 * megabyte, megabyte),
         Phase::checking, Outcome::running, "Verifying game files\u2026",
         "1 of 2 files \u00B7 1 MB of 2 MB \u00B7 1 MB/s"},
        {"game didn't start", Transition::gameDidNotStart(Transition::upToDate({}, 3), "Why."), Phase::ready,
         Outcome::gameDidNotStart, "ZIRN didn't start.", "Why."},
        {"page, no handler",
         Transition::updatePageNotOpened(Transition::upToDate({}, 3), "http://u/", true, "x"), Phase::ready,
         Outcome::upToDate, "The download page didn't open.",
         "No application is set to open web addresses. The page is at http://u/"},
        {"page, the opener's words", Transition::updatePageNotOpened({}, "http://u/", false, "Why."),
         Phase::checking, Outcome::running, "The download page didn't open.",
         "Why. The page is at http://u/"},
        {"log folder, no handler", Transition::logFolderNotOpened({}, "/s/ZIRN Launcher", true, "x"),
         Phase::checking, Outcome::running, "The log folder didn't open.",
         "No application is set to open folders. The log is in \u201C/s/ZIRN Launcher\u201D."},
        {"log folder, no home", Transition::logFolderNotOpened({}, {}, false, "x"), Phase::checking,
         Outcome::running, "The log folder didn't open.", "There is no home folder, so no log is kept."},
    };
    for (const auto& c : cases) {
        // The name is used for nothing but this trace. It is needed because a mismatch of phase or
        // outcome alone wouldn't tell which row it came from.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.state.phase, c.phase);
        EXPECT_EQ(c.state.outcome, c.outcome);
        EXPECT_EQ(c.state.status, c.status);
        EXPECT_EQ(c.state.detail, c.detail);
    }
}

// An unattended run's lines: the state as it changes (a blank between status and detail, also after
// an empty detail), and the last line with the phase's name.
TEST(Wording, TheUnattendedRunsLines) {
    const struct {
        UpdaterState state;
        QString progress;
        // In each row this is the progress text with the phase's name and a colon before it, so a
        // change to how status and detail are joined has to be made in both columns. The name is
        // spelled as the enumerator is, as in "waitingForGame".
        QString last;
    } cases[] = {
        {Transition::checking({}), "Checking for updates\u2026 ", "checking: Checking for updates\u2026 "},
        {Transition::upToDate({}, 7), "Up to date Build 7", "ready: Up to date Build 7"},
        {Transition::repaired({}, 7, 2), "Up to date Build 7 \u00B7 Repaired 2 files.",
         "ready: Up to date Build 7 \u00B7 Repaired 2 files."},
        {Transition::checkFailed({}, "The request timed out.", false),
         "Couldn't reach the update server. The request timed out.",
         "failed: Couldn't reach the update server. The request timed out."},
        {Transition::waitingForGame({}, 8), "Close ZIRN to update it Build 8 is ready to download.",
         "waitingForGame: Close ZIRN to update it Build 8 is ready to download."},
    };
    for (const auto& c : cases) {
        // The last line serves as the row's name, turned into a std::string so that the trace can
        // print it.
        SCOPED_TRACE(c.last.toStdString());
        EXPECT_EQ(Wording::progressLine(c.state), c.progress);
        EXPECT_EQ(Wording::finalLine(c.state), c.last);
    }
}

// A page or folder that didn't open is told beside the outcome, which stays; the next state said
// anew is no longer beside it.
TEST(Wording, AnOpenerThatFailedIsToldBesideTheOutcome) {
    // Starts from an outcome other than the `running` of an empty state, so that an opener's
    // transition which reset the outcome, instead of keeping it, would be caught.
    const UpdaterState failed = Transition::checkFailed({}, "Why.", true);
    // The reason is left empty here and for the folder, as the words for a missing handler don't
    // use it.
    const UpdaterState page = Transition::updatePageNotOpened(failed, "http://u/", true, {});
    const UpdaterState folder = Transition::logFolderNotOpened(failed, "/s", true, {});
    for (const UpdaterState& aside : {page, folder}) {
        EXPECT_TRUE(aside.aside);
        EXPECT_EQ(aside.outcome, failed.outcome);
        EXPECT_EQ(aside.phase, failed.phase);
        // These three start from the state that has the flag set, so they pass only if the
        // transition clears it. Started from a fresh state they would pass even if the flag were
        // carried along.
        EXPECT_FALSE(Transition::checking(aside).aside);
        EXPECT_FALSE(Transition::downloading(aside, Transition::Download::update, 4).aside);
        EXPECT_FALSE(Transition::gameDidNotStart(aside, "Why.").aside);
    }
    // Shows that the flag came from the two openers' transitions and wasn't already set by
    // checkFailed, which the checks in the loop can't tell.
    EXPECT_FALSE(failed.aside);
}

// The refusals and the other sentences an operation throws or logs.
TEST(Wording, RefusalsAndNotes) {
    // Expected after the three refusals that come from comparing an expiry with the present time,
    // and not after those about versions, signatures or a missing expiry, where setting the clock
    // would change nothing. It begins with a blank because it follows a finished sentence.
    const std::string clock = " If this computer's clock is wrong, set it right and try again.";
    // The texts are std::string here, so the functions that return a QString are converted in
    // their rows. An expiry of 0 gives a fixed date in UTC, the same in whatever time zone the
    // test runs. Mind the full stops: gameFolderNotFound is given "Why" and adds its own, while
    // recordUnreadable and trustRecordSetAside are given "Why." and add none.
    const struct {
        std::string said;
        std::string expected;
    } cases[] = {
        {Wording::keptKeysExpired(0), "The list of release keys this launcher trusts expired on "
                                      "1970-01-01T00:00:00Z, and the update server "
                                      "offers no newer one, so nothing was installed." +
                                          clock},
        {Wording::keysOlder(2, 3),
         "The update server offers version 2 of the list of release keys, older than "
         "version 3 that this launcher has accepted, so nothing was installed."},
        {Wording::keysReplaced(3),
         "The update server offers another list of release keys as version 3, which "
         "this launcher has accepted already, so nothing was installed."},
        {Wording::keysExpired(0),
         "The update server's list of release keys expired on 1970-01-01T00:00:00Z, so "
         "nothing was installed." +
             clock},
        {Wording::keysUnsigned(),
         "The update server offers a list of release keys without its signature, so nothing was installed."},
        {Wording::updateWithoutExpiry(),
         "This update names no time it expires, which this launcher requires, so it wasn't installed."},
        {Wording::updateExpiryUnreadable("soon"),
         "This update's expiry time (\"soon\") can't be read, so it wasn't installed."},
        {Wording::updateExpired(0),
         "This update has expired: the update server should have offered a newer one "
         "by 1970-01-01T00:00:00Z, so nothing was installed." +
             clock},
        {Wording::buildOlder(6, 7),
         "The update server offers build 6, older than build 7 that this launcher has "
         "taken already, so nothing was installed."},
        {Wording::serverAnswered(0), "The update server answered 0."},
        {Wording::serverAnswered(404), "The update server answered 404."},
        {Wording::trustRecordSetAside("/h/trust.json", "Why."),
         "the record of trusted keys (/h/trust.json) is damaged and was set aside: Why."},
        {Wording::gameFolderNotFound("g", "Why"),
         "The game folder \u201Cg\u201D (ZIRN_GAME_DIR) can't be found from the current folder: Why."},
        {Wording::noDataFolder(),
         "There is no data folder to keep the game in. Set ZIRN_GAME_DIR to a folder for it."},
        {Wording::badUpdateServer("ftp://u").toStdString(),
         "The update server address \u201Cftp://u\u201D isn't an http or https URL."},
        {Wording::recordUnreadable("Why."), "The record of the installed game can't be read, so there is "
                                            "nothing to check the game against: Why."},
        {Wording::nothingInstalled("/h"), "There is no installed game to check in \u201C/h\u201D."},
        {Wording::bundleMissing("/h/ZIRN.app"), "The installed game \u201C/h/ZIRN.app\u201D isn't there."},
        {Wording::buildFileMissing(), "A file of the new build is missing. Try again."},
        {Wording::buildFileDamaged(), "A file of the new build came out damaged. Try again."},
        {Wording::notEnoughSpace(3 << 20, 1 << 20),
         "There isn't enough free disk space for the update: it needs 3 MB and 1 MB is free."},
        {Wording::networkedHome("/n"),
         "The game folder \u201C/n\u201D is on a network file system: what it keeps "
         "after a power cut is up to its server."},
        {Wording::speed(5 << 20).toStdString(), "5 MB/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.said, c.expected);
}

// A limit is paced a little over, so that the speed shown, in whole megabytes rounded down, reads the
// figure chosen even measured a percent short of the pace (at the limit itself it would read one
// less); no limit stays none.
TEST(Wording, ALimitIsPacedSoThatItReadsAsChosen) {
    // 0 stands for no limit, so the margin must not turn it into a small real one.
    EXPECT_EQ(Wording::pacedFor(0), 0);
    for (const std::int64_t limit : {std::int64_t(2) << 20, std::int64_t(5) << 20, std::int64_t(50) << 20}) {
        const std::int64_t paced = Wording::pacedFor(limit);
        // A percent short of the pace must still reach the limit, so the pace has to be a little
        // over 1.01 times the limit. It must not reach the next megabyte either: at 50 MB/s that
        // keeps the pace below about 51.5 MB/s, a tighter bound than the last check sets.
        EXPECT_EQ(Wording::speed(paced - paced / 100), Wording::speed(limit));
        // Shows why the margin is needed: 5 MB/s is 5242880 bytes, a percent less is 5190452, and
        // rounded down that reads 4 MB/s.
        EXPECT_NE(Wording::speed(limit - limit / 100), Wording::speed(limit));
        // The bound is a twentieth, five percent. It matters most for small limits: at 2 MB/s the
        // pace must stay under 2.1 MB/s, whereas the check on the speed shown would let it come
        // close to 3.
        EXPECT_LT(paced, limit + limit / 20) << "well within a tenth of the limit";
    }
}
