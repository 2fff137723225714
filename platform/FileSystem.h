#pragma once

#include <filesystem>

// What the launcher asks of the file system beyond POSIX, written once per system: clones, copies
// in the kernel, durable flushes, and the allocator's tuning.
namespace FileSystem {

// Creates `dest` (nothing may be there) as a clone of `source`, sharing its blocks until either
// changes: 0, or the error (EOPNOTSUPP, EXDEV and others where the file system can't), and then
// nothing is left at `dest`. Never follows a link.
int clone(const std::filesystem::path& source, const std::filesystem::path& dest) noexcept;

// Copies `in` from its current offset to its end into `out` without passing the bytes through this
// process where the system offers it: 0, or the error.
int copy(int in, int out) noexcept;

// Flushes one file's data to the disk itself (past any cache of the drive where the system tells
// them apart): 0, or the error.
int flush(int fd) noexcept;

// Starts writing a file's data to the disk without waiting for it, so that a later flush() finds
// most of it there. Only a hint: where the system has no such call it does nothing.
void startFlush(int fd) noexcept;

// Sets the allocator up for a process that streams: called once, first thing in main.
void tuneAllocator() noexcept;

} // namespace FileSystem
