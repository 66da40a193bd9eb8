// The 384-pixel preview-card thumbnail of a 5K screenshot, made on the copy path.
// Reference, measured in the same run: QImage::scaled with Qt::SmoothTransformation. Both are
// also compared, pixel by pixel, with the exact area average computed in doubles, so that
// speed is weighed at the quality each reaches.

#include "documents/imagepipeline.h"
#include "guimain.h"
#include "ratioreporter.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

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

// The area average of the source pixels under each thumbnail pixel, in doubles, one channel
// value per entry (premultiplied B, G, R, A order of the 32-bit pixel in memory).
std::vector<double> exactAreaAverage(const QImage& source, int width, int height)
{
    const QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<double> out(std::size_t(width) * height * 4);
    const double fx = double(src.width()) / width;
    const double fy = double(src.height()) / height;
    for (int j = 0; j < height; ++j) {
        for (int i = 0; i < width; ++i) {
            double sum[4] = {0, 0, 0, 0};
            const double x0 = i * fx, x1 = (i + 1) * fx, y0 = j * fy, y1 = (j + 1) * fy;
            for (int y = int(y0); y < std::min<double>(y1, src.height()); ++y) {
                const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
                const uchar* line = src.constScanLine(y);
                for (int x = int(x0); x < std::min<double>(x1, src.width()); ++x) {
                    const double w = wy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
                    for (int c = 0; c < 4; ++c)
                        sum[c] += w * line[x * 4 + c];
                }
            }
            for (int c = 0; c < 4; ++c)
                out[(std::size_t(j) * width + i) * 4 + c] = sum[c] / (fx * fy);
        }
    }
    return out;
}

void printError(const char* name, const QImage& small, const std::vector<double>& exact)
{
    const QImage image = small.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    double worst = 0, total = 0;
    std::size_t off = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width() * 4; ++x, ++off) {
            const double d = std::abs(line[x] - exact[off]);
            worst = std::max(worst, d);
            total += d;
        }
    }
    std::printf("%s: %dx%d, difference from the exact area average: mean %.3f, largest %.2f (of 255)\n", name,
                image.width(), image.height(), total / double(exact.size()), worst);
}

void report(const bench::RatioReporter& reporter)
{
    reporter.printRatio("thumbnail 384 of 5120x2880", "thumbnail", "qtSmoothScaledReference", "under 10 ms");
    const QImage ours = ImagePipeline::thumbnail(picture(), 384);
    const QImage qt = picture().scaled(384, 384, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const std::vector<double> exact = exactAreaAverage(picture(), ours.width(), ours.height());
    printError("thumbnail", ours, exact);
    if (qt.size() == ours.size())
        printError("QImage::scaled smooth", qt, exact);
    else
        std::printf("QImage::scaled smooth: %dx%d, not the same size\n", qt.width(), qt.height());
}

} // namespace

BENCHMARK(qtSmoothScaledReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv)
{
    return bench::runWithGui(argc, argv, [] { picture(); }, report);
}
