#include "tools/publish/Incompressible.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace Incompressible {

namespace {

// Smaller content is simply compressed: the look would cost as much.
constexpr std::size_t smallest = 64 * 1024;

// Samples: the first `sampled` bytes of every `stride`.
constexpr std::size_t stride = 4096;
constexpr std::size_t sampled = 1024;

// Bits per byte of the sampled bytes taken one by one, below which coding them alone pays.
// Random bytes give 7.999 and more; compressed files 7.99 and more; text, code and tables less
// than 7.9.
constexpr double evenlySpread = 7.99;

// Repeats shorter than this are not looked for: in content whose bytes are evenly spread, a
// back-reference must be longer to save anything worth having.
constexpr std::size_t shortestRepeat = 16;
// The share of the sampled bytes that repeats found cover, above which DEFLATE may well save 5%.
constexpr std::size_t repeatsPerMille = 10;
constexpr std::size_t reach = 32 * 1024;

double bitsPerByte(std::span<const std::uint8_t> content) {
    std::array<std::uint32_t, 256> counts{};
    std::size_t total = 0;
    for (std::size_t at = 0; at < content.size(); at += stride) {
        const std::size_t end = std::min(content.size(), at + sampled);
        for (std::size_t i = at; i < end; ++i)
            ++counts[content[i]];
        total += end - at;
    }
    double bits = 0;
    std::size_t seen = 0;
    for (const std::uint32_t count : counts)
        if (count) {
            const double share = double(count) / double(total);
            bits -= share * std::log2(share);
            ++seen;
        }
    // A sample shows fewer bits than the content has, the more so the smaller it is (Miller and
    // Madow's correction).
    return bits + double(seen - 1) / (2.0 * double(total) * std::log(2.0));
}

std::uint64_t wordAt(const std::uint8_t* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The bytes covered by repeats found in the samples, each a run of at least `shortestRepeat`
// bytes that appeared within `reach` before. Every eighth position of the content is remembered
// by the hash of the eight bytes there; every position of a sample is looked up. A repeat of 15
// bytes or more holds a remembered position, so none is missed but for a crowded table.
std::size_t repeatedBytes(std::span<const std::uint8_t> content) {
    constexpr int tableBits = 13;
    constexpr std::uint32_t empty = ~std::uint32_t(0);
    std::array<std::uint32_t, std::size_t(1) << tableBits> table;
    table.fill(empty);
    const auto slot = [](std::uint64_t word) {
        return std::size_t((word * 0x9e3779b97f4a7c15) >> (64 - tableBits));
    };
    const std::uint8_t* data = content.data();
    const std::size_t size = content.size();
    std::size_t covered = 0;
    std::size_t skipTo = 0; // the end of the last repeat found
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        if (at % stride < sampled) {
            for (std::size_t i = std::max(at, skipTo); i < at + 8 && i + 8 <= size; ++i) {
                const std::uint64_t word = wordAt(data + i);
                const std::uint32_t earlier = table[slot(word)];
                if (earlier == empty || i - earlier > reach || wordAt(data + earlier) != word)
                    continue;
                std::size_t length = 8;
                while (i + length < size && data[earlier + length] == data[i + length])
                    ++length;
                if (length >= shortestRepeat) {
                    covered += length;
                    skipTo = i + length;
                    break;
                }
            }
        }
        table[slot(wordAt(data + at))] = std::uint32_t(at);
    }
    return covered;
}

} // namespace

bool looksSo(std::span<const std::uint8_t> content) {
    if (content.size() < smallest || content.size() > 0xffffffffu)
        return false;
    if (bitsPerByte(content) < evenlySpread)
        return false;
    const std::size_t samples = (content.size() + stride - 1) / stride * sampled;
    return repeatedBytes(content) * 1000 < samples * repeatsPerMille;
}

} // namespace Incompressible
