/*
 * Checks that a Manifest written as JSON reads back equal, and that text outside the format is
 * refused with a ManifestFormatError that names the place. The tests start from the one document
 * sample() builds and change its text in two ways: variant() swaps the first match of a string,
 * while editRecord() finds an object by its path, edits its list of members and puts it back. Both
 * depend on the writer's compact output and its order of keys, so a change to the writer or to
 * sample() can move what a replacement hits. Each test builds its own documents, so their order
 * doesn't matter.
 */
#include <gtest/gtest.h>

#include "manifest/Manifest.h"

namespace {

// Digests only in shape: 64 hex digits, which is what the reader asks of a SHA-256. The two differ
// so that a replacement of one can't hit the other.
const char* const digestA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const char* const digestB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// The numbers agree with each other: the files' sizes 10 + 20 + 0 give 30, their packed sizes 5 +
// 20 + 0 give 25, and the pack's members 10 + 4 give its 14. Many tests search the written text
// for these exact values, so changing one here means changing their search strings too.
Manifest sample() {
    Manifest m;
    m.build = 8;
    m.date = "2026-12-01";
    m.minimumLauncher = 1;
    m.app = "ZIRN.app";
    m.size = 30;
    m.download = 25;
    // Line breaks, quotes from outside ASCII and a colon put the writer's escaping, and the
    // scanning helpers below, to work in every test.
    m.notes = "## 2026-12-01: Frost\n\n- **New** things \u201Cquoted\u201D";
    m.directories = {"Contents", "Contents/MacOS"};
    // The three files cover the three states of chunks: none at all, a list of two pieces, and a
    // list that is empty. They are also the only file with "executable":true, the first with a
    // chunks key and the one with "chunks":[], which is how replacements pick them out.
    m.files.push_back({"Contents/MacOS/ZIRN", 10, digestA, true, 5, true, std::nullopt});
    m.files.push_back({"Contents/Resources/data.pak", 20, digestB, false, 20, false,
                       std::vector<Manifest::Piece>{{digestA, 10, false, 10}, {digestB, 10, true, 4}}});
    m.files.push_back({"Contents/empty", 0, digestA, false, 0, false, std::vector<Manifest::Piece>{}});
    m.links.push_back({"Contents/Frameworks/Current", "A"});
    m.patches = std::vector<Manifest::Patch>{{digestB, digestA, digestB, 7}};
    m.packs = std::vector<Manifest::Pack>{{digestA, 14, {{digestA, 10, false, 10}, {digestB, 10, true, 4}}}};
    return m;
}

// A valid document with one replacement applied to its text.
std::string variant(const std::string& from, const std::string& to) {
    // Only the first match is replaced, in the order of writing: digestA, for one, hits
    // files[0].sha256 and none of its later uses. If `from` isn't in the text, the check records
    // it and replace() then throws std::out_of_range, so a test whose search string has gone stale
    // fails instead of passing on an unchanged document.
    std::string json = sample().toJSON();
    auto at = json.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return json.replace(at, from.size(), to);
}

// A record of sample() as the reader names it ("" for the document, "files[1]"), with its keys in
// the order they are written: the required ones, then the optional ones.
struct Record {
    std::string path;
    std::vector<std::string> required;
    std::vector<std::string> optional;
};

// One of each object, the file and the piece with all their keys.
const std::vector<Record> records = {
    {"",
     {"build", "date", "minimumLauncher", "app", "size", "download", "notes", "directories", "files",
      "links"},
     {"patches", "packs"}},
    {"files[1]", {"path", "size", "sha256", "deflate", "packed", "executable"}, {"chunks"}},
    {"files[1].chunks[1]", {"sha256", "size", "deflate", "packed"}, {}},
    {"links[0]", {"path", "target"}, {}},
    {"patches[0]", {"target", "base", "sha256", "size"}, {}},
    {"packs[0]", {"sha256", "size", "members"}, {}},
    {"packs[0].members[1]", {"sha256", "size", "deflate", "packed"}, {}},
};

// Where the value that starts at `at` ends: at the ',', '}' or ']' after it.
std::size_t valueEnd(const std::string& json, std::size_t at) {
    // Counts the brackets opened since the start, so that commas inside a nested value don't end
    // it. In {"build":8,"date"... the value at 9 ends at 10, the comma. The whole document,
    // started at 0, has nothing after it and ends at json.size().
    int depth = 0;
    for (bool inText = false; at < json.size(); ++at) {
        const char c = json[at];
        if (inText) {
            // The character after a backslash is skipped, or the \" in the notes would end the
            // text early and the brackets and commas after it would be counted.
            if (c == '\\')
                ++at;
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']' || c == ',') {
            // At depth 0 a closing bracket belongs to the object or list around the value, so it
            // ends the value like a comma does.
            if (depth == 0)
                break;
            if (c != ',')
                --depth;
        }
    }
    return at;
}

// The members, each as `"key":value`, of the object that starts at `at` in the writer's compact
// text, whose keys hold no quote.
std::vector<std::string> membersAt(const std::string& json, std::size_t at) {
    std::vector<std::string> members;
    // An empty object has no key to search for; without this the search would run on into the text
    // that follows.
    if (json[at + 1] == '}')
        return members;
    do {
        const std::size_t begin = at + 1;
        // The value begins two characters after the key's closing quote, past the colon. `at` then
        // rests on a comma, and another member follows, or on the object's own closing brace,
        // which ends the loop.
        at = valueEnd(json, json.find("\":", begin + 1) + 2);
        members.push_back(json.substr(begin, at - begin));
    } while (json[at] == ',');
    return members;
}

std::string keyOf(const std::string& member) {
    // For "build":8 the closing quote is at 6, so five characters from 1 on are taken: build.
    return member.substr(1, member.find('"', 1) - 1);
}

// Where the record at `path` starts in `json`.
std::size_t recordAt(const std::string& json, const std::string& path) {
    // Goes down one step of the path at a time, with `at` on the start of the object reached so
    // far. For "files[1].chunks[1]" it finds the value of files, moves to its second element, then
    // does the same with chunks. The empty path takes no step and gives 0, the document. The path
    // must exist in the text, since a key that isn't found goes unreported.
    std::size_t at = 0;
    for (std::size_t from = 0; from < path.size();) {
        const std::size_t to = std::min(path.find('.', from), path.size());
        const std::string step = path.substr(from, to - from);
        const std::size_t bracket = step.find('[');
        const std::string key = step.substr(0, bracket);
        std::size_t member = at + 1;
        for (const std::string& text : membersAt(json, at)) {
            if (keyOf(text) == key) {
                // The key's two quotes and the colon make the 3: "files": takes 5 + 3 characters
                // before its value.
                at = member + key.size() + 3; // its value
                break;
            }
            // One more than the member's length, for the comma between members.
            member += text.size() + 1;
        }
        if (bracket != std::string::npos) {
            // Steps over the opening bracket. Each further element is reached by skipping a value
            // and the comma after it, so the list must have more than n elements.
            ++at; // the first element
            for (int n = std::stoi(step.substr(bracket + 1)); n > 0; --n)
                at = valueEnd(json, at) + 1;
        }
        from = to + 1;
    }
    return at;
}

// sample()'s text with the members of the record at `path` changed by `edit`.
template <class Edit> std::string editRecord(const std::string& path, Edit edit) {
    std::string json = sample().toJSON();
    const std::size_t at = recordAt(json, path);
    std::vector<std::string> members = membersAt(json, at);
    // Taken before the edit, as the old record's length is what gets replaced, however long the
    // new one is.
    const std::size_t end = valueEnd(json, at);
    edit(members);
    // A size above 1 means a member already follows the brace, so a comma is due; an edit that
    // removes every member leaves {}.
    std::string record = "{";
    for (const std::string& member : members)
        record += (record.size() > 1 ? "," : "") + member;
    return json.replace(at, end - at, record + "}");
}

} // namespace

TEST(ManifestJson, RoundTripsEveryField) {
    const Manifest m = sample();
    EXPECT_EQ(Manifest::fromJSON(m.toJSON()), m);
    // Large enough to be written in several pieces.
    Manifest big = sample();
    // The totals stay at sample()'s 30 and 25 although the files now add up to far more: reading
    // has to give back what was written without comparing sums.
    for (int i = 0; i < 3000; ++i)
        big.files.push_back({"Contents/Resources/file" + std::to_string(i), i, digestB, i % 2 == 0, i, false,
                             std::vector<Manifest::Piece>{{digestA, i, true, i / 2}}});
    std::size_t pieces = 0;
    big.writeJSON([&](std::string_view piece) {
        ++pieces;
        EXPECT_LE(piece.size(), 64u * 1024);
    });
    // Two digests of 64 digits in each of the 3000 entries already make 384,000 characters, more
    // than five pieces of 65,536 could hold.
    EXPECT_GT(pieces, 3u);
    EXPECT_EQ(Manifest::fromJSON(big.toJSON()), big);

    // A channel's build names its channel; a live manifest may announce a staged rollout, whose
    // manifest's place is a safe relative path like every other.
    Manifest announcing = sample();
    announcing.channel = "beta";
    announcing.rolloutBuild = 9;
    announcing.rolloutPercent = 10;
    announcing.rolloutManifest = "mac/builds/9.json";
    announcing.rolloutSha256 = digestA;
    std::string json = announcing.toJSON();
    EXPECT_EQ(Manifest::fromJSON(json), announcing);
    // 17 is the length of the old place; the new one starts with a slash, which makes it absolute
    // and so not allowed.
    json.replace(json.find("mac/builds/9.json"), 17, "/etc/builds/9.js");
    EXPECT_THROW(Manifest::fromJSON(json), ManifestFormatError);
}

TEST(ManifestJson, WritesEveryTextEscapedAndRefusesTextThatIsNotUtf8) {
    Manifest m = sample();
    // The NUL is added as a character of its own, since a literal passed to std::string as a
    // pointer would end there. It must come back with "nul" still after it.
    m.notes = std::string("tab\there \"quoted\" back\\slash \x01\x1f line\nend \xC3\xA9\xF0\x9F\x98\x80") +
              '\0' + "nul";
    m.links[0].target = "../\"odd\"/name";
    const std::string json = m.toJSON();
    // Holds for two reasons at once: the line break in the notes is written as an escape, and the
    // writer puts none between members.
    EXPECT_EQ(json.find('\n'), std::string::npos);
    EXPECT_EQ(Manifest::fromJSON(json), m);
    // The byte FF occurs nowhere in UTF-8, so the writer has to throw rather than write text that
    // its own reader would refuse.
    m.files[1].path = "Contents/\xFF";
    EXPECT_THROW(m.toJSON(), ManifestFormatError);
}

TEST(ManifestJson, WritesNoChunksKeyForWholeFilesAndKeepsEmptyLists) {
    const std::string json = sample().toJSON();
    EXPECT_EQ(json.find("null"), std::string::npos);
    const Manifest back = Manifest::fromJSON(json);
    // A missing key and an empty list mean different things, a whole file and a file of no pieces,
    // so the two must not merge on the way through the text.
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
    // The unknown "mirror" holds a "files" list with an absolute path of its own. It must be
    // skipped as a whole: taken for the document's files, it would fail the read.
    std::string json =
        variant("\"build\":8", "\"build\":8,\"stream\":\"beta\","
                               "\"mirror\":{\"files\":[{\"path\":\"/etc\"}],\"n\":[[1],{},null]}");
    json.replace(json.find("\"executable\":true"), 17, "\"executable\":true,\"xattr\":{\"a\":1}");
    json.replace(json.find("\"target\":\"A\""), 12, "\"target\":\"A\",\"extra\":[1,2]");
    // The first "packed":4 stands in files[1].chunks[1], so this reaches the deepest level; the
    // lines before it cover a file and a link.
    json.replace(json.find("\"packed\":4"), 10, "\"packed\":4,\"level\":9");
    const Manifest m = Manifest::fromJSON(json);
    EXPECT_EQ(m, sample());
    EXPECT_EQ(m.toJSON(), sample().toJSON());
}

TEST(ManifestJson, WritesEachObjectsKeysInOrderAndReportsTheFirstOneMissing) {
    const std::string text = sample().toJSON();
    for (const Record& r : records) {
        std::vector<std::string> written;
        for (const std::string& member : membersAt(text, recordAt(text, r.path)))
            written.push_back(keyOf(member));
        std::vector<std::string> keys = r.required;
        keys.insert(keys.end(), r.optional.begin(), r.optional.end());
        EXPECT_EQ(written, keys) << r.path;
        // Without its required keys from the k-th on, the k-th is reported, at its place.
        for (std::size_t k = 0; k < r.required.size(); ++k) {
            // For patches[0] and k = 1, target stays while base, sha256 and size go, and the
            // message must name patches[0].base. This pins the order in which missing keys are
            // reported, not just that they are.
            const std::string json = editRecord(r.path, [&](std::vector<std::string>& members) {
                std::erase_if(members, [&](const std::string& member) {
                    return std::find(r.required.begin() + k, r.required.end(), keyOf(member)) !=
                           r.required.end();
                });
            });
            const std::string where = r.path.empty() ? r.required[k] : r.path + "." + r.required[k];
            try {
                Manifest::fromJSON(json);
                ADD_FAILURE() << where << " left out was read";
            } catch (const ManifestFormatError& e) {
                // The quote before the place makes the match exact: "size" can't be satisfied by a
                // message about "files[1].size".
                EXPECT_NE(std::string(e.what()).find("\"" + where + "\" is missing"), std::string::npos)
                    << e.what();
            }
        }
    }
}

TEST(ManifestJson, KeysOfOtherObjectsAndNearMissesOfItsOwnAreUnknownToAnObject) {
    for (const Record& r : records) {
        std::vector<std::string> own = r.required;
        own.insert(own.end(), r.optional.begin(), r.optional.end());
        // Begins with the empty key, which no object has.
        std::vector<std::string> strangers = {""};
        for (const Record& other : records)
            for (const auto* keys : {&other.required, &other.optional})
                for (const std::string& key : *keys)
                    strangers.push_back(key);
        for (const std::string& key : own) {
            std::string lastChanged = key, firstUpper = key;
            // For "size" the near misses are sizf, Size, sizes and siz, so a reader that compared
            // only lengths, a few letters or letters without regard to case would be caught.
            lastChanged.back() = lastChanged.back() == 'z' ? 'a' : char(lastChanged.back() + 1);
            firstUpper[0] = char(std::toupper(firstUpper[0]));
            for (const std::string& miss :
                 {lastChanged, firstUpper, key + "s", key.substr(0, key.size() - 1)})
                strangers.push_back(miss);
        }
        // Objects share keys, such as size and sha256, so what is a stranger to one may be
        // another's own and has to go from the list.
        std::erase_if(strangers, [&](const std::string& key) {
            return std::find(own.begin(), own.end(), key) != own.end();
        });
        // An object as the value fits no field: any key taken for one fails the read.
        const std::string json = editRecord(r.path, [&](std::vector<std::string>& members) {
            // Put in front, the strangers leave the real members after them untouched, and the
            // result must equal sample().
            for (const std::string& key : strangers)
                members.insert(members.begin(), "\"" + key + "\":{}");
        });
        EXPECT_EQ(Manifest::fromJSON(json), sample()) << r.path;
    }
}

TEST(ManifestJson, AKeyGivenTwiceCountsAsItsLastValue) {
    // Every key of the document given before with other values: its lists are replaced, not added to.
    Manifest other = sample();
    other.build = 9;
    other.notes = "other";
    other.directories = {"Other"};
    other.files.resize(1);
    other.links[0].target = "B";
    other.links.push_back(other.links[0]);
    const std::string first = other.toJSON();
    const std::string json = sample().toJSON();
    // Joins two documents into one object: the first without its closing brace, a comma, the
    // second without its opening one. Every key thus comes twice, and a reader that added to lists
    // would end with four files and three links.
    EXPECT_EQ(Manifest::fromJSON(first.substr(0, first.size() - 1) + "," + json.substr(1)), sample());
    // A file's chunks: a list, then null, makes a whole file; null, then a list, the last list.
    EXPECT_EQ(Manifest::fromJSON(
                  variant("\"executable\":true", "\"executable\":true,\"chunks\":[],\"chunks\":null")),
              sample());
    const std::string piece =
        R"({"sha256":")" + std::string(digestA) + R"(","size":1,"deflate":true,"packed":1})";
    // The file's own size 20 and its two chunks come after these three, so they are the last
    // values and must win.
    const std::string chunksTwice = editRecord("files[1]", [&](std::vector<std::string>& members) {
        members.insert(members.begin(), {"\"chunks\":[" + piece + "]", "\"chunks\":null", "\"size\":1"});
    });
    EXPECT_EQ(Manifest::fromJSON(chunksTwice), sample());
}

struct Broken {
    const char* name;
    std::string from;
    std::string to;
    std::string message; // a part of what the reader says
    // googletest finds this by the argument's type and prints the case's name; without it a
    // failure would show the object's raw bytes.
    friend void PrintTo(const Broken& b, std::ostream* os) { *os << b.name; }
};

class ManifestJsonRefuses : public testing::TestWithParam<Broken> {};

TEST_P(ManifestJsonRefuses, TheWholeDocument) {
    const Broken& c = GetParam();
    // Only ManifestFormatError is caught, so the std::out_of_range from variant() for a stale
    // search string fails the case.
    try {
        Manifest::fromJSON(variant(c.from, c.to));
        ADD_FAILURE() << c.name << " was read";
    } catch (const ManifestFormatError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

// The index in a message follows from the first match: "Contents/MacOS" with its closing quote is
// directories[1], and "chunks":[ is in files[1], as files[0] writes no such key. "files as object"
// and "a list, not a document" leave a bracket unclosed, so the wrong type must be reported on
// reaching the value, before the text proves broken. 9223372036854775808 is one above the largest
// int64 and counts as out of range, while 8.0 and 1e30 aren't integers at all.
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
        // googletest takes only letters, digits and underscores in these names and needs each to
        // be unique, so two cases must differ in more than punctuation: "app ends in .new" becomes
        // app_ends_in__new.
        std::string name = info.param.name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(ManifestJson, RefusesTextAfterTheDocumentAndSurvivesDeepNesting) {
    const std::string json = sample().toJSON();
    // The length 3 is given because the literal starts with a NUL, which would otherwise make the
    // string empty. A reader that stopped at the NUL would miss the {} after it.
    EXPECT_THROW(Manifest::fromJSON(json + std::string("\0{}", 3)), ManifestFormatError);
    EXPECT_THROW(Manifest::fromJSON(json + " {}"), ManifestFormatError);
    EXPECT_THROW(Manifest::fromJSON(json + "\xff"), ManifestFormatError);
    EXPECT_EQ(Manifest::fromJSON(json + " \n"), sample());
    // Nesting a million lists deep under an unknown key is read (and dropped), not a stack overflow.
    const std::size_t depth = 1000000;
    std::string deep = json;
    // Position 1 is just after the opening brace, so the first ']' in the text belongs to this
    // run. Erasing it below leaves a million lists opened and one fewer closed.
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
        // This reader is handed the writable buffer itself, so it comes last and nothing uses the
        // text after it.
        EXPECT_THROW(Manifest::fromJSONInPlace(json.data(), json.size()), ManifestFormatError) << bad;
    }
    const Manifest pair =
        Manifest::fromJSON(variant("\"target\":\"A\"", "\"target\":\"\\ud83d\\ude00\\u00e9\""));
    EXPECT_EQ(pair.links[0].target, "\xF0\x9F\x98\x80\xC3\xA9");
    // The counterpart to the refused strings: characters of two, three and four bytes between
    // plain letters must pass both readers unchanged.
    const std::string raw = "Build 2 \xC2\xB7 caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80 and so on";
    std::string json = variant("\"target\":\"A\"", "\"target\":\"" + raw + "\"");
    EXPECT_EQ(Manifest::fromJSON(json).links[0].target, raw);
    EXPECT_EQ(Manifest::fromJSONInPlace(json.data(), json.size()).links[0].target, raw);
}

TEST(ManifestJson, UpperCaseDigestsAndOddLinkTargetsStayDecodable) {
    std::string upper(64, 'A');
    const Manifest m = Manifest::fromJSON(variant(digestA, upper));
    // The digest keeps its case; a reader that turned it into lower case would fail here. Only
    // files[0] changes, as variant() replaces one match.
    EXPECT_EQ(m.files[0].sha256, upper);
    const Manifest l = Manifest::fromJSON(variant("\"target\":\"A\"", "\"target\":\"../../outside\""));
    EXPECT_EQ(l.links[0].target, "../../outside");
}

TEST(ManifestJson, NegativeAndLargestIntegersReadBack) {
    // 2^63 - 1, the largest int64. It must come back exactly, which a detour through a double
    // would not manage.
    const Manifest m = Manifest::fromJSON(variant("\"size\":30", "\"size\":9223372036854775807"));
    EXPECT_EQ(m.size, 9223372036854775807LL);
    EXPECT_EQ(Manifest::fromJSON(variant("\"build\":8", "\"build\":-3")).build, -3);
}
