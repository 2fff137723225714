#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Raw DEFLATE (RFC 1951, no zlib or gzip header) of an object, kept only when it pays.
namespace Deflate {
// True when `packed` bytes on the wire instead of `size` saves at least 5% and at least 64
// bytes; anything less does not repay the launcher's inflating.
bool worthwhile(std::int64_t size, std::int64_t packed);
// The compressed object when it is worthwhile, nothing otherwise.
std::optional<std::string> ifWorthwhile(std::span<const std::uint8_t> content);
// The text as a gzip file (RFC 1952) at the highest level: what a web server sends, with
// "Content-Encoding: gzip", in place of a file to a client that accepts it.
std::string gzip(std::string_view text);
} // namespace Deflate
