// The blur behind a toolbar over a frozen 4K screen, sampled again whenever the toolbar moves,
// against the plain way: a three-pass box blur of the same region at full resolution.
// Also a toolbar glyph from the cache against drawing it from its SVG each time.
#include "kit/blur.h"
#include "kit/symbols.h"

#include "guimain.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>

using namespace kelvaro;

namespace {

QImage frozenScreen()
{
    static const QImage image = [] {
        QImage s(3840, 2160, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&s);
        for (int x = 0; x < s.width(); x += 40)
            p.fillRect(x, 0, 20, s.height(), QColor::fromHsv((x / 40 * 37) % 360, 160, 230));
        return s;
    }();
    return image;
}

// A 720 × 52 point capsule at scale 2 with the blur's padding.
const QRect kRegion(1000, 1000, (720 + 48) * 2, (52 + 48) * 2);

void BM_FrostedSample(benchmark::State& state)
{
    const QImage screen = frozenScreen();
    for (auto _ : state) {
        QImage sample = frostedSample(screen, kRegion, 12);
        benchmark::DoNotOptimize(sample.constBits());
    }
}
BENCHMARK(BM_FrostedSample)->Unit(benchmark::kMillisecond);

void BM_Reference_FullResolutionBoxBlur(benchmark::State& state)
{
    const QImage screen = frozenScreen();
    for (auto _ : state) {
        QImage region = screen.copy(kRegion);
        boxBlur(region, 12);
        benchmark::DoNotOptimize(region.constBits());
    }
}
BENCHMARK(BM_Reference_FullResolutionBoxBlur)->Unit(benchmark::kMillisecond);

void BM_GlyphCached(benchmark::State& state)
{
    for (auto _ : state) {
        QPixmap pm = Symbols::pixmap("square.and.arrow.down", 17, Qt::black, 2);
        benchmark::DoNotOptimize(pm.cacheKey());
    }
}
BENCHMARK(BM_GlyphCached)->Unit(benchmark::kMicrosecond);

void BM_Reference_GlyphDrawnEachTime(benchmark::State& state)
{
    for (auto _ : state) {
        Symbols::clearCache();
        QPixmap pm = Symbols::pixmap("square.and.arrow.down", 17, Qt::black, 2);
        benchmark::DoNotOptimize(pm.cacheKey());
    }
}
BENCHMARK(BM_Reference_GlyphDrawnEachTime)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return kelvaro::bench::runWithGui(argc, argv, {}, [](const kelvaro::bench::RatioReporter& reporter) {
        reporter.printRatio("frosted sample of a toolbar's backdrop", "BM_FrostedSample",
                            "BM_Reference_FullResolutionBoxBlur");
        reporter.printRatio("toolbar glyph", "BM_GlyphCached", "BM_Reference_GlyphDrawnEachTime");
    });
}
