#include "TestKeys.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <QByteArray>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

std::string keyDir() {
    const char* dir = std::getenv("ZIRN_TEST_KEYS");
    return dir ? dir : ZIRN_TEST_KEYS_DIR;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

namespace TestKeys {

std::string publicKey() {
    std::string text = readFile(keyDir() + "/test-release-key.pub");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string signRaw(std::string_view bytes) {
    FILE* f = std::fopen((keyDir() + "/test-release-key.pem").c_str(), "r");
    if (!f)
        throw std::runtime_error("test key missing");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr),
                                                            EVP_PKEY_free);
    std::fclose(f);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size());
    return std::string(reinterpret_cast<char*>(signature), length);
}

std::string signBase64(std::string_view bytes) {
    std::string raw = signRaw(bytes);
    return QByteArray(raw.data(), qsizetype(raw.size())).toBase64().toStdString();
}

} // namespace TestKeys
