// The 384-pixel preview-card thumbnail of a 5K screenshot, made on the copy path.
// Reference, measured in the same run: QImage::scaled with Qt::SmoothTransformation.

#include "documents/imagepipeline.h"
#include "guimain.h"
#include "ratioreporter.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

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
        small = ImagePipeline::thumbnail(picture(), 384);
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
    return bench::runWithGui(argc, argv, [] { picture(); }, [](const bench::RatioReporter& reporter) {
        reporter.printRatio("thumbnail 384 of 5120x2880", "thumbnail", "qtSmoothScaledReference", "under 10 ms");
    });
}
