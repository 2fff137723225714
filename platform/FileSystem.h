#pragma once

// What the launcher asks of the file system beyond POSIX, written once per system: clones, copies
// in the kernel, durable flushes, and the allocator's tuning.
namespace FileSystem {

// Makes the empty file open as `out` a clone of `in`, sharing its blocks: 0, or the error; ENOTSUP
// (among others) where the file system has no clones.
int clone(int in, int out) noexcept;

// Copies `in` from its current offset to its end into `out` without passing the bytes through this
// process where the system offers it: 0, or the error.
int copy(int in, int out) noexcept;

// Flushes one file's data to the disk itself (past any cache of the drive where the system tells
// them apart): 0, or the error.
int flush(int fd) noexcept;

// Flushes everything written to the file system that holds `fd`: 0, or the error; ENOSYS where the
// system has no such call (then flush each file).
int flushAll(int fd) noexcept;

// Sets the allocator up for a process that streams: called once, first thing in main.
void tuneAllocator() noexcept;

} // namespace FileSystem
