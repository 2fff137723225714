#pragma once

#include <filesystem>
#include <string>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <gtest/gtest.h>

#include "QtApp.h"
#include "TempDir.h"

// How a run of the launcher's program ended: its exit status and its lines on standard output.
struct LauncherRun {
    int exitCode;
    QStringList lines;
};

// Runs the launcher in `mode` ("--headless", "--verify", …) against the update server `updates`
// and the game home `home`, its standard output going to a pipe, or to `outputFile`.
inline LauncherRun runLauncher(const QString& mode, const std::string& updates,
                               const std::filesystem::path& home,
                               const std::filesystem::path& outputFile = {},
                               const char* binary = ZIRN_LAUNCHER_BINARY) {
    ensureQtApp();
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZIRN_UPDATES", QString::fromStdString(updates));
    env.insert("ZIRN_GAME_DIR", QString::fromStdString(home.string()));
    process.setProcessEnvironment(env);
    if (!outputFile.empty())
        process.setStandardOutputFile(QString::fromStdString(outputFile.string()));
    process.start(binary, {mode});
    EXPECT_TRUE(process.waitForFinished(60000));
    const QString out =
        QString::fromUtf8(outputFile.empty() ? process.readAllStandardOutput()
                                             : QByteArray::fromStdString(readFile(outputFile)));
    return {process.exitCode(), out.split('\n', Qt::SkipEmptyParts)};
}

// A run of the launcher's program with `arguments` in `environment`: its exit status (-1 when it
// crashed) and all it wrote to standard output and standard error.
struct ProgramRun {
    int exitCode;
    QString out;
    QString err;
};

inline ProgramRun runProgram(const QStringList& arguments, const QProcessEnvironment& environment,
                             const char* binary = ZIRN_LAUNCHER_BINARY) {
    ensureQtApp();
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(binary, arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}
