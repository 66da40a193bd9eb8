#include "capture/selectionmarks.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPainterPath>

using namespace kelvaro;

namespace {

// A backdrop with every pixel different, so a pixel painted twice or not at all shows.
QImage backdrop(QSize size, qreal ratio)
{
    QImage image(size * ratio, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 3) & 255, (y * 5) & 255, (x + y) & 255));
    image.setDevicePixelRatio(ratio);
    return image;
}

} // namespace

// The crosshair is painted in clipped bands of rows; the picture must be what one stroke of
// its two lines paints, at any scale and wherever the pointer is.
TEST(SelectionMarks, CrosshairIsPaintedAsOneStrokeOfItsLines)
{
    const QSize size(300, 400);
    const Rect area(0, 0, 300, 400);
    const QRectF reach(-4, -4, 308, 408);
    for (const qreal ratio : {1.0, 2.0, 1.5}) {
        for (const Point point : {Point(150, 200), Point(37.5, 113.25), Point(0, 399), Point(299.7, 0.4)}) {
            QImage banded = backdrop(size, ratio);
            {
                QPainter p(&banded);
                p.setRenderHint(QPainter::Antialiasing);
                selectionmarks::drawCrosshair(p, point, area, reach);
            }
            QImage plain = backdrop(size, ratio);
            {
                QPainter p(&plain);
                p.setRenderHint(QPainter::Antialiasing);
                QPainterPath cross;
                cross.moveTo(0, point.y);
                cross.lineTo(300, point.y);
                cross.moveTo(point.x, 0);
                cross.lineTo(point.x, 400);
                p.strokePath(cross, QPen(QColor(0, 0, 0, qRound(0.82 * 255)), 3));
                p.strokePath(cross, QPen(Qt::white, 1.3));
            }
            EXPECT_EQ(banded, plain) << "ratio " << ratio << " at " << point.x << ", " << point.y;
        }
    }
}
