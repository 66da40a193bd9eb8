// PNG encoding of a marked-up 5K screenshot: the wait between ⌘C and the clipboard holding the image.
// Reference, measured in the same run: QImageWriter's default PNG.

#include "documents/pngencoder.h"
#include "ratioreporter.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QColorSpace>
#include <QGuiApplication>
#include <QImageWriter>

#include <cstdio>

using namespace kelvaro;

namespace {

const QImage& picture()
{
    // A 5K screenshot with 50 marks burnt in, as the copy path encodes it.
    static const QImage image = [] {
        QImage marked = bench::screenshotLikeImage();
        bench::paintMarkLikeStrokes(marked, 50);
        return marked;
    }();
    return image;
}

QByteArray qtPng(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return bytes;
}

// Same premultiplied pixels; the colour space tag the PNG carries does not count.
bool decodesTo(const QByteArray& png, const QImage& original)
{
    QImage decoded = QImage::fromData(png, "png").convertToFormat(QImage::Format_ARGB32_Premultiplied);
    decoded.setColorSpace(original.colorSpace());
    return decoded == original;
}

void qimageWriterReference(benchmark::State& state)
{
    QByteArray out;
    for (auto _ : state) {
        out = qtPng(picture());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
    state.counters["identical"] = decodesTo(out, picture());
}

void pngEncoder(benchmark::State& state)
{
    const PngEncoder encoder({int(state.range(0)), int(state.range(1))});
    static const double referenceSize = double(qtPng(picture()).size());
    QByteArray out;
    for (auto _ : state) {
        out = encoder.encode(picture());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
    state.counters["size_vs_qt"] = out.size() / referenceSize;
    state.counters["identical"] = decodesTo(out, picture());
}

} // namespace

BENCHMARK(qimageWriterReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(pngEncoder)
    ->ArgNames({"threads", "level"})
    ->Args({2, 1}) // the defaults
    ->Args({1, 1})
    ->Args({2, 3})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    picture();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto reference = reporter.times.find("qimageWriterReference/min_time:2.000/real_time");
    if (reference != reporter.times.end()) {
        for (const auto& [name, time] : reporter.times)
            std::printf("%-60s %8.1f ms  %5.2fx faster than QImageWriter\n", name.c_str(), time,
                        reference->second / time);
    }
    benchmark::Shutdown();
    return 0;
}
