// Memory of a tray program at rest: the resident memory of this process before its first text
// recognition (the reference), once PP-OCR has recognised one 1280×720 screenshot, and once the
// recognizer has rested after it. The goal: at rest, within 10 MB of the reference. The time
// printed is that of the first recognition, models loaded included. The rest period is cut to
// a second here; the program waits three minutes.
#include "documents/textrecognizer.h"
#include "ocrpaddle/paddleengine.h"

#include "guimain.h"
#include "procstatus.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

#include <QFile>

#include <condition_variable>
#include <cstdio>
#include <malloc.h>
#include <mutex>

using namespace kelvaro;

namespace {

// Tells when the engine has finished resting.
struct RestSignal {
    std::mutex mutex;
    std::condition_variable rested;
    bool done = false;

    void wait()
    {
        std::unique_lock lock(mutex);
        rested.wait(lock, [this] { return done; });
    }
};

class SignallingEngine : public OcrEngine {
public:
    SignallingEngine(std::unique_ptr<OcrEngine> engine, RestSignal& signal)
        : engine_(std::move(engine)), signal_(signal)
    {
    }
    std::vector<QString> recognizeLines(const QImage& image, const std::atomic_bool& cancelled) override
    {
        return engine_->recognizeLines(image, cancelled);
    }
    void rest() override
    {
        engine_->rest();
        {
            std::lock_guard lock(signal_.mutex);
            signal_.done = true;
        }
        signal_.rested.notify_all();
    }

private:
    std::unique_ptr<OcrEngine> engine_;
    RestSignal& signal_;
};

void BM_RecogniseOnceThenRest(benchmark::State& state)
{
    const QImage capture = bench::screenshotLikeImage(1280, 720);
    RestSignal signal;
    TextRecognizer recognizer(
        [&signal]() -> std::unique_ptr<OcrEngine> {
            return std::make_unique<SignallingEngine>(ocr::PaddleEngine::systemFactory()(), signal);
        },
        std::chrono::seconds(1));
    // What the allocator keeps of the start-up is given back first, so the two figures
    // compare what is really in use.
    malloc_trim(0);
    const double before = bench::statusMegabytes("VmRSS");
    double recognised = 0;
    int characters = 0;
    for (auto _ : state) {
        const RecognitionResult result = recognizer.recognize(capture).result();
        characters = int(result.text.value_or(QString()).size());
        recognised = bench::statusMegabytes("VmRSS");
    }
    signal.wait();
    const double rested = bench::statusMegabytes("VmRSS");
    state.counters["before_MB"] = before;
    state.counters["recognised_MB"] = recognised;
    state.counters["rested_MB"] = rested;
    state.counters["rested_minus_before_MB"] = rested - before;
    state.counters["peak_MB"] = bench::statusMegabytes("VmHWM");
    state.counters["characters"] = characters;
    std::printf("resident memory: before the first recognition %.1f MB, after it %.1f MB, at rest %.1f MB; "
                "at rest minus before: %.1f MB (goal: at most 10 MB)\n",
                before, recognised, rested, rested - before);
}
BENCHMARK(BM_RecogniseOnceThenRest)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithGui(argc, argv);
}
