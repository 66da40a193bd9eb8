#pragma once

#include <QImage>
#include <QPainter>

namespace kelvaro {

// Draws an image made in device pixels (the painter's device transform, device pixel ratio
// included) at a device position, one image pixel per device pixel.
inline void drawInDevicePixels(QPainter& painter, QImage image, QPointF position)
{
    const double ratio = painter.device()->devicePixelRatio();
    image.setDevicePixelRatio(ratio); // no change (and no copy) when the image already has it
    painter.save();
    painter.setWorldTransform(QTransform());
    painter.drawImage(position / ratio, image);
    painter.restore();
}

// The device's size in device pixels.
inline QRectF deviceRect(const QPaintDevice& device)
{
    const double ratio = device.devicePixelRatio();
    return QRectF(0, 0, device.width() * ratio, device.height() * ratio);
}

} // namespace kelvaro
