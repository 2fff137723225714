#include "tools/publish/Chunker.h"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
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

// Hashes below the threshold are left out: it passes about this many per stretch of 2 * reach + 1
// bytes, so the largest hash of a stretch falls below it with a chance of e^-24.
constexpr std::uint64_t candidatesPerStretch = 24;

std::string bytes(std::size_t count) {
    return std::to_string(count) + " bytes";
}

// A byte whose hash passed the threshold, by the end of the chunk it would close.
struct Candidate {
    std::size_t end = 0;
    std::uint64_t hash = 0;
};

// Hands chunks over as their ends become certain.
struct Cuts {
    const ChunkSizes& sizes;
    const std::function<void(std::size_t)>& take;
    std::size_t begun = 0; // where the chunk being formed begins

    // Chunks of the largest size while no boundary can come before their end.
    void largestBefore(std::size_t end) {
        while (end - begun > sizes.maximum) {
            take(sizes.maximum);
            begun += sizes.maximum;
        }
    }
    // A boundary at `end`, unless the chunk would be smaller than the smallest.
    void endAt(std::size_t end) {
        largestBefore(end);
        if (end - begun >= sizes.minimum) {
            take(end - begun);
            begun = end;
        }
    }
};

// The first byte in [from, to) whose gear hash reaches `threshold`, with `hash` carried through
// the bytes before it; `to` when none does.
std::size_t nextCandidate(std::span<const std::uint8_t> data, std::size_t from, std::size_t to,
                          std::uint64_t threshold, std::uint64_t& hash) {
    std::uint64_t h = hash;
    for (std::size_t i = from; i < to; ++i) {
        h = (h << 1) + gear[data[i]];
        if (h >= threshold) [[unlikely]] {
            hash = h;
            return i;
        }
    }
    hash = h;
    return to;
}

} // namespace

Chunker::Chunker(ChunkSizes sizes) : sizes_(sizes) {
    if (sizes.minimum < window || sizes.minimum > sizes.average / 2 || sizes.average >= sizes.maximum)
        throw PublishError(
            "Chunk sizes must grow from minimum to average to maximum, with a minimum of at least " +
            bytes(window) + " and at most half the average; got " + bytes(sizes.minimum) + ", " +
            bytes(sizes.average) + " and " + bytes(sizes.maximum) + ".");
    if (sizes.maximum > (std::size_t(1) << 40))
        throw PublishError("The largest chunk may be at most 1 TiB.");
    // One byte in 2 * reach + 1 is the largest of the stretch around it, so that is the mean
    // distance between boundaries.
    reach_ = (sizes.average - 1) / 2;
    const std::uint64_t stretch = 2 * std::uint64_t(reach_) + 1;
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    threshold_ = stretch <= candidatesPerStretch ? 0 : top - top / stretch * candidatesPerStretch;
}

std::vector<std::size_t> Chunker::split(std::span<const std::uint8_t> data) const {
    std::vector<std::size_t> lengths;
    split(data, [&](std::size_t length) { lengths.push_back(length); });
    return lengths;
}

void Chunker::split(std::span<const std::uint8_t> data, const std::function<void(std::size_t)>& take) const {
    const std::size_t size = data.size();
    Cuts cuts{sizes_, take};

    // `recent` holds the candidates of the last `reach_` bytes whose hash no later one has
    // matched, so its hashes fall from front to back and the front is their largest. `pending`
    // is the one candidate that beats everything within reach before it and so far after it: two
    // such would be within reach of each other, and only one of them can be the larger.
    std::deque<Candidate> recent;
    Candidate pending;
    bool pendingSet = false; // not std::optional: GCC 12 then warns of an uninitialised end
    std::uint64_t hash = 0;
    // Every so often, what is already certain is handed over: the pending candidate once nothing
    // within reach after it has beaten it, and chunks of the largest size while no boundary can
    // come before their end. A stretch without boundaries then never piles up unsplit.
    constexpr std::size_t block = 64 * 1024;
    for (std::size_t from = 0; from < size; from += block) {
        const std::size_t to = std::min(size, from + block);
        for (std::size_t i = nextCandidate(data, from, to, threshold_, hash); i < to;
             i = nextCandidate(data, i + 1, to, threshold_, hash)) {
            const Candidate candidate{i + 1, hash};
            if (pendingSet && pending.end + reach_ < candidate.end) {
                cuts.endAt(pending.end);
                pendingSet = false;
            }
            while (!recent.empty() && recent.front().end + reach_ < candidate.end)
                recent.pop_front();
            if (pendingSet && pending.hash <= candidate.hash)
                pendingSet = false;
            if (recent.empty() || recent.front().hash < candidate.hash) {
                pending = candidate;
                pendingSet = true;
            }
            while (!recent.empty() && recent.back().hash <= candidate.hash)
                recent.pop_back();
            recent.push_back(candidate);
        }
        if (to == size)
            break;
        if (pendingSet && pending.end + reach_ < to) {
            cuts.endAt(pending.end);
            pendingSet = false;
        }
        // The next boundary is the pending candidate or a byte not yet read.
        cuts.largestBefore(pendingSet ? pending.end : to);
    }
    if (pendingSet && pending.end < size)
        cuts.endAt(pending.end);
    cuts.endAt(size);
    if (size > cuts.begun)
        take(size - cuts.begun);
}
