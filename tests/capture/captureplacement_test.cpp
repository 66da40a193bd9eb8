#include "capture/captureplacement.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvaro;

TEST(CapturePlacement, MovedClampsInsideBounds)
{
    struct Case {
        Rect rect;
        Size delta;
        Rect bounds;
        Rect expected;
    } cases[] = {
        // Plain move inside the bounds.
        {{10, 10, 20, 20}, {5, -3}, {0, 0, 100, 100}, {15, 7, 20, 20}},
        // Pushed back at the near and far edges.
        {{10, 10, 20, 20}, {-50, 500}, {0, 0, 100, 100}, {0, 80, 20, 20}},
        // Wider than the bounds: the far edges line up and it overhangs the near one.
        {{0, 0, 200, 100}, {0, 0}, {0, 0, 150, 300}, {-50, 0, 200, 100}},
        // A negative size is standardised first.
        {{30, 30, -20, -10}, {0, 0}, {0, 0, 100, 100}, {10, 20, 20, 10}},
        // Bounds away from the origin.
        {{0, 0, 10, 10}, {0, 0}, {50, 60, 100, 100}, {50, 60, 10, 10}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CapturePlacement::moved(c.rect, c.delta, c.bounds), c.expected)
            << c.rect.minX() << "," << c.rect.minY();
}

TEST(CapturePlacement, ToolbarSides)
{
    const Rect area(0, 0, 1000, 800);
    const Size bar(300, 40);
    struct Case {
        const char* name;
        Rect beside;
        Rect expected;
    } cases[] = {
        // Room past the max-Y edge: 11 below, right-aligned.
        {"below", {400, 100, 400, 200}, {500, 311, 300, 40}},
        // Touching the area's max-Y side: before the min-Y edge.
        {"above", {400, 500, 400, 300}, {500, 449, 300, 40}},
        // No room on either side: at the far end of the inset area.
        {"far end", {100, 20, 400, 770}, {200, 750, 300, 40}},
        // Right-aligned but kept inside the inset area on the left.
        {"left clamp", {0, 100, 50, 50}, {10, 161, 300, 40}},
        // Fractional rectangles give whole-number frames.
        {"integral", {400.3, 100.2, 400.4, 200.1}, {500, 311, 301, 41}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CapturePlacement::toolbar(bar, c.beside, area), c.expected) << c.name;
}

TEST(CapturePlacement, ToolbarShrinksToInsetArea)
{
    // An oversized bar never exceeds the area inset by 10; a tiny area keeps at least 1 point.
    const Rect r = CapturePlacement::toolbar({5000, 5000}, {10, 10, 50, 50}, {0, 0, 200, 100});
    EXPECT_EQ(r, Rect(10, 10, 180, 80));
    const Rect tiny = CapturePlacement::toolbar({50, 50}, {0, 0, 5, 5}, {0, 0, 20, 20});
    EXPECT_EQ(tiny.width(), 1);
    EXPECT_EQ(tiny.height(), 1);
    for (const Rect& x : {r, tiny}) {
        EXPECT_EQ(x.minX(), std::floor(x.minX()));
        EXPECT_EQ(x.minY(), std::floor(x.minY()));
    }
}
