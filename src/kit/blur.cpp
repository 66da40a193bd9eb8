/*
 * Blurs images with sliding-window averages, rows first and then columns, repeated per pass. The
 * frosted sample shrinks a region before blurring it, so a small radius is enough.
 */
#include "kit/blur.h"

#include <algorithm>
#include <vector>

namespace kelvaro {

namespace {

// One pass along a line of `count` pixels `stride` apart.
void blurLine(QRgb* line, int count, int stride, int radius, std::vector<QRgb>& scratch)
{
    // The line is overwritten as it is averaged, so the window reads from this copy.
    scratch.resize(count);
    for (int i = 0; i < count; ++i)
        scratch[i] = line[i * stride];
    const int window = 2 * radius + 1;
    int sum[4] = {0, 0, 0, 0};
    auto add = [&](QRgb c, int sign) {
        sum[0] += sign * qAlpha(c);
        sum[1] += sign * qRed(c);
        sum[2] += sign * qGreen(c);
        sum[3] += sign * qBlue(c);
    };
    // Repeating the end pixels keeps the borders from fading towards transparent.
    auto at = [&](int i) { return scratch[std::clamp(i, 0, count - 1)]; };
    for (int i = -radius; i <= radius; ++i)
        add(at(i), 1);
    for (int i = 0; i < count; ++i) {
        // All four channels are truncated alike, so no colour exceeds its alpha and the pixel
        // stays validly premultiplied.
        line[i * stride] = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
        add(at(i + radius + 1), 1);
        add(at(i - radius), -1);
    }
}

} // namespace

void boxBlur(QImage& image, int radius, int passes)
{
    if (image.isNull() || radius < 1)
        return;
    // The passes read pixels as premultiplied 32-bit values.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    const int stride = int(image.bytesPerLine() / 4);
    // bits() detaches the image, so other copies sharing its pixels are not blurred.
    auto* bits = reinterpret_cast<QRgb*>(image.bits());
    std::vector<QRgb> scratch;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < h; ++y)
            blurLine(bits + y * stride, w, 1, radius, scratch);
        for (int x = 0; x < w; ++x)
            blurLine(bits + x, h, stride, radius, scratch);
    }
}

QImage frostedSample(const QImage& source, const QRect& region, int factor)
{
    const QRect area = region.intersected(source.rect());
    if (area.isEmpty() || factor < 1)
        return {};
    // A 100 × 5 area with factor 8 becomes 12 × 1, the height being raised from 0.
    const QSize small(std::max(1, area.width() / factor), std::max(1, area.height() / factor));
    QImage sample = source.copy(area)
                        .scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // One pixel here stands for about `factor` source pixels.
    boxBlur(sample, 1, 2);
    return sample;
}

} // namespace kelvaro
