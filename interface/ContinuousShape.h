#pragma once

#include <QPainterPath>
#include <QRectF>

// Rounded rectangles with continuous corner curvature: each corner eases into its straight sides
// instead of meeting them at the end of a circular arc.
namespace ContinuousShape {
QPainterPath roundedRect(const QRectF& rect, double radius);
// A rounded rectangle whose corner radius is half its shorter side.
QPainterPath capsule(const QRectF& rect);
} // namespace ContinuousShape
