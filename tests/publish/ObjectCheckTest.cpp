/*
 * Feeds known-good and deliberately damaged bytes to the check of a single stored object and
 * compares the fault it reports. Each row pairs bytes with the entry a manifest would hold for
 * them; the bytes go in through two add calls, and finish then gives the verdict, which is empty
 * for an intact object. The rows share one content, its digest and its DEFLATE form. An object
 * with no file at all is checked last, through the call that takes a path.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "TempDir.h"
#include "manifest/ManifestObjects.h"
#include "manifest/Sha256.h"
#include "tools/publish/Deflate.h"
#include "tools/publish/ObjectCheck.h"

namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

// Each way an object on the server can be wrong is found as its kind and worded as verify prints
// it after the object's name.
TEST(ObjectCheck, FindsEachFaultOfAnObjectAndWordsIt) {
    // The phrase is 20 bytes long, so the loop stops at 4100 and the resize cuts it to 4096. Text
    // this repetitive compresses well, which the dereference of ifWorthwhile below relies on.
    std::string content;
    while (content.size() < 4096)
        content += "the vale of corrim, ";
    content.resize(4096);
    const std::string sha = Sha256::hex(content);
    const std::string packed = *Deflate::ifWorthwhile(bytesOf(content));
    const auto plain = [&](std::int64_t size) {
        return ManifestObjects::Object{sha, false, size, size, "a", 0, {}, {}};
    };
    // Takes both sizes separately, so a row can misstate one and keep the other true.
    const auto deflated = [&](std::int64_t size, std::int64_t packedSize) {
        return ManifestObjects::Object{sha, true, size, packedSize, "a", 0, {}, {}};
    };
    // Keeps the length, so the size agrees and only the digest can give the change away.
    std::string changed = content;
    changed[100] = 'X';
    const std::int64_t n = std::int64_t(content.size()), p = std::int64_t(packed.size());
    using Kind = ObjectFault::Kind;
    struct Case {
        const char* name;
        std::string bytes;
        ManifestObjects::Object object;
        std::optional<Kind> kind;
        std::string text;
    };
    // The rows with extra or cut stream bytes adjust the packed size too (p + 3, p - 4), so the
    // fault has to come from reading the stream, not from counting bytes.
    const Case cases[] = {
        {"plain and intact", content, plain(n), std::nullopt, ""},
        {"plain, cut short", content.substr(0, 100), plain(n), Kind::packedSize,
         "has 100 bytes, the manifest says 4096 bytes (cut short)"},
        {"plain, too long", content + "!", plain(n), Kind::packedSize,
         "has 4097 bytes, the manifest says 4096 bytes"},
        {"plain, one byte changed", changed, plain(n), Kind::digest,
         "its content hashes to " + Sha256::hex(changed) + ", not to its name"},
        {"compressed and intact", packed, deflated(n, p), std::nullopt, ""},
        {"compressed, not DEFLATE", std::string(std::size_t(p), '\xff'), deflated(n, p), Kind::notDeflate,
         "isn't raw DEFLATE, as its name and the manifest say ("},
        {"compressed, bytes after its stream", packed + "xyz", deflated(n, p + 3), Kind::afterDeflate,
         "goes on after the end of its DEFLATE stream"},
        {"compressed, its stream cut", packed.substr(0, packed.size() - 4), deflated(n, p - 4),
         Kind::deflateCut, "its DEFLATE stream ends early"},
        {"compressed, of another content size", packed, deflated(n + 1, p), Kind::contentSize,
         "holds 4096 bytes of content, the manifest says 4097 bytes"},
    };
    for (const Case& c : cases) {
        ObjectCheck check(c.object);
        // In two parts, as a download or a mapped file hands it over.
        check.add(c.bytes.data(), c.bytes.size() / 2);
        // The second part takes the remainder, so odd sizes lose nothing: 4097 bytes arrive as
        // 2048 and 2049.
        check.add(c.bytes.data() + c.bytes.size() / 2, c.bytes.size() - c.bytes.size() / 2);
        const std::optional<ObjectFault> fault = check.finish();
        ASSERT_EQ(fault.has_value(), c.kind.has_value()) << c.name << ": " << (fault ? fault->text() : "");
        if (!fault)
            continue;
        EXPECT_EQ(fault->kind, *c.kind) << c.name;
        EXPECT_TRUE(fault->text().starts_with(c.text)) << c.name << ": " << fault->text();
    }

    const TempDir dir;
    const std::optional<ObjectFault> missing = ObjectCheck::file(dir / "absent", plain(n));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, Kind::missing);
    EXPECT_EQ(missing->text(), "missing");
}
