#include "documents/roundstroke.h"

#include "documents/devicepixels.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvaro::roundstroke {

namespace {

struct Span {
    double from = std::numeric_limits<double>::infinity();
    double to = -std::numeric_limits<double>::infinity();
    void add(double a, double b)
    {
        from = std::min(from, a);
        to = std::max(to, b);
    }
};

// The x interval where a horizontal line at `y` lies within `reach` of the segment: the
// union of the two end discs and the band between them (one interval: a capsule is convex).
Span reachOnRow(QPointF a, QPointF b, double y, double reach)
{
    Span span;
    for (QPointF end : {a, b}) {
        const double dy = y - end.y();
        if (std::abs(dy) <= reach) {
            const double half = std::sqrt(reach * reach - dy * dy);
            span.add(end.x() - half, end.x() + half);
        }
    }
    const double vx = b.x() - a.x();
    const double vy = b.y() - a.y();
    const double length = std::hypot(vx, vy);
    if (length == 0)
        return span;
    const double ux = vx / length;
    const double uy = vy / length;
    // |(x − a.x)·uy − (y − a.y)·ux| ≤ reach and 0 ≤ (x − a.x)·ux + (y − a.y)·uy ≤ length.
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    auto limit = [&](double coefficient, double constant, double low, double high) {
        // low ≤ coefficient·x + constant ≤ high
        if (coefficient == 0) {
            if (constant < low || constant > high)
                hi = lo - 1;
            return;
        }
        double x1 = (low - constant) / coefficient;
        double x2 = (high - constant) / coefficient;
        if (x1 > x2)
            std::swap(x1, x2);
        lo = std::max(lo, x1);
        hi = std::min(hi, x2);
    };
    const double dy = y - a.y();
    limit(uy, -a.x() * uy - dy * ux, -reach, reach);
    limit(ux, -a.x() * ux + dy * uy, 0, length);
    if (lo <= hi)
        span.add(lo, hi);
    return span;
}

// Each channel of a premultiplied pixel times coverage / 255, rounded.
QRgb scaled(QRgb pixel, unsigned coverage)
{
    std::uint32_t redBlue = (pixel & 0x00FF00FFu) * coverage;
    redBlue = ((redBlue + ((redBlue >> 8) & 0x00FF00FFu) + 0x00800080u) >> 8) & 0x00FF00FFu;
    std::uint32_t alphaGreen = ((pixel >> 8) & 0x00FF00FFu) * coverage;
    alphaGreen = (alphaGreen + ((alphaGreen >> 8) & 0x00FF00FFu) + 0x00800080u) & 0xFF00FF00u;
    return alphaGreen | redBlue;
}

double squaredDistanceToSegment(double px, double py, QPointF a, QPointF b)
{
    const double vx = b.x() - a.x();
    const double vy = b.y() - a.y();
    const double lengthSquared = vx * vx + vy * vy;
    double t = 0;
    if (lengthSquared > 0)
        t = std::clamp(((px - a.x()) * vx + (py - a.y()) * vy) / lengthSquared, 0.0, 1.0);
    const double ex = a.x() + t * vx - px;
    const double ey = a.y() + t * vy - py;
    return ex * ex + ey * ey;
}

} // namespace

bool paint(QPainter& painter, const std::vector<std::vector<QPointF>>& polylines, double width, const QColor& color)
{
    const QTransform t = painter.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() <= 0 ||
        std::abs(t.m11() - t.m22()) > 1e-9 * std::abs(t.m11()) || !painter.device())
        return false;
    // A zero width is a hairline of one device pixel, as Qt draws it.
    const double radius = width > 0 ? width / 2 * t.m11() : 0.5;
    const double reach = radius + 0.5;
    const double outerSquared = reach * reach;
    const double innerSquared = reach > 1 ? (reach - 1) * (reach - 1) : 0;

    QRectF limit = deviceRect(*painter.device());
    if (painter.hasClipping())
        limit &= t.mapRect(painter.clipBoundingRect());
    std::vector<std::vector<QPointF>> mapped;
    QRectF extent;
    for (const auto& line : polylines) {
        if (line.size() < 2)
            continue;
        std::vector<QPointF> points;
        points.reserve(line.size());
        for (QPointF p : line)
            points.push_back(t.map(p));
        for (QPointF p : points)
            extent |= QRectF(p.x() - reach, p.y() - reach, 2 * reach, 2 * reach);
        mapped.push_back(std::move(points));
    }
    const QRect area = (extent & limit).toAlignedRect() & limit.toAlignedRect();
    if (area.isEmpty())
        return true;

    const int w = area.width();
    const int h = area.height();
    std::vector<std::uint8_t> coverage(std::size_t(w) * std::size_t(h), 0);
    std::vector<int> rowFrom(std::size_t(h), w);
    std::vector<int> rowTo(std::size_t(h), -1);
    for (const auto& points : mapped) {
        for (std::size_t i = 1; i < points.size(); ++i) {
            const QPointF a = points[i - 1];
            const QPointF b = points[i];
            const int top = std::max(int(std::floor(std::min(a.y(), b.y()) - reach)), area.top());
            const int bottom = std::min(int(std::ceil(std::max(a.y(), b.y()) + reach)), area.bottom());
            for (int y = top; y <= bottom; ++y) {
                const double py = y + 0.5;
                const Span span = reachOnRow(a, b, py, reach + 0.5);
                if (span.from > span.to)
                    continue;
                const int left = std::max(int(std::floor(span.from)), area.left());
                const int right = std::min(int(std::ceil(span.to)), area.right());
                if (left > right)
                    continue;
                const std::size_t row = std::size_t(y - area.top());
                std::uint8_t* cells = coverage.data() + row * std::size_t(w);
                for (int x = left; x <= right; ++x) {
                    std::uint8_t& cell = cells[x - area.left()];
                    if (cell == 255)
                        continue;
                    const double d2 = squaredDistanceToSegment(x + 0.5, py, a, b);
                    if (d2 >= outerSquared)
                        continue;
                    const std::uint8_t value =
                        d2 <= innerSquared ? 255 : std::uint8_t((reach - std::sqrt(d2)) * 255 + 0.5);
                    cell = std::max(cell, value);
                }
                rowFrom[row] = std::min(rowFrom[row], left - area.left());
                rowTo[row] = std::max(rowTo[row], right - area.left());
            }
        }
    }

    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull())
        return true;
    layer.fill(Qt::transparent);
    const QRgb premultiplied = qPremultiply(color.rgba());
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(layer.scanLine(y));
        const std::uint8_t* cells = coverage.data() + std::size_t(y) * std::size_t(w);
        for (int x = rowFrom[std::size_t(y)]; x <= rowTo[std::size_t(y)]; ++x) {
            if (cells[x] != 0)
                line[x] = cells[x] == 255 ? premultiplied : scaled(premultiplied, cells[x]);
        }
    }
    drawInDevicePixels(painter, layer, area.topLeft());
    return true;
}

} // namespace kelvaro::roundstroke
