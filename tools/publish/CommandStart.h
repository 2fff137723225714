#pragma once

#include "platform/Parallel.h"
#include "tools/publish/Progress.h"

// What every command that reads a server tree or a bundle starts with: the threads it works on
// (--threads, else coreThreads()), and the progress it reports, the caller's when it shows one,
// else its own.
class CommandStart {
public:
    CommandStart(unsigned askedThreads, Progress* shown)
        : threads(coreThreads(askedThreads)), progress(shown ? *shown : own_) {}
    CommandStart(const CommandStart&) = delete;
    CommandStart& operator=(const CommandStart&) = delete;

private:
    Progress own_;

public:
    const unsigned threads;
    Progress& progress;
};
