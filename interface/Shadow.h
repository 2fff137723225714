#pragma once

#include <functional>

#include <QPainter>
#include <QRectF>

#include "interface/Color.h"

// A shadow or glow: draws `shape` with a blurred copy of its coverage in `color` beneath it, like a
// shadow of the given radius with no offset. `bounds` must hold everything `shape` paints.
void drawWithShadow(QPainter& painter, const QRectF& bounds, const Color& color, double radius,
                    const std::function<void(QPainter&)>& shape);

// Only the blurred, tinted coverage of `shape`, without the shape itself.
void drawShadowOnly(QPainter& painter, const QRectF& bounds, const Color& color, double radius,
                    const std::function<void(QPainter&)>& shape);
