#include "transfer/Megabytes.h"

#include <algorithm>
#include <charconv>

QString Megabytes(std::int64_t bytes) {
    constexpr std::int64_t gibibyte = std::int64_t(1) << 30;
    if (bytes >= gibibyte) {
        // to_chars rounds exactly as printf's "%.1f" does (1.25 gives 1.2), in no locale at all.
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, double(bytes) / double(gibibyte),
                                       std::chars_format::fixed, 1);
        return QString::fromLatin1(digits, end.ptr - digits) + QStringLiteral(" GB");
    }
    const std::int64_t count = bytes <= 0 ? 0 : std::max<std::int64_t>(1, bytes >> 20);
    return QString::number(count) + QStringLiteral(" MB");
}
