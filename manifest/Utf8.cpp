#include "manifest/Utf8.h"

#include <cstdint>
#include <cstring>

namespace Utf8 {

namespace {

constexpr std::uint64_t highBits = 0x8080808080808080u;

// The length of the well-formed sequence at `at`, which starts with a byte from 80 up; 0 when
// there is none. The first byte gives the length and the range the second must be in (Unicode's
// table of well-formed sequences): only there are overlong forms, surrogates and code points
// beyond U+10FFFF told apart. Later bytes are any of 80 to BF.
std::ptrdiff_t sequence(const unsigned char* at, const unsigned char* end) {
    const unsigned char lead = *at;
    std::ptrdiff_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (end - at < length || at[1] < low || at[1] > high)
        return 0;
    for (std::ptrdiff_t k = 2; k < length; ++k)
        if ((at[k] & 0xC0) != 0x80)
            return 0;
    return length;
}

} // namespace

bool isValid(std::string_view text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = at + text.size();
    while (at != end) {
        // One branch per step: sixteen ASCII bytes, else eight, else one byte or one sequence.
        std::uint64_t a, b;
        if (end - at >= 16 &&
            (std::memcpy(&a, at, 8), std::memcpy(&b, at + 8, 8), ((a | b) & highBits) == 0)) {
            at += 16;
        } else if (end - at >= 8 && (std::memcpy(&a, at, 8), (a & highBits) == 0)) {
            at += 8;
        } else if (*at < 0x80) {
            ++at;
        } else if (const std::ptrdiff_t length = sequence(at, end)) {
            at += length;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace Utf8
