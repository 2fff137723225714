#include "transfer/PatchApply.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <span>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

// ZSTD_d_stableOutBuffer: the decoder writes straight into the caller's buffer and keeps no window
// of its own. The parameter is set through the stable ZSTD_DCtx_setParameter.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "manifest/HomeLayout.h"
#include "manifest/LauncherError.h"
#include "manifest/Sha256.h"
#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "platform/MappedFile.h"
#include "transfer/DiffPatch.h"

namespace fs = std::filesystem;

namespace {

// The patch is handed to the decoder this much at a time, and what each step wrote is hashed
// while it is still in the processor's cache.
constexpr std::size_t inputStep = 1024 * 1024;

[[noreturn]] void damaged(const fs::path& patch, const std::string& why) {
    throw LauncherError("The patch “" + patch.filename().string() + "” can't be applied: " + why + ".");
}

struct ContextFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// The file being written, mapped for writing: its blocks are reserved first, so that a full disk
// is an error here rather than a fault when a page is written.
class MappedOutput {
public:
    MappedOutput(const fs::path& file, std::size_t size) : file_(file), size_(size) {
        // Read and write: a mapping for writing needs both.
        out_ = FileIO::Descriptor(
            ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!out_)
            FileIO::fail("create", file, errno);
        if (size_ == 0)
            return;
        if (const int error = FileSystem::reserve(out_.fd(), std::int64_t(size_)); error != 0)
            FileIO::fail("write", file, error);
        void* mapped = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, out_.fd(), 0);
        if (mapped == MAP_FAILED)
            FileIO::fail("write", file, errno);
        data_ = static_cast<std::uint8_t*>(mapped);
    }
    ~MappedOutput() { unmap(); }
    MappedOutput(const MappedOutput&) = delete;
    MappedOutput& operator=(const MappedOutput&) = delete;

    std::uint8_t* data() const { return data_; }
    // Unmaps and closes; a write that never reached the file is a failure.
    void finish() {
        unmap();
        if (const int error = out_.close(); error != 0)
            FileIO::fail("write", file_, error);
    }

private:
    void unmap() {
        if (data_)
            ::munmap(data_, size_);
        data_ = nullptr;
    }
    fs::path file_;
    std::size_t size_;
    FileIO::Descriptor out_;
    std::uint8_t* data_ = nullptr;
};

// Decodes a zstd frame whose reference is `base` into `out`, hashing it as it goes.
void decodeFrame(const fs::path& patch, std::span<const std::uint8_t> base,
                 std::span<const std::uint8_t> bytes, std::span<std::uint8_t> output, Sha256& digest) {
    const std::unique_ptr<ZSTD_DCtx, ContextFree> context(ZSTD_createDCtx());
    if (!context)
        throw std::bad_alloc();
    const auto setting = [&](std::size_t result) {
        if (ZSTD_isError(result))
            damaged(patch, ZSTD_getErrorName(result));
    };
    setting(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, PatchApply::windowLogMax));
    setting(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_stableOutBuffer, 1));
    setting(ZSTD_DCtx_refPrefix(context.get(), base.data(), base.size()));

    ZSTD_outBuffer out{output.data(), output.size(), 0};
    std::size_t hashed = 0;
    std::size_t consumed = 0;
    std::size_t left = 1; // what the frame still needs; 0 once it has ended
    while (left != 0) {
        const std::size_t step = std::min(inputStep, bytes.size() - consumed);
        ZSTD_inBuffer in{bytes.data() + consumed, step, 0};
        left = ZSTD_decompressStream(context.get(), &out, &in);
        if (ZSTD_isError(left))
            damaged(patch, ZSTD_getErrorName(left));
        consumed += in.pos;
        const bool moved = in.pos != 0 || out.pos != hashed;
        digest.update(output.data() + hashed, out.pos - hashed);
        hashed = out.pos;
        // Stuck: the patch has ended, or its content wants more room than the file has.
        if (left != 0 && !moved)
            damaged(patch, consumed == bytes.size() ? "it ends early" : "it makes a longer file");
    }
    if (consumed != bytes.size())
        damaged(patch, "it holds more than one frame");
    if (out.pos != output.size())
        damaged(patch, "it makes other content than the file's");
}

} // namespace

namespace PatchApply {

void apply(const fs::path& base, std::int64_t baseSize, const fs::path& patch, const fs::path& to,
           std::int64_t size, const std::string& sha256) {
    if (size < 0 || baseSize < 0)
        damaged(patch, "its sizes are negative");
    const MappedFile reference(base);
    if (reference.bytes().size() != std::size_t(baseSize))
        damaged(patch, "the file it starts from isn't the one it was made for");
    const MappedFile input(patch);

    const fs::path partial = HomeLayout::partial(to);
    try {
        MappedOutput output(partial, std::size_t(size));
        const std::span<std::uint8_t> content(output.data(), std::size_t(size));
        Sha256 digest;
        if (DiffPatch::is(input.bytes())) {
            try {
                DiffPatch::apply(reference.bytes(), input.bytes(), content, digest);
            } catch (const DiffPatch::Damaged& e) {
                damaged(patch, e.what());
            }
        } else {
            decodeFrame(patch, reference.bytes(), input.bytes(), content, digest);
        }
        if (digest.finishHex() != sha256)
            damaged(patch, "it makes other content than the file's");
        output.finish();
        // As a download's: staged content is checked again when a later run finds it.
        if (::rename(partial.c_str(), to.c_str()) != 0)
            FileIO::fail("move", partial, errno);
    } catch (...) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw;
    }
}

} // namespace PatchApply
