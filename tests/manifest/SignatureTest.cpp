/*
 * Checks that a manifest is decoded only when its exact bytes fit the signature and the key. The
 * tests sign the text of manifestBytes() through TestKeys, then vary the bytes, signature or key
 * given to Manifest::verified. A text that is correctly signed but isn't a manifest must fail
 * differently, as a ManifestFormatError.
 */
#include <gtest/gtest.h>

#include "TestKeys.h"
#include "manifest/LauncherError.h"
#include "manifest/Manifest.h"

namespace {

const std::string notSigned = "This update isn't signed by ZIRN's release key, so it wasn't installed.";

// The tests below cut this text at offsets 10 and 21 and remove its last key by its spelling, so a
// change to the order or spacing here must be carried there.
std::string manifestBytes() {
    return R"({"build":3,"date":"d","minimumLauncher":1,"app":"ZIRN.app","size":0,"download":0,"notes":"n",)"
           R"("directories":[],"files":[],"links":[]})";
}

// Another exception gets a prefix and success gives "verified", so neither can pass for the
// expected refusal.
std::string refusal(const std::string& bytes, const std::string& signature, const std::string& key) {
    try {
        Manifest::verified(bytes, signature, key);
    } catch (const LauncherError& e) {
        return e.message;
    } catch (const std::exception& e) {
        return std::string("other error: ") + e.what();
    }
    return "verified";
}

} // namespace

TEST(Signature, VerifiesWithWhiteSpaceOnlyAroundTheText) {
    const std::string bytes = manifestBytes();
    const std::string sig = TestKeys::signBase64(bytes);
    // White space beyond ASCII counts too: U+2028, U+00A0 and U+3000.
    for (const std::string& file : {sig, sig + "\n", sig + "\r\n", "  " + sig + " \t", "\n" + sig,
                                    sig + "\u2028", "\u00A0" + sig + "\u3000"}) {
        EXPECT_EQ(Manifest::verified(bytes, file, TestKeys::publicKey()).build, 3) << file;
    }
}

TEST(Signature, RefusesEveryDefectWithTheSameMessage) {
    const std::string bytes = manifestBytes();
    const std::string sig = TestKeys::signBase64(bytes);
    const std::string key = TestKeys::publicKey();
    struct Case {
        const char* name;
        std::string bytes, signature, key;
    };
    // The same JSON value with one more space, so only a check over the raw bytes refuses it.
    const std::string changedSpace = "{ " + bytes.substr(1);
    // Offset 21 is the comma after "date":"d", so the first two keys swap and the rest stays.
    const std::string reordered = "{\"date\":\"d\",\"build\":3" + bytes.substr(21);
    const std::vector<Case> cases = {
        {"split over two lines", bytes, sig.substr(0, 40) + "\n" + sig.substr(40), key},
        {"blank inside", bytes, sig.substr(0, 40) + " " + sig.substr(40), key},
        {"raw signature bytes", bytes, TestKeys::signRaw(bytes), key},
        {"not UTF-8", bytes, sig + "\xff", key},
        {"padding missing", bytes, sig.substr(0, sig.size() - 2), key},
        {"empty", bytes, "", key},
        {"changed white space", changedSpace, sig, key},
        {"reordered keys", reordered, sig, key},
        {"changed build byte", "{\"build\":4" + bytes.substr(10), sig, key},
        {"trailing newline on manifest", bytes + "\n", sig, key},
        {"key not Base64", bytes, sig, "not a key!"},
        {"key too short", bytes, sig, "AAAA"},
        {"key of another pair", bytes, sig, std::string(43, 'A') + "="},
        {"empty key", bytes, sig, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.bytes, c.signature, c.key), notSigned) << c.name;
}

TEST(Signature, ValidSignatureOverANonManifestGivesTheJsonError) {
    std::string bytes = manifestBytes();
    // The 11 characters are the last key with its leading comma, so the rest is still well-formed
    // JSON.
    bytes.replace(bytes.find(",\"links\":[]"), 11, "");
    try {
        // Signed after the cut, so the signature fits and the failure comes from decoding.
        Manifest::verified(bytes, TestKeys::signBase64(bytes), TestKeys::publicKey());
        FAIL() << "decoded a manifest without links";
    } catch (const ManifestFormatError& e) {
        EXPECT_EQ(std::string(e.what()).find("signed"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("links"), std::string::npos);
    }
}

TEST(Signature, TheBuiltInKeyIsTheTestKeyInTestBuilds) {
    const std::string bytes = manifestBytes();
    EXPECT_EQ(Manifest::verified(bytes, TestKeys::signBase64(bytes)).build, 3);
}
