#pragma once

#include <string>

#include <QString>

// Draws the launcher window in a sample state into a PNG of 1960×1200 pixels.
namespace Snapshot {
// Writes the PNG to `to`; reports nothing when it can't.
void save(const QString& to, const QString& state);
// The snapshot mode: sets up the application off screen, saves, and ends the process with status 0.
[[noreturn]] void run(int argc, char** argv, const std::string& to, const std::string& state);
} // namespace Snapshot
