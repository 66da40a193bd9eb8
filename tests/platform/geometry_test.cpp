/*
 * Checks `Rect` arithmetic and the conversions from double to integer against worked values. The
 * rectangle tests pin down edge ownership, the difference between null and empty, and rounding;
 * the numeric ones cover NaN, infinities and the ends of the 64-bit range.
 */
#include "platform/geometry.h"
#include "platform/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelvaro;

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST(Rect, ContainmentIsHalfOpen)
{
    // Covers x from 10 up to but not including 40, and y from 20 up to 60. NaN is inside nothing.
    const Rect r(10, 20, 30, 40);
    struct Case {
        Point p;
        bool inside;
    } cases[] = {
        {{10, 20}, true},  {{39.999, 59.999}, true}, {{40, 30}, false},
        {{20, 60}, false}, {{9.999, 30}, false},     {{kNaN, 30}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.contains(c.p), c.inside) << c.p.x << "," << c.p.y;
    // Negative sizes are standardised first; empty rectangles hold nothing.
    EXPECT_TRUE(Rect(40, 60, -30, -40).contains(Point(10, 20)));
    EXPECT_FALSE(Rect(10, 20, 0, 40).contains(Point(10, 20)));
}

TEST(Rect, NullVersusEmpty)
{
    EXPECT_TRUE(Rect::null().isNull());
    EXPECT_TRUE(Rect::null().isEmpty());
    EXPECT_FALSE(Rect::zero().isNull());
    EXPECT_TRUE(Rect::zero().isEmpty());
    // An infinite origin alone makes a rectangle null, and nulls compare equal whatever their
    // size.
    EXPECT_EQ(Rect::null(), Rect(kInf, 5, 3, 3));
}

TEST(Rect, IntersectionAndUnion)
{
    const Rect a(0, 0, 10, 10);
    EXPECT_EQ(a.intersected(Rect(5, 5, 10, 10)), Rect(5, 5, 5, 5));
    // Touching edges meet in an empty rectangle; a gap gives null.
    EXPECT_EQ(a.intersected(Rect(10, 0, 5, 5)), Rect(10, 0, 0, 5));
    EXPECT_FALSE(a.intersects(Rect(10, 0, 5, 5)));
    EXPECT_TRUE(a.intersected(Rect(11, 0, 5, 5)).isNull());
    EXPECT_TRUE(a.intersected(Rect::null()).isNull());

    EXPECT_EQ(a.united(Rect::null()), a);
    EXPECT_EQ(Rect::null().united(Rect(5, 5, -5, -5)), Rect(0, 0, 5, 5));
    // Empty is not null here: the zero-sized rectangle at (20, 20) still stretches the union,
    // while a null one adds nothing.
    EXPECT_EQ(a.united(Rect(20, 20, 0, 0)), Rect(0, 0, 20, 20));
}

TEST(Rect, IntegralRoundsOutward)
{
    // Edges are rounded, not sizes: y runs from 1.2 to 5.1, which becomes 1 to 6, hence height 5
    // rather than 4.
    EXPECT_EQ(Rect(0.5, 1.2, 2.0, 3.9).integral(), Rect(0, 1, 3, 5));
    EXPECT_EQ(Rect(-0.5, -0.5, 1, 1).integral(), Rect(-1, -1, 2, 2));
    EXPECT_EQ(Rect(2, 3, 4, 5).integral(), Rect(2, 3, 4, 5));
    EXPECT_TRUE(Rect::null().integral().isNull());
}

TEST(Rect, InsetAndOffset)
{
    EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(2, 3), Rect(2, 3, 6, 4));
    EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(-1, -1), Rect(-1, -1, 12, 12));
    // Taking 6 off both sides of a width of 10 leaves -2, which gives null instead of a flipped
    // rectangle.
    EXPECT_TRUE(Rect(0, 0, 10, 10).insetBy(6, 0).isNull());
    EXPECT_EQ(Rect(0, 0, 10, 10).offsetBy(3, -4), Rect(3, -4, 10, 10));
}

TEST(Numeric, ConversionsNeverOverflow)
{
    EXPECT_EQ(clampToInt(1e300, 0, 100), 100);
    EXPECT_EQ(clampToInt(-kInf, -5, 5), -5);
    EXPECT_EQ(clampToInt(kNaN, 3, 9), 3);
    EXPECT_EQ(clampToInt(7.9, 0, 10), 7);

    EXPECT_EQ(exactInteger(42.0, 0, 100), 42);
    EXPECT_FALSE(exactInteger(42.5, 0, 100));
    EXPECT_FALSE(exactInteger(1e19, INT64_MIN, INT64_MAX));
    // This is 2^63, one above INT64_MAX. As a double INT64_MAX rounds up to the same value, so a
    // plain `<=` against it would accept this input.
    EXPECT_FALSE(exactInteger(9223372036854775808.0, INT64_MIN, INT64_MAX));
    EXPECT_FALSE(exactInteger(kNaN, INT64_MIN, INT64_MAX));
    EXPECT_EQ(exactInteger(-9223372036854775808.0, INT64_MIN, INT64_MAX), INT64_MIN);
}
