/*
 * Draws a progress line from a thread of its own, which reads the counters the working threads
 * advance. The constructor starts that thread only on a terminal; the destructor stops it through
 * a flag and a condition variable, so the Progress must outlive this object.
 */
#include "tools/publish/TerminalProgress.h"

#include <chrono>
#include <cstdio>

#include <unistd.h>

TerminalProgress::TerminalProgress(const Progress& progress, const char* label)
    : progress_(progress), label_(label) {
    if (::isatty(STDERR_FILENO))
        thread_ = std::thread([this] { run(); });
}

TerminalProgress::~TerminalProgress() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Wakes the thread at once instead of after the rest of its 200 ms wait.
    stop_.notify_all();
    // Joined before the line is cleared, or a last redraw could follow the clearing.
    thread_.join();
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void TerminalProgress::run() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    // A timeout with the flag unset returns false and draws, so work done within 200 ms shows no
    // line.
    while (!stop_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; }))
        draw(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void TerminalProgress::draw(double seconds) {
    const double mb = 1024.0 * 1024.0;
    const double done = double(progress_.done) / mb;
    const double total = double(progress_.total) / mb;
    // With nothing to read the total is 0, which counts as 100% rather than dividing by zero.
    const int percent = total > 0 ? int(100 * done / total) : 100;
    std::fprintf(stderr, "\r\033[K  %s: %.1f of %.1f MB (%d%%), %.0f MB/s", label_, done, total, percent,
                 seconds > 0 ? done / seconds : 0.0);
    std::fflush(stderr);
}
