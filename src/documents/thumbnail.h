#pragma once

#include <QImage>

namespace kelvaro {

// The image scaled down so that its longer side is maxSide pixels (each side rounded, at least
// one pixel), every thumbnail pixel an average of the source pixels it covers (within two
// levels); Format_ARGB32_Premultiplied. Thumbnails never enlarge: an image whose longer side
// is maxSide or less comes back as it is. Throws ImageError::Kind::render when the scaled
// image cannot be made.
QImage makeThumbnail(const QImage& image, int maxSide);

} // namespace kelvaro
