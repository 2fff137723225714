#include "manifest/Ed25519.h"

#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <openssl/evp.h>

#include "manifest/StrictBase64.h"

namespace Ed25519 {

namespace {

bool verifiesRaw(std::string_view bytes, const QByteArray& signature, const QByteArray& key) {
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

bool verifies(std::string_view bytes, std::string_view signature, std::string_view publicKey) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(QByteArrayView(signature.data(), qsizetype(signature.size())));
    if (utf8.hasError())
        return false;
    std::optional<QByteArray> decoded = StrictBase64::decode(text.trimmed().toUtf8());
    if (!decoded)
        return false;
    const QByteArray key = StrictBase64::decode(QByteArray(publicKey.data(), qsizetype(publicKey.size())))
                               .value_or(QByteArray());
    return verifiesRaw(bytes, *decoded, key);
}

bool isPublicKey(std::string_view text) {
    if (text.size() != 44)
        return false;
    const std::optional<QByteArray> key =
        StrictBase64::decode(QByteArray(text.data(), qsizetype(text.size())));
    return key && key->size() == 32;
}

} // namespace Ed25519
