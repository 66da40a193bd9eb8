// One decoded 1920 × 1080 movie frame (planar 4:2:0, BT.709, limited range, as the software
// H.264 decoder hands it over) turned into the RGB picture the recording review paints.
// Reference, measured in the same run: Qt's own QVideoFrame::toImage() of the same frame.
// A movie plays at 30 frames per second on the GUI thread, so a frame should cost well under
// a third of its 33 ms.

#include "guimain.h"
#include "panels/playbackviews.h"
#include "ratioreporter.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace kelvaro;

namespace {

// A frame of its own each time: toImage() keeps its result inside the frame.
QVideoFrame freshFrame(const QVideoFrame& source)
{
    QVideoFrame original(source);
    QVideoFrame copy(original.surfaceFormat());
    original.map(QVideoFrame::ReadOnly);
    copy.map(QVideoFrame::WriteOnly);
    for (int plane = 0; plane < original.planeCount(); ++plane)
        std::memcpy(copy.bits(plane), original.bits(plane), size_t(original.mappedBytes(plane)));
    copy.unmap();
    original.unmap();
    return copy;
}

QVideoFrame& movieFrame()
{
    static QVideoFrame frame = [] {
        const QImage picture = bench::screenshotLikeImage(1920, 1080).convertToFormat(QImage::Format_RGB32);
        QVideoFrameFormat format(picture.size(), QVideoFrameFormat::Format_YUV420P);
        format.setColorSpace(QVideoFrameFormat::ColorSpace_BT709);
        format.setColorRange(QVideoFrameFormat::ColorRange_Video);
        QVideoFrame f(format);
        f.map(QVideoFrame::WriteOnly);
        // BT.709 limited range, chroma from the top-left pixel of each 2 × 2 block.
        for (int y = 0; y < picture.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            uchar* luma = f.bits(0) + qsizetype(y) * f.bytesPerLine(0);
            for (int x = 0; x < picture.width(); ++x) {
                const double r = qRed(row[x]), g = qGreen(row[x]), b = qBlue(row[x]);
                const double yy = 0.2126 * r + 0.7152 * g + 0.0722 * b;
                luma[x] = uchar(std::lround(16 + yy * 219 / 255));
                if (x % 2 == 0 && y % 2 == 0) {
                    const double cb = (b - yy) / 1.8556, cr = (r - yy) / 1.5748;
                    f.bits(1)[qsizetype(y / 2) * f.bytesPerLine(1) + x / 2] =
                        uchar(std::clamp(std::lround(128 + cb * 224 / 255), 0L, 255L));
                    f.bits(2)[qsizetype(y / 2) * f.bytesPerLine(2) + x / 2] =
                        uchar(std::clamp(std::lround(128 + cr * 224 / 255), 0L, 255L));
                }
            }
        }
        f.unmap();
        return f;
    }();
    return frame;
}

void qtToImageReference(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QVideoFrame frame = freshFrame(movieFrame());
        state.ResumeTiming();
        QImage image = frame.toImage();
        benchmark::DoNotOptimize(image.constBits());
    }
}

// As the view converts: each frame into the picture of the one before.
void reviewConversion(benchmark::State& state)
{
    QImage image;
    for (auto _ : state) {
        state.PauseTiming();
        QVideoFrame frame = freshFrame(movieFrame());
        state.ResumeTiming();
        image = rgbFromYUV420(frame, std::move(image));
        benchmark::DoNotOptimize(image.constBits());
    }
}

BENCHMARK(qtToImageReference)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(reviewConversion)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithGui(
        argc, argv, [] { movieFrame(); },
        [](const bench::RatioReporter& reporter) {
            reporter.printRatio("1080p movie frame to RGB", "reviewConversion", "qtToImageReference",
                                "well under 11 ms");
        });
}
