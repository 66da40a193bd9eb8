/*
 * Records real windows on an X server and decodes what comes out: GIF frames, an MP4 and a
 * stitched long screenshot. recordWhile takes a RegionRecording through start, timed window
 * changes and finish; the helpers that call it choose the window, the rectangle and the way to
 * end. Recordings of a whole screen need a known screen layout, so one test starts X servers and
 * runs the X11Child tests inside them, and elsewhere those tests skip themselves. Sampled colours
 * are compared through near, which allows for lossy encoding.
 */
#include "capture/recordingcontrols.h"
#include "capture/regionrecording.h"

#include "media/moviereader.h"
#include "platform/x11.h"
#include "support/ownxserver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// A window of one flat colour. It bypasses the window manager and has no frame, so no decoration
// shifts it or shows up in the recorded rectangle.
class Flat : public QWidget {
public:
    Flat() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::BypassWindowManagerHint) {}
    void setColour(QColor c)
    {
        colour_ = c;
        // repaint() paints before it returns, where update() would only queue the change, so the
        // new colour is drawn within the step that sets it.
        repaint();
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

private:
    QColor colour_;
};

bool near(QColor a, QColor b)
{
    // GIF palettes and video coding shift colours a little, so each channel may be off by 16. Any
    // two entries of `colours` differ by at least 100 in some channel, so no sample can be near
    // two of them.
    return std::abs(a.red() - b.red()) <= 16 && std::abs(a.green() - b.green()) <= 16 &&
           std::abs(a.blue() - b.blue()) <= 16;
}

const QColor colours[] = {QColor(220, 40, 40), QColor(40, 180, 60), QColor(40, 80, 220),
                          QColor(240, 200, 30)};

RecordingControls* visibleBar()
{
    // The recording hands out no pointer to its bar, so the bar is looked up among the
    // application's windows. The result is null when none is visible, which is an expected answer
    // for a whole screen without a neighbour.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* bar = qobject_cast<RecordingControls*>(w); bar && bar->isVisible())
            return bar;
    return nullptr;
}

// Records `rect` (points relative to `screen`) while `step` runs every `interval` milliseconds,
// `steps` times; one interval after the last step `finish` ends the recording.
RecordingOutcome recordWhile(QScreen* screen, const QRectF& rect, CaptureMode mode, int steps, int interval,
                             const std::function<void(int)>& step,
                             const std::function<void(RegionRecording&)>& finish)
{
    // The outer optional stays empty until the completion callback runs; the inner one is empty
    // when the recording was cancelled. It is declared before the recording so that it outlives
    // the callback that writes to it.
    std::optional<std::optional<RecordingOutcome>> result;
    RegionRecording recording(screen, rect, mode,
                              [&](std::optional<RecordingOutcome> outcome) { result = std::move(outcome); });
    recording.start();
    // EXPECT is used here because gtest's ASSERT macros can return only from void functions.
    // Failures therefore need their own return below.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return recording.phase() != RegionRecording::Phase::starting; }, 10000));
    if (recording.phase() != RegionRecording::Phase::running)
        return {};
    int done = 0;
    QTimer next;
    next.setInterval(interval);
    // With 3 steps, ticks one to three call step(0) to step(2), and tick four only raises `done`
    // to 4. That empty tick keeps the last state on screen for a full interval before the
    // recording ends. Later ticks call no step.
    QObject::connect(&next, &QTimer::timeout, [&] {
        if (done < steps)
            step(done);
        ++done;
    });
    next.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return done == steps + 1; }, 30000));
    finish(recording);
    // Ending may finish after `finish` has returned, so the event loop runs until the callback has
    // delivered its result.
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
    // Covers both a callback that never came and one that came without an outcome, as after a
    // cancel.
    if (!result || !*result) {
        ADD_FAILURE() << "no outcome";
        return {};
    }
    return std::move(**result);
}

// Records a window that shows each of `colours` in turn, pressing done one step after the last.
RecordingOutcome recordChangingWindow(CaptureMode mode, QSize* pixelSize)
{
    // The first colour is set before the window shows and three steps bring the others, so four
    // colours stand for about 300 ms each, roughly 1.2 seconds in all. `pixelSize` receives the
    // window's size in device pixels, which is what the encoded picture should measure.
    QScreen* screen = QGuiApplication::primaryScreen();
    Flat window;
    window.setColour(colours[0]);
    const QRect global(screen->geometry().topLeft() + QPoint(300, 200), QSize(240, 160));
    *pixelSize = global.size() * screen->devicePixelRatio();
    window.setGeometry(global);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The window is placed in desktop coordinates but the recording takes a rectangle relative to
    // its screen, so the screen's origin is subtracted, which leaves (300, 200).
    return recordWhile(
        screen, QRectF(global.translated(-screen->geometry().topLeft())), mode, 3, 300,
        [&](int i) { window.setColour(colours[i + 1]); },
        [](RegionRecording& recording) {
            RecordingControls* bar = visibleBar();
            if (!bar) {
                ADD_FAILURE() << "no controls bar";
                // Without a bar there is no button to press. Cancelling still ends the recording,
                // so recordWhile does not wait out its 30 seconds.
                recording.cancel();
                return;
            }
            EXPECT_TRUE(bar->done()->isEnabled());
            QTest::mouseClick(bar->done(), Qt::LeftButton);
        });
}

} // namespace

TEST(X11RegionRecording, GIFOfAWindowWhoseColourChanges)
{
    if (!x11::connection())
        GTEST_SKIP() << "needs an X server";
    QSize pixels;
    const RecordingOutcome outcome = recordChangingWindow(CaptureMode::gif, &pixels);
    ASSERT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.region);
    const auto* gif = std::get_if<CapturedGIF>(&*outcome.region);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->poster.size(), pixels);

    QBuffer buffer;
    // QBuffer accepts new data only while it is closed, so setData comes before open.
    buffer.setData(gif->data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    std::vector<bool> seen(4, false);
    int frames = 0;
    // read() steps through the animation and returns a null image after the last frame, which ends
    // the loop.
    for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read()) {
        ++frames;
        const QColor centre = frame.pixelColor(frame.width() / 2, frame.height() / 2);
        // The outline sits outside the recorded rectangle: the edges show the window too.
        EXPECT_TRUE(near(frame.pixelColor(0, 0), centre)) << frames;
        EXPECT_TRUE(near(frame.pixelColor(frame.width() - 1, frame.height() - 1), centre)) << frames;
        // Matches add up over the frames, so neither the order of the colours nor how many frames
        // show one matters; a single frame near a colour is enough.
        for (int i = 0; i < 4; ++i)
            seen[i] = seen[i] || near(centre, colours[i]);
    }
    EXPECT_GE(frames, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(seen[i]) << "colour " << i;
}

TEST(X11RegionRecording, MP4OfAWindowWhoseColourChanges)
{
    if (!x11::connection())
        GTEST_SKIP() << "needs an X server";
    QSize pixels;
    const RecordingOutcome outcome = recordChangingWindow(CaptureMode::video, &pixels);
    ASSERT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.region);
    const auto* video = std::get_if<CapturedVideo>(&*outcome.region);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(QSize(int(video->width), int(video->height)), pixels);
    const Movie movie = readMovie(video->file->path());
    const std::vector<QColor>& centres = movie.centres;
    const double duration = movie.duration;
    // The length reported with the outcome must agree with the one read back from the file to
    // within 50 ms.
    EXPECT_NEAR(duration, video->duration, 0.05);
    // Four spells of 300 ms give about 1.2 seconds; the bound leaves 200 ms of slack.
    EXPECT_GE(duration, 1.0);
    std::vector<bool> seen(4, false);
    for (const QColor& c : centres) {
        for (int i = 0; i < 4; ++i)
            seen[i] = seen[i] || near(c, colours[i]);
    }
    EXPECT_GE(centres.size(), 10u);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(seen[i]) << "colour " << i;
}

// A recording of a whole screen leaves no room for the bar on that screen: the bar goes to
// another screen, or is not shown; never in the frames.
namespace {

// GTEST_SKIP returns from the function it stands in, so this has to be used in the test body
// itself and not in a helper.
#define SKIP_UNLESS_CHILD()                                                                                  \
    if (!test::inChildProcess())                                                                             \
    GTEST_SKIP() << "runs inside a child connected to its own X server"

// A tall page of fine noise with a numbered line every 50 rows, shown `offset` rows down.
class Page : public QWidget {
public:
    explicit Page(QSize size) : QWidget(nullptr, Qt::FramelessWindowHint | Qt::BypassWindowManagerHint)
    {
        page_ = QImage(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(page_.scanLine(y));
            for (int x = 0; x < size.width(); ++x) {
                // The unsigned products wrap by design, and the shift by 24 leaves 0 to 255, so v
                // lies in 200 to 249. Pixel (0, 0) hashes to 0 and becomes (200, 200, 210). The
                // spread is wider than the tolerance of near, so rows out of place show up as
                // differences.
                const std::uint32_t h = (std::uint32_t(x) * 2654435761u) ^ (std::uint32_t(y) * 40503u);
                const int v = 200 + int((h ^ (h >> 13)) * 2246822519u >> 24) % 50;
                row[x] = qRgb(v, v, std::min(255, v + 10));
            }
        }
        QPainter painter(&page_);
        QFont font = painter.font();
        font.setPixelSize(22);
        painter.setFont(font);
        painter.setPen(QColor(30, 40, 60));
        for (int y = 40; y < size.height(); y += 50)
            painter.drawText(30, y, QStringLiteral("第 %1 行 · long screenshot page").arg(y / 50 + 1));
    }
    const QImage& image() const { return page_; }
    void scrollTo(int offset)
    {
        offset_ = offset;
        repaint();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Copies a window-sized part of the page starting at row offset_, so the page must reach
        // at least offset_ plus the window's height to fill the window.
        QPainter(this).drawImage(0, 0, page_, 0, offset_, width(), height());
    }

private:
    QImage page_;
    int offset_ = 0;
};

// The pixels in the outline's colour on the screen, outside `screen` and `bar` (its status dot
// has the colour too).
int outlinePixelsBeside(QScreen* screen, CaptureMode mode, const QWidget* bar)
{
    // The grab is in root pixels while the screen and the bar are in Qt coordinates; comparing
    // them directly relies on a scale factor of 1. When the recorded screen covers the whole root,
    // nothing lies beside it and the count is 0.
    X11ScreenGrabber* grabber = X11ScreenGrabber::application();
    const QImage root = grabber->grabRegion(QRect(QPoint(), grabber->rootSize()));
    const QRect recorded = screen->geometry();
    int found = 0;
    for (int y = 0; y < root.height(); ++y)
        for (int x = 0; x < root.width(); ++x)
            if (!recorded.contains(x, y) && !(bar && bar->frameGeometry().contains(x, y)))
                found += near(root.pixelColor(x, y), recordingColor(mode));
    return found;
}

// Records the whole of `screen` while `step` runs every half second, `steps` times; then ends
// the recording as the bar's done would. Checks that the bar shows (when `barShown`) and never
// over the screen.
RecordingOutcome recordScreen(QScreen* screen, CaptureMode mode, bool barShown, int steps,
                              const std::function<void(int)>& step)
{
    return recordWhile(screen, QRectF(QPointF(), screen->geometry().size()), mode, steps, 500, step,
                       [&](RegionRecording& recording) {
                           // The bar and the outline are examined before stop(), while the
                           // recording is still running.
                           EXPECT_EQ(recording.showsControls(), barShown);
                           RecordingControls* bar = visibleBar();
                           EXPECT_EQ(bar != nullptr, barShown);
                           if (bar) {
                               EXPECT_FALSE(bar->geometry().intersects(screen->geometry()))
                                   << "the bar is over the recording";
                           }
                           EXPECT_EQ(outlinePixelsBeside(screen, mode, bar), 0)
                               << "the outline lies on the screen beside";
                           // Called directly and not by a click, because there may be no bar to
                           // click on.
                           recording.stop();
                       });
}

// Every GIF frame is one flat colour from edge to edge: nothing of the bar in any of them.
void recordFlatScreenAsGIF(QScreen* screen, bool barShown, const QString& shot)
{
    // An ASSERT that fails in here leaves only this helper; the calling test goes on.
    Flat window;
    window.setColour(colours[0]);
    window.setGeometry(screen->geometry());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const RecordingOutcome outcome =
        recordScreen(screen, CaptureMode::gif, barShown, 3, [&](int i) { window.setColour(colours[i + 1]); });
    ASSERT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.region);
    const auto* gif = std::get_if<CapturedGIF>(&*outcome.region);
    ASSERT_NE(gif, nullptr);
    QBuffer buffer;
    buffer.setData(gif->data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    int frames = 0;
    for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read()) {
        ++frames;
        const QColor centre = frame.pixelColor(frame.width() / 2, frame.height() / 2);
        int off = 0;
        QPoint first;
        // Each frame is compared with its own centre, so it does not matter which colour it
        // caught. Every third pixel both ways is enough to meet anything the size of the bar, and
        // `first` keeps only the earliest mismatch for the message.
        for (int y = 0; y < frame.height(); y += 3)
            for (int x = 0; x < frame.width(); x += 3)
                if (!near(frame.pixelColor(x, y), centre) && off++ == 0)
                    first = QPoint(x, y);
        EXPECT_EQ(off, 0) << "frame " << frames << " of " << frame.size().width() << "×"
                          << frame.size().height() << " differs first at " << first.x() << "," << first.y();
        if (frames == 3 && !shot.isEmpty())
            frame.save(shot);
    }
    EXPECT_GE(frames, 3);
}

// Where tests leave pictures to look at, when asked.
QString shotPath(const char* name)
{
    // With the variable unset or empty the path is empty, and callers take that as a request not
    // to save.
    const QString dir = qEnvironmentVariable("KELVARO_TEST_SHOTS");
    return dir.isEmpty() ? QString() : dir + '/' + QLatin1String(name);
}

} // namespace

TEST(X11RegionRecording, BarStaysOutOfWholeScreenRecordings)
{
    {
        // The inner block ends the first server before the second one starts.
        test::OwnXServer server("1280x800x24", true);
        ASSERT_TRUE(server.running());
        QString output;
        EXPECT_TRUE(server.runChildTests("X11ChildOneScreenRecording.*", &output)) << output.toStdString();
    }
    test::OwnXServer server("2560x800x24", true);
    ASSERT_TRUE(server.running());
    QString output;
    // Splits one 2560 pixel wide root into two monitors of 1280, the second starting at x = 1280.
    // The sizes after the slashes are millimetres and come to about 96 dots per inch. Both must
    // exist before the child tests connect, so that Qt finds two screens there.
    ASSERT_TRUE(server.run("xrandr", {"--setmonitor", "left", "1280/338x800/211+0+0", "screen"}, &output))
        << output.toStdString();
    ASSERT_TRUE(server.run("xrandr", {"--setmonitor", "right", "1280/338x800/211+1280+0", "none"}, &output))
        << output.toStdString();
    EXPECT_TRUE(server.runChildTests("X11ChildTwoScreenRecording.*", &output)) << output.toStdString();
}

TEST(X11ChildOneScreenRecording, GIFFramesHoldNothingButTheScreen)
{
    SKIP_UNLESS_CHILD();
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    // With a single screen there is nowhere else for the bar to go, so none may show.
    recordFlatScreenAsGIF(screen, false, shotPath("fullscreen-gif-frame.png"));
}

TEST(X11ChildOneScreenRecording, LongScreenshotRowsAreThePageRows)
{
    SKIP_UNLESS_CHILD();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen->geometry().size();
    constexpr int stepRows = 200;
    constexpr int steps = 5;
    // On the 800 row screen the page is 800 + 5 × 200 = 1800 rows tall. The last step scrolls to
    // 1000, which shows exactly the final 800 rows, and neighbouring positions share 600 rows.
    Page window(QSize(size.width(), size.height() + steps * stepRows));
    window.setGeometry(screen->geometry());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const RecordingOutcome outcome = recordScreen(screen, CaptureMode::longshot, false, steps,
                                                  [&](int i) { window.scrollTo((i + 1) * stepRows); });
    ASSERT_FALSE(outcome.error);
    ASSERT_TRUE(outcome.region);
    const auto* stitched = std::get_if<QImage>(&*outcome.region);
    ASSERT_NE(stitched, nullptr);
    if (const QString shot = shotPath("fullscreen-longshot.png"); !shot.isEmpty())
        stitched->save(shot);
    ASSERT_EQ(stitched->width(), size.width());
    // At least two of the five scrolls must have been stitched on, which is 1200 rows here.
    EXPECT_GE(stitched->height(), size.height() + 2 * stepRows);
    // Both size checks that use ASSERT guard the loop below, which reads the page at the stitched
    // picture's coordinates.
    ASSERT_LE(stitched->height(), window.image().height());
    // Row for row the page: no bar stitched in once per segment, nor kept as a footer.
    int off = 0;
    int firstRow = -1;
    for (int y = 0; y < stitched->height(); ++y)
        for (int x = 0; x < stitched->width(); x += 5)
            if (!near(stitched->pixelColor(x, y), window.image().pixelColor(x, y)) && off++ == 0)
                firstRow = y;
    EXPECT_EQ(off, 0) << "of " << stitched->height() << " rows, the first that differs is " << firstRow;
}

TEST(X11ChildTwoScreenRecording, BarGoesToTheOtherScreen)
{
    SKIP_UNLESS_CHILD();
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    // The screens are found by a point inside each, so the order in which Qt lists them does not
    // matter.
    QScreen* left = QGuiApplication::screenAt(QPoint(10, 10));
    QScreen* right = QGuiApplication::screenAt(QPoint(1300, 10));
    ASSERT_TRUE(left && right && left != right);
    // Placement is asked for directly first, so that a wrong position is told apart from a bar
    // that shows up in the frames.
    const std::optional<QRect> bar =
        RecordingControls::placement(left, QRectF(QPointF(), left->geometry().size()));
    ASSERT_TRUE(bar);
    EXPECT_TRUE(right->availableGeometry().contains(*bar));
    recordFlatScreenAsGIF(left, true, shotPath("two-screens-gif-frame.png"));
}
