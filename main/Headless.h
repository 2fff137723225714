#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Checks and updates without a window, printing "[launcher] " lines on standard output; ends the
// process with status 0 when the game is ready to play, 1 otherwise. Downloads at most `speedLimit`
// bytes a second (0: as fast as the line allows), following `channel` beside the live builds when
// one is given. Never returns.
[[noreturn]] void runHeadless(int argc, char** argv, std::int64_t speedLimit = 0,
                              std::optional<std::string> channel = std::nullopt);

// Checks every file, link and folder of the installed game against its record by content, printing
// progress, one line per problem and a summary; makes no request and changes nothing. Ends the
// process with status 0 when the game is intact, 1 when something is wrong, 2 when there is no
// installed game to check. Never returns.
[[noreturn]] void runVerify(int argc, char** argv);

// Brings the installed game back to the published latest build, downloading only what is missing
// or damaged, printing as the headless mode does plus the problems found and what it will download.
// Ends the process with status 0 when the game is whole and current, 1 otherwise. Never returns.
[[noreturn]] void runRepair(int argc, char** argv, std::int64_t speedLimit = 0,
                            std::optional<std::string> channel = std::nullopt);
