#pragma once

// Checks and updates without a window, printing "[launcher] " lines on standard output; ends the
// process with status 0 when the game is ready to play, 1 otherwise. Never returns.
[[noreturn]] void runHeadless(int argc, char** argv);
