/*
 * Turns a point on a captured area into a pixel index, that pixel into a colour, and the colour
 * into text. For a non-empty image pixel() gives indexes that read() accepts, yet read() checks
 * its input itself. Nothing is stored between calls, and alpha does not appear in the text.
 */
#include "capture/screenpixelcolor.h"

#include "platform/numeric.h"

#include <algorithm>
#include <cmath>

namespace kelvaro {
namespace {

// One axis of the mapping. Everything is clamped in floating point before it becomes an int.
int pixelIndex(double position, double start, double extent, int count)
{
    if (count <= 0)
        return 0;
    // With 200 pixels over an extent of 100, position 30.4 gives floor(60.8) = 60; the far edge
    // gives 200, clamped to 199.
    return clampToInt(std::floor(double(count) * (position - start) / extent), 0, count - 1);
}

int byteOf(double c)
{
    return int(std::round(clampFinite(c, 0, 1) * 255));
}

} // namespace

Point ScreenPixelColor::pixel(Point point, const Rect& rect, const QImage& image)
{
    const Rect r = rect.standardized();
    return Point(pixelIndex(point.x, r.minX(), r.width(), image.width()),
                 pixelIndex(point.y, r.minY(), r.height(), image.height()));
}

std::optional<ScreenPixelColor> ScreenPixelColor::read(const QImage& image, Point pixel)
{
    if (image.isNull() || !std::isfinite(pixel.x) || !std::isfinite(pixel.y))
        return std::nullopt;
    // Checked before the casts, so the int conversions cannot overflow and their truncation equals
    // floor.
    if (pixel.x < 0 || pixel.y < 0 || pixel.x >= image.width() || pixel.y >= image.height())
        return std::nullopt;
    const int x = int(pixel.x);
    const int y = int(pixel.y);
    QRgb p;
    if (image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32) {
        p = reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
        // The top byte of RGB32 carries no alpha, so it is forced opaque for the division below.
        if (image.format() == QImage::Format_RGB32)
            p |= 0xff000000u;
    } else {
        // Cut out first, so that one pixel is converted rather than the whole image.
        p = image.copy(x, y, 1, 1).convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(0, 0);
    }
    const int a = qAlpha(p);
    if (a == 0)
        return std::nullopt;
    ScreenPixelColor c;
    // Red 64 at alpha 128 gives 0.5; the cap holds channels that exceed their alpha.
    c.red = std::min(double(qRed(p)) / a, 1.0);
    c.green = std::min(double(qGreen(p)) / a, 1.0);
    c.blue = std::min(double(qBlue(p)) / a, 1.0);
    c.alpha = a / 255.0;
    return c;
}

QString ScreenPixelColor::value(Format format) const
{
    const int r = byteOf(red);
    const int g = byteOf(green);
    const int b = byteOf(blue);
    if (format == Format::hex)
        return QString::asprintf("#%02X%02X%02X", r, g, b);
    return QStringLiteral("rgb(%1, %2, %3)").arg(r).arg(g).arg(b);
}

} // namespace kelvaro
