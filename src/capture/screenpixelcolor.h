#pragma once

#include "platform/geometry.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <optional>

namespace kelvaro {

// The sRGB colour of one screen pixel and its texts. Components are kept as doubles: QColor's
// 16-bit channels would turn 0.5 into 127 instead of 128 when written as a byte.
struct ScreenPixelColor {
    enum class Format { hex, rgb };

    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    // The pixel of `image` under `point`, where the image covers `rect` (same top-left space):
    // the floor of the proportional position, clamped to the image. Coordinates that are not
    // numbers become 0; infinite ones clamp to the image's edges.
    static Point pixel(Point point, const Rect& rect, const QImage& image);

    // The colour of `pixel` in `image`, un-premultiplied; none for a fully transparent pixel or
    // a pixel outside the image.
    static std::optional<ScreenPixelColor> read(const QImage& image, Point pixel);

    // "#RRGGBB" or "rgb(r, g, b)".
    QString value(Format format) const;

    QColor color() const { return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha)); }

    bool operator==(const ScreenPixelColor&) const = default;
};

} // namespace kelvaro
