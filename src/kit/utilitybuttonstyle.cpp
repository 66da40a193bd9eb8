/*
 * Turns a button's flags and momentary state into a fill, a border and an opacity, then into
 * colours and paint. surface() makes the choice without touching colours; fillColor() and
 * borderColor() look the result up for an appearance, nullopt meaning nothing is drawn.
 * paintBackground() runs these in turn but leaves the opacity to its caller.
 */
#include "kit/utilitybuttonstyle.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kelvaro {

UtilityButtonStyle::Surface UtilityButtonStyle::surface(State s) const
{
    const Border rest = bordered ? Border::edge : Border::none;
    Surface out;
    // The order decides: emphasis hides the pressed, selection and hover fills, and active
    // outranks hover. A disabled button skips pressed and hover, yet keeps its emphasis or
    // selection fill.
    if (emphasis)
        out = {Fill::emphasis, active ? Border::selectionEdge : rest};
    else if (s.pressed && s.enabled && active)
        out = {Fill::pressed, Border::selectionEdge};
    else if (s.pressed && s.enabled)
        out = {Fill::pressed, rest};
    else if (active)
        out = {Fill::selection, Border::selectionEdge};
    else if (s.enabled && s.over)
        out = {Fill::hover, rest};
    else
        out = {Fill::none, rest};
    // Emphasis has no pressed fill, so dimming to 0.82 shows the press; disabled wins over it.
    out.opacity = !s.enabled ? 0.46 : (s.pressed && emphasis ? 0.82 : 1.0);
    return out;
}

std::optional<QColor> UtilityButtonStyle::fillColor(Fill fill, Appearance a) const
{
    switch (fill) {
    case Fill::none:
        return std::nullopt;
    case Fill::emphasis:
        return Palette::emphasis(a);
    case Fill::pressed:
        return capsule ? Palette::capsulePressed() : Palette::pressed(a);
    case Fill::selection:
        return capsule ? Palette::capsuleSelection() : Palette::selection(a);
    case Fill::hover:
        return capsule ? Palette::capsuleHover() : Palette::hover(a);
    }
    return std::nullopt;
}

std::optional<QColor> UtilityButtonStyle::borderColor(Border border, Appearance a) const
{
    switch (border) {
    case Border::none:
        return std::nullopt;
    case Border::edge:
        return Palette::edge(a);
    case Border::selectionEdge:
        return capsule ? Palette::capsuleSelectionEdge() : Palette::selectionEdge(a);
    }
    return std::nullopt;
}

QColor UtilityButtonStyle::ink(Appearance a) const
{
    // Destructive is tested first, so it keeps its ink even with emphasis or capsule set.
    if (destructive)
        return Palette::problem(a);
    if (emphasis)
        return Palette::accentInk(a);
    if (capsule)
        return Palette::toolbarInk();
    return Palette::text(a);
}

double UtilityButtonStyle::cornerRadius(const QRectF& rect) const
{
    // A radius of 999 on a small button is a pill: half the shorter side.
    const double limit = std::min(rect.width(), rect.height()) / 2;
    // In a 60 by 24 rect the limit is 12: a capsule gets 12, other buttons 10. At height 16 both
    // get 8.
    return std::min(capsule ? 999.0 : 10.0, limit);
}

void UtilityButtonStyle::paintBackground(QPainter& painter, const QRectF& rect, State state,
                                         Appearance appearance) const
{
    const Surface s = surface(state);
    const auto fill = fillColor(s.fill, appearance);
    const auto border = borderColor(s.border, appearance);
    if (!fill && !border)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double radius = cornerRadius(rect);
    if (fill) {
        QPainterPath path;
        path.addRoundedRect(rect, radius, radius);
        painter.fillPath(path, *fill);
    }
    if (border) {
        // Stroked on the inside of the edge.
        const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(*border, 1));
        painter.setBrush(Qt::NoBrush);
        // Less the same half, the stroke's curve stays concentric with the fill's; the floor
        // covers a radius under 0.5.
        const double r = std::max(0.0, radius - 0.5);
        painter.drawRoundedRect(inner, r, r);
    }
    painter.restore();
}

} // namespace kelvaro
