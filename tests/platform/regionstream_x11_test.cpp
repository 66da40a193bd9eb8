/*
 * Checks X11RegionStream, which grabs a rectangle of the screen at a set rate and hands over
 * scaled frames until it is stopped. start and stop report through callbacks that can run on the
 * stream's thread, so results are gathered under a mutex or in atomics while the test waits with
 * qWaitFor. Windows of one flat colour give the frames a known content. Each test is skipped when
 * there is no X server.
 */
#include "platform/regionstream.h"

#include "platform/screengrabber.h"
#include "platform/x11.h"

#include <gtest/gtest.h>

#include <QBackingStore>
#include <QPainter>
#include <QRasterWindow>
#include <QTest>

#include <atomic>
#include <mutex>
#include <vector>

using namespace kelvaro;

namespace {

class Flat : public QRasterWindow {
public:
    explicit Flat(QColor colour) : colour_(colour) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), colour_); }

private:
    QColor colour_;
};

struct Collected {
    std::mutex mutex;
    std::vector<StreamFrame> frames;
    std::atomic<int> started{0};
    // Written before started becomes 1, so a test that has seen the 1 can read it without the
    // mutex.
    std::exception_ptr startError;
    std::atomic<bool> stopped{false};

    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
};

// The callback keeps a reference to c, so c must outlive the stream. The tests declare it first,
// and it is therefore destroyed last.
RegionStream::Output collectInto(Collected& c)
{
    RegionStream::Output output;
    output.frame = [&c](StreamFrame f) {
        std::lock_guard lock(c.mutex);
        c.frames.push_back(std::move(f));
    };
    return output;
}

} // namespace

TEST(X11RegionStream, DeliversScaledFramesInOrderUntilStopped)
{
    if (!x11::connection())
        GTEST_SKIP() << "needs an X server";
    Flat window(QColor(200, 30, 40));
    // Bypassing the window manager keeps the window where setGeometry puts it, without a frame.
    window.setFlags(Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    window.setGeometry(100, 100, 200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const double ratio = window.devicePixelRatio();
    // Window geometry is in Qt's logical units, the stream's rectangle in screen pixels. At a
    // ratio of 1.5, 200 by 100 at (100, 100) becomes 300 by 150 at (150, 150).
    const QRect pixels(QPoint(qRound(100 * ratio), qRound(100 * ratio)), QSize(200, 100) * ratio);

    Collected c;
    X11RegionStream stream;
    RegionStreamSettings settings{pixels, QSize(100, 50), 30, true, 3, {}};
    stream.start(settings, collectInto(c), [&c](std::exception_ptr e) {
        c.startError = e;
        c.started = 1;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.count() >= 5; }, 10000));
    EXPECT_FALSE(c.startError);
    stream.stop([&c] { c.stopped = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.stopped.load(); }, 10000));
    // Read before the lock below: count takes the same mutex, which can't be locked twice by one
    // thread.
    const std::size_t delivered = c.count();

    std::lock_guard lock(c.mutex);
    EXPECT_EQ(c.frames.size(), delivered); // nothing after the stop was reported
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
        const StreamFrame& f = c.frames[i];
        EXPECT_EQ(f.image.size(), QSize(100, 50));
        // Away from where the pointer might be drawn.
        EXPECT_EQ(f.image.pixelColor(90, 45), QColor(200, 30, 40));
        if (i > 0) {
            EXPECT_GT(f.time, c.frames[i - 1].time);
        }
        EXPECT_LE(f.time, steadySeconds());
    }
    // The rate holds: frames arrive about 1/30 s apart, never in a burst.
    EXPECT_GE(c.frames.back().time - c.frames.front().time, (c.frames.size() - 1) / 30.0 * 0.8);
}

TEST(X11RegionStream, RegionOffTheScreenFailsToStart)
{
    if (!x11::connection())
        GTEST_SKIP() << "needs an X server";
    Collected c;
    X11RegionStream stream;
    // The rectangle covers -500 to -401 on both axes, wholly outside the screen.
    stream.start(RegionStreamSettings{QRect(-500, -500, 100, 100), QSize(100, 100), 30, false, 3, {}},
                 collectInto(c), [&c](std::exception_ptr e) {
                     c.startError = e;
                     c.started = 1;
                 });
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.started.load() == 1; }, 10000));
    EXPECT_THROW(std::rethrow_exception(c.startError), ScreenGrabError);
    // A stop after a failed start must still call back.
    stream.stop([&c] { c.stopped = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.stopped.load(); }, 10000));
    EXPECT_EQ(c.count(), 0u);
}

TEST(X11RegionStream, DestroyedFromItsOwnCallback)
{
    if (!x11::connection())
        GTEST_SKIP() << "needs an X server";
    auto stream = std::make_shared<X11RegionStream>();
    std::atomic<bool> done{false};
    stream->start(RegionStreamSettings{QRect(0, 0, 64, 64), QSize(32, 32), 30, false, 3, {}}, {},
                  [](std::exception_ptr) {});
    // Taken now because the capture below moves the shared pointer out of stream.
    RegionStream* raw = stream.get();
    // The last reference goes inside the stop callback, on the stream's own thread.
    raw->stop([keep = std::move(stream), &done]() mutable {
        // done is set after the reset, so the test goes on only once the stream's destructor has
        // returned.
        keep.reset();
        done = true;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 10000));
}

TEST(X11RegionStream, PointerIsDrawnOnlyWhenAsked)
{
    xcb_connection_t* c = x11::connection();
    if (!c)
        GTEST_SKIP() << "needs an X server";
    Flat window(QColor(255, 255, 255));
    window.setFlags(Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    window.setGeometry(400, 300, 120, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const double ratio = window.devicePixelRatio();
    const QRect pixels(QPoint(qRound(400 * ratio), qRound(300 * ratio)), QSize(120, 120) * ratio);
    // With the root as destination and no source window, the position is absolute, here the middle
    // of the window.
    xcb_warp_pointer(c, XCB_NONE, x11::rootWindow(c), 0, 0, 0, 0, std::int16_t(pixels.center().x()),
                     std::int16_t(pixels.center().y()));
    // Sends the request now instead of leaving it in xcb's buffer.
    xcb_flush(c);

    // Pixels around the pointer's position that differ from the white window.
    auto marked = [&](bool showsCursor) {
        Collected collected;
        X11RegionStream stream;
        stream.start(RegionStreamSettings{pixels, pixels.size(), 30, showsCursor, 3, {}},
                     collectInto(collected), [](std::exception_ptr) {});
        // At least one frame is needed for the call of back below.
        EXPECT_TRUE(QTest::qWaitFor([&] { return collected.count() >= 2; }, 10000));
        stream.stop([] {});
        std::lock_guard lock(collected.mutex);
        const QImage& image = collected.frames.back().image;
        int count = 0;
        // Looks at a 40 by 40 square about the middle, where the pointer was put. The output has
        // the size of the region, so nothing is scaled: for 120 pixels it spans 40 to 79.
        for (int y = image.height() / 2 - 20; y < image.height() / 2 + 20; ++y) {
            for (int x = image.width() / 2 - 20; x < image.width() / 2 + 20; ++x)
                count += image.pixel(x, y) != qRgb(255, 255, 255);
        }
        return count;
    };
    EXPECT_EQ(marked(false), 0);
    EXPECT_GT(marked(true), 10);
}
