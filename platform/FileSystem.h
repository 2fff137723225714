#pragma once

#include <cstdint>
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

// Gives the empty file `fd` a length of `size` bytes with its blocks reserved, so that a full disk
// is an error here and not a fault when a page of a mapping of it is written: 0, or the error.
int reserve(int fd, std::int64_t size) noexcept;

// Flushes one file's data to the disk itself (past any cache of the drive where the system tells
// them apart): 0, or the error.
int flush(int fd) noexcept;

// Waits until one file's data and attributes (or a folder's entries) have been handed to the drive:
// 0, or the error. On Linux that is a flush(); on macOS the drive may still hold them in its cache
// until a barrier().
int writeOut(int fd) noexcept;

// Waits until everything written to the file system that holds `fd` is on the disk, and nothing
// written after it can get there first: 0, or the error (ENOSYS where the system has no such call).
int barrier(int fd) noexcept;

// Waits until every change of names and attributes made so far on the file system that holds
// `fd` (new files, clones, links, folders, renames) is on the disk, with the data of files already
// written out, but without writing out other files' data: 0, or the error (ENOTSUP where the file
// system has no such call).
int commitNames(int fd) noexcept;

// How what an update wrote is best made durable on one file system, chosen by measurement
// (bench/run.sh cost, on each file system it can mount).
enum class Durability {
    eachFile,            // writeOut() each written file, clone and folder; durable by itself
    writtenThenCommit,   // writeOut() each written file, then one commitNames() for the rest
    eachFileThenBarrier, // writeOut() each written file, clone and folder, then one barrier()
    barrierOnly,         // one barrier() for all, nothing flushed on its own
};

struct Volume {
    Durability durability = Durability::eachFile;
    bool networked = false; // a network file system: what it keeps after a crash is up to its server
};

// The file system that holds `path`, as far as durability goes. ZIRN_DURABILITY ("each",
// "commit" or "barrier") overrides the choice, for measuring one against the other.
Volume volumeOf(const std::filesystem::path& path) noexcept;

// Starts writing a file's data to the disk without waiting for it, so that a later flush() finds
// most of it there. Only a hint: where the system has no such call it does nothing.
void startFlush(int fd) noexcept;

// Sets the allocator up for a process that streams: called once, first thing in main.
void tuneAllocator() noexcept;

} // namespace FileSystem
