/*
 * Checks the recording bar and the outline around the recorded rectangle, from texts and button
 * callbacks to where both are placed. The placement cases work on plain rectangles, so they need
 * no second screen. The last test joins the real panels to a RegionRecording fed by a fake stream
 * and steps that stream by hand: wait for the start call, finish starting, click cancel, finish
 * stopping. Rings and bar positions on a screen are in desktop coordinates, window masks in the
 * window's own.
 */
#include "capture/recordingcontrols.h"

#include "capture/captureplacement.h"
#include "platform/fakeregionstream.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using namespace kelvaro;

TEST(WidgetRecordingControls, ButtonsTextsAndTitle)
{
    int stops = 0;
    int cancels = 0;
    // The callbacks only count, so a click that should do nothing shows as a count that stays the
    // same.
    RecordingControls bar(
        QRect(50, 60, 425, 57), CaptureMode::gif, [&] { ++stops; }, [&] { ++cancels; });
    bar.show();
    EXPECT_EQ(bar.windowTitle(), QStringLiteral("GIF 录制"));
    EXPECT_TRUE(bar.windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_EQ(bar.headline()->text(), QStringLiteral("正在连接屏幕…"));
    EXPECT_TRUE(bar.detail()->text().isEmpty());
    EXPECT_EQ(bar.headline()->width(), 273);
    EXPECT_EQ(bar.detail()->width(), 273);
    // The design's text sizes are pixels, whatever the screen's dots per inch.
    EXPECT_EQ(QFontInfo(bar.headline()->font()).pixelSize(), 13);
    EXPECT_EQ(QFontInfo(bar.detail()->font()).pixelSize(), 10);
    EXPECT_EQ(bar.done()->toolTip(), QStringLiteral("完成录制"));
    EXPECT_EQ(bar.cancelButton()->toolTip(), QStringLiteral("取消录制"));

    // Done cannot be pressed while the stream connects; cancel can.
    QTest::mouseClick(bar.done(), Qt::LeftButton);
    QTest::mouseClick(bar.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(cancels, 1);
    // The test enables the button itself, as there is no recording here; in a real one it is
    // enabled by the time the running phase is reached.
    bar.done()->setEnabled(true);
    QTest::mouseClick(bar.done(), Qt::LeftButton);
    EXPECT_EQ(stops, 1);
}

TEST(WidgetRecordingControls, OutlineIsARingOutsideTheRecordedRectangle)
{
    // The half point matters: the rectangle spans 100.5 to 400.5 and so touches pixels 100 to 400,
    // which makes the inner rectangle 301 wide.
    const QRectF recorded(100.5, 200, 300, 150);
    const QRect screen(0, 0, 1280, 800);
    RecordingOutline outline(recorded, screen, CaptureMode::video);
    EXPECT_TRUE(outline.windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_FALSE(outline.isEmpty());
    const QRect outer = RecordingOutline::outerRect(recorded);
    EXPECT_EQ(outline.geometry(), outer);
    EXPECT_EQ(RecordingOutline::innerRect(recorded), QRect(100, 200, 301, 150));
    const QRegion mask = outline.mask();
    // Every point of the recorded rectangle is left open; the ring around it is drawn.
    const QRect inner = RecordingOutline::innerRect(recorded).translated(-outer.topLeft());
    EXPECT_FALSE(mask.intersects(inner));
    // Samples the ring at its top left corner, halfway down the right side and halfway along the
    // bottom; the - 1 picks the last pixel inside.
    EXPECT_TRUE(mask.contains(QPoint(0, 0)));
    EXPECT_TRUE(mask.contains(QPoint(outer.width() - 1, outer.height() / 2)));
    EXPECT_TRUE(mask.contains(QPoint(outer.width() / 2, outer.height() - 1)));
}

// The ring stays on the rectangle's screen: a side on the screen's edge has none, and a
// rectangle that fills its screen none at all, whatever lies beyond (another screen).
TEST(WidgetRecordingControls, OutlineStaysOnTheRecordedScreen)
{
    const QRect left(0, 0, 1280, 800);
    const QRect right(1280, 0, 1280, 800);
    const int w = RecordingOutline::ringWidth;
    struct Case {
        const char* name;
        QRectF recorded;
        QRect screen;
        QRegion ring;
    };
    // In the corner case the top and left sides would fall off the screen, which leaves an L along
    // the right and the bottom. Against the right screen's left edge only the left side goes, as
    // it would lie on the left screen; the ring still reaches its full width above and below.
    const Case cases[] = {
        {"whole left screen", QRectF(0, 0, 1280, 800), left, QRegion()},
        {"whole right screen", QRectF(1280, 0, 1280, 800), right, QRegion()},
        {"left screen's top left corner", QRectF(0, 0, 200, 100), left,
         QRegion(QRect(0, 0, 200 + w, 100 + w)).subtracted(QRegion(QRect(0, 0, 200, 100)))},
        {"against the right screen's left edge", QRectF(1280, 300, 200, 100), right,
         QRegion(QRect(1280, 300 - w, 200 + w, 100 + 2 * w)).subtracted(QRegion(QRect(1280, 300, 200, 100)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RecordingOutline::ring(c.recorded, c.screen), c.ring);
        RecordingOutline outline(c.recorded, c.screen, CaptureMode::gif);
        EXPECT_EQ(outline.isEmpty(), c.ring.isEmpty());
        // The mask is moved to desktop coordinates to match ring(). An empty ring leaves no shape
        // to compare.
        if (!c.ring.isEmpty()) {
            EXPECT_EQ(outline.mask().translated(outline.geometry().topLeft()), c.ring);
        }
    }
}

TEST(WidgetRecordingControls, BarGoesBelowTheRectangle)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRectF selection(40, 30, 500, 200);
    const std::optional<QRect> r = RecordingControls::placement(screen, selection);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), QSize(425, 57));
    // CapturePlacement works relative to the screen here: the available area is moved to the
    // screen's origin first, and the result is moved back to the desktop.
    const QRect expected =
        CapturePlacement::toolbar(
            Size(425, 57), Rect::fromQt(selection),
            Rect::fromQt(screen->availableGeometry().translated(-screen->geometry().topLeft())))
            .toQt()
            .toRect()
            .translated(screen->geometry().topLeft());
    EXPECT_EQ(*r, expected);
    // The selection ends at 30 + 200 = 230 below the screen's top, so this holds the bar under it
    // independently of the toolbar calculation.
    EXPECT_GE(r->top(), screen->geometry().top() + 230);
}

// The bar is never placed where the recording would hold it: over the rectangle or its outline.
TEST(WidgetRecordingControls, BarStaysOutOfTheRecordedRectangle)
{
    const Size bar(425, 57);
    // A 1280 × 800 screen with a 30-point panel at the bottom, a second one to its right.
    const Rect left(0, 0, 1280, 770);
    const Rect right(1280, 0, 1024, 768);
    struct Case {
        const char* what;
        Rect recorded;
        std::vector<Rect> areas;
        // Index into `areas` of the screen being recorded.
        std::size_t home;
        std::optional<Rect> expected;
    };
    // Below, the bar lines up with the rectangle's right edge: 600 - 425 = 175, and 300 + 11 =
    // 311. With the rectangle ending at 750 it would run past 770, so it goes above, at 500 - 11 -
    // 57 = 432. Beside a tall rectangle it keeps 13 points away: 640 + 13 = 653, or 600 - 13 - 425
    // = 162. The fractional right edge 640.75 counts as 641, giving 654. On another screen it sits
    // 10 points from the bottom and from the side facing the recording: 1280 + 10 = 1290, or 1280
    // - 10 - 425 = 845.
    const Case cases[] = {
        {"below", {100, 100, 500, 200}, {left}, 0, Rect(175, 311, 425, 57)},
        {"above when there is no room below", {100, 500, 500, 250}, {left}, 0, Rect(175, 432, 425, 57)},
        {"right of a rectangle as tall as the screen", {0, 0, 640, 800}, {left}, 0, Rect(653, 703, 425, 57)},
        {"left of one that reaches the right edge", {600, 0, 680, 800}, {left}, 0, Rect(162, 703, 425, 57)},
        {"a fractional rectangle", {0.5, 0, 640.25, 800}, {left}, 0, Rect(654, 703, 425, 57)},
        {"the whole screen, alone", {0, 0, 1280, 800}, {left}, 0, std::nullopt},
        {"the whole screen: the other screen", {0, 0, 1280, 800}, {left, right}, 0, Rect(1290, 701, 425, 57)},
        {"the whole second screen: the first",
         {1280, 0, 1024, 768},
         {left, right},
         1,
         Rect(845, 703, 425, 57)},
        {"a mirror of the recorded screen has no room either",
         {0, 0, 1280, 800},
         {left, left},
         0,
         std::nullopt},
        {"both screens", {0, 0, 2304, 800}, {left, right}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Rect> r = RecordingControls::placement(bar, c.recorded, c.areas, c.home);
        EXPECT_EQ(r, c.expected) << c.what;
        if (!r)
            continue;
        // Checked apart from the expected numbers, so a case with a wrong expectation still cannot
        // let the bar touch the outline.
        const QRect outline = RecordingOutline::outerRect(c.recorded.toQt());
        EXPECT_FALSE(r->intersects(Rect::fromQt(outline))) << c.what;
    }
}

TEST(WidgetRecordingControls, CancelFromTheBarEndsTheRecordingOnce)
{
    // The test and the service that makes the stream share this control, so the test can steer the
    // stream and read its counters without owning it.
    auto stream = std::make_shared<FakeRegionStream::Control>();
    RegionRecording::Services services;
    services.makeStream = [stream] { return std::make_unique<FakeRegionStream>(stream); };
    services.displayFilter = [](QScreen*) { return DisplayFilter{nullptr, QRect(0, 0, 800, 600), 1, false}; };
    // The real panels are used, so the click below travels through the actual bar.
    services.makePanels = makeRecordingPanels;
    int completions = 0;
    RegionRecording recording(
        QGuiApplication::primaryScreen(), QRectF(20, 20, 200, 100), CaptureMode::gif,
        [&](std::optional<RecordingOutcome> outcome) {
            ++completions;
            EXPECT_FALSE(outcome.has_value());
        },
        services);
    recording.start();
    // The start must have been requested before it can be completed, so the test waits for the
    // call first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stream->startCalls == 1; }, 5000));
    stream->finishStarting();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recording.phase() == RegionRecording::Phase::running; }, 5000));
    RecordingControls* bar = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* b = qobject_cast<RecordingControls*>(w); b && b->isVisible())
            bar = b;
    }
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->done()->isEnabled());
    // The bar goes away as a result of the click. The guarded pointer turns null then, while `bar`
    // must not be used any more.
    QPointer<RecordingControls> guard(bar);
    QTest::mouseClick(bar->cancelButton(), Qt::LeftButton);
    // The completion has run by the time the click returns, before the stream is told that its
    // stop has finished.
    EXPECT_EQ(completions, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 5000));
    EXPECT_EQ(stream->stopCalls, 1);
    stream->finishStopping();
}
