#include "tools/publish/Deflate.h"

#include "tools/publish/Incompressible.h"
#include "tools/publish/PublishError.h"

#include <algorithm>
#include <limits>

#include <libdeflate.h>
#include <zlib.h>

namespace Deflate {

namespace {

// libdeflate's default level: output no larger than zlib's default level, in about half the time.
constexpr int level = 6;

std::int64_t largestWorthwhile(std::int64_t size) {
    const std::int64_t saving = std::max<std::int64_t>(size / 20, 64);
    return size - saving;
}

} // namespace

bool worthwhile(std::int64_t size, std::int64_t packed) {
    return packed <= largestWorthwhile(size);
}

std::optional<std::string> ifWorthwhile(std::span<const std::uint8_t> content) {
    const std::int64_t limit = largestWorthwhile(std::int64_t(content.size()));
    if (limit <= 0 || Incompressible::looksSo(content))
        return std::nullopt;
    // One compressor a thread: it holds its tables (about 1 MiB) between objects.
    struct Compressor {
        libdeflate_compressor* handle = libdeflate_alloc_compressor(level);
        ~Compressor() { libdeflate_free_compressor(handle); }
    };
    thread_local Compressor compressor;
    if (!compressor.handle)
        throw PublishError("Couldn't start the DEFLATE compressor.");
    // Output that outgrows the limit is not worth keeping, so the buffer ends there; the
    // compressor then gives up and returns 0.
    std::string packed(std::size_t(limit), '\0');
    const std::size_t written = libdeflate_deflate_compress(compressor.handle, content.data(), content.size(),
                                                            packed.data(), packed.size());
    if (written == 0)
        return std::nullopt;
    packed.resize(written);
    packed.shrink_to_fit(); // it waits for a writer, maybe behind others
    return packed;
}

std::string gzip(std::string_view text) {
    z_stream stream{};
    // 15 + 16: the largest window, in a gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw PublishError("Couldn't start the DEFLATE compressor.");
    std::string out(deflateBound(&stream, uLong(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw PublishError("Couldn't compress the manifest.");
    return out;
}

} // namespace Deflate
