// The editor's rewrite of record.json after each edit, on the GUI thread, for a record with
// 500 marks: p95 must stay under 16 ms (one frame). The reference writes the same bytes to
// the same folder with a plain, unsynchronised QFile write in the same run.
#include "documents/capturelibrary.h"

#include "guimain.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

using namespace kelvaro;

namespace {

// Times CaptureLibrary::setMarks against a plain encode and write of the same record, 300 passes
// each. Both benchmarks share one fixture, a temporary library holding a single record, and build
// freshly shifted marks in every pass. Each takes its own samples with a QElapsedTimer, so that
// building the marks, which also falls inside the benchmark loop, stays out of them; the 95th
// percentiles go through p95s to the summary that main prints.
std::vector<Markup> marks(int count, int variant)
{
    std::vector<Markup> out;
    for (int i = 0; i < count; ++i) {
        Markup pen{MarkupTool::pen, InkColor::red, 3, {}, {}, {}, {}};
        // The variant shifts only the pens' x: with i = 1, p = 2 and variant = 3 the point is (6,
        // 6). Of 500 marks, 375 are pens and 125 are texts, which stay the same from pass to pass.
        for (int p = 0; p < 12; ++p)
            pen.points.push_back({double(i + p + variant), double(p * 3)});
        out.push_back(i % 4 == 0 ? Markup{MarkupTool::text,
                                          InkColor::blue,
                                          20,
                                          {{double(i), 8}},
                                          QStringLiteral("标注文字"),
                                          {},
                                          MarkupStyle::text(false)}
                                 : pen);
    }
    return out;
}

std::map<std::string, double> p95s;

double percentile95(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    // Takes a sample as it is, without interpolation: for 300 samples 299 × 0.95 = 284.05, so
    // index 284, with 15 above it. The list must not be empty, or size() - 1 wraps round.
    return samples[std::size_t(double(samples.size() - 1) * 0.95)];
}

struct Fixture {
    // Declared before the library so that it is destroyed after it, and the folder outlives its
    // user.
    QTemporaryDir temp;
    std::unique_ptr<CaptureLibrary> library;
    QUuid id;

    Fixture()
    {
        const QString root = temp.path() + "/Captures";
        CaptureRecord r;
        r.id = QUuid::createUuid();
        r.width = 1440;
        r.height = 900;
        r.marks = marks(500, 0);
        QImage image(64, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        // The record has to be on disk before the library is made over the same root; the
        // reference later looks it up by id.
        CaptureDisk::writeNew(image, std::nullopt, r, root);
        library = std::make_unique<CaptureLibrary>(root, CaptureLibrary::Services{});
        id = r.id;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_ReferencePlainWrite(benchmark::State& state)
{
    Fixture& f = fixture();
    CaptureRecord r = *f.library->record(f.id);
    const QString path = f.library->root() + u'/' + CaptureDisk::folderName(f.id) + "/plain.json";
    std::vector<double> samples;
    int variant = 0;
    for (auto _ : state) {
        r.marks = marks(500, ++variant);
        QElapsedTimer timer;
        timer.start();
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(encodeRecord(r));
        // Closing flushes QFile's buffer, so it belongs inside the timed stretch.
        file.close();
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    state.counters["p95_ms"] = p95s["reference"] = percentile95(samples);
}
BENCHMARK(BM_ReferencePlainWrite)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_PersistMetadata(benchmark::State& state)
{
    Fixture& f = fixture();
    std::vector<double> samples;
    int variant = 0;
    for (auto _ : state) {
        std::vector<Markup> next = marks(500, ++variant);
        QElapsedTimer timer;
        timer.start();
        f.library->setMarks(std::move(next), f.id);
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!f.library->saveErrors().isEmpty())
            state.SkipWithError("the rewrite failed");
    }
    state.counters["p95_ms"] = p95s["persist"] = percentile95(samples);
}
BENCHMARK(BM_PersistMetadata)->Iterations(300)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return kelvaro::bench::runWithGui(argc, argv, {}, [](const kelvaro::bench::RatioReporter&) {
        // A benchmark filter can leave one figure out; count looks without inserting the zero that
        // operator[] would add.
        if (p95s.count("persist") && p95s.count("reference"))
            std::printf("record.json rewrite with 500 marks: p95 %.2f ms (plain unsynchronised write p95 %.2f ms); "
                        "goal < 16 ms\n",
                        p95s["persist"], p95s["reference"]);
    });
}
