#include <memory>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <openssl/evp.h>

#include "manifest/LauncherError.h"
#include "manifest/Manifest.h"
#include "manifest/Release.h"
#include "manifest/StrictBase64.h"

namespace {

const char* const notSigned = "This update isn't signed by ZIRN's release key, so it wasn't installed.";

bool verifies(std::string_view bytes, const QByteArray& signature, const QByteArray& key) {
    if (key.size() != 32 || signature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key.constData()), 32),
        EVP_PKEY_free);
    if (!pkey)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            std::size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}

} // namespace

Manifest Manifest::verified(std::string_view bytes, std::string_view signature) {
    return verified(bytes, signature, Release::publicKey);
}

Manifest Manifest::verified(std::string_view bytes, std::string_view signature, std::string_view publicKey) {
    requireSignature(bytes, signature, publicKey);
    return fromJSON(bytes);
}

Manifest Manifest::verifiedInPlace(char* bytes, std::size_t size, std::string_view signature) {
    requireSignature(std::string_view(bytes, size), signature, Release::publicKey);
    return fromJSONInPlace(bytes, size);
}

void Manifest::requireSignature(std::string_view bytes, std::string_view signature,
                                std::string_view publicKey) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(QByteArrayView(signature.data(), qsizetype(signature.size())));
    if (utf8.hasError())
        throw LauncherError(notSigned, LauncherError::Kind::notSigned);
    std::optional<QByteArray> decoded = StrictBase64::decode(text.trimmed().toUtf8());
    if (!decoded)
        throw LauncherError(notSigned, LauncherError::Kind::notSigned);
    QByteArray key = StrictBase64::decode(QByteArray(publicKey.data(), qsizetype(publicKey.size())))
                         .value_or(QByteArray());
    if (!verifies(bytes, *decoded, key))
        throw LauncherError(notSigned, LauncherError::Kind::notSigned);
}
