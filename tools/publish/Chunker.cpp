#include "tools/publish/Chunker.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string>

#include "tools/publish/PublishError.h"

namespace {

// The gear table: 256 fixed pseudo-random words (SplitMix64 from a fixed seed).
constexpr std::array<std::uint64_t, 256> makeGear() {
    std::array<std::uint64_t, 256> gear{};
    std::uint64_t state = 0x5a49524e2d434443; // "ZIRN-CDC"
    for (auto& word : gear) {
        state += 0x9e3779b97f4a7c15;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        word = z ^ (z >> 31);
    }
    return gear;
}

constexpr std::array<std::uint64_t, 256> gear = makeGear();

// The gear hash forgets a byte after 64 shifts.
constexpr std::size_t window = 64;
// Normalization level: the masks have one bit more and one bit fewer than the average asks for.
// Level 1 keeps chunk sizes close to the average while letting the boundaries after an edit fall
// back into step within a chunk or two; at level 2 a larger edit often disturbs a dozen chunks.
constexpr int normalization = 1;

// `bits` one-bits spread over the upper 48 bits of the hash, which depend on the most bytes.
std::uint64_t spreadMask(int bits) {
    std::uint64_t mask = 0;
    for (int j = 0; j < bits; ++j)
        mask |= std::uint64_t(1) << (63 - j * 48 / bits);
    return mask;
}

std::string kib(std::size_t bytes) {
    return std::to_string(bytes) + " bytes";
}

} // namespace

Chunker::Chunker(ChunkSizes sizes) : sizes_(sizes) {
    if (sizes.minimum < window || sizes.minimum >= sizes.average || sizes.average >= sizes.maximum)
        throw PublishError(
            "Chunk sizes must grow from minimum to average to maximum, with a minimum of at least " +
            kib(window) + "; got " + kib(sizes.minimum) + ", " + kib(sizes.average) + " and " +
            kib(sizes.maximum) + ".");
    if (sizes.maximum > (std::size_t(1) << 40))
        throw PublishError("The largest chunk may be at most 1 TiB.");
    // The mask width comes from the part of the average beyond the minimum, as the power of two
    // nearest to four thirds of it: for the usual minimum of a quarter, the one nearest the average.
    const std::size_t spread = (sizes.average - sizes.minimum) / 3 * 4;
    const int bits = std::max(int(std::bit_width(spread + spread / 2)) - 1, 1);
    const int strictBits = bits + normalization, looseBits = bits > normalization ? bits - normalization : 1;
    strictMask_ = spreadMask(strictBits);
    looseMask_ = spreadMask(looseBits);
    normal_ = normalPoint(sizes, std::ldexp(1.0, -strictBits), std::ldexp(1.0, -looseBits));
}

// Where the strict mask gives way to the loose one. With a cut chance of p per byte, a run of x
// bytes holds no cut with chance exp(-p x), so a chunk's expected length is
//   min + (1 - exp(-p1 (n - min))) / p1 + exp(-p1 (n - min)) (1 - exp(-p2 (max - n))) / p2
// for a switch at n. That grows with n; the switch is placed where it equals the asked average,
// which a switch at the average itself overshoots by about a fifth (the masks are powers of two).
std::size_t Chunker::normalPoint(const ChunkSizes& sizes, double p1, double p2) {
    const double minimum = double(sizes.minimum), maximum = double(sizes.maximum);
    const auto expected = [&](double n) {
        const double stay = std::exp(-p1 * (n - minimum));
        return minimum + (1 - stay) / p1 + stay * (1 - std::exp(-p2 * (maximum - n))) / p2;
    };
    double low = minimum, high = maximum;
    for (int step = 0; step < 60; ++step) {
        const double middle = (low + high) / 2;
        (expected(middle) < double(sizes.average) ? low : high) = middle;
    }
    return std::size_t(std::llround(low));
}

std::size_t Chunker::next(std::span<const std::uint8_t> data) const {
    const std::size_t size = data.size();
    if (size <= sizes_.minimum)
        return size;
    const std::size_t limit = size < sizes_.maximum ? size : sizes_.maximum;
    const std::size_t normal = limit < normal_ ? limit : normal_;

    // Warm the hash over the window before the first possible cut, so that a cut depends on the
    // content before it and not on where the chunk began.
    std::uint64_t hash = 0;
    std::size_t i = sizes_.minimum - window;
    for (; i < sizes_.minimum; ++i)
        hash = (hash << 1) + gear[data[i]];
    for (; i < normal; ++i) {
        hash = (hash << 1) + gear[data[i]];
        if (!(hash & strictMask_))
            return i + 1;
    }
    for (; i < limit; ++i) {
        hash = (hash << 1) + gear[data[i]];
        if (!(hash & looseMask_))
            return i + 1;
    }
    return limit;
}

std::vector<std::size_t> Chunker::split(std::span<const std::uint8_t> data) const {
    std::vector<std::size_t> lengths;
    while (!data.empty()) {
        const std::size_t length = next(data);
        lengths.push_back(length);
        data = data.subspan(length);
    }
    return lengths;
}
