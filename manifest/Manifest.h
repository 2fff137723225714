#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class LauncherError;

// One build of the game, as published in "mac/latest.json" and kept as "installed.json".
struct Manifest {
    struct Piece {
        std::string sha256;
        std::int64_t size = 0;
        bool deflate = false;
        std::int64_t packed = 0;
        bool operator==(const Piece&) const = default;
    };

    struct File {
        std::string path;
        std::int64_t size = 0;
        std::string sha256;
        bool deflate = false;
        std::int64_t packed = 0;
        bool executable = false;
        std::optional<std::vector<Piece>> chunks;
        bool operator==(const File&) const = default;
    };

    struct Link {
        std::string path;
        std::string target;
        bool operator==(const Link&) const = default;
    };

    // A binary patch that turns a file of an earlier build (`base`, by its content's digest) into a
    // file of this one (`target`): a zstd frame made with the base's content as its reference,
    // stored as it is under its own digest, so `size` is also what it takes on the wire. Launchers
    // that don't know patches skip the whole list and fetch the file's objects.
    struct Patch {
        std::string target;
        std::string base;
        std::string sha256;
        std::int64_t size = 0;
        bool operator==(const Patch&) const = default;
    };

    // Small objects of the build stored once more together, so that a first install fetches them
    // in one request instead of one each: the members' bytes as stored on the server (deflated
    // where they are), one after another in list order, stored as they are under the pack's
    // digest. Launchers that don't know packs skip the list and fetch the members.
    struct Pack {
        std::string sha256;
        std::int64_t size = 0; // the members' packed bytes, together
        std::vector<Piece> members;
        bool operator==(const Pack&) const = default;
    };

    std::int64_t build = 0;
    std::string date;
    // Until when a launcher that checks freshness takes this manifest (UTC, as
    // "2027-01-31T12:00:00Z"); absent from a release that sets none.
    std::optional<std::string> expires;
    std::int64_t minimumLauncher = 0;
    std::string app;
    std::int64_t size = 0;
    std::int64_t download = 0;
    std::string notes;
    std::vector<std::string> directories;
    std::vector<File> files;
    std::vector<Link> links;
    // Absent from a release made without patches.
    std::optional<std::vector<Patch>> patches;
    // Absent from a release made without packs.
    std::optional<std::vector<Pack>> packs;
    // The channel a build was published to ("beta"), absent from a live build's manifest. It goes
    // with the build into "installed.json", so that a launcher knows where its build came from.
    std::optional<std::string> channel;
    // A staged rollout the live manifest announces: build `rolloutBuild` goes to `rolloutPercent`
    // of launchers (0: halted, no launcher takes it any more), each choosing by its own id. The
    // build's manifest lies at `rolloutManifest` (below the updates URL) and its bytes have the
    // digest `rolloutSha256`, which this manifest's signature vouches for. All four or none.
    std::optional<std::int64_t> rolloutBuild;
    std::optional<std::int64_t> rolloutPercent;
    std::optional<std::string> rolloutManifest;
    std::optional<std::string> rolloutSha256;

    bool operator==(const Manifest&) const = default;

    // Decodes JSON bytes; throws ManifestFormatError when they are not a manifest.
    static Manifest fromJSON(std::string_view bytes);
    // The same without a copy of a large text: `text` is overwritten, and text[size] must be a NUL
    // (std::string and QByteArray keep one there).
    static Manifest fromJSONInPlace(char* text, std::size_t size);
    // Compact JSON, every field under its own key; no "chunks" key for a whole file.
    std::string toJSON() const;
    // The same text handed to `sink` piece by piece (up to 64 KiB each) as it is written, so
    // that it never has to be in memory whole.
    void writeJSON(const std::function<void(std::string_view)>& sink) const;

    // The manifest, once its detached signature verifies against the release key.
    // Throws LauncherError when it does not, ManifestFormatError when the signed bytes
    // are not a manifest.
    static Manifest verified(std::string_view bytes, std::string_view signature);
    // The same check against a given Base64 public key (the release key is built in).
    static Manifest verified(std::string_view bytes, std::string_view signature, std::string_view publicKey);
    // verified, then decoded in place as fromJSONInPlace does.
    static Manifest verifiedInPlace(char* bytes, std::size_t size, std::string_view signature);
    // The refusal of a signature that doesn't verify against the key trusted: its kind and its one
    // sentence, for whoever checks a manifest's signature.
    static LauncherError notSigned();

private:
    // Throws LauncherError unless `signature` is `bytes`' signature by `publicKey`.
    static void requireSignature(std::string_view bytes, std::string_view signature,
                                 std::string_view publicKey);
};

// The JSON reader's own error: the bytes are not a manifest.
class ManifestFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
