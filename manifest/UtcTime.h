#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Times in UTC as the server's signed files write them, "YYYY-MM-DDTHH:MM:SSZ", and as seconds
// since 1970-01-01T00:00:00Z.
namespace UtcTime {
// Nothing for any text of another form, or a date or time that doesn't exist.
std::optional<std::int64_t> parse(std::string_view text);
std::string format(std::int64_t seconds);
// The system clock, now.
std::int64_t now();
} // namespace UtcTime
