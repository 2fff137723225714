/*
 * Makes, loads and uses the Ed25519 key that signs manifests, with OpenSSL doing the cryptography.
 * generate() and load() both end in a ReleaseKey that holds its EVP_PKEY in a shared_ptr, so
 * copies share one key and the last of them frees it. The two const methods work from that key in
 * memory and never go back to the file.
 */
#include "tools/publish/ReleaseKey.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileIO.h"
#include "platform/FileSystem.h"
#include "tools/publish/PublishError.h"

namespace fs = std::filesystem;

namespace {

// Every 3 bytes, or a shorter rest, become 4 characters: 32 bytes make 4 * ((32 + 2) / 3) = 44.
// EVP_EncodeBlock also writes a NUL, which falls on the string's own terminator.
std::string base64(const unsigned char* bytes, std::size_t size) {
    std::string text(4 * ((size + 2) / 3), '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, int(size));
    text.resize(std::size_t(length));
    return text;
}

// Tells the oldest entry of this thread's OpenSSL error queue and drops the others, so that a
// later message doesn't report this failure.
std::string openSslProblem() {
    char text[256] = "unknown reason";
    if (unsigned long code = ERR_get_error())
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

// The null cipher and passphrase arguments leave the PEM unencrypted, which load() requires.
std::string pemOf(EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw PublishError("Couldn't encode the new key as PEM: " + openSslProblem());
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the text is copied out before `bio` frees it.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(size));
}

// Refuses to prompt: a key behind a passphrase is reported, not asked for.
int noPassphrase(char*, int, int, void*) {
    return -1;
}

} // namespace

// Takes ownership of `key`, which may be null: generate() checks for that afterwards.
ReleaseKey::ReleaseKey(evp_pkey_st* key) : key_(key, EVP_PKEY_free) {}

ReleaseKey ReleaseKey::generate(const fs::path& file) {
    ReleaseKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key.key_)
        throw PublishError("Couldn't generate an Ed25519 key: " + openSslProblem());
    // Encoded before the file is created, so that a failure here leaves no file behind.
    const std::string pem = pemOf(key.key_.get());

    // O_EXCL makes the check for an existing name and the creation one step.
    FileIO::Descriptor out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out && errno == EEXIST)
        throw PublishError(file.string() +
                           " already exists; keygen never replaces a key. Choose another name.");
    if (!out)
        FileIO::fail("create", file, errno);
    // The umask can narrow the mode given to open; this sets exactly 0600 before any key byte is
    // written.
    int error = ::fchmod(out.fd(), 0600) == 0 ? 0 : errno;
    if (!error)
        error = FileIO::writeAll(out.fd(), pem.data(), pem.size());
    if (!error)
        error = FileSystem::flush(out.fd());
    // Closes in every case, but an earlier error is the one kept.
    if (const int closing = out.close(); !error)
        error = closing;
    // A partly written key is removed, or its name would stay taken for the next generate().
    if (error) {
        ::unlink(file.c_str());
        FileIO::fail("write", file, error);
    }
    return key;
}

ReleaseKey ReleaseKey::load(const fs::path& file) {
    // A PEM key is a few hundred bytes; anything much larger isn't one.
    const std::string pem = FileIO::readFile(file, 1 << 20, /*followLink=*/true);
    if (pem.find("ENCRYPTED") != std::string::npos)
        throw PublishError("The release key " + file.string() +
                           " is protected by a passphrase; zirn-publish needs it unencrypted.");

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())), BIO_free);
    EVP_PKEY* raw = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr;
    if (!raw) {
        ERR_clear_error();
        throw PublishError("The release key " + file.string() +
                           " isn't a PEM private key (make one with \"zirn-publish keygen\").");
    }
    // Owned from here on, so the throw below frees it too.
    ReleaseKey key(raw);
    if (EVP_PKEY_get_id(raw) != EVP_PKEY_ED25519)
        throw PublishError("The release key " + file.string() + " is a " + EVP_PKEY_get0_type_name(raw) +
                           " key; releases are signed with Ed25519 keys.");
    return key;
}

std::string ReleaseKey::publicKeyBase64() const {
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &size) != 1 || size != sizeof raw)
        throw PublishError("Couldn't read the public half of the release key: " + openSslProblem());
    return base64(raw, size);
}

std::string ReleaseKey::signBase64(std::string_view bytes) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    // Ed25519 hashes within its own scheme, so no digest is named and the whole message is signed
    // in one call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &size, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size()) != 1)
        throw PublishError("Couldn't sign the manifest: " + openSslProblem());
    return base64(signature, size);
}
