// A full-screen mosaic of a 5120 × 2880 capture (blocks of 28 pixels, the default mosaic size
// on a 2× screen). References: the plain way, one QImage::scaled per block filled back in; and
// the whole area in two steps, QImage::scaled down to one pixel per block (smooth) and back up
// to full size (nearest pixel).
// BM_MosaicRender includes making the new output bitmap (in huge pages where the kernel
// offers them). BM_OutputBitmapOnly measures a plain QImage of that size, allocated and
// touched in 4 KB pages as the reference's output is: on some virtual machines that alone
// costs more than the mosaic.
#include "documents/imagepipeline.h"
#include "guimain.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <QPainter>

using namespace kelvaro;

namespace {

constexpr int width = 5120;
constexpr int height = 2880;
constexpr double markWidth = 5.6; // 14 points × 2 ÷ 5: blocks of 28 pixels

const QImage& capture()
{
    static const QImage image = [] {
        QImage out(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = qRgb((x * 7 + y) & 0xFF, (x ^ y) & 0xFF, (y * 3) & 0xFF);
        }
        return out;
    }();
    return image;
}

Markup fullScreenMosaic()
{
    Markup m;
    m.tool = MarkupTool::mosaic;
    m.ink = InkColor::black;
    m.width = markWidth;
    m.points = {{0, 0}, {double(width), double(height)}};
    return m;
}

void BM_MosaicRender(benchmark::State& state)
{
    const std::vector<Markup> marks{fullScreenMosaic()};
    capture(); // made once, outside the timing
    for (auto _ : state) {
        QImage out = ImagePipeline::render(capture(), marks);
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(BM_MosaicRender)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MosaicDrawMark(benchmark::State& state)
{
    QImage canvas = capture().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const Markup mark = fullScreenMosaic();
    capture(); // made once, outside the timing
    for (auto _ : state) {
        QPainter painter(&canvas);
        ImagePipeline::drawMark(mark, capture(), Rect(0, 0, width, height), painter);
        painter.end();
        benchmark::DoNotOptimize(canvas.constBits());
    }
}
BENCHMARK(BM_MosaicDrawMark)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OutputBitmapOnly(benchmark::State& state)
{
    for (auto _ : state) {
        QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(BM_OutputBitmapOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MosaicReferencePerBlockScaled(benchmark::State& state)
{
    const int block = 28;
    capture(); // made once, outside the timing
    for (auto _ : state) {
        QImage out = capture().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&out);
        for (int y = 0; y < height; y += block) {
            for (int x = 0; x < width; x += block) {
                const QRect cell(x, y, std::min(block, width - x), std::min(block, height - y));
                const QImage one =
                    capture().copy(cell).scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                painter.fillRect(cell, one.pixelColor(0, 0));
            }
        }
        painter.end();
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(BM_MosaicReferencePerBlockScaled)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MosaicReferenceWholeAreaTwoStepScaled(benchmark::State& state)
{
    const int block = 28;
    const int blocksAcross = (width + block - 1) / block;
    const int blocksDown = (height + block - 1) / block;
    capture(); // made once, outside the timing
    for (auto _ : state) {
        const QImage small =
            capture().scaled(blocksAcross, blocksDown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QImage out = small.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(BM_MosaicReferenceWholeAreaTwoStepScaled)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithGui(argc, argv, [] { capture(); }, [](const bench::RatioReporter& reporter) {
        reporter.printRatio("full-screen mosaic of 5120x2880", "BM_MosaicRender",
                            "BM_MosaicReferencePerBlockScaled");
        reporter.printRatio("  the mosaic drawn alone", "BM_MosaicDrawMark", "BM_MosaicReferencePerBlockScaled");
        reporter.printRatio("full-screen mosaic against the whole area scaled twice", "BM_MosaicRender",
                            "BM_MosaicReferenceWholeAreaTwoStepScaled");
    });
}
