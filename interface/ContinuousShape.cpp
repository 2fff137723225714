#include "interface/ContinuousShape.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QPointF>

namespace ContinuousShape {
namespace {

// One corner, seen from its corner point with the curve running from the first side (x along it,
// y = 0) to the second (x = 0, y along it), in units of the radius. Three cubic segments give the
// continuous form; the curve starts this far out from the corner along each side.
constexpr double reach = 1.52866483;
constexpr std::array<std::array<QPointF, 4>, 3> smoothCorner = {{
    {QPointF(1.52866483, 0), QPointF(1.08849323, 0), QPointF(0.86840689, 0), QPointF(0.66993427, 0.06549600)},
    {QPointF(0.66993427, 0.06549600), QPointF(0.37282895, 0.19262038), QPointF(0.19262038, 0.37282895),
     QPointF(0.06549600, 0.66993427)},
    {QPointF(0.06549600, 0.66993427), QPointF(0, 0.86840689), QPointF(0, 1.08849323), QPointF(0, 1.52866483)},
}};

QPointF cubic(const std::array<QPointF, 4>& p, double t) {
    const double u = 1 - t;
    return u * u * u * p[0] + 3 * u * u * t * p[1] + 3 * u * t * t * p[2] + t * t * t * p[3];
}

// Samples of one corner curve, blended from the continuous form (blend 1) towards a circular arc
// (blend 0) when the sides are too short for the continuous form's reach.
constexpr int samplesPerSegment = 8;
std::array<QPointF, 3 * samplesPerSegment + 1> cornerSamples(double blend) {
    std::array<QPointF, 3 * samplesPerSegment + 1> points;
    for (int i = 0; i < int(points.size()); ++i) {
        const int segment = std::min(i / samplesPerSegment, 2);
        const double t = double(i - segment * samplesPerSegment) / samplesPerSegment;
        const QPointF smooth = cubic(smoothCorner[std::size_t(segment)], t);
        const double angle = (M_PI / 2) * double(i) / double(points.size() - 1);
        const QPointF circle(1 - std::sin(angle), 1 - std::cos(angle));
        points[std::size_t(i)] = blend * smooth + (1 - blend) * circle;
    }
    return points;
}

} // namespace

QPainterPath roundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    const double half = std::min(rect.width(), rect.height()) / 2;
    const double r = std::clamp(radius, 0.0, half);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // Where a side is too short for the full reach, ease towards a circular corner.
    const double blend = std::clamp((half / r - 1) / (reach - 1), 0.0, 1.0);
    const auto samples = cornerSamples(blend);

    // Corner points with the directions of their first and second sides, clockwise from the top right.
    struct Corner {
        QPointF at;
        QPointF first;
        QPointF second;
    };
    const std::array<Corner, 4> corners = {{
        {rect.topRight(), QPointF(-1, 0), QPointF(0, 1)},
        {rect.bottomRight(), QPointF(0, -1), QPointF(-1, 0)},
        {rect.bottomLeft(), QPointF(1, 0), QPointF(0, -1)},
        {rect.topLeft(), QPointF(0, 1), QPointF(1, 0)},
    }};
    bool first = true;
    for (const Corner& corner : corners) {
        for (const QPointF& s : samples) {
            const QPointF p = corner.at + r * (s.x() * corner.first + s.y() * corner.second);
            if (first)
                path.moveTo(p);
            else
                path.lineTo(p);
            first = false;
        }
    }
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect) {
    return roundedRect(rect, std::min(rect.width(), rect.height()) / 2);
}

} // namespace ContinuousShape
