#include "platform/ByteSize.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>

namespace {

// The unit a size ends with, taken off `text`: 1 when it names none, 0 when it is no unit.
std::int64_t takeUnit(std::string_view& text) {
    static constexpr std::array<std::pair<std::string_view, int>, 9> units = {{{"KiB", 10},
                                                                               {"MiB", 20},
                                                                               {"GiB", 30},
                                                                               {"k", 10},
                                                                               {"K", 10},
                                                                               {"m", 20},
                                                                               {"M", 20},
                                                                               {"g", 30},
                                                                               {"G", 30}}};
    for (const auto& [name, shift] : units)
        if (text.ends_with(name)) {
            text.remove_suffix(name.size());
            return std::int64_t(1) << shift;
        }
    return 1;
}

bool allDigits(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::optional<std::int64_t> parseByteSize(std::string_view text) {
    const std::int64_t unit = takeUnit(text);
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // At most 12 digits before the point and 6 after: far beyond any size, and no overflow below.
    if (whole.empty() || whole.size() > 12 || !allDigits(whole) || fraction.size() > 6 ||
        !allDigits(fraction) || (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    std::int64_t count = 0;
    for (char c : whole)
        count = count * 10 + (c - '0');
    std::int64_t parts = 0;
    std::int64_t scale = 1;
    for (char c : fraction) {
        parts = parts * 10 + (c - '0');
        scale *= 10;
    }
    if (count > std::numeric_limits<std::int64_t>::max() / unit)
        return std::nullopt;
    const std::int64_t bytes = count * unit + parts * unit / scale;
    // A number that comes to less than a byte is no size at all, not nothing.
    if (bytes == 0 && (count != 0 || parts != 0))
        return std::nullopt;
    return bytes;
}
