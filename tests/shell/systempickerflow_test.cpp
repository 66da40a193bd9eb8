#include "shell/systempickerflow.h"

#include <gtest/gtest.h>

using namespace kelvaro;

namespace {

TEST(SystemImageFrameTest, CentresThePictureInTheFreeAreaWithoutAnUpperScale)
{
    // A 1440 × 900 screen whose desktop keeps a 25-point bar at the top.
    const QRect screen(0, 0, 1440, 900);
    const QRect available(0, 25, 1440, 875);
    struct Case {
        QSize pixels;
        Rect frame;
    };
    const Case cases[] = {
        {{2880, 1800}, {52, 45, 1336, 835}},
        // Smaller than the area: enlarged to fill its height.
        {{400, 300}, {163.333, 45, 1113.333, 835}},
    };
    for (const Case& c : cases) {
        const Rect frame = systemImageFrame(screen, available, c.pixels);
        EXPECT_NEAR(frame.origin.x, c.frame.origin.x, 0.01) << c.pixels.width();
        EXPECT_NEAR(frame.origin.y, c.frame.origin.y, 0.01) << c.pixels.width();
        EXPECT_NEAR(frame.size.width, c.frame.size.width, 0.01) << c.pixels.width();
        EXPECT_NEAR(frame.size.height, c.frame.size.height, 0.01) << c.pixels.width();
    }
}

TEST(SystemImageFrameTest, FreeAreaIsRelativeToTheScreen)
{
    // A second screen to the right, with a 30-point panel on its left edge.
    const Rect frame = systemImageFrame(QRect(1440, 0, 1000, 800), QRect(1470, 0, 970, 800), QSize(970, 800));
    EXPECT_NEAR(frame.origin.x, 30 + 16 + (938 - 760 * 970.0 / 800) / 2, 0.01);
    EXPECT_NEAR(frame.origin.y, 20, 0.01);
    EXPECT_NEAR(frame.size.height, 760, 0.01);
}

} // namespace
