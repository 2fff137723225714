#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "PublishFixture.h"
#include "tools/publish/Deflate.h"
#include "tools/publish/Incompressible.h"

using namespace PublishFixture;

namespace {

// `block` random bytes over and over, each time followed by `fresh` new random ones.
std::string repeating(std::size_t size, std::size_t block, std::size_t fresh) {
    const std::string repeated = randomBytes(block, 31);
    std::string out;
    for (std::uint64_t seed = 100; out.size() < size; ++seed)
        out += repeated + randomBytes(fresh, seed);
    out.resize(size);
    return out;
}

} // namespace

// Content passed over without compressing is content DEFLATE can't shrink by 5% either; content
// it can shrink is always compressed. The look may also send content on that saves less, which
// only costs the time of trying.
TEST(Incompressible, PassesOverOnlyWhatDeflateCantShrink) {
    constexpr std::size_t mib = 1024 * 1024;
    const std::string random = randomBytes(mib, 1);
    struct Case {
        const char* name;
        std::string content;
        bool passedOver;
    };
    const std::vector<Case> cases = {
        {"random", random, true},
        {"random, 64 KiB", randomBytes(64 * 1024, 2), true},
        {"random, just under 64 KiB: simply compressed", randomBytes(64 * 1024 - 1, 3), false},
        {"prose", prose(mib), false},
        {"random with 8% prose at the end", random.substr(0, mib - 80 * 1024) + prose(80 * 1024), false},
        {"prose, then random", prose(mib / 10) + random.substr(mib / 10), false},
        {"a random 1 KiB block that recurs", repeating(mib, 1024, 512), false},
        {"a random 16 KiB block that recurs", repeating(mib, 16 * 1024, 8 * 1024), false},
        {"a random 30 KiB block that recurs", repeating(mib, 30 * 1024, 2 * 1024), false},
        {"a random 41 KiB block, beyond DEFLATE's reach", repeating(mib, 41 * 1024 + 7, 0), true},
        {"random 16-byte runs that recur", repeating(mib, 16, 16), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool passedOver = Incompressible::looksSo(bytesOf(c.content));
        EXPECT_EQ(passedOver, c.passedOver);
        if (passedOver) {
            EXPECT_FALSE(
                Deflate::worthwhile(std::int64_t(c.content.size()),
                                    std::int64_t(zlibDeflateRaw(c.content, Z_DEFAULT_COMPRESSION).size())));
        }
    }
}
