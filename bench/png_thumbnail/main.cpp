// The 384-pixel preview-card thumbnail of a 5K screenshot, made on the copy path.
// Reference, measured in the same run: QImage::scaled with Qt::SmoothTransformation.

#include "documents/thumbnail.h"
#include "ratioreporter.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdio>

using namespace kelvaro;

namespace {

const QImage& picture()
{
    static const QImage image = bench::screenshotLikeImage();
    return image;
}

void qtSmoothScaledReference(benchmark::State& state)
{
    for (auto _ : state) {
        QImage small = picture().scaled(384, 384, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(small.constBits());
    }
}

void thumbnail(benchmark::State& state)
{
    QImage small;
    for (auto _ : state) {
        small = makeThumbnail(picture(), 384);
        benchmark::DoNotOptimize(small.constBits());
    }
    state.counters["width"] = small.width();
    state.counters["height"] = small.height();
}

} // namespace

BENCHMARK(qtSmoothScaledReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    picture();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto reference = reporter.times.find("qtSmoothScaledReference/min_time:1.000/real_time");
    const auto ours = reporter.times.find("thumbnail/min_time:1.000/real_time");
    if (reference != reporter.times.end() && ours != reporter.times.end())
        std::printf(
            "thumbnail 384 of 5120x2880: %.2f ms (goal < 10 ms); QImage::scaled smooth: %.2f ms; %.2fx\n",
            ours->second, reference->second, reference->second / ours->second);
    benchmark::Shutdown();
    return 0;
}
