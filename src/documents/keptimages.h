#pragma once

#include <QByteArray>
#include <QRectF>

#include <functional>

class QImage;
class QPainter;
class QTransform;

namespace kelvaro::keptimages {

// Draws content through a device-pixel image kept between calls, so a view that repaints
// unchanged marks on every pointer event rasterises each of them once.
//
// `identity` must name everything the content depends on, in the painter's logical units
// relative to `bounds.topLeft()`; `bounds` holds all that is drawn. `paint` draws the content
// into a fresh transparent image; `place` maps logical coordinates into it. Returns false,
// drawing nothing, when the painter rotates, shears or scales unevenly, or the image would be
// too large; the caller then draws directly. Safe on any thread.
bool draw(QPainter& painter, const QByteArray& identity, const QRectF& bounds,
          const std::function<void(QImage& image, const QTransform& place)>& paint);

// Appends the bytes of plain values to an identity.
template <class T> void append(QByteArray& identity, const T& value)
{
    identity.append(reinterpret_cast<const char*>(&value), sizeof value);
}

} // namespace kelvaro::keptimages
