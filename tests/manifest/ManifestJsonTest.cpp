#include <gtest/gtest.h>

#include "manifest/Manifest.h"

namespace {

const char* const digestA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const char* const digestB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

Manifest sample() {
    Manifest m;
    m.build = 8;
    m.date = "2026-12-01";
    m.minimumLauncher = 1;
    m.app = "ZIRN.app";
    m.size = 30;
    m.download = 25;
    m.notes = "## 2026-12-01: Frost\n\n- **New** things \u201Cquoted\u201D";
    m.directories = {"Contents", "Contents/MacOS"};
    m.files.push_back({"Contents/MacOS/ZIRN", 10, digestA, true, 5, true, std::nullopt});
    m.files.push_back({"Contents/Resources/data.pak", 20, digestB, false, 20, false,
                       std::vector<Manifest::Piece>{{digestA, 10, false, 10}, {digestB, 10, true, 4}}});
    m.files.push_back({"Contents/empty", 0, digestA, false, 0, false, std::vector<Manifest::Piece>{}});
    m.links.push_back({"Contents/Frameworks/Current", "A"});
    return m;
}

// A valid document with one replacement applied to its text.
std::string variant(const std::string& from, const std::string& to) {
    std::string json = sample().toJSON();
    auto at = json.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return json.replace(at, from.size(), to);
}

} // namespace

TEST(ManifestJson, RoundTripsEveryField) {
    const Manifest m = sample();
    EXPECT_EQ(Manifest::fromJSON(m.toJSON()), m);
}

TEST(ManifestJson, WritesNoChunksKeyForWholeFilesAndKeepsEmptyLists) {
    const std::string json = sample().toJSON();
    EXPECT_EQ(json.find("null"), std::string::npos);
    const Manifest back = Manifest::fromJSON(json);
    EXPECT_FALSE(back.files[0].chunks.has_value());
    ASSERT_TRUE(back.files[2].chunks.has_value());
    EXPECT_TRUE(back.files[2].chunks->empty());
}

TEST(ManifestJson, ChunksNullMeansWholeFileAndIsNotWrittenBack) {
    const std::string json = variant("\"executable\":true", "\"executable\":true,\"chunks\":null");
    const Manifest m = Manifest::fromJSON(json);
    EXPECT_FALSE(m.files[0].chunks.has_value());
    EXPECT_EQ(m.toJSON(), sample().toJSON());
}

TEST(ManifestJson, UnknownKeysAtEveryLevelAreIgnoredAndDropped) {
    std::string json = variant("\"build\":8", "\"build\":8,\"channel\":\"beta\"");
    json.replace(json.find("\"executable\":true"), 17, "\"executable\":true,\"xattr\":{\"a\":1}");
    json.replace(json.find("\"target\":\"A\""), 12, "\"target\":\"A\",\"extra\":[1,2]");
    json.replace(json.find("\"packed\":4"), 10, "\"packed\":4,\"level\":9");
    const Manifest m = Manifest::fromJSON(json);
    EXPECT_EQ(m, sample());
    EXPECT_EQ(m.toJSON(), sample().toJSON());
}

struct Broken {
    const char* name;
    std::string from;
    std::string to;
    friend void PrintTo(const Broken& b, std::ostream* os) { *os << b.name; }
};

class ManifestJsonRefuses : public testing::TestWithParam<Broken> {};

TEST_P(ManifestJsonRefuses, TheWholeDocument) {
    const Broken& c = GetParam();
    EXPECT_THROW(Manifest::fromJSON(variant(c.from, c.to)), ManifestFormatError) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestJsonRefuses,
    testing::Values(
        Broken{"missing links", ",\"links\":[{\"path\":\"Contents/Frameworks/Current\",\"target\":\"A\"}]", ""},
        Broken{"missing build", "\"build\":8,", ""},
        Broken{"missing piece packed", ",\"packed\":4}", "}"},
        Broken{"missing link target", ",\"target\":\"A\"", ""},
        Broken{"build as text", "\"build\":8", "\"build\":\"8\""},
        Broken{"build as real", "\"build\":8", "\"build\":8.0"},
        Broken{"integer above int64", "\"size\":30", "\"size\":9223372036854775808"},
        Broken{"integer far out of range", "\"size\":30", "\"size\":1e30"},
        Broken{"number beyond a double", "\"size\":30", "\"size\":1e400"},
        Broken{"deflate as 1", "\"deflate\":true", "\"deflate\":1"},
        Broken{"executable as text", "\"executable\":true", "\"executable\":\"true\""},
        Broken{"notes as null", "\"notes\":\"", "\"notes\":null,\"x\":\""},
        Broken{"files as object", "\"files\":[", "\"files\":{\"a\":["},
        Broken{"chunks as object", "\"chunks\":[]", "\"chunks\":{}"},
        Broken{"not JSON", "{", "{{"},
        Broken{"short sha256", digestA, "abc"},
        Broken{"sha256 not hex", digestA, std::string(63, 'a') + "g"},
        Broken{"absolute file path", "\"Contents/MacOS/ZIRN\"", "\"/etc/passwd\""},
        Broken{"dot-dot in file path", "\"Contents/MacOS/ZIRN\"", "\"Contents/../../x\""},
        Broken{"dot component", "\"Contents/MacOS/ZIRN\"", "\"Contents/./ZIRN\""},
        Broken{"empty file path", "\"Contents/MacOS/ZIRN\"", "\"\""},
        Broken{"NUL in path", "\"Contents/MacOS/ZIRN\"", "\"Contents/\\u0000x\""},
        Broken{"dot-dot directory", "\"Contents/MacOS\"", "\"..\""},
        Broken{"link path escapes", "\"Contents/Frameworks/Current\"", "\"../Current\""},
        Broken{"app with a slash", "\"ZIRN.app\"", "\"a/ZIRN.app\""},
        Broken{"app is dot-dot", "\"ZIRN.app\"", "\"..\""},
        Broken{"app is empty", "\"ZIRN.app\"", "\"\""},
        Broken{"app is staging", "\"ZIRN.app\"", "\"staging\""},
        Broken{"app is the record", "\"ZIRN.app\"", "\"installed.json\""},
        Broken{"app is previous.app", "\"ZIRN.app\"", "\"previous.app\""},
        Broken{"app ends in .new", "\"ZIRN.app\"", "\"ZIRN.app.new\""},
        Broken{"app ends in .part", "\"ZIRN.app\"", "\"ZIRN.part\""}),
    [](const testing::TestParamInfo<Broken>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(ManifestJson, UpperCaseDigestsAndOddLinkTargetsStayDecodable) {
    std::string upper(64, 'A');
    const Manifest m = Manifest::fromJSON(variant(digestA, upper));
    EXPECT_EQ(m.files[0].sha256, upper);
    const Manifest l = Manifest::fromJSON(variant("\"target\":\"A\"", "\"target\":\"../../outside\""));
    EXPECT_EQ(l.links[0].target, "../../outside");
}

TEST(ManifestJson, NegativeAndLargestIntegersReadBack) {
    const Manifest m = Manifest::fromJSON(variant("\"size\":30", "\"size\":9223372036854775807"));
    EXPECT_EQ(m.size, 9223372036854775807LL);
    EXPECT_EQ(Manifest::fromJSON(variant("\"build\":8", "\"build\":-3")).build, -3);
}
