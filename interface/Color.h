#pragma once

#include <cstdint>

#include <QColor>
#include <QString>

// An sRGB colour with double-precision components and opacity, all in 0..1. Kept apart from
// QColor, which rounds to 16-bit steps, so that the palette holds its exact values.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // Opaque colour from the low 24 bits (0xRRGGBB); the top byte is ignored.
    static constexpr Color hex(std::uint32_t value) {
        return {double((value >> 16) & 0xFF) / 255.0, double((value >> 8) & 0xFF) / 255.0,
                double(value & 0xFF) / 255.0, 1.0};
    }

    // The same colour with its opacity multiplied by `factor`.
    constexpr Color opacity(double factor) const { return {red, green, blue, alpha * factor}; }

    QColor qColor() const { return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha)); }

    // As a style sheet or HTML colour: "rgba(224,182,90,1)".
    QString css() const {
        return QStringLiteral("rgba(%1,%2,%3,%4)")
            .arg(qRound(red * 255))
            .arg(qRound(green * 255))
            .arg(qRound(blue * 255))
            .arg(alpha);
    }

    bool operator==(const Color&) const = default;
};
