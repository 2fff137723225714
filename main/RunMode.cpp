#include "main/RunMode.h"

#include <algorithm>
#include <array>
#include <limits>

#include "manifest/ServerLayout.h"
#include "platform/ByteSize.h"

namespace {

// The toolkit's own options, which QApplication takes out of the arguments in the window mode, with
// one dash or two: those followed by a value, and those without. "-style=NAME" and the like are
// taken too.
constexpr std::array<std::string_view, 17> qtOptionsWithValue = {"platform",        "platformpluginpath",
                                                                 "platformtheme",   "plugin",
                                                                 "qwindowgeometry", "geometry",
                                                                 "qwindowtitle",    "title",
                                                                 "qwindowicon",     "icon",
                                                                 "session",         "style",
                                                                 "stylesheet",      "qmljsdebugger",
                                                                 "display",         "name",
                                                                 "visual"};
constexpr std::array<std::string_view, 7> qtFlags = {"reverse",     "widgetcount", "nograb", "dograb",
                                                     "testability", "qdevel",      "qdebug"};
constexpr std::array<std::string_view, 3> qtOptionsWithEquals = {"style=", "stylesheet=", "qmljsdebugger="};

enum class QtOption { none, flag, withValue };

QtOption qtOption(std::string_view argument) {
    if (argument.starts_with("--"))
        argument.remove_prefix(2);
    else if (argument.starts_with("-"))
        argument.remove_prefix(1);
    else
        return QtOption::none;
    if (std::ranges::find(qtOptionsWithValue, argument) != qtOptionsWithValue.end())
        return QtOption::withValue;
    if (std::ranges::find(qtFlags, argument) != qtFlags.end())
        return QtOption::flag;
    for (std::string_view prefix : qtOptionsWithEquals)
        if (argument.starts_with(prefix))
            return QtOption::flag;
    return QtOption::none;
}

bool isOneOf(const std::string& argument, std::initializer_list<std::string_view> names) {
    return std::ranges::find(names, argument) != names.end();
}

} // namespace

std::optional<std::int64_t> parseRate(std::string_view rate) {
    return parseByteSize(rate);
}

namespace {

// What the arguments after the program path ask, read in order; an answer at once ("--help",
// "--version", a bad "--limit-rate") ends the reading.
struct Reading {
    std::optional<RunMode> answer;
    std::optional<std::int64_t> speedLimit;
    std::optional<std::string> channel;
    std::vector<std::string> ignored;
};

// An option that takes a value: "--NAME VALUE" or "--NAME=VALUE".
struct Valued {
    std::optional<std::string> value; // none: the option ends the command line without one
};
// Whether arguments[at] is the option `name`; `at` then moves past its value.
std::optional<Valued> valueOf(const std::vector<std::string>& arguments, std::size_t& at,
                              std::string_view name) {
    const std::string& argument = arguments[at];
    if (argument.starts_with(name) && argument.size() > name.size() && argument[name.size()] == '=')
        return Valued{argument.substr(name.size() + 1)};
    if (argument != name)
        return std::nullopt;
    if (at + 1 < arguments.size())
        return Valued{arguments[++at]};
    return Valued{};
}

Reading read(const std::vector<std::string>& arguments) {
    Reading reading;
    for (std::size_t at = 1; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        if (isOneOf(argument, {"--help", "-h"})) {
            reading.answer = HelpMode{};
            return reading;
        }
        if (argument == "--version") {
            reading.answer = VersionMode{};
            return reading;
        }
        // A "--snapshot" here is the last argument, with no path: it chooses nothing.
        if (isOneOf(argument, {"--headless", "--verify", "--repair", "--snapshot"}))
            continue;
        if (const std::optional<Valued> rate = valueOf(arguments, at, "--limit-rate")) {
            if (!rate->value) {
                reading.answer = CommandLineError{CommandLineProblem::missingValue, argument};
                return reading;
            }
            reading.speedLimit = parseRate(*rate->value);
            if (!reading.speedLimit) {
                reading.answer = CommandLineError{CommandLineProblem::badRate, *rate->value};
                return reading;
            }
            continue;
        }
        if (const std::optional<Valued> channel = valueOf(arguments, at, "--channel")) {
            if (!channel->value) {
                reading.answer = CommandLineError{CommandLineProblem::missingChannel, argument};
                return reading;
            }
            if (!ServerLayout::isChannelName(*channel->value)) {
                reading.answer = CommandLineError{CommandLineProblem::badChannel, *channel->value};
                return reading;
            }
            reading.channel = channel->value;
            continue;
        }
        const QtOption qt = qtOption(argument);
        if (qt == QtOption::withValue) {
            // The toolkit's own option without its value is the toolkit's to refuse.
            ++at;
            continue;
        }
        if (qt == QtOption::flag)
            continue;
        reading.ignored.push_back(argument);
    }
    return reading;
}

} // namespace

RunMode chooseRunMode(const std::vector<std::string>& arguments) {
    auto snapshot = std::find(arguments.begin(), arguments.end(), "--snapshot");
    if (snapshot != arguments.end() && snapshot + 1 != arguments.end()) {
        std::string path = *(snapshot + 1);
        std::string state = snapshot + 2 < arguments.end() ? *(snapshot + 2) : std::string("ready");
        return SnapshotMode{std::move(path), std::move(state)};
    }

    const Reading reading = read(arguments);
    if (reading.answer)
        return *reading.answer;
    const std::optional<std::int64_t>& speedLimit = reading.speedLimit;

    const auto given = [&](std::string_view name) {
        return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
    };
    // Each names its own work without a window, so it counts before "--headless".
    if (given("--verify") || (!given("--repair") && !given("--headless"))) {
        if (speedLimit)
            return CommandLineError{CommandLineProblem::rateWithoutDownload, "--limit-rate"};
        if (reading.channel)
            return CommandLineError{CommandLineProblem::channelWithoutDownload, "--channel"};
        if (given("--verify"))
            return VerifyMode{};
        return WindowMode{};
    }
    if (given("--repair"))
        return RepairMode{speedLimit.value_or(0), reading.channel};
    return HeadlessMode{speedLimit.value_or(0), reading.channel};
}

std::vector<std::string> ignoredArguments(const std::vector<std::string>& arguments) {
    return read(arguments).ignored;
}

QString usage(const QString& logFile) {
    const QString log =
        logFile.isEmpty() ? QStringLiteral("$XDG_STATE_HOME/ZIRN Launcher/launcher.log") : logFile;
    return QStringLiteral(
               "Usage: zirn-launcher [--headless | --repair] [--limit-rate RATE] [--channel NAME]\n"
               "       zirn-launcher --verify\n"
               "       zirn-launcher --snapshot FILE [STATE]\n"
               "       zirn-launcher --help | --version\n"
               "\n"
               "Keeps The Vale of Corrim up to date and starts it. Without an option it opens its window.\n"
               "\n"
               "  --headless          check for an update and install it without a window, printing\n"
               "                      its states; exit status 0 when the game is ready to play\n"
               "  --verify            check every file of the installed game against what was\n"
               "                      published, changing nothing; exit status 0 when it is intact,\n"
               "                      1 when something is wrong, 2 when no game is installed\n"
               "  --repair            download only what is missing or damaged and put the game right\n"
               "  --limit-rate RATE   with --headless or --repair, download at most RATE bytes a\n"
               "                      second; K, M and G count 1024, 1024\u00B2 and 1024\u00B3 bytes, as\n"
               "                      the launcher's MB do: 500K, 5M (shown as 5 MB/s), 1.5M\n"
               "  --channel NAME      with --headless or --repair, also follow the channel of builds\n"
               "                      NAME (such as beta): its build when it is newer than the live one\n"
               "  --snapshot FILE [STATE]\n"
               "                      draw the window in STATE (ready by default) into the PNG FILE\n"
               "  --help              print this and exit\n"
               "  --version           print the launcher's build and exit\n"
               "\n"
               "ZIRN_UPDATES names another update server, ZIRN_GAME_DIR another game folder,\n"
               "ZIRN_CHANNEL a channel of builds to follow.\n"
               "What the launcher does is logged in ") +
           log + QStringLiteral("\n");
}

QString commandLineProblem(CommandLineProblem problem, const QString& argument) {
    switch (problem) {
    case CommandLineProblem::missingValue:
        return QStringLiteral("zirn-launcher: ") + argument + QStringLiteral(" needs a value, such as 5M");
    case CommandLineProblem::badRate:
        return QStringLiteral("zirn-launcher: \"") + argument +
               QStringLiteral(
                   "\" isn't a download speed: give bytes a second, or K, M or G, such as 500K or 5M");
    case CommandLineProblem::missingChannel:
        return QStringLiteral("zirn-launcher: ") + argument +
               QStringLiteral(" needs a channel's name, such as beta");
    case CommandLineProblem::badChannel:
        return QStringLiteral("zirn-launcher: \"") + argument +
               QStringLiteral("\" isn't a channel's name: 1 to 32 letters, digits and \"-\", such as beta");
    case CommandLineProblem::rateWithoutDownload:
    case CommandLineProblem::channelWithoutDownload:
        break;
    }
    return QStringLiteral("zirn-launcher: ") + argument + QStringLiteral(" goes with --headless or --repair");
}
