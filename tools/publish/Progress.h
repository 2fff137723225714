#pragma once

#include <atomic>
#include <cstdint>

// Bytes a command has read of all it reads, for a progress display on another thread.
struct Progress {
    std::atomic<std::int64_t> total{0};
    std::atomic<std::int64_t> done{0};
};
