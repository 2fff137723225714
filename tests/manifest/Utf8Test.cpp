#include <string>

#include <gtest/gtest.h>

#include "manifest/Manifest.h"
#include "manifest/Utf8.h"

namespace {

// Whether the manifest reader takes `bytes` as the text of the release notes.
bool readerTakes(const std::string& bytes) {
    const std::string written = Manifest{.app = "ZIRN.app", .notes = "@"}.toJSON();
    const std::size_t at = written.find('@');
    std::string json = written.substr(0, at);
    json.append(bytes).append(written, at + 1);
    try {
        return Manifest::fromJSON(json).notes == bytes;
    } catch (const ManifestFormatError&) {
        return false;
    }
}

} // namespace

// Each case at every position the skipping of ASCII runs can leave it in, and at the very end of
// the text, where a sequence may be cut short.
TEST(Utf8, JudgesSequencesWhereverTheyStand) {
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"ASCII, NUL included", std::string("a\0z\x7F", 4), true},
        {"two bytes, lowest and highest", "\xC2\x80\xDF\xBF", true},
        {"three bytes, lowest", "\xE0\xA0\x80", true},
        {"last before the surrogates", "\xED\x9F\xBF", true},
        {"first after the surrogates", "\xEE\x80\x80", true},
        {"highest of three bytes", "\xEF\xBF\xBF", true},
        {"four bytes, lowest", "\xF0\x90\x80\x80", true},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"overlong two bytes", "\xC0\xAF", false},
        {"overlong two bytes, highest", "\xC1\xBF", false},
        {"overlong three bytes", "\xE0\x9F\xBF", false},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"last surrogate", "\xED\xBF\xBF", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead byte F5", "\xF5\x80\x80\x80", false},
        {"lead byte FF", "\xFF", false},
        {"lone continuation byte", "\x80", false},
        {"cut short after its first byte", "\xC3", false},
        {"cut short before its last byte", "\xF0\x9F\x98", false},
        {"ASCII where a continuation byte belongs",
         "\xE2\x82"
         "A",
         false},
        {"a new sequence where a continuation byte belongs", "\xE2\xC3\xA9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t before = 0; before <= 17; ++before) {
            const std::string ascii(before, 'x');
            EXPECT_EQ(Utf8::isValid(ascii + c.bytes), c.valid) << before << " bytes before";
            EXPECT_EQ(Utf8::isValid(ascii + c.bytes + std::string(20, 'y')), c.valid)
                << before << " bytes before";
        }
    }
    EXPECT_TRUE(Utf8::isValid(""));
}

// zirn-publish refuses what launchers couldn't read: for every first byte of a sequence and every
// byte after it, whole and cut short, the check and the manifest reader agree.
TEST(Utf8, AgreesWithTheManifestReader) {
    for (int lead = 0x80; lead <= 0xFF; ++lead)
        for (int second = 0x20; second <= 0xFF; ++second) {
            if (second == '"' || second == '\\')
                continue;
            const std::string cut{char(lead), char(second)};
            ASSERT_EQ(Utf8::isValid(cut), readerTakes(cut)) << std::hex << lead << " " << second;
            const std::string whole = cut + "\x80\xBF";
            ASSERT_EQ(Utf8::isValid(whole), readerTakes(whole)) << std::hex << lead << " " << second;
        }
}
