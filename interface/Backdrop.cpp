/*
 * Draws the launcher's still canvas through paint, which fills the base colour and then calls the
 * helpers from back to front, each painting over the last. The title lines and the panel pass
 * their drawing to drawWithShadow as a lambda, with the box it covers. notesArea paints nothing:
 * it derives its place from the same heading font and inset as paintNotesPanel, so the two must
 * change together.
 */
#include "interface/Backdrop.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QLinearGradient>

#include "interface/ContinuousShape.h"
#include "interface/Shadow.h"
#include "interface/Theme.h"

namespace Backdrop {
namespace {

constexpr Color black{0, 0, 0, 1};
constexpr Color clear{0, 0, 0, 0};
constexpr double titleLeft = 40;
constexpr double titleTop = 44;
constexpr double titleGap = 2;
constexpr double headingGap = 10;
const QString whatsNew = QStringLiteral("What's new");

// Scales the image to cover the canvas in its own proportions and centres it, so that the surplus
// is cut equally from both sides. A 1920 by 1080 image takes the larger of 980/1920 and 600/1080,
// 0.556, becomes about 1067 by 600 and starts at x = -43.
void paintKeyArt(QPainter& painter, const QImage& image) {
    if (image.isNull())
        return;
    const double scale = std::max(double(width) / image.width(), double(height) / image.height());
    const QSizeF size(image.width() * scale, image.height() * scale);
    const QRectF target(QPointF((width - size.width()) / 2, (height - size.height()) / 2), size);
    // The clip set below must not stay on the painter for the later layers.
    painter.save();
    painter.setClipRect(QRect(0, 0, width, height));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
    painter.restore();
}

// Both gradients fill the whole canvas but darken only part of it, because a gradient keeps its
// end colour beyond its end points. The first fades out from the top left corner; the second is
// clear up to x = 490 and darkest at the right edge.
void paintShades(QPainter& painter) {
    QLinearGradient left(QPointF(0, 0), QPointF(width * 0.45, height * 0.5));
    left.setColorAt(0, black.opacity(0.55).qColor());
    left.setColorAt(1, clear.qColor());
    painter.fillRect(QRect(0, 0, width, height), left);

    QLinearGradient right(QPointF(width / 2.0, height / 2.0), QPointF(width, height / 2.0));
    right.setColorAt(0, clear.qColor());
    right.setColorAt(1, black.opacity(0.45).qColor());
    painter.fillRect(QRect(0, 0, width, height), right);
}

// One line of text with its top-left corner at `at`, over a blurred shadow; returns its height.
double paintShadowedLine(QPainter& painter, const QString& text, const QFont& font, const Color& color,
                         const QPointF& at, const Color& shadow, double radius) {
    const QFontMetricsF metrics(font);
    const QRectF bounds(at, QSizeF(metrics.horizontalAdvance(text), metrics.height()));
    drawWithShadow(painter, bounds, shadow, radius, [&](QPainter& p) {
        p.setFont(font);
        p.setPen(color.qColor());
        // Text is placed by its baseline, so the ascent is added to bring the line's top to `at`.
        p.drawText(QPointF(at.x(), at.y() + metrics.ascent()), text);
    });
    return metrics.height();
}

void paintTitleBlock(QPainter& painter) {
    const double nameHeight =
        paintShadowedLine(painter, QStringLiteral("ZIRN"), Theme::title(64), Theme::gold,
                          QPointF(titleLeft, titleTop), black.opacity(0.8), 6);
    paintShadowedLine(painter, QStringLiteral("The Vale of Corrim"), Theme::body(20), Theme::text,
                      QPointF(titleLeft, titleTop + nameHeight + titleGap), black, 4);
}

void paintNotesPanel(QPainter& painter) {
    const QRectF box(notesPanel);
    const QPainterPath outline = ContinuousShape::roundedRect(box, 8);
    drawWithShadow(painter, box, black.opacity(0.5), 10, [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is centred on the outline, so the clip keeps only the inner half of its stroke,
        // 1 unit of 2.
        p.setClipPath(outline);
        p.fillPath(outline, Theme::panel.opacity(0.94).qColor());
        p.setPen(QPen(Theme::edge.opacity(0.9).qColor(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);
    });
    const QFont heading = Theme::title(20);
    painter.setFont(heading);
    painter.setPen(Theme::gold.qColor());
    painter.drawText(
        QPointF(box.left() + notesInset, box.top() + notesInset + QFontMetricsF(heading).ascent()), whatsNew);
}

void paintBottomBar(QPainter& painter) {
    const QRectF bar(bottomBar);
    QLinearGradient ground(bar.topLeft(), bar.bottomLeft());
    ground.setColorAt(0, Theme::panel.opacity(0.96).qColor());
    ground.setColorAt(1, Theme::background.opacity(0.98).qColor());
    painter.fillRect(bar, ground);
    painter.fillRect(QRectF(bar.left(), bar.top(), bar.width(), 2), Theme::edge.opacity(0.85).qColor());
}

} // namespace

QImage keyArt() {
    static const QImage image(QStringLiteral(":/background"));
    return image;
}

QRect notesArea() {
    // Rounded up so that the notes stay clear of the heading: a height of 26.4 counts as 27, and
    // with the gap of 10 the area starts 37 below the content's top.
    const int headingHeight = int(std::ceil(QFontMetricsF(Theme::title(20)).height()));
    const QRect content = notesPanel.adjusted(notesInset, notesInset, -notesInset, -notesInset);
    return content.adjusted(0, headingHeight + int(headingGap), 0, 0);
}

void paint(QPainter& painter, const QImage& image) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(QRect(0, 0, width, height), Theme::background.qColor());
    paintKeyArt(painter, image);
    paintShades(painter);
    paintTitleBlock(painter);
    paintNotesPanel(painter);
    paintBottomBar(painter);
}

} // namespace Backdrop
