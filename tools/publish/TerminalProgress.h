#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "tools/publish/Progress.h"

// A one-line progress display on standard error, redrawn five times a second, and only when
// standard error is a terminal.
class TerminalProgress {
public:
    explicit TerminalProgress(const Progress& progress, const char* label = "Publishing");
    ~TerminalProgress(); // clears the line

private:
    void run();
    void draw(double seconds);

    const Progress& progress_;
    const char* label_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};
