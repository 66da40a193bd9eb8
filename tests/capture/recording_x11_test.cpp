#include "capture/recordingcontrols.h"
#include "capture/regionrecording.h"

#include "platform/x11.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

using namespace kelvaro;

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

} // namespace

TEST(X11RegionRecording, GIFOfAWindowWhoseColourChanges)
{
    if (!x11::connection())
        GTEST_SKIP() << "needs an X server";
    QScreen* screen = QGuiApplication::primaryScreen();
    const QColor colours[] = {QColor(220, 40, 40), QColor(40, 180, 60), QColor(40, 80, 220),
                              QColor(240, 200, 30)};

    Flat window;
    window.setColour(colours[0]);
    const QRect global(screen->geometry().topLeft() + QPoint(300, 200), QSize(240, 160));
    window.setGeometry(global);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    std::optional<std::optional<RecordingOutcome>> result;
    RegionRecording recording(screen, QRectF(global.translated(-screen->geometry().topLeft())),
                              CaptureMode::gif,
                              [&](std::optional<RecordingOutcome> outcome) { result = std::move(outcome); });
    recording.start();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return recording.phase() != RegionRecording::Phase::starting; }, 10000));
    ASSERT_EQ(recording.phase(), RegionRecording::Phase::running);

    int shown = 1;
    QTimer next;
    next.setInterval(300);
    QObject::connect(&next, &QTimer::timeout, [&] {
        if (shown < 4)
            window.setColour(colours[shown]);
        ++shown;
    });
    next.start();
    // The last colour stays on screen for one more tick before the done button is pressed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 5; }, 10000));

    RecordingControls* bar = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* b = qobject_cast<RecordingControls*>(w); b && b->isVisible())
            bar = b;
    }
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->done()->isEnabled());
    QTest::mouseClick(bar->done(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
    ASSERT_TRUE(result->has_value()) << "cancelled";
    const RecordingOutcome& outcome = **result;
    ASSERT_FALSE(outcome.error);
    const auto* gif = std::get_if<CapturedGIF>(&*outcome.region);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->poster.size(), global.size() * screen->devicePixelRatio());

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
