#include "capture/selectionmarks.h"

#include "capture/overlaystyle.h"
#include "kit/palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <functional>

namespace kelvaro::selectionmarks {
namespace {

const QColor kAccent = Qt::white;

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

// The painter hands the antialiased runs of one call to its thread pool once they number 96 or
// more, and on a virtual machine waking those threads can cost more than the runs: a
// screen-high line's went to the pool some forty times a stroke. `draw` is painted clipped to
// each of `bars` (which must not overlap and must hold all it paints), the tall ones in bands
// of rows few enough to stay on this thread. Each pixel is painted once with the coverage it
// always had, so the picture is the same.
void paintInBars(QPainter& p, const QRegion& bars, const std::function<void()>& draw)
{
    constexpr int kBandPixels = 24; // at most three runs a row for these lines
    const QTransform& t = p.deviceTransform();
    const double scale = t.m22();
    // Bands must meet on whole device pixels, or an edge row would be painted twice or never.
    if (t.type() > QTransform::TxScale || t.m11() != scale || scale < 1 || scale != std::round(scale) ||
        t.dy() != std::round(t.dy())) {
        draw();
        return;
    }
    const int band = std::max(1, kBandPixels / int(scale));
    for (const QRect& bar : bars) {
        for (int top = bar.top(); top <= bar.bottom(); top += band) {
            p.save();
            p.setClipRect(QRect(bar.left(), top, bar.width(), std::min(band, bar.bottom() + 1 - top)),
                          Qt::IntersectClip);
            draw();
            p.restore();
        }
    }
}

// Where a stroke along `r` with a pen of `width` may paint, antialiasing included, as whole
// points.
QRect strokeReach(const QRectF& r, double width)
{
    const double spread = std::ceil(width / 2) + 2;
    return r.adjusted(-spread, -spread, spread, spread).toAlignedRect();
}

} // namespace

void drawCrosshair(QPainter& p, Point point, const Rect& area, const QRectF& reach)
{
    constexpr double kWidest = 3;
    QPainterPath cross;
    QRegion bars;
    const auto line = [&](QPointF from, QPointF to) {
        cross.moveTo(from);
        cross.lineTo(to);
        bars += strokeReach(QRectF(from, to).normalized(), kWidest);
    };
    if (point.y >= reach.top() && point.y <= reach.bottom())
        line({std::max(area.minX(), reach.left()), point.y}, {std::min(area.maxX(), reach.right()), point.y});
    if (point.x >= reach.left() && point.x <= reach.right())
        line({point.x, std::max(area.minY(), reach.top())}, {point.x, std::min(area.maxY(), reach.bottom())});
    paintInBars(p, bars, [&] {
        p.strokePath(cross, QPen(QColor(0, 0, 0, qRound(0.82 * 255)), kWidest));
        p.strokePath(cross, QPen(kAccent, 1.3));
    });
}

void drawHoleOutline(QPainter& p, const Rect& r)
{
    p.setBrush(Qt::NoBrush);
    const QRectF outline = r.insetBy(0.55, 0.55).isNull() ? r.toQt() : r.insetBy(0.55, 0.55).toQt();
    p.setPen(QPen(Palette::cropOutline(), 2.5));
    p.drawRect(outline);
    p.setPen(QPen(kAccent, 1));
    p.drawRect(outline);

    const double l = std::min(std::min(r.width(), r.height()) / 3, 10.0);
    QPainterPath ticks;
    auto corner = [&](Point a1, Point c, Point b1) {
        ticks.moveTo(a1.toQt());
        ticks.lineTo(c.toQt());
        ticks.lineTo(b1.toQt());
    };
    corner({r.minX() + l, r.minY()}, {r.minX(), r.minY()}, {r.minX(), r.minY() + l});
    corner({r.maxX() - l, r.minY()}, {r.maxX(), r.minY()}, {r.maxX(), r.minY() + l});
    corner({r.maxX() - l, r.maxY()}, {r.maxX(), r.maxY()}, {r.maxX(), r.maxY() - l});
    corner({r.minX() + l, r.maxY()}, {r.minX(), r.maxY()}, {r.minX(), r.maxY() - l});
    p.strokePath(ticks, QPen(kAccent, 2.6));
}

void drawPill(QPainter& p, const QString& text, const Rect& frame)
{
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Palette::chromeColor(), 0.94));
    p.drawRoundedRect(frame.toQt(), 8, 8);
    p.setFont(overlaystyle::pillFont().font);
    p.setPen(Palette::textColor());
    p.drawText(QRectF(frame.minX() + 12, frame.minY() + 6, frame.width() - 24, frame.height() - 12),
               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

void drawColorBadge(QPainter& p, const Rect& f, const QColor& swatch, const QString& label)
{
    p.setBrush(Palette::capsuleColor());
    p.setPen(QPen(withAlpha(Palette::capsuleRim(), 0.75), 1));
    p.drawRoundedRect(f.toQt(), 9, 9);
    p.setBrush(swatch);
    p.setPen(QPen(withAlpha(Palette::capsuleInk(), 0.25), 1));
    p.drawRoundedRect(QRectF(f.minX() + 8, f.midY() - 6, 12, 12), 3, 3);
    const QFontMetricsF& metrics = overlaystyle::colorBadgeFont().metrics;
    p.setFont(overlaystyle::colorBadgeFont().font);
    p.setPen(Palette::capsuleInk());
    p.drawText(QPointF(f.minX() + 25, f.midY() - metrics.height() / 2 + metrics.ascent()), label);
}

} // namespace kelvaro::selectionmarks
