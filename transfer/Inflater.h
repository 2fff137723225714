#pragma once

#include <cstddef>
#include <memory>
#include <span>

struct inflate_state;

// Streaming raw DEFLATE (RFC 1951, no zlib or gzip header) decompression with ISA-L, which inflates
// several times faster than zlib. Input is given block by block as it arrives; content comes out
// in blocks of at most `blockSize` bytes.
class Inflater {
public:
    static constexpr std::size_t blockSize = 65536;

    enum class Status {
        output,    // `next` returned a block of content; call again
        needInput, // the input given so far is used up
        ended,     // the stream is complete and every byte of content has come out
        trailing,  // the input goes on past the end of the stream
        invalid,   // the input is not raw DEFLATE; error() says how
    };

    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // The next block of input; the previous one must be used up (needInput).
    void give(const char* data, std::size_t size);
    // Inflates into `block`, which is valid until the next call.
    Status next(std::span<const unsigned char>& block);
    // The inflater's description of invalid input.
    const char* error() const { return error_; }

private:
    std::unique_ptr<inflate_state> state_;
    std::unique_ptr<unsigned char[]> output_;
    const char* error_ = nullptr;
    bool ended_ = false;
};
