// MP4 recording of a 1920×1080 region of a private Xvfb on 2 cores, end to end: the X11 region
// stream (MIT-SHM grab, pointer from XFixes, queue of 3 that drops when full) feeding the MP4
// sink, while a window on the screen scrolls a document at 30 fps. Goal: under 2% of the 300
// frames of ten seconds dropped. Reference in the same run: the same stream with a consumer
// that only counts, which shows what the grab side alone allows. The cost of one grab of the
// region is measured beside Qt's own QScreen::grabWindow.

#include "capture/regionframesink.h"
#include "platform/processsetup.h"
#include "platform/regionstream.h"
#include "platform/screengrabber.h"

#include "cores.h"
#include "guimain.h"
#include "owndisplay.h"
#include "ratioreporter.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <cstdio>

using namespace kelvaro;

namespace {

constexpr int W = 1920, H = 1080, seconds = 10, fps = 30;

// A full-screen window scrolling a screenshot-like document, one step per frame.
class Scroller : public QWidget {
public:
    Scroller()
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::BypassWindowManagerHint),
          document_(bench::screenshotLikeImage(W, H * 3))
    {
        setGeometry(0, 0, W, H);
        connect(&timer_, &QTimer::timeout, this, [this] {
            offset_ = (offset_ + 12) % (H * 2);
            repaint();
        });
        timer_.start(1000 / fps);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).drawImage(QPoint(0, 0), document_, QRect(0, offset_, W, H));
    }

private:
    QImage document_;
    QTimer timer_;
    int offset_ = 0;
};

void BM_RegionGrab1080p(benchmark::State& state)
{
    auto grabber = X11ScreenGrabber::connect();
    for (auto _ : state) {
        const QImage image = grabber->grabRegion(QRect(0, 0, W, H));
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_RegionGrab1080p)->Unit(benchmark::kMillisecond)->MinTime(1);

void BM_Reference_QScreenGrabWindow(benchmark::State& state)
{
    for (auto _ : state) {
        QPixmap pixmap = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, W, H);
        benchmark::DoNotOptimize(pixmap.cacheKey());
    }
}
BENCHMARK(BM_Reference_QScreenGrabWindow)->Unit(benchmark::kMillisecond)->MinTime(1);

struct Run {
    int received = 0;
    int expected = 0; // ticks between the first and the last frame received
};

// Streams for ten seconds.
Run pacedRun(bool encode, double* movieSeconds)
{
    Scroller scroller;
    scroller.show();
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();

    std::atomic<int> received{0};
    std::atomic<double> first{0}, last{0};
    // Ready before the first frame, as a recording has it (it loads them while its stream starts).
    if (encode)
        VideoEncoder::preload();
    auto sink = std::make_shared<RegionFrameSink>(CaptureMode::video, nullptr, nullptr);
    X11RegionStream stream;
    RegionStream::Output output;
    output.frame = [&, sink](StreamFrame frame) {
        if (received == 0)
            first = frame.time;
        last = frame.time;
        if (encode)
            sink->frame(frame);
        ++received;
    };
    const RegionStreamSettings settings =
        recordingstream::settings(CaptureMode::video, QRectF(0, 0, W, H), QPoint(0, 0), 1);
    const double start = steadySeconds();
    stream.start(settings, output, [](std::exception_ptr) {});
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    std::atomic<bool> stopped{false};
    stream.stop([&] { stopped = true; });
    while (!stopped)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (encode) {
        try {
            const RecordedRegion result = sink->render(steadySeconds() - start);
            if (const auto* video = std::get_if<CapturedVideo>(&result))
                *movieSeconds = video->duration;
        } catch (...) {
            *movieSeconds = 0;
        }
    }
    return Run{received.load(), int(std::lround((last - first) * fps)) + 1};
}

} // namespace

int main(int argc, char** argv)
{
    const int cores = bench::limitToCores(2, argv);
    kelvaro::setUpProcess();
    kelvaro::bench::OwnDisplay display(QStringLiteral("1920x1080x24"));
    if (!display.running())
        return 1;
    const int result = bench::runWithGui(
        argc, argv, [cores] { std::printf("%d processors\n", cores); },
        [](const bench::RatioReporter& reporter) {
            reporter.printRatio("grab of a 1920x1080 region", "BM_RegionGrab1080p",
                                "BM_Reference_QScreenGrabWindow");
            double movie = 0;
            const Run counted = pacedRun(false, &movie);
            std::printf("reference, stream only: %d of %d frames (%.1f%% dropped)\n", counted.received,
                        counted.expected,
                        100.0 * std::max(0, counted.expected - counted.received) / counted.expected);
            const Run encoded = pacedRun(true, &movie);
            std::printf(
                "MP4 1920x1080 from the X11 stream at 30 fps on 2 cores: %d of %d frames (%.1f%% dropped, "
                "goal under 2%%); movie %.2f s\n",
                encoded.received, encoded.expected,
                100.0 * std::max(0, encoded.expected - encoded.received) / encoded.expected, movie);
        });
    return result;
}
