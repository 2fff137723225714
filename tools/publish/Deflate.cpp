#include "tools/publish/Deflate.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <zlib.h>

namespace Deflate {

namespace {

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
    if (limit <= 0)
        return std::nullopt;

    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("Couldn't start the DEFLATE compressor.");
    // Output that outgrows the limit is not worth keeping, so the buffer ends there.
    std::string packed(std::size_t(limit), '\0');
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = 0;
    std::size_t outLeft = packed.size();
    std::size_t inLeft = content.size();
    stream.next_in = const_cast<Bytef*>(content.data());
    constexpr std::size_t step = std::numeric_limits<uInt>::max() / 2;
    int result = Z_OK;
    while (result == Z_OK) {
        if (stream.avail_in == 0 && inLeft > 0) {
            stream.avail_in = uInt(std::min(inLeft, step));
            inLeft -= stream.avail_in;
        }
        if (stream.avail_out == 0) {
            if (outLeft == 0)
                break;
            stream.avail_out = uInt(std::min(outLeft, step));
            outLeft -= stream.avail_out;
        }
        result = deflate(&stream, inLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (result == Z_BUF_ERROR)
            result = Z_OK; // no progress possible until one of the buffers is refilled
    }
    const bool finished = result == Z_STREAM_END;
    const std::size_t written = stream.total_out;
    deflateEnd(&stream);
    if (!finished)
        return std::nullopt;
    packed.resize(written);
    return packed;
}

std::string gzip(std::string_view text) {
    z_stream stream{};
    // 15 + 16: the largest window, in a gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("Couldn't start the DEFLATE compressor.");
    std::string out(deflateBound(&stream, uLong(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("Couldn't compress the manifest.");
    return out;
}

} // namespace Deflate
