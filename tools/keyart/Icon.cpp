#include "Icon.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "Landscape.h"

namespace {

const QColor gold(0xE0, 0xB6, 0x5A);

// The vale around the river, square, from the key art at its own size so that both agree.
const QImage& valeTile() {
    static const QImage tile = [] {
        const QImage art = paintLandscape(1960, 1200);
        return art.copy(QRect(230, 0, 1200, 1200));
    }();
    return tile;
}

// A "Z" of three strokes, its bars wider than its diagonal as in a carved capital.
QPainterPath mark(const QRectF& box) {
    const double bar = box.height() * 0.17;
    const double diagonal = box.height() * 0.15;
    QPainterPath z;
    z.addRect(QRectF(box.left(), box.top(), box.width(), bar));
    z.addRect(QRectF(box.left(), box.bottom() - bar, box.width(), bar));
    QPainterPath stroke;
    const double half = diagonal * 0.5 * std::hypot(box.width(), box.height() - 2 * bar) / box.width();
    stroke.moveTo(box.right() - half, box.top() + bar);
    stroke.lineTo(box.right() + half, box.top() + bar);
    stroke.lineTo(box.left() + half, box.bottom() - bar);
    stroke.lineTo(box.left() - half, box.bottom() - bar);
    stroke.closeSubpath();
    return z.united(stroke).intersected([&] {
        QPainterPath clip;
        clip.addRect(box);
        return clip;
    }());
}

} // namespace

QImage paintIcon(int size) {
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    // Small sizes keep less margin, so that the mark stays legible.
    const double margin = size <= 32 ? size * 0.03 : size * 0.07;
    const QRectF tile(margin, margin, size - 2 * margin, size - 2 * margin);
    const double radius = tile.width() * 0.22;
    QPainterPath shape;
    shape.addRoundedRect(tile, radius, radius);

    p.save();
    p.setClipPath(shape);
    const QImage vale = valeTile().scaled(int(std::ceil(tile.width())), int(std::ceil(tile.height())),
                                          Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    p.drawImage(tile.topLeft(), vale);
    // Darken the sky behind the mark a little, so that it stands out at every size.
    QRadialGradient shade(tile.center().x(), tile.top() + tile.height() * 0.42, tile.width() * 0.45);
    shade.setColorAt(0, QColor(10, 8, 16, 120));
    shade.setColorAt(1, QColor(10, 8, 16, 0));
    p.fillRect(tile, shade);
    p.restore();

    const double markHeight = tile.height() * 0.46;
    const QRectF box(tile.center().x() - markHeight * 0.45, tile.top() + tile.height() * 0.19,
                     markHeight * 0.9, markHeight);
    p.fillPath(mark(box), gold);

    const double line = std::max(1.0, size / 96.0);
    p.setPen(QPen(QColor(gold.red(), gold.green(), gold.blue(), 200), line));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(tile.adjusted(line / 2, line / 2, -line / 2, -line / 2), radius, radius);
    return icon;
}
