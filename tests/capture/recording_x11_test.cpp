#include "capture/recordingcontrols.h"
#include "capture/regionrecording.h"

#include "platform/x11.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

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

// The centre pixel of every frame of a movie, decoded with libavcodec (yuv420p, BT.709, limited
// range), and the movie's duration.
std::vector<QColor> movieCentres(const QString& path, double* duration)
{
    std::vector<QColor> centres;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return centres;
    }
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&format);
        ADD_FAILURE() << "no video stream";
        return centres;
    }
    AVStream* stream = format->streams[index];
    *duration = stream->duration * av_q2d(stream->time_base);
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, stream->codecpar);
    EXPECT_EQ(avcodec_open2(codec, decoder, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto receive = [&] {
        while (avcodec_receive_frame(codec, frame) == 0) {
            const int x = frame->width / 2, y = frame->height / 2;
            const double Y = frame->data[0][y * frame->linesize[0] + x] - 16;
            const double U = frame->data[1][y / 2 * frame->linesize[1] + x / 2] - 128;
            const double V = frame->data[2][y / 2 * frame->linesize[2] + x / 2] - 128;
            const auto clamp = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
            centres.emplace_back(clamp(1.164 * Y + 1.793 * V), clamp(1.164 * Y - 0.213 * U - 0.533 * V),
                                 clamp(1.164 * Y + 2.112 * U));
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(codec, packet);
            receive();
        }
        av_packet_unref(packet);
    }
    avcodec_send_packet(codec, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return centres;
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
    double duration = 0;
    const std::vector<QColor> centres = movieCentres(video->file->path(), &duration);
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
