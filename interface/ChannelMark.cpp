/*
 * Sizes and paints a rounded tag around one line of text. sizeHint measures with the same font
 * that paintEvent draws with, so a change to one needs the other.
 */
#include "interface/ChannelMark.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "interface/Theme.h"

namespace {
constexpr double fontSize = 13;
constexpr int padX = 8;
constexpr int padY = 2;
constexpr double radius = 4;
} // namespace

ChannelMark::ChannelMark(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void ChannelMark::setText(const QString& text) {
    text_ = text;
    setVisible(!text_.isEmpty());
    // The size hint depends on the text, so the layout has to ask for it again; update alone would
    // only repaint at the old size.
    updateGeometry();
    update();
}

QSize ChannelMark::sizeHint() const {
    const QFontMetricsF metrics(Theme::body(fontSize));
    return QSize(int(std::ceil(metrics.horizontalAdvance(text_))) + 2 * padX,
                 int(std::ceil(metrics.height())) + 2 * padY);
}

void ChannelMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a unit in, the 1-unit pen covers the outermost unit of the widget instead of being cut
    // in half by its edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::gold.opacity(0.8).qColor(), 1));
    painter.setBrush(Theme::gold.opacity(0.12).qColor());
    painter.drawRoundedRect(box, radius, radius);
    painter.setFont(Theme::body(fontSize));
    painter.setPen(Theme::gold.qColor());
    painter.drawText(QRectF(rect()), Qt::AlignCenter, text_);
}
