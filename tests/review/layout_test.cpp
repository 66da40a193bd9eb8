#include "review/capturegrip.h"
#include "review/reviewlayout.h"

#include <gtest/gtest.h>

using namespace kelvaro;
using reviewlayout::Cursor;

TEST(CaptureGrip, NearestHandleWithinNinePoints)
{
    const Rect r(100, 100, 200, 100);
    struct Case {
        Point p;
        std::optional<CaptureGrip> grip;
    };
    const Case cases[] = {
        {{100, 100}, CaptureGrip::topLeft}, {{300, 200}, CaptureGrip::bottomRight},
        {{200, 100}, CaptureGrip::top},     {{100, 150}, CaptureGrip::left},
        {{309, 150}, CaptureGrip::right}, // exactly 9 away
        {{309.01, 150}, std::nullopt},    // just past
        {{200, 150}, std::nullopt},       // the middle
    };
    for (const Case& c : cases)
        EXPECT_EQ(capturegrip::nearby(c.p, r), c.grip) << c.p.x << "," << c.p.y;

    // A small rectangle puts a corner and an edge handle at equal distance: the earlier wins.
    const Rect tiny(0, 0, 4, 4);
    EXPECT_EQ(capturegrip::nearby({1, -1}, tiny), CaptureGrip::topLeft); // topLeft and top both √2 away
    EXPECT_EQ(capturegrip::nearby({3, 5}, tiny), CaptureGrip::bottomRight);
}

TEST(CaptureGrip, ResizeKeepsTheLimitAndTheFourPointFloor)
{
    const Rect limit(0, 0, 1000, 800);
    const Rect r(100, 100, 200, 100);
    // The right grip dragged far to the left stops 4 points past the left edge, never flips.
    EXPECT_EQ(capturegrip::resize(CaptureGrip::right, r, Size(-900, 0), limit), Rect(100, 100, 4, 100));
    EXPECT_EQ(capturegrip::resize(CaptureGrip::topLeft, r, Size(-500, -500), limit), Rect(0, 0, 300, 200));
    EXPECT_EQ(capturegrip::resize(CaptureGrip::bottom, r, Size(0, 5000), limit), Rect(100, 100, 200, 700));
    EXPECT_EQ(capturegrip::resize(CaptureGrip::top, r, Size(0, 400), limit), Rect(100, 196, 200, 4));
    EXPECT_EQ(capturegrip::resize(CaptureGrip::bottomLeft, r, Size(50, -10), limit), Rect(150, 100, 150, 90));
    // When the limit and the floor conflict, the floor wins.
    EXPECT_EQ(capturegrip::resize(CaptureGrip::right, Rect(998, 0, 1, 10), Size(0, 0), limit),
              Rect(998, 0, 4, 10));
}

TEST(ReviewLayout, ToolbarBoxBelowAboveOrAtTheBottom)
{
    const Rect safe(0, 25, 1440, 875); // a top bar of 25 points
    const double capsule = 675;        // natural width 735
    struct Case {
        Rect selection;
        Rect box;
    };
    const Case cases[] = {
        // Below, right-aligned with the selection.
        {Rect(100, 100, 800, 300), Rect(165, 411, 735, 96)},
        // Near the bottom: above the selection.
        {Rect(600, 500, 800, 350), Rect(665, 393, 735, 96)},
        // Neither fits: the bottom of the inset safe area, over the selection.
        {Rect(0, 30, 1440, 860), Rect(695, 794, 735, 96)},
        // Right-aligned, then pushed back inside the inset area.
        {Rect(20, 200, 100, 100), Rect(10, 311, 735, 96)},
    };
    for (const Case& c : cases) {
        const auto f = reviewlayout::barFrames(capsule, c.selection, safe);
        EXPECT_EQ(f.box, c.box) << c.selection.minX() << "," << c.selection.minY();
        EXPECT_EQ(f.toolbar, Rect(c.box.minX(), c.box.minY(), 735, 48));
        EXPECT_EQ(f.options, Rect(c.box.minX(), c.box.minY() + 56, 735, 40));
    }
}

TEST(ReviewLayout, SizeLabelTextAndPlace)
{
    EXPECT_EQ(reviewlayout::sizeLabelText(Rect(200, 100, 800, 600)), QStringLiteral("800 × 600"));
    EXPECT_EQ(reviewlayout::sizeLabelText(Rect::null()), QStringLiteral("0 × 0"));

    const Rect safe(0, 25, 1440, 875);
    // Room above: 24 points above the selection's top.
    EXPECT_EQ(reviewlayout::sizeLabelFrame(60, Rect(100, 200, 400, 300), safe), Rect(100, 176, 74, 19));
    // Too close to the safe area's top: inside, 8 points below the edge.
    EXPECT_EQ(reviewlayout::sizeLabelFrame(60, Rect(100, 40, 400, 300), safe), Rect(100, 48, 74, 19));
    // At the right edge of the screen: ends 7 points inside the safe area.
    EXPECT_EQ(reviewlayout::sizeLabelFrame(60, Rect(1400, 200, 40, 300), safe), Rect(1359, 176, 74, 19));
    // At the left edge: 7 points in.
    EXPECT_EQ(reviewlayout::sizeLabelFrame(60, Rect(0, 200, 40, 300), safe), Rect(7, 176, 74, 19));
    // Overlapping the bars: left out.
    EXPECT_FALSE(reviewlayout::sizeLabelShown(Rect(100, 176, 74, 19), Rect(90, 180, 735, 48)));
    EXPECT_TRUE(reviewlayout::sizeLabelShown(Rect(100, 176, 74, 19), Rect(90, 195, 735, 48)));
}

TEST(ReviewLayout, MessagePillBelowOrAboveTheBars)
{
    const Rect safe(0, 25, 1440, 875);
    EXPECT_EQ(reviewlayout::messagePillFrame(100, Rect(500, 400, 735, 48), safe), Rect(1117, 454, 118, 0));
    EXPECT_EQ(reviewlayout::messagePillFrame(100, Rect(500, 842, 735, 48), safe), Rect(1117, 815, 118, 0));
    EXPECT_EQ(reviewlayout::messageText(QString(80, QChar(u'错'))).size(), 60);
}

TEST(ReviewLayout, CursorTable)
{
    using M = CaptureMode;
    const auto text = std::optional<MarkupTool>(MarkupTool::text);
    const auto pen = std::optional<MarkupTool>(MarkupTool::pen);
    struct Case {
        M mode;
        std::optional<MarkupTool> tool;
        std::optional<CaptureGrip> grip;
        bool inside;
        bool mark;
        Cursor cursor;
    };
    const Case cases[] = {
        {M::region, pen, CaptureGrip::bottomRight, true, false, Cursor::crosshair},
        {M::region, std::nullopt, CaptureGrip::left, false, false, Cursor::resizeLeftRight},
        {M::region, text, CaptureGrip::bottom, true, false, Cursor::resizeUpDown},
        {M::window, std::nullopt, CaptureGrip::left, true, false, Cursor::arrow}, // grips only in region mode
        {M::region, std::nullopt, std::nullopt, true, false, Cursor::openHand},
        {M::window, std::nullopt, std::nullopt, true, true, Cursor::openHand},
        {M::window, std::nullopt, std::nullopt, true, false, Cursor::arrow},
        {M::region, text, std::nullopt, true, false, Cursor::iBeam},
        {M::region, std::nullopt, std::nullopt, false, false, Cursor::arrow},
        {M::longshot, pen, std::nullopt, true, false, Cursor::crosshair},
        {M::region, text, std::nullopt, false, false, Cursor::crosshair},
        {M::window, pen, std::nullopt, false, false, Cursor::arrow},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reviewlayout::cursor(c.mode, c.tool, c.grip, c.inside, c.mark), c.cursor)
            << int(c.mode) << " " << (c.tool ? int(*c.tool) : -1) << " " << c.inside;
}
