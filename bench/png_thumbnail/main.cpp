// The 384-pixel preview-card thumbnail of a 5K screenshot, made on the copy path.
// Reference, measured in the same run: the whole image drawn into a thumbnail-sized canvas with
// QPainter and smooth pixmap transforms. Both are also compared, pixel by pixel, with the exact
// area average computed in doubles, so that speed is weighed at the quality each reaches.

#include "documents/imagepipeline.h"
#include "guimain.h"
#include "ratioreporter.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

#include <QPainter>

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

QImage painted(const QImage& image, QSize size)
{
    QImage small(size, QImage::Format_ARGB32_Premultiplied);
    small.fill(Qt::transparent);
    QPainter painter(&small);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), size), image);
    return small;
}

void painterReference(benchmark::State& state)
{
    const QSize size = ImagePipeline::thumbnail(picture(), 384).size();
    for (auto _ : state) {
        QImage small = painted(picture(), size);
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
    reporter.printRatio("thumbnail 384 of 5120x2880", "thumbnail", "painterReference", "under 10 ms");
    const QImage ours = ImagePipeline::thumbnail(picture(), 384);
    const std::vector<double> exact = exactAreaAverage(picture(), ours.width(), ours.height());
    printError("thumbnail", ours, exact);
    printError("QPainter smooth", painted(picture(), ours.size()), exact);
}

} // namespace

BENCHMARK(painterReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv)
{
    return bench::runWithGui(argc, argv, [] { picture(); }, report);
}
