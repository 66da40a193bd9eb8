#include "capture/recordingcontrols.h"
#include "capture/regionrecording.h"

#include "media/moviereader.h"
#include "platform/x11.h"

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

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

class Flat : public QWidget {
public:
    Flat() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::BypassWindowManagerHint) {}
    void setColour(QColor c)
    {
        colour_ = c;
        repaint();
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour_); }

private:
    QColor colour_;
};

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 16 && std::abs(a.green() - b.green()) <= 16 &&
           std::abs(a.blue() - b.blue()) <= 16;
}

const QColor colours[] = {QColor(220, 40, 40), QColor(40, 180, 60), QColor(40, 80, 220),
                          QColor(240, 200, 30)};

// Records a window that shows each of `colours` in turn, pressing done one step after the last.
RecordingOutcome recordChangingWindow(CaptureMode mode, QSize* pixelSize)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    Flat window;
    window.setColour(colours[0]);
    const QRect global(screen->geometry().topLeft() + QPoint(300, 200), QSize(240, 160));
    *pixelSize = global.size() * screen->devicePixelRatio();
    window.setGeometry(global);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));

    std::optional<std::optional<RecordingOutcome>> result;
    RegionRecording recording(screen, QRectF(global.translated(-screen->geometry().topLeft())), mode,
                              [&](std::optional<RecordingOutcome> outcome) { result = std::move(outcome); });
    recording.start();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return recording.phase() != RegionRecording::Phase::starting; }, 10000));
    if (recording.phase() != RegionRecording::Phase::running)
        return {};

    int shown = 1;
    QTimer next;
    next.setInterval(300);
    QObject::connect(&next, &QTimer::timeout, [&] {
        if (shown < 4)
            window.setColour(colours[shown]);
        ++shown;
    });
    next.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown == 5; }, 10000));

    RecordingControls* bar = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* b = qobject_cast<RecordingControls*>(w); b && b->isVisible())
            bar = b;
    }
    if (!bar) {
        ADD_FAILURE() << "no controls bar";
        return {};
    }
    EXPECT_TRUE(bar->done()->isEnabled());
    QTest::mouseClick(bar->done(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
    if (!result || !*result) {
        ADD_FAILURE() << "no outcome";
        return {};
    }
    return std::move(**result);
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
    buffer.setData(gif->data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "gif");
    std::vector<bool> seen(4, false);
    int frames = 0;
    for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read()) {
        ++frames;
        const QColor centre = frame.pixelColor(frame.width() / 2, frame.height() / 2);
        // The outline sits outside the recorded rectangle: the edges show the window too.
        EXPECT_TRUE(near(frame.pixelColor(0, 0), centre)) << frames;
        EXPECT_TRUE(near(frame.pixelColor(frame.width() - 1, frame.height() - 1), centre)) << frames;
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
    EXPECT_NEAR(duration, video->duration, 0.05);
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
