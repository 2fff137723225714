#pragma once

#include <optional>

#include <QByteArray>

// Standard Base64 (RFC 4648 alphabet, "=" padding) with no leniency: any character outside the
// alphabet, missing padding or stray padding makes the text undecodable.
namespace StrictBase64 {
std::optional<QByteArray> decode(const QByteArray& text);
}
