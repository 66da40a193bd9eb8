// Long-screenshot stitching.
// 1. One append of a 2560×1440 frame scrolled by 120 rows (goal: under 10 ms). Reference in the
//    same run: the fingerprint made the plain Qt way, grey conversion then a smooth scale to
//    48 columns, which is what drawing into a 48-column grey bitmap amounts to.
// 2. image() of a 1200×30000 result, with the memory it adds at its peak. Reference: the strips
//    kept as separate images and painted into a new canvas with QPainter.

#include "capture/media/longshotassembler.h"

#include "guimain.h"
#include "ratioreporter.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

#include <QPainter>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

using namespace kelvaro;

namespace {

// Frame k starts at page row k × 120, so neighbouring frames share 1440 - 120 = 1320 rows. The 40
// steps need a page of 1440 + 40 × 120 = 6240 rows.
constexpr int wideW = 2560, wideH = 1440, wideStep = 120, wideFrames = 40;

const QImage& widePage()
{
    static const QImage page = bench::screenshotLikeImage(wideW, wideH + wideStep * wideFrames);
    return page;
}

const std::vector<QImage>& wideFramesList()
{
    static const std::vector<QImage> frames = [] {
        std::vector<QImage> list;
        // The bound is inclusive: 40 steps take 41 frames. The last one starts at row 4800 and
        // ends exactly at the bottom of the page.
        for (int k = 0; k <= wideFrames; ++k)
            list.push_back(widePage().copy(0, k * wideStep, wideW, wideH));
        return list;
    }();
    return frames;
}

// Feeds the frames in scrolling order to one assembler, which carries its state from one iteration
// to the next; the time is therefore that of an append to a result already under way.
void BM_Append2560x1440(benchmark::State& state)
{
    const auto& frames = wideFramesList();
    LongshotAssembler assembler;
    std::size_t next = 0;
    int unmatched = 0;
    for (auto _ : state) {
        // After 41 frames the page is used up, and going straight back to frame 0 would be a jump
        // of 4800 rows rather than a scroll of 120. A fresh assembler gets frame 0 with the clock
        // stopped, and timing resumes at frame 1.
        if (next == frames.size()) {
            state.PauseTiming();
            assembler = LongshotAssembler();
            assembler.append(frames[0]);
            next = 1;
            state.ResumeTiming();
        }
        const LongshotProgress progress = assembler.append(frames[next++]);
        unmatched += progress.unmatched;
    }
    state.counters["unmatched"] = unmatched;
}
BENCHMARK(BM_Append2560x1440)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Times the sample by itself. It keeps nothing between frames, so the list can simply wrap around.
void BM_Fingerprint2560x1440(benchmark::State& state)
{
    const auto& frames = wideFramesList();
    std::size_t next = 0;
    for (auto _ : state) {
        const auto sample = LongshotAssembler::ScrollSample::of(frames[next++ % frames.size()]);
        benchmark::DoNotOptimize(sample.bytes.data());
    }
}
BENCHMARK(BM_Fingerprint2560x1440)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_Reference_QtGreyScaleFingerprint(benchmark::State& state)
{
    const auto& frames = wideFramesList();
    std::size_t next = 0;
    // Integer division gives 182 columns cut from each side, which leaves 2560 - 364 = 2196 to be
    // scaled.
    const int margin = wideW / 14;
    for (auto _ : state) {
        const QImage& frame = frames[next++ % frames.size()];
        const QImage grey = frame.copy(margin, 0, wideW - 2 * margin, wideH)
                                .convertToFormat(QImage::Format_Grayscale8)
                                .scaled(48, wideH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(grey.constBits());
    }
}
BENCHMARK(BM_Reference_QtGreyScaleFingerprint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Text-like page rows (every row its own random marks), so that each frame matches one shift.
QImage pageRows(int width, int from, int rows)
{
    QImage image(width, rows, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < rows; ++y) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        const int r = from + y;
        // Seeding by page row, not by row within the image, makes a row come out the same in
        // whichever frame shows it. The overlap of two frames is therefore identical: row 580 of
        // the first equals row 0 of the second.
        std::mt19937 random(std::uint32_t(r) * 2654435761u);
        // Out of every 20 rows, 14 carry marks on about a third of their pixels and 6 are blank,
        // like lines of text with gaps between them.
        for (int x = 0; x < width; ++x)
            out[x] = r % 20 < 14 && random() % 3 == 0 ? qRgb(40, 40, 60) : qRgb(250, 250, 248);
    }
    return image;
}

// Consecutive frames overlap by 1000 - 580 = 420 rows, and 51 frames cover 1000 + 50 × 580 =
// 30000.
constexpr int tallW = 1200, tallH = 1000, tallStep = 580;

struct Tall {
    LongshotAssembler assembler;
    std::vector<QImage> strips; // what the reference keeps: the first frame, then each new strip
};

// Built once and shared by both benchmarks and the memory report, so all of them work on the same
// rows.
Tall& tall()
{
    static Tall built = [] {
        Tall t;
        // Has no bound of its own: it ends when the assembler reports its limit, and the frame
        // that brought that report is not added to the strips.
        for (int offset = 0;; offset += tallStep) {
            const QImage frame = pageRows(tallW, offset, tallH);
            const LongshotProgress progress = t.assembler.append(frame);
            if (progress.reachedLimit)
                break;
            // After the first frame only the bottom 580 rows, from row 420 down, are new; the rows
            // above them are already in earlier strips.
            t.strips.push_back(offset == 0 ? frame : frame.copy(0, tallH - tallStep, tallW, tallStep));
        }
        return t;
    }();
    return built;
}

void BM_Image1200x30000(benchmark::State& state)
{
    for (auto _ : state) {
        const QImage image = tall().assembler.image();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_Image1200x30000)->Unit(benchmark::kMillisecond)->UseRealTime();

QImage paintStrips(const std::vector<QImage>& strips, int height)
{
    QImage canvas(tallW, height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    // Copies the pixels instead of blending them with the canvas, whose memory QImage leaves
    // uninitialised.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    int y = 0;
    for (const QImage& strip : strips) {
        painter.drawImage(0, y, strip);
        y += strip.height();
    }
    return canvas;
}

void BM_Reference_PaintStrips1200x30000(benchmark::State& state)
{
    // Taken from the assembler, so that both ways produce an image of the same size.
    const int height = int(tall().assembler.progress().height);
    for (auto _ : state) {
        const QImage image = paintStrips(tall().strips, height);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_Reference_PaintStrips1200x30000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Finds the line that starts with the field and reads the number after it: "VmRSS:   1234 kB"
// gives 1234, as stol skips the leading blanks and stops at the unit. The field must include its
// colon, or stol would meet the colon and throw. Returns -1 if no line matches.
long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    }
    return -1;
}

// Peak resident memory added by `work` (which also reads every pixel of what it makes, as the
// PNG encoder will).
template <class Work> double peakMegabytes(Work work)
{
    std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak to the current size
    // Must follow the reset and precede the work: whatever is resident by now, the fixtures
    // included, is subtracted from the peak.
    const long before = statusKb("VmRSS:");
    {
        const QImage image = work();
        std::uint64_t sum = 0;
        for (int y = 0; y < image.height(); y += 1)
            sum += reinterpret_cast<const QRgb*>(image.constScanLine(y))[y % image.width()];
        benchmark::DoNotOptimize(sum);
    }
    // The image is already freed here, but VmHWM is a high-water mark and still holds the peak.
    // Both values are in kB, so dividing by 1024 gives megabytes.
    return (statusKb("VmHWM:") - before) / 1024.0;
}

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithGui(
        argc, argv,
        [] {
            // Builds both fixtures in the setup step, so that the cost of making them does not
            // fall into a benchmark's first iteration.
            wideFramesList();
            const Tall& t = tall();
            std::printf("tall result: %lld rows of %d in %lld segments\n",
                        (long long)t.assembler.progress().height, tallW,
                        (long long)t.assembler.progress().segments);
        },
        [](const bench::RatioReporter& reporter) {
            reporter.printRatio("append 2560x1440", "BM_Append2560x1440",
                                "BM_Reference_QtGreyScaleFingerprint", "under 10 ms");
            reporter.printRatio("image() 1200x30000", "BM_Image1200x30000",
                                "BM_Reference_PaintStrips1200x30000");
            const int height = int(tall().assembler.progress().height);
            // The peak is reset at the start of each call, so the second measurement does not
            // inherit the first one's.
            const double ours = peakMegabytes([] { return tall().assembler.image(); });
            const double theirs = peakMegabytes([&] { return paintStrips(tall().strips, height); });
            std::printf("image() 1200x30000 peak memory added: %.1f MB; reference (strips painted into a new "
                        "canvas): %.1f MB; the assembler itself holds %.1f MB of rows\n",
                        ours, theirs, double(tallW) * height * 4 / (1 << 20));
        });
}
