#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvaro {

// Small geometry values with Core Graphics' rectangle rules, which stored marks assume:
// a rectangle may be null (the result of intersecting disjoint rectangles) or empty
// (zero width or height); containment is half-open; negative sizes are standardised
// by every operation; integral rounds outward. Qt types appear only at the edges.

struct Point {
    double x = 0;
    double y = 0;

    constexpr Point() = default;
    constexpr Point(double x_, double y_) : x(x_), y(y_) {}

    constexpr Point operator+(Point o) const { return {x + o.x, y + o.y}; }
    constexpr Point operator-(Point o) const { return {x - o.x, y - o.y}; }
    constexpr Point operator*(double s) const { return {x * s, y * s}; }
    constexpr bool operator==(const Point&) const = default;

    QPointF toQt() const { return {x, y}; }
    static Point fromQt(QPointF p) { return {p.x(), p.y()}; }
};

struct Size {
    double width = 0;
    double height = 0;

    constexpr Size() = default;
    constexpr Size(double w, double h) : width(w), height(h) {}
    constexpr bool operator==(const Size&) const = default;

    QSizeF toQt() const { return {width, height}; }
    static Size fromQt(QSizeF s) { return {s.width(), s.height()}; }
};

struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}
    constexpr Rect(double x, double y, double w, double h) : origin(x, y), size(w, h) {}

    // The null rectangle: an infinite origin and no size, as intersection returns it.
    static constexpr Rect null()
    {
        constexpr double inf = std::numeric_limits<double>::infinity();
        return Rect(inf, inf, 0, 0);
    }
    static constexpr Rect zero() { return Rect(0, 0, 0, 0); }

    bool isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }
    // Null rectangles are empty too.
    bool isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

    double minX() const { return std::min(origin.x, origin.x + size.width); }
    double maxX() const { return std::max(origin.x, origin.x + size.width); }
    double minY() const { return std::min(origin.y, origin.y + size.height); }
    double maxY() const { return std::max(origin.y, origin.y + size.height); }
    double midX() const { return (minX() + maxX()) / 2; }
    double midY() const { return (minY() + maxY()) / 2; }
    double width() const { return std::abs(size.width); }
    double height() const { return std::abs(size.height); }
    Point center() const { return {midX(), midY()}; }

    Rect standardized() const
    {
        if (isNull())
            return null();
        return Rect(minX(), minY(), width(), height());
    }

    // Half-open: the right and bottom edges are outside.
    bool contains(Point p) const
    {
        if (isEmpty())
            return false;
        return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }

    bool contains(const Rect& r) const
    {
        if (isNull() || r.isNull())
            return false;
        return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
    }

    // Null when the rectangles do not meet; rectangles that only touch give an empty one.
    Rect intersected(const Rect& r) const
    {
        if (isNull() || r.isNull())
            return null();
        const double x1 = std::max(minX(), r.minX());
        const double x2 = std::min(maxX(), r.maxX());
        const double y1 = std::max(minY(), r.minY());
        const double y2 = std::min(maxY(), r.maxY());
        if (x2 < x1 || y2 < y1)
            return null();
        return Rect(x1, y1, x2 - x1, y2 - y1);
    }

    // True only for a positive-area overlap.
    bool intersects(const Rect& r) const
    {
        const Rect i = intersected(r);
        return !i.isNull() && !i.isEmpty();
    }

    // The null rectangle is the identity; empty rectangles still count by their position.
    Rect united(const Rect& r) const
    {
        if (isNull())
            return r.standardized();
        if (r.isNull())
            return standardized();
        const double x1 = std::min(minX(), r.minX());
        const double y1 = std::min(minY(), r.minY());
        return Rect(x1, y1, std::max(maxX(), r.maxX()) - x1, std::max(maxY(), r.maxY()) - y1);
    }

    // The smallest whole-number rectangle that holds this one.
    Rect integral() const
    {
        if (isNull())
            return null();
        const double x1 = std::floor(minX());
        const double y1 = std::floor(minY());
        return Rect(x1, y1, std::ceil(maxX()) - x1, std::ceil(maxY()) - y1);
    }

    // A negative inset grows the rectangle; an inset past the middle gives null.
    Rect insetBy(double dx, double dy) const
    {
        if (isNull())
            return null();
        const Rect s = standardized();
        const double w = s.size.width - 2 * dx;
        const double h = s.size.height - 2 * dy;
        if (w < 0 || h < 0)
            return null();
        return Rect(s.origin.x + dx, s.origin.y + dy, w, h);
    }

    Rect offsetBy(double dx, double dy) const
    {
        if (isNull())
            return null();
        const Rect s = standardized();
        return Rect(s.origin.x + dx, s.origin.y + dy, s.size.width, s.size.height);
    }

    bool operator==(const Rect& o) const
    {
        if (isNull() || o.isNull())
            return isNull() && o.isNull();
        return origin == o.origin && size == o.size;
    }

    QRectF toQt() const
    {
        const Rect s = standardized();
        return {s.origin.x, s.origin.y, s.size.width, s.size.height};
    }
    static Rect fromQt(const QRectF& r) { return Rect(r.x(), r.y(), r.width(), r.height()); }
    static Rect fromQt(const QRect& r) { return Rect(r.x(), r.y(), r.width(), r.height()); }
};

} // namespace kelvaro
