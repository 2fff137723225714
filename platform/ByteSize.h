#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A size as the programs' command lines take it, in bytes: a number, whole or with up to six
// decimals, of bytes or of K, M or G (either case, or KiB, MiB, GiB) in units of 1024, 1024² and
// 1024³ bytes ("65536", "256K", "1.5M", "4MiB"). Nothing when it isn't one, when it has more than
// twelve digits before the point, or when a number other than 0 comes to less than a byte.
std::optional<std::int64_t> parseByteSize(std::string_view text);
