/*
 * Tests the small card that confirms a screenshot: its corner position, its indifference to input,
 * how long it stays and how its picture is fitted. Each test shows a card, then inspects panel(),
 * which is null once the card has gone, and the dismissed signal. Timing tests install a manual
 * clock before the first show and advance it by hand, so hold times are exact; the others run on
 * real time and wait for the signal.
 */
#include "panels/screenshotpreview.h"
#include "support/manualschedule.h"
#include "support/scopedappearance.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace kelvaro;
using namespace std::chrono_literals;

namespace {

QImage picture(QSize size, Qt::GlobalColor color = Qt::darkCyan)
{
    // QImage leaves its pixels uninitialised, so the fill is needed before the picture is used.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

class WidgetScreenshotPreview : public ::testing::Test {
protected:
    // Read when the fixture is constructed, which happens anew for each test.
    QScreen* screen = QGuiApplication::primaryScreen();
};

TEST_F(WidgetScreenshotPreview, SitsInTheBottomRightOfTheAvailableArea)
{
    // The card is 212 by 132 and stays 16 from the right and bottom edges: 1440 - 16 - 212 = 1212,
    // which is 1440 - 228. The second case has an offset origin, which must be added to both
    // coordinates.
    EXPECT_EQ(ScreenshotPreview::frame(QRect(0, 0, 1440, 875)), QRect(1440 - 228, 875 - 148, 212, 132));
    EXPECT_EQ(ScreenshotPreview::frame(QRect(1920, 24, 1280, 1000)), QRect(1920 + 1052, 24 + 852, 212, 132));

    ScreenshotPreview preview;
    preview.show(picture({384, 216}), "已复制 · ⌘V", "doc.on.doc", screen);
    ASSERT_NE(preview.panel(), nullptr);
    EXPECT_EQ(preview.panel()->geometry(), ScreenshotPreview::frame(screen->availableGeometry()));
    // The attribute covers mouse events inside Qt, while the two window flags tell the window
    // system to pass input through and give no focus. Together they keep the card from disturbing
    // the user's work.
    EXPECT_TRUE(preview.panel()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(preview.panel()->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(preview.panel()->windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_FALSE(preview.panel()->isActiveWindow());
}

// On the manual clock the first card would expire at 150 ms. The second appears at 100 ms and so
// holds until 250 ms; the check at 200 ms lies between the two, where a leftover timer of the
// first card would show.
TEST_F(WidgetScreenshotPreview, ANewerCardReplacesTheOlderAtOnceAndLivesItsFullTime)
{
    test::ManualSchedule clock;
    ScreenshotPreview preview;
    preview.setSchedule(clock.schedule());
    preview.setHoldDuration(150ms);
    QSignalSpy dismissed(&preview, &ScreenshotPreview::dismissed);
    preview.show(picture({100, 100}), "已贴图", "pin", screen);
    // A QPointer, since the card may be destroyed on replacement; the check below accepts a
    // destroyed card as well as a hidden one.
    QPointer<QWidget> first = preview.panel();
    clock.advance(100ms);
    preview.show(picture({100, 100}), "已保存 PNG", "checkmark", screen);
    QPointer<QWidget> second = preview.panel();
    EXPECT_FALSE(first && first->isVisible()) << "the older card goes without fading";
    EXPECT_EQ(preview.message(), "已保存 PNG");
    EXPECT_EQ(dismissed.count(), 1);
    clock.advance(100ms); // the first card's time has passed, the second's not
    EXPECT_EQ(preview.panel(), second.data());
    EXPECT_EQ(dismissed.count(), 1);
    clock.advance(50ms); // the second's time is up: it fades out, then leaves
    // The count is tested first because the signal may already have come, and wait() would then
    // sit out its time for another.
    ASSERT_TRUE(dismissed.count() == 2 || dismissed.wait(5000));
    EXPECT_EQ(preview.panel(), nullptr);
}

TEST_F(WidgetScreenshotPreview, ReducedMotionShowsAtFullOpacityAndLeavesAtOnce)
{
    const test::ScopedReduceMotion reduced(true);
    ScreenshotPreview preview;
    preview.setHoldDuration(10ms);
    QSignalSpy dismissed(&preview, &ScreenshotPreview::dismissed);
    preview.show(picture({100, 50}), "已复制 · ⌘V", "doc.on.doc", screen);
    // Checked before any event is processed, so a fade starting from a lower opacity would be
    // caught.
    EXPECT_EQ(preview.panel()->windowOpacity(), 1.0);
    ASSERT_TRUE(dismissed.wait(5000));
    EXPECT_EQ(preview.panel(), nullptr);
}

TEST_F(WidgetScreenshotPreview, AGoneScreenFallsBackAndNoScreenShowsNothing)
{
    ScreenshotPreview preview;
    preview.setFallbackScreen([this] { return screen; });
    preview.show(picture({10, 10}), "已贴图", "pin", nullptr);
    EXPECT_NE(preview.panel(), nullptr);
    // With neither a given screen nor a fallback, the new card cannot be placed, yet the call
    // still has to clear the old one.
    preview.setFallbackScreen([] { return nullptr; });
    preview.show(picture({10, 10}), "已贴图", "pin", nullptr);
    EXPECT_EQ(preview.panel(), nullptr) << "the older card is still removed";
    // Dismissing with no card up, even twice, must do nothing.
    preview.dismiss();
    preview.dismiss();
}

TEST_F(WidgetScreenshotPreview, AWidePictureIsLetterboxedNeverCropped)
{
    const test::ScopedReduceMotion reduced(true);
    ScreenshotPreview preview;
    preview.show(picture({384, 40}, Qt::magenta), "已复制 · ⌘V", "doc.on.doc", screen);
    const QImage shot = preview.panel()->grab().toImage();
    const double r = shot.devicePixelRatio();
    // Takes logical coordinates and scales them to the grabbed image's pixels: at a ratio of 2,
    // (10, 56) reads pixel (20, 112).
    auto at = [&](double x, double y) { return shot.pixelColor(int(x * r), int(y * r)); };
    // The picture area is 198 × 98 from (7, 7): the image fills its width, centred in height.
    EXPECT_EQ(at(10, 56), QColor(Qt::magenta));
    // Scaled by 198 / 384, the picture is about 21 high and spans roughly y 46 to 66, so both
    // samples at 56 hit it near its ends. Scaled to fill the area instead, it would also cover the
    // sample at y 15.
    EXPECT_EQ(at(200, 56), QColor(Qt::magenta));
    EXPECT_NE(at(106, 15), QColor(Qt::magenta)) << "above the picture lies the surface colour";
}

} // namespace

TEST_F(WidgetScreenshotPreview, ACaptureNotKeptTurnsTheCardIntoAProblemForAFreshHold)
{
    test::ManualSchedule clock;
    ScreenshotPreview preview;
    preview.setSchedule(clock.schedule());
    preview.setHoldDuration(150ms);
    InterfaceSettings::shared().setReduceMotion(true);
    preview.showProblem("未存入历史"); // no card: nothing to change
    EXPECT_EQ(preview.panel(), nullptr);

    preview.show(picture({100, 100}), "已复制", "doc.on.doc", screen);
    clock.advance(100ms);
    // Changes the card already up and restarts its hold: from 100 ms on the clock, the new end is
    // 250 ms instead of 150.
    preview.showProblem("截图未写入历史：磁盘空间不足。");
    EXPECT_EQ(preview.message(), "截图未写入历史：磁盘空间不足。");
    EXPECT_EQ(preview.icon(), "exclamationmark.triangle");
    clock.advance(100ms); // past the first hold, inside the fresh one
    EXPECT_NE(preview.panel(), nullptr);
    clock.advance(60ms);
    // The clock stands at 260 ms, past the fresh hold. With motion reduced there is no fade to
    // wait for, so the card is gone as soon as advance() returns.
    EXPECT_EQ(preview.panel(), nullptr);
}
