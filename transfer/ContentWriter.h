#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "manifest/Sha256.h"
#include "transfer/Inflater.h"

// Bounds from the signed manifest; -1 leaves a bound open.
struct FileDownloadLimits {
    std::int64_t packed = -1; // bytes on the wire
    std::int64_t size = -1;   // bytes of content
};

// One object's content on its way to an open file: inflated when the object is stored compressed,
// hashed, and appended to the file, block by block as the body arrives. Holds no more than one
// block of inflated content.
class ContentWriter {
public:
    // `file` stays open and owned by the caller; a body or content beyond the limits fails as
    // damaged.
    ContentWriter(int file, bool deflate, FileDownloadLimits limits);

    // Takes one block of the body as received. False once the content has failed; failure() then
    // says why, and every later block is refused.
    bool write(const char* data, std::size_t size);
    // After the last block: null when the whole content arrived, the failure otherwise.
    std::exception_ptr finish();
    // The SHA-256 of the content written, as 64 lower-case hexadecimal digits; once.
    std::string digestHex() { return hasher_.finishHex(); }

    std::exception_ptr failure() const { return failure_; }

    // The failure of a content that is not what was published.
    static std::exception_ptr damaged();

private:
    void inflate(const char* data, std::size_t size);
    void store(const unsigned char* data, std::size_t size);

    int file_;
    FileDownloadLimits limits_;
    std::optional<Inflater> inflater_; // present only for a compressed object
    bool streamEnded_ = false;
    Sha256 hasher_;
    std::int64_t received_ = 0; // bytes on the wire so far
    std::int64_t stored_ = 0;   // content bytes so far
    std::exception_ptr failure_;
};
