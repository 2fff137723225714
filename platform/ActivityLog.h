#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <string_view>

// The launcher's log for bug reports: what each run did, one line per event, in launcher.log in the
// user's state folder. Several launchers may write it at once; each line is appended whole.
namespace ActivityLog {

// "ZIRN Launcher" in the user's state folder: $XDG_STATE_HOME when it is an absolute path, else
// ~/.local/state. Empty when there is no home folder to find it from.
std::filesystem::path folder();

// launcher.log grows to this many bytes; then it becomes launcher.log.1 (and an older .1 becomes
// .2) and a new launcher.log begins.
inline constexpr std::int64_t rotationSize = std::int64_t(4) << 20;

// Keeps lines in launcher.log in folder() from now on, the folders made (0700) where missing. Until
// it is called, write() keeps nothing (a snapshot, the engine's tests). A log that can't be kept
// costs the launcher nothing but itself: the first failure, here or at any later line, is handed
// to `unavailable` (once, on the thread that met it) and from then on nothing is written. Called
// again, it starts over in folder() as it is then.
void open(std::function<void(const std::exception& failure)> unavailable,
          std::int64_t rotateAt = rotationSize);

// Any thread: appends "2026-12-17T21:30:00.123Z [pid] line" (UTC, the line's breaks made blanks)
// with one write to the end of the file.
void write(std::string_view line);

} // namespace ActivityLog
