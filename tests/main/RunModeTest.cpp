/*
 * Checks how the launcher's command line becomes a run, from two sides. The first tests call the
 * parsing functions directly with tables of arguments and expected results, so a row is enough to
 * state a rule. The later ones start the built program with an environment that points its game
 * folder, log and update server at places the test owns, then compare exit status, streams and
 * files. The tests share no state, since each sets up its own data.
 */
#include <gtest/gtest.h>

#include "LauncherRun.h"
#include "ReleaseFixture.h"
#include "TempDir.h"
#include "TestServer.h"
#include "main/RunMode.h"
#include "manifest/Release.h"
#include "updater/Wording.h"

using Problem = CommandLineProblem;

// Pins the order of precedence between options. A snapshot with a path wins over the rest, then
// help or version, then verify over repair over headless, and the window is what remains. A
// "--snapshot" at the very end has no path and so doesn't count: alone it leaves the window mode,
// and after "--headless" it leaves the headless one.
TEST(RunMode, ChosenFromTheWholeArgumentList) {
    struct Case {
        // The program's name stands first, as in argv. The row that starts with "--snapshot" shows
        // that this option is recognised even in that place.
        std::vector<std::string> arguments;
        // Holds either a mode or a CommandLineError, so a mistake is an ordinary result to
        // compare. The comparison covers the contents too: rate, channel, path and state, or the
        // problem and the text it names.
        RunMode mode;
    };
    // A value-taking option swallows the next argument whatever it looks like: in "--limit-rate
    // --verify" the second word is a bad rate and no verify mode results. When an option is
    // repeated the last one counts, so 1M then 2M gives 2 << 20. A rate of 0 equals giving none,
    // as the row with only a channel shows. "1.5m" is 3 << 19, that is 1.5 * 1048576 = 1572864
    // bytes. The name of 33 letters is one past the longest allowed. Whether a rate or channel
    // fits is judged against the mode that won, so "--verify --repair" refuses a rate.
    const std::vector<Case> cases = {
        {{"zirn"}, WindowMode{}},
        {{"zirn", "x"}, WindowMode{}},
        {{"zirn", "--headless"}, HeadlessMode{}},
        {{"zirn", "x", "--headless", "y"}, HeadlessMode{}},
        {{"zirn", "--snapshot"}, WindowMode{}},
        {{"zirn", "--headless", "--snapshot"}, HeadlessMode{}},
        {{"zirn", "--snapshot", "out.png"}, SnapshotMode{"out.png", "ready"}},
        {{"zirn", "--snapshot", "out.png", "failed", "extra"}, SnapshotMode{"out.png", "failed"}},
        {{"zirn", "--snapshot", "out.png", "--headless"}, SnapshotMode{"out.png", "--headless"}},
        {{"zirn", "--headless", "--snapshot", "out.png"}, SnapshotMode{"out.png", "ready"}},
        {{"zirn", "--snapshot", "--snapshot", "x"}, SnapshotMode{"--snapshot", "x"}},
        {{"--snapshot", "a.png"}, SnapshotMode{"a.png", "ready"}},
        {{"zirn", "--verify"}, VerifyMode{}},
        {{"zirn", "--repair"}, RepairMode{}},
        {{"zirn", "--headless", "--verify"}, VerifyMode{}},
        {{"zirn", "--repair", "--headless"}, RepairMode{}},
        {{"zirn", "--repair", "--verify"}, VerifyMode{}},
        {{"zirn", "--verify", "--snapshot", "a.png"}, SnapshotMode{"a.png", "ready"}},
        // The snapshot mode takes what follows its path as it stands, and counts before anything.
        {{"zirn", "--snapshot", "a.png", "--verfy"}, SnapshotMode{"a.png", "--verfy"}},
        {{"zirn", "--verfy", "--help", "--snapshot", "a.png"}, SnapshotMode{"a.png", "ready"}},

        // --help and --version answer wherever they stand; what comes before them counts first.
        {{"zirn", "--help"}, HelpMode{}},
        {{"zirn", "-h"}, HelpMode{}},
        {{"zirn", "--headless", "--help"}, HelpMode{}},
        {{"zirn", "--version"}, VersionMode{}},
        {{"zirn", "--repair", "--version", "--help"}, VersionMode{}},
        {{"zirn", "--help", "--verfy"}, HelpMode{}},
        {{"zirn", "--verfy", "--help"}, HelpMode{}},

        // Whatever is neither the launcher's nor the toolkit's is ignored, an option or a word; matching
        // stays exact.
        {{"zirn", "--verbose", "x"}, WindowMode{}},
        {{"zirn", "--Headless", "--SNAPSHOT", "a"}, WindowMode{}},
        {{"zirn", "--headless", "-x"}, HeadlessMode{}},
        {{"zirn", "-x", "--repair", "--limit-rate", "5M", "--fast"}, RepairMode{5 << 20}},
        {{"zirn", "--verfy", "--verify"}, VerifyMode{}},
        {{"zirn", "--help=all"}, WindowMode{}},
        {{"zirn", "-"}, WindowMode{}},
        // The toolkit's own options, with one dash or two, and the values they take.
        {{"zirn", "-platform", "xcb"}, WindowMode{}},
        {{"zirn", "--platform", "offscreen", "-style=fusion", "-reverse", "-display", ":1", "-name", "z"},
         WindowMode{}},
        {{"zirn", "-stylesheet", "--verfy", "-qwindowgeometry", "980x600+0+0", "--headless"}, HeadlessMode{}},
        {{"zirn", "-platformtheme", "gtk3", "-widgetcount", "-session", "s1", "--repair"}, RepairMode{}},

        // --limit-rate goes with a download, in bytes a second or the launcher's K, M and G.
        {{"zirn", "--headless", "--limit-rate", "5M"}, HeadlessMode{5 << 20}},
        {{"zirn", "--limit-rate", "500K", "--headless"}, HeadlessMode{500 << 10}},
        {{"zirn", "--headless", "--limit-rate", "1G"}, HeadlessMode{std::int64_t(1) << 30}},
        {{"zirn", "--headless", "--limit-rate", "2000000"}, HeadlessMode{2000000}},
        {{"zirn", "--headless", "--limit-rate", "1.5m"}, HeadlessMode{3 << 19}},
        {{"zirn", "--headless", "--limit-rate=250k"}, HeadlessMode{250 << 10}},
        {{"zirn", "--headless", "--limit-rate", "0"}, HeadlessMode{0}},
        {{"zirn", "--repair", "--limit-rate", "5M"}, RepairMode{5 << 20}},
        {{"zirn", "--headless", "--limit-rate", "1M", "--limit-rate", "2M"}, HeadlessMode{2 << 20}},
        {{"zirn", "--headless", "--limit-rate"}, CommandLineError{Problem::missingValue, "--limit-rate"}},
        {{"zirn", "--headless", "--limit-rate", "--verify"}, CommandLineError{Problem::badRate, "--verify"}},
        {{"zirn", "--headless", "--limit-rate="}, CommandLineError{Problem::badRate, ""}},
        {{"zirn", "--limit-rate", "5M"}, CommandLineError{Problem::rateWithoutDownload, "--limit-rate"}},
        {{"zirn", "--verify", "--repair", "--limit-rate", "5M"},
         CommandLineError{Problem::rateWithoutDownload, "--limit-rate"}},

        // --channel goes with a download too, and takes a channel's name only.
        {{"zirn", "--headless", "--channel", "beta"}, HeadlessMode{0, "beta"}},
        {{"zirn", "--channel=beta-2", "--repair", "--limit-rate", "5M"}, RepairMode{5 << 20, "beta-2"}},
        {{"zirn", "--headless", "--channel", "alpha", "--channel", "Beta"}, HeadlessMode{0, "Beta"}},
        {{"zirn", "--headless", "--channel"}, CommandLineError{Problem::missingChannel, "--channel"}},
        {{"zirn", "--headless", "--channel", "../x"}, CommandLineError{Problem::badChannel, "../x"}},
        {{"zirn", "--headless", "--channel="}, CommandLineError{Problem::badChannel, ""}},
        {{"zirn", "--headless", "--channel", "beta builds"},
         CommandLineError{Problem::badChannel, "beta builds"}},
        {{"zirn", "--headless", "--channel", std::string(33, 'b')},
         CommandLineError{Problem::badChannel, std::string(33, 'b')}},
        {{"zirn", "--channel", "beta"}, CommandLineError{Problem::channelWithoutDownload, "--channel"}},
        {{"zirn", "--verify", "--channel", "beta"},
         CommandLineError{Problem::channelWithoutDownload, "--channel"}},
    };
    // The rows have no names, so a failure prints its argument list to tell which one broke.
    for (const Case& c : cases)
        EXPECT_EQ(chooseRunMode(c.arguments), c.mode) << testing::PrintToString(c.arguments);
}

// An option that is known but loses to another, or lacks its value, doesn't count as ignored. What
// is ignored keeps its order on the command line, and the program's name isn't among it. Values
// matter here: "-stylesheet" takes "--verfy" as its own, so that isn't reported, while "-reverse"
// takes none, so the "stray" after it is.
TEST(RunMode, WhatIsIgnoredIsKeptForTheLog) {
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> ignored;
    } cases[] = {
        {{"zirn"}, {}},
        {{"zirn", "--headless", "--limit-rate", "5M", "--verify", "--repair", "--snapshot"}, {}},
        {{"zirn", "--verfy", "x", "--headless", "-x", "--help=all"}, {"--verfy", "x", "-x", "--help=all"}},
        // The toolkit's options and their values are the toolkit's, and "--limit-rate" takes its value.
        {{"zirn", "-platform", "xcb", "-style=fusion", "--limit-rate", "1M", "--Headless", "--headless"},
         {"--Headless"}},
        {{"zirn", "-stylesheet", "--verfy", "-reverse", "stray"}, {"stray"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ignoredArguments(c.arguments), c.ignored) << testing::PrintToString(c.arguments);
}

// The accepted form is digits, optionally a point with digits on both sides, and at most one
// letter K, M or G in either case, with no sign or space. Units are powers of 1024: "2.25G" is
// 2.25 * 1073741824 = 2415919104. Overflow isn't the only limit on size, since "9999999999999"
// would fit in 64 bits and is refused all the same.
TEST(RunMode, RatesAsLimitRateTakesThem) {
    const struct {
        const char* rate;
        // Empty means refused, which must stay distinct from 0, a valid rate. The type is 64 bits
        // wide because "2g" is already one more than a signed 32-bit integer holds.
        std::optional<std::int64_t> bytes;
    } cases[] = {
        {"1", 1},
        {"2000000", 2000000},
        {"0", 0},
        {"0K", 0},
        {"1k", 1024},
        {"500K", 512000},
        {"5M", 5242880},
        {"5m", 5242880},
        {"1G", 1073741824},
        {"2g", 2147483648},
        {"1.5M", 1572864},
        {"0.5K", 512},
        {"2.25G", 2415919104},
        {"999999999G", std::int64_t(999999999) << 30},
        {"999999999999G", std::nullopt}, // past what 64 bits hold
        {"0.5", std::nullopt},           // less than a byte a second is no speed at all
        {"", std::nullopt},
        {"M", std::nullopt},
        {"5X", std::nullopt},
        {"5MB", std::nullopt},
        {"-5M", std::nullopt},
        {"+5M", std::nullopt},
        {" 5M", std::nullopt},
        {"1.M", std::nullopt},
        {".5M", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1,5M", std::nullopt},
        {"0x10", std::nullopt},
        {"1e6", std::nullopt},
        {"1.0000001M", std::nullopt},
        {"9999999999999", std::nullopt},
    };
    // The quotes make an empty rate or a leading space visible in the failure message.
    for (const auto& c : cases)
        EXPECT_EQ(parseRate(c.rate), c.bytes) << '"' << c.rate << '"';
}

// What the program itself does with a command line that isn't a run: it answers on its own streams
// with its exit status, with no display, and touches neither the game folder nor the log.
TEST(RunMode, HelpVersionAndMistakesAnswerWithoutADisplay) {
    // The "home" and "state" folders under this one are only named in the environment and not
    // created here, so finding either at the end would mean that the program made it.
    TempDir dir;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without these the program has no display to open, even when the tests themselves run on a
    // desktop, so an answer shows that none was needed.
    for (const char* display : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(display);
    environment.insert("ZIRN_GAME_DIR", QString::fromStdString((dir / "home").string()));
    environment.insert("XDG_STATE_HOME", QString::fromStdString((dir / "state").string()));
    // No server is started for this test, as none of these runs should get as far as checking for
    // updates. Setting the variable also overrides one inherited from the machine.
    environment.insert("ZIRN_UPDATES", "http://127.0.0.1:1/");

    const ProgramRun help = runProgram({"--help"}, environment);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(help.out.startsWith("Usage: zirn-launcher ")) << help.out.toStdString();
    // The line break and two spaces before the option require it to open its own line of the list,
    // so a mention in running text wouldn't pass.
    for (const char* option : {"--headless", "--verify", "--repair", "--limit-rate RATE", "--channel NAME",
                               "--snapshot FILE [STATE]", "--help", "--version"})
        EXPECT_TRUE(help.out.contains(QString("\n  ") + option)) << option;
    // The help names the log's real path, which follows XDG_STATE_HOME. The later runs must
    // therefore use this same environment, or their usage text would differ from the one kept
    // below.
    EXPECT_TRUE(help.out.endsWith(
        QString::fromStdString((dir / "state" / "ZIRN Launcher" / "launcher.log").string()) + "\n"))
        << help.out.toStdString();
    // Once checked, this text serves as the expected output for "-h" and as the tail of the error
    // messages.
    const QString usage = help.out;

    const struct {
        QStringList arguments;
        int exitCode;
        QString out;
        QString firstErrorLine; // followed by the usage when there is one
    } cases[] = {
        {{"-h"}, 0, usage, ""},
        {{"--headless", "--help"}, 0, usage, ""},
        {{"--version"}, 0, "zirn-launcher build " + QString::number(Release::launcherBuild) + "\n", ""},
        // Help and version answer whatever else is there.
        {{"--verfy", "--version", "-x"},
         0,
         "zirn-launcher build " + QString::number(Release::launcherBuild) + "\n",
         ""},
        {{"--headless", "--limit-rate", "fast"},
         2,
         "",
         "zirn-launcher: \"fast\" isn't a download speed: give bytes a second, or K, M or G, such as 500K or "
         "5M"},
        {{"--headless", "--limit-rate"}, 2, "", "zirn-launcher: --limit-rate needs a value, such as 5M"},
        {{"--limit-rate", "5M"}, 2, "", "zirn-launcher: --limit-rate goes with --headless or --repair"},
        {{"--headless", "--channel", "../x"},
         2,
         "",
         "zirn-launcher: \"../x\" isn't a channel's name: 1 to 32 letters, digits and \"-\", such as beta"},
        {{"--headless", "--channel"}, 2, "", "zirn-launcher: --channel needs a channel's name, such as beta"},
        {{"--channel", "beta"}, 2, "", "zirn-launcher: --channel goes with --headless or --repair"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ProgramRun run = runProgram(c.arguments, environment);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out, c.out);
        // Help asked for goes to standard output with status 0; a mistake sends its one line and
        // then the usage to standard error with status 2, leaving standard output empty. A null
        // QString equals an empty one, so a row without an error line demands an empty error
        // stream.
        EXPECT_EQ(run.err, c.firstErrorLine.isEmpty() ? QString() : c.firstErrorLine + "\n" + usage);
    }
    // Comes after the loop so that it covers the mistaken command lines as well as the help.
    EXPECT_FALSE(std::filesystem::exists(dir / "home"));
    EXPECT_FALSE(std::filesystem::exists(dir / "state"));
}

// A run with arguments the launcher doesn't know does its work as if they weren't there, says nothing
// of them on its streams, and names them in its log.
TEST(RunMode, UnknownArgumentsLeaveTheRunAsItIs) {
    TestServer server;
    TempDir home;
    TempDir state;
    // The same manifest is published and installed, so there is nothing to update and the run's
    // last line is known in advance.
    ReleaseFixture::publish(server, ReleaseFixture::manifest(7));
    ReleaseFixture::install(home.path(), ReleaseFixture::manifest(7));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ZIRN_UPDATES", QString::fromStdString(server.baseURL()));
    environment.insert("ZIRN_GAME_DIR", QString::fromStdString(home.path().string()));
    environment.insert("XDG_STATE_HOME", QString::fromStdString(state.path().string()));

    // Known options are mixed in with the unknown ones to show that both "--headless" and the rate
    // still take effect.
    const ProgramRun run =
        runProgram({"--verfy", "--headless", "-x", "stray", "--limit-rate=1M"}, environment);

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    // Only the end is compared, which leaves room for progress lines before it. The sentence comes
    // from Wording, so rewording it there doesn't break this test.
    EXPECT_TRUE(run.out.endsWith("[launcher] " + Wording::finalLine(Transition::upToDate({}, 7)) + "\n"))
        << run.out.toStdString();
    const std::string log = readFile(state / "ZIRN Launcher" / "launcher.log");
    // The line break right after "stray" proves the list stops there, so neither "--headless" nor
    // "--limit-rate=1M" was taken for unknown.
    EXPECT_NE(log.find("] arguments ignored: --verfy -x stray\n"), std::string::npos) << log;
    EXPECT_NE(log.find("downloads limited to 1048576 bytes a second"), std::string::npos) << log;
}
