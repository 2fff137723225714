#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// File operations of the assembly, failing with the system's own description.
namespace BundleFiles {

// A new file at `dest` (nothing may be there) with the content of `source`, by the file system's
// own means: a reflink clone where offered, else an in-kernel copy.
void copy(const std::filesystem::path& source, const std::filesystem::path& dest);

// A new file at `dest` (nothing may be there) with the content of `source`, as a second name of the
// same file (a hard link: no byte moves), else by copy(). For a file that nothing will change and
// whose first name is about to go.
void link(const std::filesystem::path& source, const std::filesystem::path& dest);

// An open file descriptor, closed when it goes.
class Handle {
public:
    explicit Handle(int fd) : fd_(fd) {}
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Creates `dest` afresh (replacing a file there) for writing; never follows a link.
Handle create(const std::filesystem::path& dest);
// Appends all of `size` bytes.
void writeAll(int fd, const char* data, std::size_t size, const std::filesystem::path& name);
// Reads a whole file into `buffer`.
void readWhole(const std::filesystem::path& file, std::vector<char>& buffer);
// Reads up to `size` bytes at `offset` (up to the end of the file when `size` is negative), handing
// them to `take` one buffer's worth at a time; nothing read is no block at all.
void readInBlocks(const std::filesystem::path& file, std::int64_t offset, std::int64_t size,
                  std::vector<char>& buffer,
                  const std::function<void(const char* data, std::size_t size)>& take);
// Replaces `file` atomically with what `produce` writes through the function it is given: a
// temporary beside it, flushed, then renamed.
void replaceAtomically(const std::filesystem::path& file,
                       const std::function<void(const std::function<void(std::string_view)>&)>& produce);
// Renames `from` over `to` and flushes the directory, so the rename survives a crash.
void commit(const std::filesystem::path& from, const std::filesystem::path& to);
// Whether any entry (a link included) exists under that name.
bool exists(const std::filesystem::path& file);

[[noreturn]] void fail(const std::string& action, const std::filesystem::path& file, int error);

} // namespace BundleFiles
