#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <QString>

// The run modes, chosen once from the whole argument list (the program path included).
struct SnapshotMode {
    std::string path;
    std::string state;
    bool operator==(const SnapshotMode&) const = default;
};
// Download speeds are in bytes a second; 0 is no limit. A channel ("--channel beta") is followed
// beside the live builds for this run.
struct HeadlessMode {
    std::int64_t speedLimit = 0;
    std::optional<std::string> channel;
    bool operator==(const HeadlessMode&) const = default;
};
// Checks the installed game by content ("--verify") or brings it back to the published build
// ("--repair"), without a window.
struct VerifyMode {
    bool operator==(const VerifyMode&) const = default;
};
struct RepairMode {
    std::int64_t speedLimit = 0;
    std::optional<std::string> channel;
    bool operator==(const RepairMode&) const = default;
};
struct WindowMode {
    bool operator==(const WindowMode&) const = default;
};
// "--help": the usage on standard output; "--version": the launcher's build.
struct HelpMode {
    bool operator==(const HelpMode&) const = default;
};
struct VersionMode {
    bool operator==(const VersionMode&) const = default;
};
// A value the launcher can't take for an option of its own: what is wrong, and the argument it is
// wrong about.
enum class CommandLineProblem {
    missingValue,
    badRate,
    rateWithoutDownload,
    missingChannel,
    badChannel,
    channelWithoutDownload
};
struct CommandLineError {
    CommandLineProblem problem;
    std::string argument;
    bool operator==(const CommandLineError&) const = default;
};
using RunMode = std::variant<SnapshotMode, HeadlessMode, VerifyMode, RepairMode, WindowMode, HelpMode,
                             VersionMode, CommandLineError>;

// "--snapshot PATH" anywhere chooses the snapshot mode, whatever else is there. Otherwise the
// arguments after the program path are read in order: "--help" or "--version" answers at once, and
// a bad "--limit-rate RATE" or "--channel NAME" is an error; anything that is neither the launcher's nor the
// toolkit's (Qt's "-platform NAME", "-style", …), an option or not, is ignored. Then "--verify", "--repair"
// and "--headless" choose, in that order, else the window.
RunMode chooseRunMode(const std::vector<std::string>& arguments);

// What chooseRunMode left aside, in order, for the log of a run: the arguments after the program
// path that are neither the launcher's nor the toolkit's.
std::vector<std::string> ignoredArguments(const std::vector<std::string>& arguments);

// The usage, as "--help" prints it and after a command line the launcher can't follow, with where
// the log is kept (`logFile`, empty when there is no home folder to find it from); and the one line
// that says what is wrong with a command line.
QString usage(const QString& logFile);
QString commandLineProblem(CommandLineProblem problem, const QString& argument);

// A download speed as "--limit-rate" takes it, in bytes a second: a number of bytes, or of K, M or G
// (either case) in the launcher's own units, 1024, 1024² and 1024³ bytes, so that "5M" is shown as
// "5 MB/s" ("500K", "1.5M", "2000000"); 0 is no limit. Nothing when it isn't one.
std::optional<std::int64_t> parseRate(std::string_view rate);
