/*
 * Makes a shadow by drawing the shape into a transparent image, blurring its alpha, tinting it and
 * painting the result; drawWithShadow then draws the shape itself on top. The callback may thus
 * run twice and has to paint the same both times.
 */
#include "interface/Shadow.h"

#include <algorithm>
#include <cmath>

#include <QImage>
#include <QTransform>

#include "interface/GaussianBlur.h"

void drawShadowOnly(QPainter& painter, const QRectF& bounds, const Color& color, double radius,
                    const std::function<void(QPainter&)>& shape) {
    if (color.alpha <= 0)
        return;
    // Device pixels per point, also when the painting is redirected into an image of another scale.
    const QTransform device = painter.deviceTransform();
    // The length of the transformed x axis, so a rotation does not change the scale; never below
    // 1.
    const double scale = std::max(1.0, std::hypot(device.m11(), device.m12()));
    // Half the radius as the standard deviation: the blur fades out at about the radius.
    const double sigma = radius / 2;
    // Room for three standard deviations: a radius of 12 gives a sigma of 6 and 18 points on every
    // side, then rounded outwards to whole points.
    const QRectF area = bounds.adjusted(-3 * sigma, -3 * sigma, 3 * sigma, 3 * sigma).toAlignedRect();
    QImage mask(int(std::ceil(area.width() * scale)), int(std::ceil(area.height() * scale)),
                QImage::Format_ARGB32_Premultiplied);
    mask.setDevicePixelRatio(scale);
    mask.fill(Qt::transparent);
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        // Brings the area's corner to the image's origin, so that the shape can use its usual
        // coordinates.
        maskPainter.translate(-area.topLeft());
        shape(maskPainter);
    }
    blurAlpha(mask, sigma * scale);
    mask.setDevicePixelRatio(scale);
    {
        QPainter tint(&mask);
        // Replaces the colour but keeps the blurred coverage, multiplied by the tint's own alpha.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(QRectF(0, 0, area.width(), area.height()), color.qColor());
    }
    painter.drawImage(area.topLeft(), mask);
}

void drawWithShadow(QPainter& painter, const QRectF& bounds, const Color& color, double radius,
                    const std::function<void(QPainter&)>& shape) {
    drawShadowOnly(painter, bounds, color, radius, shape);
    painter.save();
    shape(painter);
    painter.restore();
}
