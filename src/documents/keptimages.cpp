/*
 * Draws a picture through an image kept from an earlier call, so that repeating it does not run
 * the caller's paint function again. The key joins the caller's identity with the scale, size and
 * sub-pixel position; on a miss the image is painted and stored, and either way it is then placed
 * at whole device pixels. Whenever draw returns false, paint has not been called and nothing is
 * drawn, so the caller can draw directly.
 */
#include "documents/keptimages.h"

#include "documents/devicepixels.h"

#include <QImage>
#include <QPainter>

#include <cmath>

namespace kelvaro::keptimages {

namespace {

constexpr double largestImage = 16.0 * 1024 * 1024; // pixels
constexpr qint64 keptBytes = 96 * 1024 * 1024;
constexpr int margin = 2; // device pixels of antialiasing around the bounds

struct Kept {
    QImage image;
    QPoint offset; // from the bounds' device pixel to the image's top left
};

Store<Kept>& cache()
{
    static Store<Kept> kept(keptBytes, [](const Kept& k) { return qint64(k.image.sizeInBytes()); });
    return kept;
}

} // namespace

void forget()
{
    cache().clear();
}

bool draw(QPainter& painter, const QByteArray& identity, const QRectF& bounds,
          const std::function<void(QImage& image, const QTransform& place)>& paint)
{
    // Device pixels, the device pixel ratio included, so kept images stay sharp on HiDPI screens.
    const QTransform t = painter.deviceTransform();
    const std::optional<double> uniform = uniformScale(t);
    if (!painter.device() || !uniform)
        return false;
    const double scale = *uniform;
    const QPointF origin = t.map(bounds.topLeft());
    const double width = bounds.width() * scale;
    const double height = bounds.height() * scale;
    // Written as !(width >= 0) so that NaN is refused as well as negative sizes.
    if (!std::isfinite(origin.x()) || !std::isfinite(origin.y()) || std::abs(origin.x()) > 1e9 ||
        std::abs(origin.y()) > 1e9 || !(width >= 0) || !(height >= 0) ||
        (width + 2 * margin + 2) * (height + 2 * margin + 2) > largestImage)
        return false;

    const QPointF pixel(std::floor(origin.x()), std::floor(origin.y()));
    // An origin at 10.25 gives pixel 10 and fraction 0.25. The same picture at 42.25 shares that
    // image, while one at 10.5 needs its own.
    const QPointF fraction = origin - pixel;
    const double ratio = painter.device()->devicePixelRatio();
    QByteArray key = identity;
    append(key, ratio);
    append(key, scale);
    append(key, fraction.x());
    append(key, fraction.y());
    append(key, bounds.width());
    append(key, bounds.height());

    std::optional<Kept> kept = cache().find(key);
    if (!kept) {
        // With fraction 0.25 and width 20 this is 21 + 4 = 25 pixels.
        QImage image(int(std::ceil(fraction.x() + width)) + 2 * margin,
                     int(std::ceil(fraction.y() + height)) + 2 * margin, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return false;
        image.fill(Qt::transparent);
        // Applied to a point in reverse order: bounds' corner to zero, then scaling, then the
        // fraction and margin.
        QTransform place = QTransform::fromTranslate(fraction.x() + margin, fraction.y() + margin);
        place.scale(scale, scale);
        place.translate(-bounds.left(), -bounds.top());
        paint(image, place);
        image.setDevicePixelRatio(ratio); // drawn without another copy
        kept = Kept{image, QPoint(-margin, -margin)};
        cache().insert(key, *kept);
    }
    drawInDevicePixels(painter, kept->image, pixel + kept->offset);
    return true;
}

} // namespace kelvaro::keptimages
