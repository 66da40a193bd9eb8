#include "capture/selectionmarks.h"

#include "capture/overlaystyle.h"
#include "kit/palette.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kelvaro::selectionmarks {
namespace {

const QColor kAccent = Qt::white;

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

} // namespace

void drawCrosshair(QPainter& p, Point point, const Rect& area, const QRectF& reach)
{
    QPainterPath cross;
    if (point.y >= reach.top() && point.y <= reach.bottom()) {
        cross.moveTo(std::max(area.minX(), reach.left()), point.y);
        cross.lineTo(std::min(area.maxX(), reach.right()), point.y);
    }
    if (point.x >= reach.left() && point.x <= reach.right()) {
        cross.moveTo(point.x, std::max(area.minY(), reach.top()));
        cross.lineTo(point.x, std::min(area.maxY(), reach.bottom()));
    }
    p.strokePath(cross, QPen(QColor(0, 0, 0, qRound(0.82 * 255)), 3));
    p.strokePath(cross, QPen(kAccent, 1.3));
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
    p.drawText(QPointF(f.minX() + 25, f.midY() - metrics.height() / 2 + metrics.ascent()),
               label);
}

} // namespace kelvaro::selectionmarks
