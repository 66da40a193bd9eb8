#pragma once

#include "platform/geometry.h"

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

// What the selection overlay draws over its background, each in view points: the crosshair at
// the pointer, the hole's outline with its corner ticks, a pill of text and the colour badge
// beside the pointer. Drawing only; where each goes is the view's.
namespace kelvaro::selectionmarks {

// The crosshair through `point`, within `area` and only as far as `reach` (the repaint's
// bounds with room for the pen and antialiasing): a frame painted in strips does not stroke
// the whole screen's length for every strip.
void drawCrosshair(QPainter& p, Point point, const Rect& area, const QRectF& reach);

// The outline of the selected rectangle `hole` and its corner ticks.
void drawHoleOutline(QPainter& p, const Rect& hole);

// A rounded pill in `frame` with `text` on one line.
void drawPill(QPainter& p, const QString& text, const Rect& frame);

// The colour badge in `frame`: a swatch of `swatch` and the colour's value `label`.
void drawColorBadge(QPainter& p, const Rect& frame, const QColor& swatch, const QString& label);

} // namespace kelvaro::selectionmarks
