#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

namespace kelvaro {

// Box blur of every channel of a premultiplied ARGB32 image, in place; three passes come
// close to a Gaussian of sigma ≈ radius.
void boxBlur(QImage& image, int radius, int passes = 3);

// A soft copy of `source`'s `region` (pixels): scaled down by `factor` with area averaging
// and smoothed. The caller draws it back scaled up with smooth transformation.
QImage frostedSample(const QImage& source, const QRect& region, int factor);

} // namespace kelvaro
