#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include <QByteArray>
#include <QString>

#include "main/Headless.h"
#include "main/LauncherApp.h"
#include "main/RunMode.h"
#include "main/Snapshot.h"
#include "manifest/Release.h"
#include "platform/ActivityLog.h"
#include "platform/FileSystem.h"
#include "updater/Wording.h"

namespace {

void print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString logFile() {
    const auto folder = ActivityLog::folder();
    return folder.empty() ? QString() : QString::fromStdString((folder / "launcher.log").string());
}

const char* modeName(const RunMode& mode) {
    if (std::holds_alternative<HeadlessMode>(mode))
        return "headless";
    if (std::holds_alternative<VerifyMode>(mode))
        return "verify";
    if (std::holds_alternative<RepairMode>(mode))
        return "repair";
    return "window";
}

// The log of a run that does the launcher's work; the first line says which launcher and how it was
// started, the next what of its command line it ignores.
void startLog(const RunMode& mode, const std::vector<std::string>& arguments) {
    ActivityLog::open([](const std::exception& failure) {
        print(stderr, Wording::logNotKept(QString::fromUtf8(failure.what())) + '\n');
    });
    std::string line =
        "zirn-launcher build " + std::to_string(Release::launcherBuild) + " starts, " + modeName(mode) + ":";
    for (const std::string& argument : arguments)
        line += " " + argument;
    ActivityLog::write(line);
    // Neither the launcher's nor the toolkit's: left alone, and told here, where a mistyped option
    // shows.
    const std::vector<std::string> ignored = ignoredArguments(arguments);
    if (!ignored.empty()) {
        std::string left = "arguments ignored:";
        for (const std::string& argument : ignored)
            left += " " + argument;
        ActivityLog::write(left);
    }
}

} // namespace

int main(int argc, char** argv) {
    FileSystem::tuneAllocator();
    const std::vector<std::string> arguments(argv, argv + argc);
    const RunMode mode = chooseRunMode(arguments);
    // Answered before any display or game home is touched.
    if (std::holds_alternative<HelpMode>(mode)) {
        print(stdout, usage(logFile()));
        return 0;
    }
    if (std::holds_alternative<VersionMode>(mode)) {
        print(stdout, Wording::versionLine() + '\n');
        return 0;
    }
    if (const auto* error = std::get_if<CommandLineError>(&mode)) {
        print(stderr, commandLineProblem(error->problem, QString::fromStdString(error->argument)) +
                          QStringLiteral("\n") + usage(logFile()));
        return 2;
    }
    if (const auto* snapshot = std::get_if<SnapshotMode>(&mode))
        Snapshot::run(argc, argv, snapshot->path, snapshot->state);

    startLog(mode, arguments);
    if (const auto* headless = std::get_if<HeadlessMode>(&mode))
        runHeadless(argc, argv, headless->speedLimit, headless->channel);
    if (std::holds_alternative<VerifyMode>(mode))
        runVerify(argc, argv);
    if (const auto* repair = std::get_if<RepairMode>(&mode))
        runRepair(argc, argv, repair->speedLimit, repair->channel);
    const int status = LauncherApp::run(argc, argv);
    ActivityLog::write("the window ends with status " + std::to_string(status));
    return status;
}
