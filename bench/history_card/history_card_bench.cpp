// The history window's detail card of a 1440 × 20000 long screenshot: the first paint once the
// picture has loaded, and one frame of a window resize. The reference is QImage::scaled of the
// same picture to the card's size, smoothly, in the same run.
#include "panels/historywindow.h"

#include "guimain.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <QPainter>

using namespace kelvaro;

namespace {

const QImage& longScreenshot()
{
    static const QImage image = [] {
        QImage picture(1440, 20000, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&picture);
        for (int y = 0; y < picture.height(); y += 40)
            painter.fillRect(0, y, picture.width(), 40,
                             (y / 40) % 2 ? QColor(247, 180, 30) : QColor(250, 250, 245));
        return picture;
    }();
    return image;
}

constexpr QSize area{632, 444};

void BM_ScaledReference(benchmark::State& state)
{
    const QImage& image = longScreenshot();
    const QSize card = image.size().scaled(area - QSize(36, 32), Qt::KeepAspectRatio);
    for (auto _ : state)
        benchmark::DoNotOptimize(image.scaled(card, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}
BENCHMARK(BM_ScaledReference)->Unit(benchmark::kMillisecond);

void BM_FirstPaint(benchmark::State& state)
{
    HistoryPictureView view;
    view.resize(area);
    QImage target(area, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        view.clear();
        view.showPicture(longScreenshot(), {});
        view.render(&target);
    }
}
BENCHMARK(BM_FirstPaint)->Unit(benchmark::kMillisecond);

void BM_ResizeFrame(benchmark::State& state)
{
    HistoryPictureView view;
    view.resize(area);
    view.showPicture(longScreenshot(), {});
    QImage target(area + QSize(40, 40), QImage::Format_ARGB32_Premultiplied);
    view.render(&target);
    int step = 0;
    for (auto _ : state) {
        // Each frame of a drag is a few points larger or smaller.
        view.resize(area + QSize(step % 40, step % 40));
        ++step;
        view.render(&target);
    }
}
BENCHMARK(BM_ResizeFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return kelvaro::bench::runWithGui(argc, argv, {}, [](const kelvaro::bench::RatioReporter& reporter) {
        reporter.printRatio("long screenshot card, first paint", "BM_FirstPaint", "BM_ScaledReference",
                            "under 100 ms");
        reporter.printRatio("long screenshot card, resize frame", "BM_ResizeFrame", "BM_ScaledReference",
                            "under 16 ms");
    });
}
