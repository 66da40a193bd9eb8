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

// The painter's image when its pixels may be written by hand: a premultiplied image of its
// own, painted at full opacity, clipped to at most one rectangle. Null otherwise.
inline QImage* writableImage(QPainter& painter)
{
    QPaintDevice* device = painter.device();
    if (!device || device->devType() != QInternal::Image)
        return nullptr;
    auto* image = static_cast<QImage*>(device);
    if (image->format() != QImage::Format_ARGB32_Premultiplied || !image->isDetached() ||
        painter.opacity() != 1.0)
        return nullptr;
    if (painter.hasClipping() && painter.clipRegion().rectCount() > 1)
        return nullptr;
    return image;
}

// The device's size in device pixels.
inline QRectF deviceRect(const QPaintDevice& device)
{
    const double ratio = device.devicePixelRatio();
    return QRectF(0, 0, device.width() * ratio, device.height() * ratio);
}

} // namespace kelvaro
