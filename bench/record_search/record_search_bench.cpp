// Filtering the history as the user types: one keystroke runs `matches` over every record.
// The reference is merely touching each record's texts in the same run.
#include "documents/capturerecord.h"

#include "guimain.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QRandomGenerator>

using namespace kelvaro;

namespace {

std::vector<CaptureRecord> makeRecords(int count)
{
    const QStringList words = {QStringLiteral("设置"),  QStringLiteral("文件"),   QStringLiteral("保存"),
                               QStringLiteral("窗口"),  QStringLiteral("Safari"), QStringLiteral("Terminal"),
                               QStringLiteral("build"), QStringLiteral("warning"), QStringLiteral("Café"),
                               QStringLiteral("下载"),  QStringLiteral("github"), QStringLiteral("release"),
                               QStringLiteral("用户"),  QStringLiteral("profile"), QStringLiteral("编辑"),
                               QStringLiteral("Preferences")};
    QRandomGenerator rng(42);
    std::vector<CaptureRecord> records;
    records.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        CaptureRecord r;
        r.id = QUuid::createUuid();
        r.createdAt = Timestamp{700000000.0 + i * 3600.0};
        r.mode = allCases<CaptureMode>()[std::size_t(i % 5)];
        if (i % 3)
            r.source = words[int(rng.bounded(words.size()))];
        // About 300 characters of recognised text in a few lines.
        for (int line = 0; line < 6; ++line) {
            for (int w = 0; w < 8; ++w)
                r.ocrText += words[int(rng.bounded(words.size()))] + u' ';
            r.ocrText += u'\n';
        }
        if (i % 4 == 0)
            r.marks.push_back(Markup{MarkupTool::text, InkColor::red, 3, {{1, 1}}, QStringLiteral("注意这里"), {}, {}});
        records.push_back(std::move(r));
    }
    return records;
}

const std::vector<CaptureRecord>& records()
{
    static const std::vector<CaptureRecord> r = [] {
        auto list = makeRecords(10000);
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
            total += std::size_t(r.ocrText.size()) + std::size_t(r.source ? r.source->size() : 0) + r.marks.size();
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
        reporter.printRatio("matches over 10,000 records, two words", "BM_MatchesTwoWords", "BM_IterateRecords",
                            "under 10 ms");
        reporter.printRatio("matches over 10,000 records, a missing word", "BM_MatchesMissingWord",
                            "BM_IterateRecords", "under 10 ms");
    });
}
