#include "tools/publish/DiffPatchMaker.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <divsufsort.h>
#include <zstd.h>

#include "transfer/DiffPatch.h"

namespace DiffPatchMaker {

namespace {

// A match longer than this is compared no further: the scan moves past it and finds its rest.
constexpr std::int64_t compareAtMost = 64 * 1024;
// A match of this length or more that doesn't settle the scan is passed over but for its last
// `skipKeep` bytes, rather than searched again one byte later for each of its bytes (which costs
// the square of its length, where the rest of the scan costs its length).
constexpr std::int64_t skipFrom = 256;
constexpr std::int64_t skipKeep = 64;
// The streams are compressed at zstd's level 19 (about a sixth of the processor time of a
// 297 MB executable's patch; level 16 makes its diff values 9 % larger). Whether zstd's workers
// take part follows from a stream's size alone, so that the same stream makes the same frame on
// any number of cores.
constexpr int level = 19;
constexpr std::size_t threadedFrom = std::size_t(8) << 20;

// The base's suffixes in order, and for each value of their first `keyBytes` bytes (padded with
// zeros past the end) the first of them that starts so.
class Index {
public:
    explicit Index(std::span<const std::uint8_t> base)
        : base_(base), keyBytes_(base.size() >= (std::size_t(1) << 24) ? 3 : 2), suffixes_(base.size()) {
        if (!base.empty() && ::divsufsort(base.data(), suffixes_.data(), saidx_t(base.size())) != 0)
            throw std::runtime_error("libdivsufsort couldn't sort the base's suffixes");
        first_.assign((std::size_t(1) << (8 * keyBytes_)) + 1, 0);
        for (std::size_t i = 0; i < base.size(); ++i)
            ++first_[keyAt(i) + 1];
        for (std::size_t k = 1; k < first_.size(); ++k)
            first_[k] += first_[k - 1];
    }

    struct Match {
        std::int64_t length = 0;
        std::int64_t at = 0;
    };

    // The longest match in the base of `text`'s start (compared up to compareAtMost bytes).
    Match longest(std::span<const std::uint8_t> text) const {
        const std::size_t n = std::min<std::size_t>(text.size(), std::size_t(compareAtMost));
        if (n < keyBytes_)
            return {};
        std::uint32_t key = 0;
        for (std::size_t i = 0; i < keyBytes_; ++i)
            key = (key << 8) | text[i];
        std::int64_t low = first_[key];
        std::int64_t high = std::int64_t(first_[key + 1]) - 1;
        if (low > high)
            return {};
        // Binary search in which each step compares only past what both ends already share with
        // the text, so that a search costs about the match's length once, not at every step.
        text = text.first(n);
        std::size_t lowShares = shared(suffixes_[std::size_t(low)], text, 0);
        std::size_t highShares = shared(suffixes_[std::size_t(high)], text, 0);
        while (high - low >= 2) {
            const std::int64_t middle = low + (high - low) / 2;
            const std::size_t at = std::size_t(suffixes_[std::size_t(middle)]);
            const std::size_t shares = shared(saidx_t(at), text, std::min(lowShares, highShares));
            // A suffix that ends within the text's first bytes, all of them alike, goes before it.
            const bool before =
                shares < n && (shares == base_.size() - at || base_[at + shares] < text[shares]);
            if (before) {
                low = middle;
                lowShares = shares;
            } else {
                high = middle;
                highShares = shares;
            }
        }
        if (highShares > lowShares)
            return {std::int64_t(highShares), std::int64_t(suffixes_[std::size_t(high)])};
        return {std::int64_t(lowShares), std::int64_t(suffixes_[std::size_t(low)])};
    }

private:
    std::uint32_t keyAt(std::size_t i) const {
        std::uint32_t key = 0;
        for (std::size_t j = 0; j < keyBytes_; ++j)
            key = (key << 8) | (i + j < base_.size() ? base_[i + j] : 0u);
        return key;
    }

    // How many bytes the suffix at `at` and `text` have in common, knowing they share `known`.
    std::size_t shared(saidx_t at, std::span<const std::uint8_t> text, std::size_t known) const {
        const std::size_t n = std::min(base_.size() - std::size_t(at), text.size());
        const std::uint8_t* a = base_.data() + at;
        std::size_t i = known;
        while (i + 8 <= n) {
            std::uint64_t x = 0;
            std::uint64_t y = 0;
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, text.data() + i, 8);
            if (x != y)
                return i + std::size_t(std::countr_zero(x ^ y) / 8);
            i += 8;
        }
        while (i < n && a[i] == text[i])
            ++i;
        return i;
    }

    std::span<const std::uint8_t> base_;
    std::size_t keyBytes_;
    std::vector<saidx_t> suffixes_;
    std::vector<std::uint32_t> first_;
};

// A span of the target: `add` bytes made from the base's from `from` on, then `copy` of its own.
struct Span {
    std::int64_t from = 0;
    std::int64_t add = 0;
    std::int64_t copy = 0;
};

struct Piece {
    std::vector<Span> spans;
    std::string diff;
    std::string extra;
};

// The spans of target bytes [begin, end), by the matching of bsdiff: look for an exact match of
// the target from `scan` on in the base; take it when it is longer by more than 8 bytes than what
// the last match's alignment (`lastOffset`) gets right over the same bytes, or when that
// alignment gets all of it right (then nothing changes and the scan moves past it). When a new
// match is taken, the last one is extended forwards and the new one backwards as far as more
// than half of their bytes agree, and what lies between them is extra bytes.
Piece scanPiece(const Index& index, std::span<const std::uint8_t> base, std::span<const std::uint8_t> target,
                std::int64_t begin, std::int64_t end) {
    const std::int64_t baseSize = std::int64_t(base.size());
    const auto agrees = [&](std::int64_t at, std::int64_t offset) {
        const std::int64_t from = at + offset;
        return from >= 0 && from < baseSize && base[std::size_t(from)] == target[std::size_t(at)];
    };
    Piece piece;
    std::int64_t scan = begin;
    std::int64_t length = 0;
    std::int64_t position = 0;
    std::int64_t lastScan = begin;
    std::int64_t lastPosition = begin < baseSize ? begin : 0;
    std::int64_t lastOffset = lastPosition - begin;
    while (scan < end) {
        std::int64_t oldScore = 0;
        scan += length;
        std::int64_t scored = scan;
        while (scan < end) {
            const Index::Match match =
                index.longest(target.subspan(std::size_t(scan), std::size_t(end - scan)));
            length = match.length;
            position = match.at;
            for (; scored < scan + length; ++scored)
                oldScore += agrees(scored, lastOffset);
            if ((length == oldScore && length != 0) || length > oldScore + 8)
                break;
            const std::int64_t advance = length >= skipFrom ? length - skipKeep : 1;
            for (std::int64_t i = 0; i < advance; ++i)
                oldScore -= agrees(scan + i, lastOffset);
            scan += advance;
        }
        if (length == oldScore && scan != end)
            continue;

        // How far the last match reaches forwards: as far as most of its bytes agree.
        std::int64_t forward = 0;
        for (std::int64_t i = 0, score = 0, best = 0; lastScan + i < scan && lastPosition + i < baseSize;) {
            score += base[std::size_t(lastPosition + i)] == target[std::size_t(lastScan + i)];
            ++i;
            if (score * 2 - i > best * 2 - forward) {
                best = score;
                forward = i;
            }
        }
        // And how far the new one reaches backwards.
        std::int64_t backward = 0;
        if (scan < end)
            for (std::int64_t i = 1, score = 0, best = 0; scan >= lastScan + i && position >= i; ++i) {
                score += base[std::size_t(position - i)] == target[std::size_t(scan - i)];
                if (score * 2 - i > best * 2 - backward) {
                    best = score;
                    backward = i;
                }
            }
        // Where they overlap, the border goes where the most bytes agree.
        if (lastScan + forward > scan - backward) {
            const std::int64_t overlap = (lastScan + forward) - (scan - backward);
            std::int64_t score = 0;
            std::int64_t best = 0;
            std::int64_t kept = 0;
            for (std::int64_t i = 0; i < overlap; ++i) {
                score += target[std::size_t(lastScan + forward - overlap + i)] ==
                         base[std::size_t(lastPosition + forward - overlap + i)];
                score -=
                    target[std::size_t(scan - backward + i)] == base[std::size_t(position - backward + i)];
                if (score > best) {
                    best = score;
                    kept = i + 1;
                }
            }
            forward += kept - overlap;
            backward -= kept;
        }

        const Span span{lastPosition, forward, (scan - backward) - (lastScan + forward)};
        if (span.add + span.copy > 0)
            piece.spans.push_back(span);
        for (std::int64_t i = 0; i < span.add; ++i)
            piece.diff.push_back(
                char(std::uint8_t(target[std::size_t(lastScan + i)] - base[std::size_t(lastPosition + i)])));
        piece.extra.append(reinterpret_cast<const char*>(target.data()) + lastScan + forward,
                           std::size_t(span.copy));
        lastScan = scan - backward;
        lastPosition = position - backward;
        lastOffset = position - scan;
    }
    return piece;
}

struct FreeCCtx {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

void require(std::size_t code) {
    if (ZSTD_isError(code))
        throw std::runtime_error(std::string("zstd couldn't make a patch: ") + ZSTD_getErrorName(code));
}

// One zstd frame of `bytes`, with a window the launcher decodes in little memory.
std::string frame(std::string_view bytes, unsigned threads) {
    const std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx(ZSTD_createCCtx());
    if (!cctx)
        throw std::runtime_error("zstd couldn't make a patch: out of memory");
    ZSTD_CCtx* c = cctx.get();
    const int window = std::clamp(int(std::bit_width(std::max<std::size_t>(bytes.size(), 1) - 1)), 10,
                                  DiffPatch::windowLogMax);
    require(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level));
    require(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, window));
    // Any number of workers from one up makes the same frame; none makes another.
    require(ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers,
                                   bytes.size() >= threadedFrom ? int(std::max(threads, 1u)) : 0));
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    const std::size_t size = ZSTD_compress2(c, out.data(), out.size(), bytes.data(), bytes.size());
    require(size);
    out.resize(size);
    return out;
}

void appendInt64(std::string& to, std::int64_t value) {
    for (int i = 0; i < 8; ++i)
        to.push_back(char(std::uint8_t(std::uint64_t(value) >> (8 * i))));
}

// Unsigned LEB128.
void appendNumber(std::string& to, std::uint64_t value) {
    for (; value >= 0x80; value >>= 7)
        to.push_back(char(std::uint8_t(value | 0x80)));
    to.push_back(char(std::uint8_t(value)));
}

} // namespace

std::string assemble(std::span<const Triple> triples, std::string_view diff, std::string_view extra,
                     std::int64_t size, unsigned threads) {
    std::string control;
    for (const Triple& triple : triples) {
        appendNumber(control, (std::uint64_t(triple.seek) << 1) ^ std::uint64_t(triple.seek >> 63));
        appendNumber(control, std::uint64_t(triple.add));
        appendNumber(control, std::uint64_t(triple.copy));
    }
    // The diff bytes as the runs of zeros between the others, and those others.
    std::string runs;
    std::string values;
    std::uint64_t zeros = 0;
    for (const char c : diff) {
        if (c == 0) {
            ++zeros;
            continue;
        }
        appendNumber(runs, zeros);
        values.push_back(c);
        zeros = 0;
    }
    appendNumber(runs, zeros);
    const std::string frames[] = {frame(control, threads), frame(runs, threads), frame(values, threads),
                                  frame(extra, threads)};
    std::string patch(DiffPatch::magic, sizeof DiffPatch::magic);
    appendInt64(patch, size);
    for (const std::string& f : frames)
        appendInt64(patch, std::int64_t(f.size()));
    for (const std::string& f : frames)
        patch += f;
    return patch;
}

std::string make(std::span<const std::uint8_t> base, std::span<const std::uint8_t> target, unsigned threads) {
    if (std::int64_t(base.size()) > baseMax)
        throw std::runtime_error("the base is too large for a suffix array");
    const Index index(base);
    const std::int64_t size = std::int64_t(target.size());
    std::vector<Piece> pieces(std::size_t((size + pieceSize - 1) / pieceSize));
    std::atomic<std::size_t> next{0};
    std::mutex failing;
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            for (std::size_t i = next++; i < pieces.size(); i = next++)
                pieces[i] = scanPiece(index, base, target, std::int64_t(i) * pieceSize,
                                      std::min(size, std::int64_t(i + 1) * pieceSize));
        } catch (...) { // out of memory: the others stop at their next piece
            next = pieces.size();
            const std::lock_guard lock(failing);
            failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> workers;
        for (unsigned t = 1; t < std::min<std::size_t>(std::max(threads, 1u), pieces.size()); ++t)
            workers.emplace_back(work);
        work();
    }
    if (failure)
        std::rethrow_exception(failure);

    std::vector<Triple> triples;
    std::string diff;
    std::string extra;
    std::int64_t at = 0; // in the base
    for (Piece& piece : pieces) {
        for (const Span& span : piece.spans) {
            const std::int64_t from = span.add > 0 ? span.from : at;
            triples.push_back({from - at, span.add, span.copy});
            at = from + span.add;
        }
        diff += piece.diff;
        extra += piece.extra;
        piece = {};
    }
    return assemble(triples, diff, extra, size, threads);
}

} // namespace DiffPatchMaker
