#include "tools/publish/PatchMaker.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <stdexcept>
#include <vector>

#include <zstd.h>

#include "manifest/Sha256.h"
#include "tools/publish/DiffPatchMaker.h"
#include "transfer/DiffPatch.h"
#include "transfer/PatchApply.h"

namespace PatchMaker {

namespace {

// Measured on a 297 MB executable of two successive releases (its predecessor 279 MB) on two
// cores: see docs/architecture.md, zirn-publish.
constexpr int level = 19;
constexpr int quickLevel = 9;
// zstd's smallest window, 1 KiB (ZSTD_WINDOWLOG_MIN, which only its static API declares).
constexpr int smallestWindowLog = 10;
constexpr std::size_t outputStep = std::size_t(1) << 20;

struct FreeCCtx {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct FreeDCtx {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

void require(std::size_t code) {
    if (ZSTD_isError(code))
        throw std::runtime_error(std::string("zstd couldn't make a patch: ") + ZSTD_getErrorName(code));
}

// The smallest window that reaches from the start of the base to the end of the target, within
// what the launcher accepts.
int windowLogFor(std::size_t base, std::size_t target) {
    const int needed = int(std::bit_width(std::max<std::size_t>(base + target, 1) - 1));
    return std::clamp(needed, smallestWindowLog, PatchApply::windowLogMax);
}

std::string zstdFrame(std::span<const std::uint8_t> base, std::span<const std::uint8_t> target,
                      unsigned threads) {
    const std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx(ZSTD_createCCtx());
    if (!cctx)
        throw std::runtime_error("zstd couldn't make a patch: out of memory");
    ZSTD_CCtx* c = cctx.get();
    require(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel,
                                   std::int64_t(target.size()) >= quickFrom ? quickLevel : level));
    require(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLogFor(base.size(), target.size())));
    require(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1));
    // Any number of workers from one up makes the same frame; none makes another.
    const int workers = std::int64_t(target.size()) >= threadedFrom ? int(std::max(threads, 1u)) : 0;
    require(ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, workers));
    require(ZSTD_CCtx_setPledgedSrcSize(c, target.size()));
    require(ZSTD_CCtx_refPrefix(c, base.data(), base.size()));

    std::string patch;
    ZSTD_inBuffer in{target.data(), target.size(), 0};
    for (;;) {
        const std::size_t used = patch.size();
        patch.resize(used + outputStep);
        ZSTD_outBuffer out{patch.data() + used, outputStep, 0};
        const std::size_t left = ZSTD_compressStream2(c, &out, &in, ZSTD_e_end);
        require(left);
        patch.resize(used + out.pos);
        if (left == 0)
            return patch;
    }
}

} // namespace

std::string make(std::span<const std::uint8_t> base, std::span<const std::uint8_t> target, unsigned threads) {
    std::string frame = zstdFrame(base, target, threads);
    if (std::int64_t(base.size()) > DiffPatchMaker::baseMax)
        return frame;
    std::string diff = DiffPatchMaker::make(base, target, threads);
    return diff.size() < frame.size() ? diff : frame;
}

bool makes(std::span<const std::uint8_t> base, const std::string& patch, std::int64_t size,
           const std::string& sha256) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(patch.data()),
                                              patch.size());
    if (DiffPatch::is(bytes)) {
        if (size < 0)
            return false;
        std::vector<std::uint8_t> made(static_cast<std::size_t>(size));
        Sha256 digest;
        try {
            DiffPatch::apply(base, bytes, made, digest);
        } catch (const DiffPatch::Damaged&) {
            return false;
        }
        return digest.finishHex() == sha256;
    }
    const std::unique_ptr<ZSTD_DCtx, FreeDCtx> dctx(ZSTD_createDCtx());
    if (!dctx)
        throw std::runtime_error("zstd couldn't check a patch: out of memory");
    ZSTD_DCtx* d = dctx.get();
    if (ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, PatchApply::windowLogMax)) ||
        ZSTD_isError(ZSTD_DCtx_refPrefix(d, base.data(), base.size())))
        return false;
    std::string block(ZSTD_DStreamOutSize(), '\0');
    Sha256 digest;
    std::int64_t made = 0;
    ZSTD_inBuffer in{patch.data(), patch.size(), 0};
    for (;;) {
        ZSTD_outBuffer out{block.data(), block.size(), 0};
        const std::size_t left = ZSTD_decompressStream(d, &out, &in);
        if (ZSTD_isError(left))
            return false;
        digest.update(block.data(), out.pos);
        made += std::int64_t(out.pos);
        if (made > size)
            return false;
        if (left == 0)
            return in.pos == in.size && made == size && digest.finishHex() == sha256;
        if (in.pos == in.size && out.pos < out.size)
            return false; // cut short
    }
}

} // namespace PatchMaker
