/*
 * Checks that makeThumbnail picks the right size, hands back images that already fit, and averages
 * source pixels by the area they cover. For the averages, pattern draws an image, makeThumbnail
 * shrinks it, referenceThumbnail works out the same size slowly in doubles, and largestDifference
 * compares the two byte by byte. That comparison reads raw four-byte pixels, so both images must
 * be in the premultiplied 32-bit format.
 */
#include "documents/imageerror.h"
#include "documents/thumbnail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

using namespace kelvaro;

namespace {

// The area average of the source pixels under each thumbnail pixel, in doubles, from the
// definition: what makeThumbnail must come close to.
QImage referenceThumbnail(const QImage& source, int width, int height)
{
    // With premultiplied channels each one can be averaged on its own: a clear pixel adds no
    // colour to the sum.
    const QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    const double fx = double(src.width()) / width;
    const double fy = double(src.height()) / height;
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            double sum[4] = {0, 0, 0, 0};
            const double x0 = i * fx, x1 = (i + 1) * fx, y0 = j * fy, y1 = (j + 1) * fy;
            // The bound on the source height matters when (j + 1) * fy rounds to just above it;
            // without it the loop would read one row too many. The column loop does the same.
            for (int y = int(y0); y < std::min<double>(y1, src.height()); ++y) {
                const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
                const auto* line = src.constScanLine(y);
                for (int x = int(x0); x < std::min<double>(x1, src.width()); ++x) {
                    // A source pixel counts by the part of it inside the span. Three columns into
                    // two gives fx = 1.5: pixel 0 takes column 0 whole and half of column 1, pixel
                    // 1 takes the other half and column 2.
                    const double w = wy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
                    for (int c = 0; c < 4; ++c)
                        sum[c] += w * line[x * 4 + c];
                }
            }
            auto* px = out.scanLine(j) + i * 4;
            // The weights of one thumbnail pixel add up to fx * fy, the area it covers.
            for (int c = 0; c < 4; ++c)
                px[c] = std::uint8_t(std::lround(sum[c] / (fx * fy)));
        }
    }
    return out;
}

// The loops follow the size of a, so b must be at least as large.
int largestDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x)
            worst = std::max(worst, std::abs(int(a.constScanLine(y)[x]) - int(b.constScanLine(y)[x])));
    return worst;
}

QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Pixels with x + y odd are opaque; the others get an even alpha from 0 to 254, so
            // solid and see-through pixels alternate.
            const std::uint32_t a = (x * 7 + y * 3) % 2 ? 255u : std::uint32_t((x ^ y) & 0xff);
            // Scaling by a / 255 keeps v at or below a, so a - v cannot wrap and no channel
            // exceeds alpha. At x = 1, y = 0: a = 255, v = 31, green 224, blue 15.
            const std::uint32_t v = std::uint32_t((x * 31 + y * 17) % 256) * a / 255;
            line[x] = a << 24 | v << 16 | (a - v) << 8 | (v / 2);
        }
    }
    return image;
}

} // namespace

TEST(Thumbnail, SizeFollowsTheLongerSide)
{
    // The shorter side is rounded to nearest and held at 1 or more: 10 * 384 / 1000 = 3.84 gives
    // 4, 999 * 360 / 1001 = 359.28 gives 359, and 1 * 10 / 1000 still gives 1.
    struct Case {
        QSize source;
        int maxSide;
        QSize expected;
    } cases[] = {
        {{1000, 10}, 384, {384, 4}}, {{10, 1000}, 384, {4, 384}}, {{5120, 2880}, 384, {384, 216}},
        {{1000, 1}, 10, {10, 1}},    {{3, 1000}, 384, {1, 384}},  {{1001, 999}, 360, {360, 359}},
        {{50, 40}, 0, {1, 1}},
    };
    for (const Case& c : cases) {
        QImage image(c.source, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        EXPECT_EQ(makeThumbnail(image, c.maxSide).size(), c.expected)
            << c.source.width() << "x" << c.source.height();
    }
}

TEST(Thumbnail, NeverEnlarges)
{
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(Qt::red);
    // Equal cache keys mean the result shares the source's pixel data, so nothing was copied or
    // converted. A side equal to the limit counts as fitting.
    EXPECT_EQ(makeThumbnail(image, 384).cacheKey(), image.cacheKey());
    EXPECT_EQ(makeThumbnail(image, 300).cacheKey(), image.cacheKey());
    EXPECT_TRUE(makeThumbnail(QImage(), 384).isNull());
}

TEST(Thumbnail, AveragesTheAreaEachPixelCovers)
{
    // Three pixels into two: each thumbnail pixel covers one and a half source pixels.
    QImage row(3, 1, QImage::Format_ARGB32_Premultiplied);
    row.setPixel(0, 0, qRgb(0, 0, 0));
    row.setPixel(1, 0, qRgb(255, 255, 255));
    row.setPixel(2, 0, qRgb(0, 0, 0));
    // Each half averages to (1 * 0 + 0.5 * 255) / 1.5 = 85.
    const QImage small = makeThumbnail(row, 2);
    for (int x = 0; x < 2; ++x) {
        EXPECT_NEAR(qRed(small.pixel(x, 0)), 85, 2) << x;
        EXPECT_EQ(qRed(small.pixel(x, 0)), qBlue(small.pixel(x, 0))) << x;
    }

    // Opaque red beside clear: half-covered red, still validly premultiplied.
    QImage pair(2, 1, QImage::Format_ARGB32_Premultiplied);
    pair.setPixel(0, 0, qRgba(255, 0, 0, 255));
    pair.setPixel(1, 0, qRgba(0, 0, 0, 0));
    const QRgb half = makeThumbnail(pair, 1).convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(0, 0);
    EXPECT_NEAR(qAlpha(half), 128, 2);
    // pixel() returns the stored premultiplied value for this format, so red above alpha would be
    // an invalid colour.
    EXPECT_LE(qRed(half), qAlpha(half));
    EXPECT_NEAR(qRed(half), qAlpha(half), 2);
    EXPECT_EQ(qGreen(half), 0);
}

TEST(Thumbnail, MatchesTheAreaAverageOnLargeAndExtremeImages)
{
    struct Case {
        QSize source;
        int maxSide;
    } cases[] = {
        {{2500, 1300}, 384},  // threaded, uneven spans both ways
        {{1919, 1081}, 1000}, // spans of one or two pixels
        {{3, 100003}, 97},    // more inner rows per thumbnail row than 16-bit sums hold
    };
    // The tall case puts about 1031 source rows under one thumbnail row: 1031 * 255 = 262905,
    // while 16 bits end at 65535.
    for (const Case& c : cases) {
        const QImage image = pattern(c.source.width(), c.source.height());
        const QImage small = makeThumbnail(image, c.maxSide);
        ASSERT_EQ(small.format(), QImage::Format_ARGB32_Premultiplied);
        // Qt's fixed-point averages may round down by a level or two.
        EXPECT_LE(largestDifference(small, referenceThumbnail(image, small.width(), small.height())), 2)
            << c.source.width() << "x" << c.source.height();
    }
}

TEST(Thumbnail, OtherFormatsAreScaledAsTheirColours)
{
    QImage gray(800, 600, QImage::Format_Grayscale8);
    gray.fill(77);
    // A uniform image averages to its own level whatever the weights, so this match can be exact.
    const QImage small = makeThumbnail(gray, 80);
    EXPECT_EQ(small.size(), QSize(80, 60));
    EXPECT_EQ(small.pixel(40, 30), qRgb(77, 77, 77));
}
