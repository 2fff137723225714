#include "transfer/DiffPatch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <zstd.h>

#include "manifest/Sha256.h"

namespace DiffPatch {

namespace {

// Each stream is decoded this much at a time, and the output hashed in steps of this size while
// it is still in the cache.
constexpr std::size_t step = 64 * 1024;

std::int64_t readInt64(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return std::int64_t(value);
}

struct ContextFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// One of the patch's zstd frames, decoded as far as it is read.
class Stream {
public:
    Stream(const char* name, std::span<const std::uint8_t> frame)
        : name_(name), context_(ZSTD_createDCtx()), in_{frame.data(), frame.size(), 0} {
        if (!context_)
            throw std::bad_alloc();
        if (const std::size_t result =
                ZSTD_DCtx_setParameter(context_.get(), ZSTD_d_windowLogMax, windowLogMax);
            ZSTD_isError(result))
            throw Damaged(ZSTD_getErrorName(result));
    }

    std::uint8_t byte() {
        if (at_ == have_)
            fill();
        return buffer_[at_++];
    }

    // Exactly `size` more bytes of the stream.
    void read(std::uint8_t* to, std::size_t size) {
        while (size > 0) {
            if (at_ == have_)
                fill();
            const std::size_t n = std::min(size, have_ - at_);
            std::memcpy(to, buffer_.data() + at_, n);
            at_ += n;
            to += n;
            size -= n;
        }
    }

    // A number of up to 63 bits in unsigned LEB128.
    std::uint64_t number() {
        std::uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t b = byte();
            if (shift > 56 || (shift == 56 && b >= 0x80))
                throw Damaged(std::string("its ") + name_ + " has a number too large");
            value |= std::uint64_t(b & 0x7f) << shift;
            if (b < 0x80)
                return value;
        }
    }

    // The stream has nothing more: its frame ends here, and so do its bytes.
    void end() {
        if (at_ != have_)
            throw Damaged(std::string("its ") + name_ + " goes on after the file");
        while (!ended_) {
            std::uint8_t more = 0;
            ZSTD_outBuffer out{&more, 1, 0};
            const std::size_t read = in_.pos;
            const std::size_t left = ZSTD_decompressStream(context_.get(), &out, &in_);
            if (ZSTD_isError(left))
                throw Damaged(std::string("its ") + name_ + ": " + ZSTD_getErrorName(left));
            if (out.pos != 0)
                throw Damaged(std::string("its ") + name_ + " goes on after the file");
            ended_ = left == 0;
            if (!ended_ && in_.pos == read)
                throw Damaged(std::string("its ") + name_ + " ends early");
        }
        if (in_.pos != in_.size)
            throw Damaged(std::string("its ") + name_ + " holds more than one frame");
    }

private:
    // At least one more byte into the buffer.
    void fill() {
        ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
        while (out.pos == 0) {
            if (ended_)
                throw Damaged(std::string("its ") + name_ + " ends early");
            const std::size_t read = in_.pos;
            const std::size_t left = ZSTD_decompressStream(context_.get(), &out, &in_);
            if (ZSTD_isError(left))
                throw Damaged(std::string("its ") + name_ + ": " + ZSTD_getErrorName(left));
            ended_ = left == 0;
            if (!ended_ && in_.pos == read && out.pos == 0)
                throw Damaged(std::string("its ") + name_ + " ends early");
        }
        at_ = 0;
        have_ = out.pos;
    }

    const char* name_;
    std::unique_ptr<ZSTD_DCtx, ContextFree> context_;
    ZSTD_inBuffer in_;
    bool ended_ = false;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(step);
    std::size_t at_ = 0;
    std::size_t have_ = 0;
};

// The diff bytes, from their zero runs and the values between them.
class Diff {
public:
    Diff(std::span<const std::uint8_t> runs, std::span<const std::uint8_t> values)
        : runs_("zero runs", runs), values_("diff values", values), zeros_(runs_.number()) {}

    // Adds the next `size` diff bytes to `base` into `to`.
    void add(const std::uint8_t* base, std::uint8_t* to, std::size_t size) {
        while (size > 0) {
            if (zeros_ == 0) {
                *to++ = std::uint8_t(*base++ + values_.byte());
                --size;
                zeros_ = runs_.number();
                continue;
            }
            const std::size_t n = std::size_t(std::min<std::uint64_t>(zeros_, size));
            std::memcpy(to, base, n);
            zeros_ -= n;
            to += n;
            base += n;
            size -= n;
        }
    }

    void end() {
        if (zeros_ != 0)
            throw Damaged("its zero runs go on after the file");
        runs_.end();
        values_.end();
    }

private:
    Stream runs_;
    Stream values_;
    std::uint64_t zeros_; // before the next value
};

} // namespace

bool is(std::span<const std::uint8_t> patch) {
    return patch.size() >= sizeof magic && std::memcmp(patch.data(), magic, sizeof magic) == 0;
}

void apply(std::span<const std::uint8_t> base, std::span<const std::uint8_t> patch,
           std::span<std::uint8_t> out, Sha256& digest) {
    if (patch.size() < headerSize || !is(patch))
        throw Damaged("it isn't a patch");
    const std::int64_t size = readInt64(patch.data() + 8);
    std::array<std::int64_t, 4> lengths{};
    for (std::size_t i = 0; i < lengths.size(); ++i)
        lengths[i] = readInt64(patch.data() + 16 + 8 * i);
    if (size != std::int64_t(out.size()))
        throw Damaged("it makes a file of another size");
    std::size_t at = headerSize;
    std::array<std::span<const std::uint8_t>, 4> frames;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i] < 0 || std::uint64_t(lengths[i]) > patch.size() - at)
            throw Damaged("its streams are longer than the patch");
        frames[i] = patch.subspan(at, std::size_t(lengths[i]));
        at += std::size_t(lengths[i]);
    }
    if (at != patch.size())
        throw Damaged("it goes on after its streams");
    Stream control("control", frames[0]);
    Diff diff(frames[1], frames[2]);
    Stream extra("extra", frames[3]);

    const std::int64_t baseSize = std::int64_t(base.size());
    std::int64_t from = 0; // in the base
    std::int64_t made = 0;
    while (made < size) {
        const std::uint64_t zigzag = control.number();
        const std::int64_t seek = std::int64_t(zigzag >> 1) ^ -std::int64_t(zigzag & 1);
        const std::int64_t add = std::int64_t(control.number());
        const std::int64_t copy = std::int64_t(control.number());
        if (add < 0 || copy < 0 || (add == 0 && copy == 0))
            throw Damaged("it has a span of no bytes");
        if (add > size - made || copy > size - made - add)
            throw Damaged("it makes a longer file");
        if (seek < -from || seek > baseSize - from || add > baseSize - from - seek)
            throw Damaged("it reaches outside the file it starts from");
        from += seek;
        for (std::int64_t done = 0; done < add;) {
            const std::size_t n = std::size_t(std::min<std::int64_t>(add - done, std::int64_t(step)));
            diff.add(base.data() + from, out.data() + made, n);
            digest.update(out.data() + made, n);
            done += std::int64_t(n);
            from += std::int64_t(n);
            made += std::int64_t(n);
        }
        for (std::int64_t done = 0; done < copy;) {
            const std::size_t n = std::size_t(std::min<std::int64_t>(copy - done, std::int64_t(step)));
            extra.read(out.data() + made, n);
            digest.update(out.data() + made, n);
            done += std::int64_t(n);
            made += std::int64_t(n);
        }
    }
    control.end();
    diff.end();
    extra.end();
}

} // namespace DiffPatch
