#include "Landscape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

// Our own generator and noise, so that the picture does not depend on a library's random numbers.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

double unit(std::uint64_t seed, std::int64_t i) {
    return double(mix(seed * 1000003ull + std::uint64_t(i)) >> 11) / double(1ull << 53);
}

// Smooth value noise in 0..1 along one axis.
double noise(std::uint64_t seed, double x) {
    const double cell = std::floor(x);
    const double t = x - cell;
    const double s = t * t * t * (t * (t * 6 - 15) + 10);
    const auto i = std::int64_t(cell);
    return unit(seed, i) * (1 - s) + unit(seed, i + 1) * s;
}

// Several octaves; `sharp` folds each octave into a ridge.
double fractal(std::uint64_t seed, double x, int octaves, bool sharp) {
    double sum = 0, amplitude = 1, total = 0, frequency = 1;
    for (int o = 0; o < octaves; ++o) {
        double n = noise(seed + std::uint64_t(o) * 7919, x * frequency);
        if (sharp)
            n = 1 - std::abs(2 * n - 1);
        sum += n * amplitude;
        total += amplitude;
        amplitude *= 0.5;
        frequency *= 2.1;
    }
    return sum / total;
}

QColor blend(const QColor& a, const QColor& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(
        float(a.redF() * (1 - t) + b.redF() * t), float(a.greenF() * (1 - t) + b.greenF() * t),
        float(a.blueF() * (1 - t) + b.blueF() * t), float(a.alphaF() * (1 - t) + b.alphaF() * t));
}

struct Scene {
    double w;
    double h;
    double riverX; // where the river leaves the far hills, as a fraction of the width
};

// The river's middle at `t` from where it leaves the far hills (0) to the bottom edge (1).
double riverCentre(const Scene& s, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return s.w * (s.riverX + 0.09 * std::sin(t * 5.2 + 0.4) * t + 0.06 * t);
}

void paintSky(QPainter& p, const Scene& s) {
    QLinearGradient sky(0, 0, 0, s.h * 0.7);
    sky.setColorAt(0.0, QColor(0x14, 0x12, 0x26));
    sky.setColorAt(0.35, QColor(0x35, 0x25, 0x3f));
    sky.setColorAt(0.62, QColor(0x8a, 0x4b, 0x4a));
    sky.setColorAt(0.85, QColor(0xd9, 0x8c, 0x4f));
    sky.setColorAt(1.0, QColor(0xf2, 0xc0, 0x72));
    p.fillRect(QRectF(0, 0, s.w, s.h), sky);

    // The sun has just set behind the ridges; its glow spreads along the horizon.
    const QPointF sun(s.w * 0.44, s.h * 0.6);
    p.save();
    p.translate(sun);
    p.scale(1, 0.35);
    QRadialGradient glow(QPointF(0, 0), s.w * 0.55);
    glow.setColorAt(0, QColor(255, 214, 150, 190));
    glow.setColorAt(0.3, QColor(240, 160, 96, 80));
    glow.setColorAt(1, QColor(240, 160, 96, 0));
    p.fillRect(QRectF(-s.w, -s.h / 0.35, 2 * s.w, 2 * s.h / 0.35), glow);
    p.restore();

    // The first stars, only where the sky is dark.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 220; ++i) {
        const double x = unit(11, i) * s.w;
        const double y = std::pow(unit(12, i), 1.8) * s.h * 0.42;
        const double bright = unit(13, i);
        const double fade = 1 - y / (s.h * 0.42);
        p.setBrush(QColor(255, 244, 225, int(40 + 150 * bright * fade)));
        const double r = 0.8 + 1.4 * bright * bright;
        p.drawEllipse(QPointF(x, y), r, r);
    }
}

// One mountain range: a ridge line from noise, filled down to the bottom with a hazy gradient.
void paintRidge(QPainter& p, const Scene& s, int layer, int layers) {
    const double depth = double(layer) / (layers - 1); // 0 far .. 1 near
    const double base = s.h * (0.56 + 0.07 * layer);
    const double height = s.h * (0.10 + 0.05 * layer);
    const double scale = 2.2 + 1.3 * (layers - layer);
    const std::uint64_t seed = 101 + std::uint64_t(layer) * 37;

    QPainterPath ridge;
    ridge.moveTo(0, s.h);
    const int steps = 490;
    for (int i = 0; i <= steps; ++i) {
        const double x = s.w * i / steps;
        double top = fractal(seed, x / s.w * scale, 6, layer < 3);
        // The vale opens where the river runs: the near ranges fall away towards it.
        const double toRiver = std::abs(x / s.w - riverCentre(s, (base - s.h * 0.6) / (s.h * 0.4)) / s.w);
        const double vale = depth > 0.5 ? std::clamp(toRiver * 3.2 - 0.1, 0.0, 1.0) : 1.0;
        const double y = base - height * (0.15 + top) * vale + (1 - vale) * s.h * 0.03 * depth;
        ridge.lineTo(x, y);
    }
    ridge.lineTo(s.w, s.h);
    ridge.closeSubpath();

    const QColor haze(0xb0, 0x78, 0x70);
    const QColor near(0x24, 0x1a, 0x17);
    const QColor top = blend(haze, near, std::pow(depth, 0.7));
    const QColor bottom = blend(top, QColor(0x0c, 0x09, 0x08), 0.35 + 0.4 * depth);
    QLinearGradient fill(0, base - height, 0, s.h);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.fillPath(ridge, fill);

    // Rim light on the crest of the far ranges, facing the afterglow.
    if (layer < 3) {
        QPen rim(QColor(255, 190, 120, int(70 * (1 - depth))), 2.0);
        p.strokePath(ridge, rim);
        p.fillPath(ridge, fill);
    }
}

void paintMist(QPainter& p, const Scene& s, double y, double thickness, int alpha) {
    QLinearGradient mist(0, y - thickness, 0, y + thickness);
    mist.setColorAt(0, QColor(230, 180, 150, 0));
    mist.setColorAt(0.5, QColor(230, 180, 150, alpha));
    mist.setColorAt(1, QColor(230, 180, 150, 0));
    p.fillRect(QRectF(0, y - thickness, s.w, 2 * thickness), mist);
}

// The river winds from the far hills down through the vale, widening as it comes near.
void paintRiver(QPainter& p, const Scene& s) {
    const double top = s.h * 0.6;
    const double bottom = s.h;
    std::vector<QPointF> left, right;
    const int steps = 120;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        const double y = top + (bottom - top) * t;
        const double centre = riverCentre(s, t);
        const double half = s.w * (0.003 + 0.07 * t * t);
        left.emplace_back(centre - half, y);
        right.emplace_back(centre + half, y);
    }
    QPainterPath river;
    river.moveTo(left.front());
    for (const QPointF& point : left)
        river.lineTo(point);
    for (auto it = right.rbegin(); it != right.rend(); ++it)
        river.lineTo(*it);
    river.closeSubpath();

    QLinearGradient water(0, top, 0, bottom);
    water.setColorAt(0, QColor(255, 222, 160, 0));
    water.setColorAt(0.08, QColor(255, 222, 160, 230));
    water.setColorAt(0.3, QColor(226, 150, 96));
    water.setColorAt(1, QColor(70, 48, 52));
    p.fillPath(river, water);

    // Glints on the water.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 90; ++i) {
        const double t = unit(21, i);
        const std::size_t at = std::size_t(t * steps);
        const QPointF a = left[at], b = right[at];
        const double x = a.x() + (b.x() - a.x()) * (0.15 + 0.7 * unit(22, i));
        const double length = (b.x() - a.x()) * 0.15 * unit(23, i);
        p.setBrush(QColor(255, 236, 200, int(60 + 100 * (1 - t))));
        p.drawRect(QRectF(x, a.y(), length, 1.5 + 2 * t));
    }
}

} // namespace

QImage paintLandscape(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const Scene s{double(width), double(height), 0.40};

    paintSky(p, s);
    const int layers = 5;
    for (int layer = 0; layer < layers; ++layer) {
        paintRidge(p, s, layer, layers);
        if (layer < layers - 1)
            paintMist(p, s, s.h * (0.57 + 0.07 * layer), s.h * 0.035, 70 - 10 * layer);
    }
    paintRiver(p, s);
    paintMist(p, s, s.h * 0.64, s.h * 0.03, 45);
    // Evening settles over the foreground.
    QLinearGradient dusk(0, s.h * 0.75, 0, s.h);
    dusk.setColorAt(0, QColor(8, 6, 6, 0));
    dusk.setColorAt(1, QColor(8, 6, 6, 170));
    p.fillRect(QRectF(0, 0, s.w, s.h), dusk);
    return image;
}
