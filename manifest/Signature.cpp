/*
 * Lets a manifest be parsed only after its signature has passed. Each entry point calls
 * requireSignature, which throws notSigned on failure, and then hands the same bytes to the JSON
 * reader. The overloads without a key use the one built into the launcher.
 */
#include "manifest/Ed25519.h"
#include "manifest/LauncherError.h"
#include "manifest/Manifest.h"
#include "manifest/Release.h"

LauncherError Manifest::notSigned() {
    return LauncherError("This update isn't signed by ZIRN's release key, so it wasn't installed.",
                         LauncherError::Kind::notSigned);
}

Manifest Manifest::verified(std::string_view bytes, std::string_view signature) {
    return verified(bytes, signature, Release::publicKey);
}

Manifest Manifest::verified(std::string_view bytes, std::string_view signature, std::string_view publicKey) {
    requireSignature(bytes, signature, publicKey);
    return fromJSON(bytes);
}

Manifest Manifest::verifiedInPlace(char* bytes, std::size_t size, std::string_view signature) {
    // Checked before parsing, while the buffer still holds the bytes that were signed: the reader
    // gets it as writable memory.
    requireSignature(std::string_view(bytes, size), signature, Release::publicKey);
    return fromJSONInPlace(bytes, size);
}

void Manifest::requireSignature(std::string_view bytes, std::string_view signature,
                                std::string_view publicKey) {
    if (!Ed25519::verifies(bytes, signature, publicKey))
        throw notSigned();
}
