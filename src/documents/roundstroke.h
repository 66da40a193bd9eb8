#pragma once

#include <QColor>
#include <QPointF>

#include <vector>

class QPainter;

namespace kelvaro::roundstroke {

// Strokes polylines with round caps and joins as the union of capsules, rasterised with an
// analytic distance coverage in device pixels. A long pen stroke costs Qt's stroker
// (which builds every round join as curves) tens of milliseconds; this costs about its
// covered area, and the coverage is kept between calls, so repainting an unchanged stroke
// costs only its blend. Overlaps within one call are covered once, so a translucent stroke never
// darkens itself. Returns false, drawing nothing, when the painter rotates, shears or
// scales unevenly; the caller then strokes through Qt.
bool paint(QPainter& painter, const std::vector<std::vector<QPointF>>& polylines, double width,
           const QColor& color);

// Drops the coverage kept between calls, for a program at rest.
void forgetCoverage();

} // namespace kelvaro::roundstroke
