// Backdrops of a 3840×2160 screen through the MIT-SHM grab layer, against QScreen::grabWindow(0)
// (what other tools use) and a plain GetImage, all on a private Xvfb started here.

#include "capture/screencapture.h"
#include "platform/processsetup.h"
#include "platform/screengrabber.h"
#include "platform/x11.h"

#include "guimain.h"
#include "owndisplay.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

using namespace kelvaro;

static void BM_SelectionBackdrops(benchmark::State& state)
{
    for (auto _ : state) {
        // front() needs at least one backdrop, so this relies on the display having a screen. The
        // list goes out of scope in each pass, so releasing the pictures is part of the time.
        auto backdrops = ScreenCapture::selectionBackdrops();
        benchmark::DoNotOptimize(backdrops.front().image.constBits());
    }
}
BENCHMARK(BM_SelectionBackdrops)->Unit(benchmark::kMillisecond)->MinTime(2);

static void BM_Reference_QScreenGrabWindow(benchmark::State& state)
{
    for (auto _ : state) {
        QPixmap pixmap = QGuiApplication::primaryScreen()->grabWindow(0);
        // The cache key gives the optimizer something that depends on the pixmap without turning
        // it into a QImage, which could add work to the grab being timed.
        benchmark::DoNotOptimize(pixmap.cacheKey());
    }
}
BENCHMARK(BM_Reference_QScreenGrabWindow)->Unit(benchmark::kMillisecond)->MinTime(2);

static void BM_PlainGetImage(benchmark::State& state)
{
    X11ScreenGrabber* grabber = X11ScreenGrabber::application();
    // The switch sits on the grabber the whole process shares, so it is set outside the timed loop
    // and put back afterwards. Left on, it would make any later grab take the slow path too.
    grabber->setSharedMemoryDisabled(true);
    for (auto _ : state) {
        // The rectangle has to match the screen size main() asks OwnDisplay for.
        const QImage image = grabber->grabRegion(QRect(0, 0, 3840, 2160));
        benchmark::DoNotOptimize(image.constBits());
    }
    grabber->setSharedMemoryDisabled(false);
}
BENCHMARK(BM_PlainGetImage)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv)
{
    kelvaro::setUpProcess();
    // The display is up before runWithGui and outlives it, because the benchmarks and both
    // callbacks use its screen.
    kelvaro::bench::OwnDisplay display(QStringLiteral("3840x2160x24"));
    if (!display.running())
        return 1;
    const int result = kelvaro::bench::runWithGui(
        argc, argv,
        [&] {
            std::printf("display :%s, MIT-SHM %s\n", display.number().constData(),
                        X11ScreenGrabber::application()->sharedMemoryAvailable() ? "available" : "missing");
        },
        [](const kelvaro::bench::RatioReporter& reporter) {
            // The names are looked up as text, so they must follow any renaming of the benchmark
            // functions.
            reporter.printRatio("4K backdrop through MIT-SHM", "BM_SelectionBackdrops",
                                "BM_Reference_QScreenGrabWindow");
            reporter.printRatio("4K backdrop through plain GetImage", "BM_PlainGetImage",
                                "BM_Reference_QScreenGrabWindow");
        });
    return result;
}
