#include "manifest/StrictBase64.h"

namespace StrictBase64 {

std::optional<QByteArray> decode(const QByteArray& text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    // Qt rejects characters outside the alphabet; the length and padding rules are ours.
    qsizetype padding = 0;
    while (padding < text.size() && padding < 2 && text[text.size() - 1 - padding] == '=')
        ++padding;
    if (text.left(text.size() - padding).contains('='))
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding |
                                                           QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

} // namespace StrictBase64
