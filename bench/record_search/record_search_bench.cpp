// Filtering the history as the user types: one keystroke runs `matches` over every record.
// The reference is merely touching each record's texts in the same run.
#include "documents/capturerecord.h"

#include "guimain.h"
#include "historyrecords.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace kelvaro;

namespace {

const std::vector<CaptureRecord>& records()
{
    static const std::vector<CaptureRecord> r = [] {
        auto list = bench::historyRecords(10000);
        // Warm the date-text cache, as the history window does while listing.
        for (const auto& rec : list)
            searchableDateText(rec.createdAt);
        return list;
    }();
    return r;
}

void BM_IterateRecords(benchmark::State& state)
{
    const auto& list = records();
    for (auto _ : state) {
        std::size_t total = 0;
        for (const CaptureRecord& r : list)
            total +=
                std::size_t(r.ocrText.size()) + std::size_t(r.source ? r.source->size() : 0) + r.marks.size();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_IterateRecords)->Unit(benchmark::kMillisecond);

void matchAll(benchmark::State& state, const QString& text)
{
    const auto& list = records();
    for (auto _ : state) {
        // Built once per keystroke, as the history filter does.
        const RecordQuery query(text);
        int hits = 0;
        for (const CaptureRecord& r : list)
            hits += r.matches(query);
        benchmark::DoNotOptimize(hits);
    }
}

void BM_MatchesTwoWords(benchmark::State& state)
{
    matchAll(state, QStringLiteral("cafe 注意"));
}
BENCHMARK(BM_MatchesTwoWords)->Unit(benchmark::kMillisecond);

void BM_MatchesMissingWord(benchmark::State& state)
{
    matchAll(state, QStringLiteral("warning 不存在"));
}
BENCHMARK(BM_MatchesMissingWord)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return kelvaro::bench::runWithGui(argc, argv, {}, [](const kelvaro::bench::RatioReporter& reporter) {
        reporter.printRatio("matches over 10,000 records, two words", "BM_MatchesTwoWords",
                            "BM_IterateRecords", "under 10 ms");
        reporter.printRatio("matches over 10,000 records, a missing word", "BM_MatchesMissingWord",
                            "BM_IterateRecords", "under 10 ms");
    });
}
