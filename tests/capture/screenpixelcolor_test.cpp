/*
 * Checks how a point in view coordinates becomes an image pixel, how that pixel is read as a
 * colour, and how the colour is written as text. The mapping clamps, so every tested point lands
 * inside the image. Reading is strict instead: it gives no value for a position outside the image
 * or a fully transparent pixel. The text form clamps each channel before rounding it to 0–255.
 */
#include "capture/screenpixelcolor.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kelvaro;

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST(ScreenPixelColor, PixelMapping)
{
    // Two pixels per point on both axes: 10.6 × 2 = 21.2 gives column 21, and 1440 × 2 = 2880 is
    // one past the end, so it clamps to 2879.
    const QImage image(2880, 1800, QImage::Format_ARGB32_Premultiplied);
    const Rect view(0, 0, 1440, 900);
    struct Case {
        Point point;
        Point pixel;
    } cases[] = {
        {{10.6, 3.2}, {21, 6}},        {{1440, 900}, {2879, 1799}}, // bottom-right corner of the bounds
        {{-5, 10}, {0, 20}},                                        // left of the rectangle
        {{kNaN, kNaN}, {0, 0}},                                     // not a number
        {{kInf, -kInf}, {2879, 0}},                                 // infinities clamp without overflow
        {{1e300, 1e18}, {2879, 1799}},                              // huge but finite
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScreenPixelColor::pixel(c.point, view, image), c.pixel) << c.point.x << "," << c.point.y;
    // A rectangle away from the origin, and a degenerate one.
    EXPECT_EQ(ScreenPixelColor::pixel({110, 60}, Rect(100, 50, 10, 10), QImage(5, 5, QImage::Format_RGB32)),
              Point(4, 4));
    EXPECT_EQ(ScreenPixelColor::pixel({5, 5}, Rect(0, 0, 0, 0), QImage(5, 5, QImage::Format_RGB32)),
              Point(4, 4));
}

TEST(ScreenPixelColor, ReadsUnpremultipliedColours)
{
    QImage image(3, 1, QImage::Format_ARGB32_Premultiplied);
    // This format stores the value as given, already multiplied by alpha: red 128/128 reads back
    // as 1.0, green 64/128 as 0.5.
    image.setPixel(0, 0, qRgba(128, 64, 0, 128));
    image.setPixel(1, 0, qRgba(0, 0, 0, 0));
    image.setPixel(2, 0, qRgba(10, 20, 30, 255));

    const auto half = ScreenPixelColor::read(image, {0, 0});
    ASSERT_TRUE(half);
    EXPECT_DOUBLE_EQ(half->red, 1.0);
    EXPECT_DOUBLE_EQ(half->green, 0.5);
    EXPECT_DOUBLE_EQ(half->blue, 0.0);
    EXPECT_DOUBLE_EQ(half->alpha, 128 / 255.0);
    EXPECT_EQ(half->value(ScreenPixelColor::Format::hex), "#FF8000");

    EXPECT_FALSE(ScreenPixelColor::read(image, {1, 0})) << "a transparent pixel has no colour";
    // Column 3 is one past the last of a 3-pixel row; unlike pixel(), read() does not pull it back
    // in.
    EXPECT_FALSE(ScreenPixelColor::read(image, {3, 0}));
    EXPECT_FALSE(ScreenPixelColor::read(image, {kNaN, 0}));

    // Other formats read the same way.
    const auto opaque = ScreenPixelColor::read(image.convertToFormat(QImage::Format_RGB888), {2, 0});
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->value(ScreenPixelColor::Format::rgb), "rgb(10, 20, 30)");
}

TEST(ScreenPixelColor, Texts)
{
    // Channels are red, green, blue, alpha. Out-of-range values clamp and NaN counts as 0; 0.0627
    // × 255 = 15.99 rounds to 16, hex 10.
    struct Case {
        ScreenPixelColor color;
        const char* hex;
        const char* rgb;
    } cases[] = {
        {{1.0, 0.5, 0.0, 1}, "#FF8000", "rgb(255, 128, 0)"}, // 127.5 rounds away from zero
        {{-0.2, kNaN, 2.0, 1}, "#0000FF", "rgb(0, 0, 255)"},
        {{0.0627, 0.7, 0.999, 1}, "#10B3FF", "rgb(16, 179, 255)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.color.value(ScreenPixelColor::Format::hex), c.hex);
        EXPECT_EQ(c.color.value(ScreenPixelColor::Format::rgb), c.rgb);
    }
}
