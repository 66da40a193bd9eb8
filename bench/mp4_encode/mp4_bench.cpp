// MP4 recording of a 1920×1080 screen on 2 cores: the time to encode one frame (at most 33 ms
// to keep up with 30 fps) and a paced run, frames arriving every 1/30 s into a queue of 3 that
// drops when full, counting what is dropped (goal: under 2%). Reference in the same run: the
// same frames through libx264 at its default preset (what FFmpeg's command line uses).

#include "capture/media/videoencoder.h"
#include "platform/h264writer.h"

#include "cores.h"
#include "guimain.h"
#include "ratioreporter.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

#include <QPainter>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

using namespace kelvaro;

namespace {

constexpr int W = 1920, H = 1080, distinct = 30;

// A screen with a document being scrolled, a window changing colour and a moving pointer.
const std::vector<QImage>& frames()
{
    static const std::vector<QImage> list = [] {
        const QImage desktop = bench::screenshotLikeImage(W, H + 12 * distinct);
        std::vector<QImage> out;
        for (int i = 0; i < distinct; ++i) {
            QImage frame = desktop.copy(0, 0, W, H);
            QPainter painter(&frame);
            painter.drawImage(QPoint(400, 120), desktop, QRect(400, 120 + 12 * i, 900, 700));
            painter.fillRect(1400, 700, 300, 200, QColor::fromHsv((i * 11) % 360, 160, 230));
            painter.setBrush(Qt::black);
            painter.drawEllipse(QPointF(100 + i * 40.0, 900 - i * 20.0), 8, 8);
            painter.end();
            out.push_back(frame);
        }
        return out;
    }();
    return list;
}

QTemporaryDir& scratch()
{
    static QTemporaryDir dir;
    return dir;
}

void encodeWith(benchmark::State& state, const char* preset)
{
    H264Writer::Settings settings;
    settings.width = W;
    settings.height = H;
    settings.bitRate = VideoEncoder::bitRate(W, H);
    settings.preset = preset;
    std::int64_t ticks = 0;
    auto writer = std::make_unique<H264Writer>(scratch().filePath("bench.mp4"), settings);
    std::size_t next = 0;
    for (auto _ : state) {
        writer->append(frames()[next++ % frames().size()], ticks);
        ticks += 3000;
    }
    writer->finish(ticks);
}

void BM_VideoFrame1080p(benchmark::State& state)
{
    encodeWith(state, "veryfast");
}
BENCHMARK(BM_VideoFrame1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

void BM_Reference_X264DefaultPreset(benchmark::State& state)
{
    encodeWith(state, "medium");
}
BENCHMARK(BM_Reference_X264DefaultPreset)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(150);

// Ten seconds of frames arriving at 30 fps through a queue of 3 into the VideoEncoder.
void pacedRun()
{
    struct Timed {
        QImage image;
        double time;
    };
    std::deque<Timed> queue;
    std::mutex mutex;
    std::condition_variable ready;
    bool ended = false;
    int dropped = 0, delivered = 0;
    constexpr int total = 300;

    VideoEncoder encoder(W, H);
    std::thread worker([&] {
        for (;;) {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return ended || !queue.empty(); });
            if (queue.empty())
                return;
            Timed next = queue.front();
            queue.pop_front();
            lock.unlock();
            encoder.append(next.image, next.time);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < total; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / 30));
        const std::lock_guard lock(mutex);
        if (queue.size() >= 3) {
            ++dropped;
            continue;
        }
        queue.push_back({frames()[std::size_t(i) % frames().size()], i / 30.0});
        ++delivered;
        ready.notify_one();
    }
    {
        const std::lock_guard lock(mutex);
        ended = true;
        ready.notify_one();
    }
    worker.join();
    const double late =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - (total - 1) / 30.0;
    const CapturedVideo video = encoder.finish(total / 30.0);
    std::printf("MP4 1920x1080 paced at 30 fps for %.1f s on 2 cores: %d of %d frames dropped (%.1f%%, goal "
                "under 2%%); encoding ended %.2f s after the last frame; movie %.2f s\n",
                total / 30.0, dropped, total, 100.0 * dropped / total, late, video.duration);
}

} // namespace

int main(int argc, char** argv)
{
    const int cores = bench::limitToCores(2, argv);
    return bench::runWithGui(
        argc, argv,
        [cores] {
            frames();
            std::printf("%d processors\n", cores);
        },
        [](const bench::RatioReporter& reporter) {
            reporter.printRatio("MP4 frame 1920x1080 (veryfast)", "BM_VideoFrame1080p",
                                "BM_Reference_X264DefaultPreset", "at most 33.3 ms");
            pacedRun();
        });
}
