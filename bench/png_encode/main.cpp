// Render + PNG of a marked-up 5K screenshot: the wait between ⌘C and the clipboard holding the
// image. 50 marks (3 mosaics, 5 texts, 2 step paths; rectangles, ovals, arrows, lines, pen and
// highlighter strokes for the rest) are rendered and the result encoded.
// References, measured in the same run: the same render followed by QImageWriter's PNG at its
// default compression and at its fastest compression level.
// The encoder's settings are also measured alone on the rendered image.
// A busy 3840x2160 desktop (a photographic wallpaper under windows of text) is encoded as the
// clipboard copy encodes it, beside QImageWriter at its default and at its strongest compression.

#include "documents/imagepipeline.h"
#include "documents/pngencoder.h"
#include "guimain.h"
#include "marks.h"
#include "ratioreporter.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>

#include <cmath>
#include <cstdio>
#include <string>

using namespace kelvaro;
using bench::mark;

namespace {

const QImage& screenshot()
{
    static const QImage image = bench::screenshotLikeImage();
    return image;
}

const QImage& busyScreen()
{
    static const QImage image = bench::busyDesktopImage();
    return image;
}

// The same opaque pixels as RGB32, so that libpng writes three samples a pixel as we do rather
// than a fourth, constant, alpha sample: the stronger reference.
const QImage& busyScreenRgb()
{
    static const QImage image = busyScreen().convertToFormat(QImage::Format_RGB32);
    return image;
}

const std::vector<Markup>& marks()
{
    static const std::vector<Markup> list = bench::fiftyMarks();
    return list;
}

const QImage& rendered()
{
    static const QImage image = ImagePipeline::render(screenshot(), marks());
    return image;
}

// Qt's PNG writer turns quality q into zlib level (100 - q) * 9 / 91: 85 gives level 1, the
// fastest that still compresses (100 would store the rows uncompressed).
constexpr int qtDefaultQuality = -1;
constexpr int qtFastestQuality = 85;
// 0 gives level 9.
constexpr int qtStrongestQuality = 0;

QByteArray qtPng(const QImage& image, int quality = qtDefaultQuality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// Same premultiplied pixels; the colour space tag the PNG carries does not count.
QImage decoded(const QByteArray& png, const QImage& source)
{
    QImage image = QImage::fromData(png, "png").convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setColorSpace(source.colorSpace());
    return image;
}

void BM_RenderThenQImageWriterReference(benchmark::State& state)
{
    for (auto _ : state) {
        const QByteArray out = qtPng(ImagePipeline::render(screenshot(), marks()));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RenderThenQImageWriterReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_RenderThenQImageWriterFastestReference(benchmark::State& state)
{
    for (auto _ : state) {
        const QByteArray out = qtPng(ImagePipeline::render(screenshot(), marks()), qtFastestQuality);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RenderThenQImageWriterFastestReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_RenderThenPng(benchmark::State& state)
{
    for (auto _ : state) {
        const QByteArray out = ImagePipeline::png(ImagePipeline::render(screenshot(), marks()));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RenderThenPng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_RenderOnly(benchmark::State& state)
{
    for (auto _ : state) {
        const QImage out = ImagePipeline::render(screenshot(), marks());
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(BM_RenderOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void encodeWithSettings(benchmark::State& state, const QImage& image)
{
    const PngEncoder encoder({int(state.range(0)), int(state.range(1))});
    QByteArray out;
    for (auto _ : state) {
        out = encoder.encode(image);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
}

void BM_PngSettings(benchmark::State& state)
{
    encodeWithSettings(state, rendered());
}
BENCHMARK(BM_PngSettings)
    ->ArgNames({"threads", "level"})
    ->Args({4, 4}) // the defaults
    ->Args({2, 1}) // the earlier defaults
    ->Args({1, 4})
    ->Args({4, 1})
    ->Args({4, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BusyScreenPng(benchmark::State& state)
{
    QByteArray out;
    for (auto _ : state) {
        out = ImagePipeline::png(busyScreen());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
}
BENCHMARK(BM_BusyScreenPng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_BusyScreenPngSettings(benchmark::State& state)
{
    encodeWithSettings(state, busyScreen());
}
BENCHMARK(BM_BusyScreenPngSettings)
    ->ArgNames({"threads", "level"})
    ->Args({2, 1})
    ->Args({4, 1})
    ->Args({4, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_BusyScreenQImageWriterReference(benchmark::State& state)
{
    QByteArray out;
    for (auto _ : state) {
        out = qtPng(busyScreenRgb(), int(state.range(0)));
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
}
BENCHMARK(BM_BusyScreenQImageWriterReference)
    ->ArgName("quality")
    ->Arg(qtDefaultQuality)
    ->Arg(qtStrongestQuality)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void reportBusyScreen(const bench::RatioReporter& reporter)
{
    const std::string defaultName = "BM_BusyScreenQImageWriterReference/quality:" + std::to_string(qtDefaultQuality);
    const std::string strongestName =
        "BM_BusyScreenQImageWriterReference/quality:" + std::to_string(qtStrongestQuality);
    reporter.printRatio("busy 3840x2160 desktop, PNG as the clipboard copy makes it", "BM_BusyScreenPng",
                        defaultName);
    reporter.printRatio("  against QImageWriter at its strongest level", "BM_BusyScreenPng", strongestName);
    reporter.printRatio("  against 2 threads at level 1", "BM_BusyScreenPng",
                        "BM_BusyScreenPngSettings/threads:2/level:1", "no slower");
    const QByteArray ours = ImagePipeline::png(busyScreen());
    const QByteArray theirs = qtPng(busyScreenRgb());
    const QByteArray strongest = qtPng(busyScreenRgb(), qtStrongestQuality);
    std::printf("busy desktop PNG: %lld bytes; QImageWriter default: %lld bytes (%.3fx), strongest: %lld bytes "
                "(%.3fx; goal: at most 1.1x)\n",
                static_cast<long long>(ours.size()), static_cast<long long>(theirs.size()),
                double(ours.size()) / double(theirs.size()), static_cast<long long>(strongest.size()),
                double(ours.size()) / double(strongest.size()));
    std::printf("busy desktop decoded pixels identical to the picture: %s\n",
                decoded(ours, busyScreen()) == busyScreen() ? "yes" : "NO");
}

void report(const bench::RatioReporter& reporter)
{
    reporter.printRatio("render + PNG of 5120x2880 with 50 marks", "BM_RenderThenPng",
                        "BM_RenderThenQImageWriterReference", "at least 3x faster");
    reporter.printRatio("  against QImageWriter at its fastest level", "BM_RenderThenPng",
                        "BM_RenderThenQImageWriterFastestReference");
    reporter.printRatio("PNG alone, default settings against 2 threads at level 1", "BM_PngSettings/threads:4/level:4",
                        "BM_PngSettings/threads:2/level:1");
    const QByteArray ours = ImagePipeline::png(rendered());
    const QByteArray theirs = qtPng(rendered());
    const QByteArray theirsFastest = qtPng(rendered(), qtFastestQuality);
    std::printf("QImageWriter at its fastest level: %lld bytes, %.3fx the default's size\n",
                static_cast<long long>(theirsFastest.size()), double(theirsFastest.size()) / double(theirs.size()));
    const QImage ourPixels = decoded(ours, rendered());
    std::printf("PNG size: %lld bytes; QImageWriter: %lld bytes; %.3fx its size (goal: at most 1.15x)\n",
                static_cast<long long>(ours.size()), static_cast<long long>(theirs.size()),
                double(ours.size()) / double(theirs.size()));
    std::printf("decoded pixels identical to the render: %s; to QImageWriter's: %s\n",
                ourPixels == rendered() ? "yes" : "NO", ourPixels == decoded(theirs, rendered()) ? "yes" : "NO");
    reportBusyScreen(reporter);
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithGui(argc, argv, [] {
        rendered();
        busyScreenRgb();
    }, report);
}
