#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

// The launcher's own file operations over POSIX descriptors: one owner of a descriptor, loops that
// survive interrupted calls, and failures worded with the operation, the file and the system's own
// description.
namespace FileIO {

// A failed file operation: the sentence that names it (what()), and the system's error (code()).
class Error : public std::system_error {
public:
    Error(std::string sentence, int error)
        : std::system_error(error, std::generic_category()), sentence_(std::move(sentence)) {}
    const char* what() const noexcept override { return sentence_.c_str(); }

private:
    std::string sentence_;
};

// Throws the failure of `action` ("create", "write", …) on `file` with the system's description.
[[noreturn]] void fail(const std::string& action, const std::filesystem::path& file, int error);

// An open file descriptor, closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now: 0, or the error close reported (a write that never reached the disk).
    int close();

    // Opens an existing file for reading; never follows a link unless asked to (a path a user gave).
    static Descriptor openForReading(const std::filesystem::path& file, bool followLink = false);
    // Creates a new file for writing; nothing may be there, and a link is never followed.
    static Descriptor createNew(const std::filesystem::path& file, int mode = 0644);
    // Creates `file` afresh for writing, replacing a file there; never follows a link.
    static Descriptor replace(const std::filesystem::path& file);
    // Opens a directory, for flushing its entries or locking it.
    static Descriptor openDirectory(const std::filesystem::path& directory);
    // The same for a caller that has a way on without the directory (nothing to flush, another
    // way to make files durable): none when it can't be opened, whatever the reason.
    static std::optional<Descriptor> tryOpenDirectory(const std::filesystem::path& directory);

private:
    int fd_ = -1;
};

// Writes all of `size` bytes: 0, or the error of the write that failed.
int writeAll(int fd, const void* data, std::size_t size) noexcept;
// Reads up to `size` bytes at `offset`, fewer only where the file ends: the count, or -error.
ssize_t readAt(int fd, void* data, std::size_t size, std::int64_t offset) noexcept;

// The throwing forms, naming `file` in their failure.
void writeAll(const Descriptor& out, std::string_view data, const std::filesystem::path& file);
// A whole file, refused as "too large" beyond `limit` bytes; read into one buffer of its size.
std::string readFile(const std::filesystem::path& file, std::int64_t limit, bool followLink = false);
// Reads up to `size` bytes at `offset` (up to the end of the file when `size` is negative), handing
// them to `take` one `buffer`'s worth at a time; nothing read is no block at all. The caller's buffer
// is reused across calls, so that reading many pieces allocates nothing.
void readInBlocks(const std::filesystem::path& file, std::int64_t offset, std::int64_t size,
                  std::vector<char>& buffer,
                  const std::function<void(const char* data, std::size_t size)>& take);

// Flushes a directory's entries (the renames in it) to disk; failures are ignored, as a directory
// that can't be opened has nothing of ours to flush.
void flushDirectory(const std::filesystem::path& directory);
// Renames `from` over `to` and flushes the directory, so the rename survives a crash.
void commit(const std::filesystem::path& from, const std::filesystem::path& to);
// Replaces `file` atomically with what `produce` writes through the function it is given: the
// temporary `temporary` beside it, flushed to disk, renamed over `file`, and the directory flushed.
// The temporary is removed on failure.
void replaceAtomically(const std::filesystem::path& file, const std::filesystem::path& temporary,
                       const std::function<void(const std::function<void(std::string_view)>&)>& produce);

// Whether any entry (a link included) exists under that name.
bool exists(const std::filesystem::path& file);

// Which file a name stands for, and in what state: a file replaced under the name (a rename brings
// another inode) or written since has another identity.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0; // nanoseconds
    std::int64_t changed = 0;  // nanoseconds
    bool operator==(const Identity&) const = default;
};
// The identity of the entry under that name (a link is not followed); none when there is none.
std::optional<Identity> identify(const std::filesystem::path& file);

} // namespace FileIO
