// A release manifest and its detached signature as the update server could send them, through
// the JSON reader and the signature check. The input is the signature file's text up to the
// first newline, then the manifest's bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "manifest/LauncherError.h"
#include "manifest/Manifest.h"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view signature = input.substr(0, newline);
    const std::string_view bytes =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    // Any bytes decode to a manifest or fail with ManifestFormatError; a manifest written back as
    // JSON reads as the same manifest.
    try {
        const Manifest manifest = Manifest::fromJSON(bytes);
        if (!(Manifest::fromJSON(manifest.toJSON()) == manifest))
            fault("A decoded manifest does not read back as itself.");
        std::string copy(bytes);
        if (!(Manifest::fromJSONInPlace(copy.data(), copy.size()) == manifest))
            fault("Decoding in place gives another manifest.");
        // The reader skips the parser's byte-by-byte UTF-8 check for text it has checked itself:
        // whatever it decodes, the checking parser takes too.
        rapidjson::Reader checking;
        rapidjson::BaseReaderHandler<> ignore;
        rapidjson::MemoryStream stream(bytes.data(), bytes.size());
        if (checking
                .Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(stream, ignore)
                .IsError())
            fault("Text that the checking parser refuses was decoded.");
    } catch (const ManifestFormatError&) {
    }

    // The check yields the manifest only under a good signature by the release key; otherwise it
    // fails with the user's sentence (LauncherError) or, for signed bytes that are no manifest,
    // ManifestFormatError.
    try {
        const Manifest manifest = Manifest::verified(bytes, signature);
        if (!(manifest == Manifest::fromJSON(bytes)))
            fault("A verified manifest differs from its bytes.");
    } catch (const LauncherError&) {
    } catch (const ManifestFormatError&) {
    }
    return 0;
}
