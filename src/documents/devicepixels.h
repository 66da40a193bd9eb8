#pragma once

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <cmath>
#include <optional>

namespace kelvaro {

// The factor of a transform that scales both axes alike by a positive factor (and may
// translate), or none for any other transform. A NaN factor is not caught here: callers
// reject the non-finite positions it gives.
inline std::optional<double> uniformScale(const QTransform& t)
{
    if (t.type() > QTransform::TxScale || t.m11() <= 0 || t.m22() <= 0 ||
        std::abs(t.m11() - t.m22()) > 1e-9 * std::abs(t.m11()))
        return std::nullopt;
    return t.m11();
}

// Whether pixels of the format are 32-bit words that already read as premultiplied ARGB:
// RGB32 (opaque) or ARGB32_Premultiplied.
inline bool premultipliedWords(QImage::Format format)
{
    return format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGB32;
}

// The painter's device transform without its world and view transforms: the device pixel
// ratio and, for a widget painted into its window's buffer, the widget's offset there. The
// device pixels below are those the full device transform maps to.
inline QTransform baseDeviceTransform(QPainter& painter)
{
    painter.save();
    painter.resetTransform();
    const QTransform base = painter.deviceTransform();
    painter.restore();
    return base;
}

// Draws an image made in device pixels (the painter's device transform, device pixel ratio
// included) at a device position, one image pixel per device pixel.
inline void drawInDevicePixels(QPainter& painter, QImage image, QPointF position)
{
    const double ratio = painter.device()->devicePixelRatio();
    image.setDevicePixelRatio(ratio); // no change (and no copy) when the image already has it
    painter.save();
    painter.resetTransform();
    // What is left of the device transform still moves by the widget's offset in its window.
    const QPointF base = painter.deviceTransform().map(QPointF(0, 0));
    painter.drawImage((position - base) / ratio, image);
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

// The painter's device in device pixels.
inline QRectF deviceRect(QPainter& painter)
{
    const QPaintDevice& device = *painter.device();
    return baseDeviceTransform(painter).mapRect(QRectF(0, 0, device.width(), device.height()));
}

} // namespace kelvaro
