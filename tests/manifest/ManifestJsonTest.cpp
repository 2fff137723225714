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
    // Large enough to be written in several pieces.
    Manifest big = sample();
    for (int i = 0; i < 3000; ++i)
        big.files.push_back({"Contents/Resources/file" + std::to_string(i), i, digestB, i % 2 == 0, i, false,
                             std::vector<Manifest::Piece>{{digestA, i, true, i / 2}}});
    std::size_t pieces = 0;
    big.writeJSON([&](std::string_view piece) {
        ++pieces;
        EXPECT_LE(piece.size(), 64u * 1024);
    });
    EXPECT_GT(pieces, 3u);
    EXPECT_EQ(Manifest::fromJSON(big.toJSON()), big);
}

TEST(ManifestJson, WritesEveryTextEscapedAndRefusesTextThatIsNotUtf8) {
    Manifest m = sample();
    m.notes = std::string("tab\there \"quoted\" back\\slash \x01\x1f line\nend \xC3\xA9\xF0\x9F\x98\x80") +
              '\0' + "nul";
    m.links[0].target = "../\"odd\"/name";
    const std::string json = m.toJSON();
    EXPECT_EQ(json.find('\n'), std::string::npos);
    EXPECT_EQ(Manifest::fromJSON(json), m);
    m.files[1].path = "Contents/\xFF";
    EXPECT_THROW(m.toJSON(), ManifestFormatError);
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
    std::string json =
        variant("\"build\":8", "\"build\":8,\"channel\":\"beta\","
                               "\"mirror\":{\"files\":[{\"path\":\"/etc\"}],\"n\":[[1],{},null]}");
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
    std::string message; // a part of what the reader says
    friend void PrintTo(const Broken& b, std::ostream* os) { *os << b.name; }
};

class ManifestJsonRefuses : public testing::TestWithParam<Broken> {};

TEST_P(ManifestJsonRefuses, TheWholeDocument) {
    const Broken& c = GetParam();
    try {
        Manifest::fromJSON(variant(c.from, c.to));
        ADD_FAILURE() << c.name << " was read";
    } catch (const ManifestFormatError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestJsonRefuses,
    testing::Values(
        Broken{"missing links", ",\"links\":[{\"path\":\"Contents/Frameworks/Current\",\"target\":\"A\"}]",
               "", "\"links\" is missing"},
        Broken{"missing build", "\"build\":8,", "", "\"build\" is missing"},
        Broken{"missing piece packed", ",\"packed\":4}", "}", "\"files[1].chunks[1].packed\" is missing"},
        Broken{"missing link target", ",\"target\":\"A\"", "", "\"links[0].target\" is missing"},
        Broken{"build as text", "\"build\":8", "\"build\":\"8\"", "\"build\" is not an integer"},
        Broken{"build as real", "\"build\":8", "\"build\":8.0", "\"build\" is not an integer"},
        Broken{"integer above int64", "\"size\":30", "\"size\":9223372036854775808",
               "\"size\" is out of range"},
        Broken{"integer far out of range", "\"size\":30", "\"size\":1e30", "\"size\" is not an integer"},
        Broken{"number beyond a double", "\"size\":30", "\"size\":1e400", "isn't valid JSON"},
        Broken{"deflate as 1", "\"deflate\":true", "\"deflate\":1",
               "\"files[0].deflate\" is not true or false"},
        Broken{"executable as text", "\"executable\":true", "\"executable\":\"true\"",
               "\"files[0].executable\" is not true or false"},
        Broken{"notes as null", "\"notes\":\"", "\"notes\":null,\"x\":\"", "\"notes\" is not a text"},
        Broken{"files as object", "\"files\":[", "\"files\":{\"a\":[", "\"files\" is not a list"},
        Broken{"chunks as object", "\"chunks\":[]", "\"chunks\":{}", "\"files[2].chunks\" is not a list"},
        Broken{"not JSON", "{", "{{", "isn't valid JSON"},
        Broken{"a list, not a document", "{\"build\"", "[{\"build\"", "\"manifest\" is not an object"},
        Broken{"file as text", "\"files\":[", "\"files\":[\"ZIRN\",", "\"files[0]\" is not an object"},
        Broken{"piece as null", "\"chunks\":[", "\"chunks\":[null,",
               "\"files[1].chunks[0]\" is not an object"},
        Broken{"directory as number", "\"Contents/MacOS\"", "7", "\"directories[1]\" is not a text"},
        Broken{"short sha256", digestA, "abc", "\"files[0].sha256\" is not a SHA-256"},
        Broken{"sha256 not hex", digestA, std::string(63, 'a') + "g", "\"files[0].sha256\" is not a SHA-256"},
        Broken{"absolute file path", "\"Contents/MacOS/ZIRN\"", "\"/etc/passwd\"",
               "\"files[0].path\" is not a safe relative path"},
        Broken{"dot-dot in file path", "\"Contents/MacOS/ZIRN\"", "\"Contents/../../x\"",
               "\"files[0].path\" is not a safe relative path"},
        Broken{"dot component", "\"Contents/MacOS/ZIRN\"", "\"Contents/./ZIRN\"",
               "\"files[0].path\" is not a safe relative path"},
        Broken{"empty file path", "\"Contents/MacOS/ZIRN\"", "\"\"",
               "\"files[0].path\" is not a safe relative path"},
        Broken{"NUL in path", "\"Contents/MacOS/ZIRN\"", "\"Contents/\\u0000x\"",
               "\"files[0].path\" is not a safe relative path"},
        Broken{"dot-dot directory", "\"Contents/MacOS\"", "\"..\"",
               "\"directories[1]\" is not a safe relative path"},
        Broken{"link path escapes", "\"Contents/Frameworks/Current\"", "\"../Current\"",
               "\"links[0].path\" is not a safe relative path"},
        Broken{"app with a slash", "\"ZIRN.app\"", "\"a/ZIRN.app\"", "\"app\" is not a usable bundle name"},
        Broken{"app is dot-dot", "\"ZIRN.app\"", "\"..\"", "\"app\" is not a usable bundle name"},
        Broken{"app is empty", "\"ZIRN.app\"", "\"\"", "\"app\" is not a usable bundle name"},
        Broken{"app is staging", "\"ZIRN.app\"", "\"staging\"", "\"app\" is not a usable bundle name"},
        Broken{"app is the record", "\"ZIRN.app\"", "\"installed.json\"",
               "\"app\" is not a usable bundle name"},
        Broken{"app is previous.app", "\"ZIRN.app\"", "\"previous.app\"",
               "\"app\" is not a usable bundle name"},
        Broken{"app ends in .new", "\"ZIRN.app\"", "\"ZIRN.app.new\"", "\"app\" is not a usable bundle name"},
        Broken{"app ends in .part", "\"ZIRN.app\"", "\"ZIRN.part\"", "\"app\" is not a usable bundle name"}),
    [](const testing::TestParamInfo<Broken>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(ManifestJson, RefusesTextAfterTheDocumentAndSurvivesDeepNesting) {
    const std::string json = sample().toJSON();
    EXPECT_THROW(Manifest::fromJSON(json + std::string("\0{}", 3)), ManifestFormatError);
    EXPECT_THROW(Manifest::fromJSON(json + " {}"), ManifestFormatError);
    EXPECT_THROW(Manifest::fromJSON(json + "\xff"), ManifestFormatError);
    EXPECT_EQ(Manifest::fromJSON(json + " \n"), sample());
    // Nesting a million lists deep under an unknown key is read (and dropped), not a stack overflow.
    const std::size_t depth = 1000000;
    std::string deep = json;
    deep.insert(1, "\"x\":" + std::string(depth, '[') + std::string(depth, ']') + ",");
    EXPECT_EQ(Manifest::fromJSON(deep), sample());
    deep.erase(deep.find(']'), 1);
    EXPECT_THROW(Manifest::fromJSON(deep), ManifestFormatError);
}

TEST(ManifestJson, RefusesStringsThatAreNotUnicode) {
    // A lone surrogate, an overlong or cut-short byte sequence, a code point beyond Unicode or a
    // byte that starts nothing decodes to no character, wherever it stands among plain letters.
    for (const char* bad : {"\\udc00", "\\ud800x", "\xc0\xaf", "\xed\xa0\x80", "abcdefgh\xe2\x80",
                            "\xe2\x80"
                            "abcdefgh",
                            "\xf4\x90\x80\x80", "abcdefghijklmno\xff"}) {
        std::string json = variant("\"target\":\"A\"", std::string("\"target\":\"") + bad + "\"");
        EXPECT_THROW(Manifest::fromJSON(json), ManifestFormatError) << bad;
        EXPECT_THROW(Manifest::fromJSONInPlace(json.data(), json.size()), ManifestFormatError) << bad;
    }
    const Manifest pair =
        Manifest::fromJSON(variant("\"target\":\"A\"", "\"target\":\"\\ud83d\\ude00\\u00e9\""));
    EXPECT_EQ(pair.links[0].target, "\xF0\x9F\x98\x80\xC3\xA9");
    const std::string raw = "Build 2 \xC2\xB7 caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80 and so on";
    std::string json = variant("\"target\":\"A\"", "\"target\":\"" + raw + "\"");
    EXPECT_EQ(Manifest::fromJSON(json).links[0].target, raw);
    EXPECT_EQ(Manifest::fromJSONInPlace(json.data(), json.size()).links[0].target, raw);
}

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
