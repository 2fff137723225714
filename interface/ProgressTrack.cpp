/*
 * Draws the bar in three layers: a dark track, the gold fill from its left end, and the outline
 * last, so that the fill does not cover it. The value is stored as given and clamped only when the
 * fill's width is worked out.
 */
#include "interface/ProgressTrack.h"

#include <algorithm>

#include <QLinearGradient>
#include <QPainter>

#include "interface/ContinuousShape.h"
#include "interface/Theme.h"

ProgressTrack::ProgressTrack(double value, QWidget* parent) : QWidget(parent), value_(value) {}

void ProgressTrack::setValue(double value) {
    value_ = value;
    update();
}

// On a track of 300, a value of 0.5 gives 150, 0.01 gives 3 and is raised to 10, and 1.7 counts as
// 1 and gives 300.
double ProgressTrack::fillWidth(double width, double value) {
    return std::max(10.0, width * std::min(std::max(value, 0.0), 1.0));
}

void ProgressTrack::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(margin, margin, -margin, -margin);

    painter.fillPath(ContinuousShape::capsule(track), QColor::fromRgbF(0, 0, 0, 0.55f));

    const QRectF fill(track.topLeft(), QSizeF(fillWidth(track.width(), value_), track.height()));
    QLinearGradient gradient(fill.topLeft(), fill.bottomLeft());
    gradient.setColorAt(0, Theme::gold.qColor());
    gradient.setColorAt(1, Color::hex(0xB8863A).qColor());
    painter.fillPath(ContinuousShape::capsule(fill), gradient);

    painter.setPen(QPen(Theme::edge.opacity(0.7).qColor(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(ContinuousShape::capsule(track));
}
