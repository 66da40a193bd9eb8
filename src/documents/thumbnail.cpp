/*
 * Shrinks an image to a limited longer side while keeping its proportions.
 */
#include "documents/thumbnail.h"

#include "documents/imageerror.h"

#include <algorithm>
#include <cmath>

namespace kelvaro {

QImage makeThumbnail(const QImage& image, int maxSide)
{
    // A null image has sides of 0 and is returned as it is, which also avoids dividing by zero.
    const int longer = std::max(image.width(), image.height());
    if (longer <= 0)
        return image;
    const double scale = double(maxSide) / double(longer);
    if (scale >= 1)
        return image;
    const auto side = [scale](int length) {
        // For 4000 × 3 at a maxSide of 200 the short side becomes 0.15, rounds to 0 and is raised
        // to 1.
        return static_cast<int>(std::max(1L, std::lround(double(length) * scale)));
    };
    // Qt's smooth scaling averages the area each pixel covers, on its own worker threads.
    QImage small = image.scaled(side(image.width()), side(image.height()), Qt::IgnoreAspectRatio,
                                Qt::SmoothTransformation);
    if (small.isNull())
        throw ImageError(ImageError::Kind::render);
    small.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (small.isNull())
        throw ImageError(ImageError::Kind::render);
    return small;
}

} // namespace kelvaro
