// One keystroke in the history window's search over 10,000 records: matching, the list's new
// rows, the shown record and its detail pane. The reference is the pure matching of the same
// records and text in the same run.
#include "documents/capturelibrary.h"
#include "panels/capturesearchfield.h"
#include "panels/historywindow.h"
#include "panels/capturerecordlist.h"
#include "platform/pasteboard.h"

#include "guimain.h"
#include "historyrecords.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <QScrollBar>

using namespace kelvaro;

namespace {

// A library over 10,000 records that touches no disk.
CaptureLibrary& library()
{
    static CaptureLibrary* shared = [] {
        CaptureLibrary::Disk disk;
        disk.writeNew = [](const QImage&, const std::optional<QByteArray>&, const CaptureRecord&,
                           const QString&) {};
        disk.update = [](const CaptureRecord&, const QString&, const QString&) {};
        disk.scan = [](const QString&) {
            CaptureDisk::ScanResult result;
            result.records = bench::historyRecords(10000);
            return result;
        };
        CaptureLibrary::Services services;
        services.disk = disk;
        return new CaptureLibrary(QStringLiteral("/nonexistent"), services);
    }();
    return *shared;
}

const QString typed[] = {QStringLiteral("w"), QStringLiteral("wa"), QStringLiteral("war"),
                         QStringLiteral("warn"), QString()};

void BM_PureMatching(benchmark::State& state)
{
    const auto& records = library().records();
    std::size_t i = 0;
    for (auto _ : state) {
        const RecordQuery query(typed[i++ % std::size(typed)]);
        int hits = 0;
        for (const CaptureRecord& r : records)
            hits += r.matches(query);
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_PureMatching)->Unit(benchmark::kMillisecond);

void BM_HistoryKeystroke(benchmark::State& state)
{
    HistoryState interaction;
    HistoryWindow window(library(), interaction, {}, std::make_shared<FakePasteboard>());
    window.resize(HistoryWindow::windowSize);
    window.show();
    std::size_t i = 0;
    for (auto _ : state) {
        window.searchField()->setQuery(typed[i++ % std::size(typed)]);
        benchmark::DoNotOptimize(window.listedRecords().size());
    }
}
BENCHMARK(BM_HistoryKeystroke)->Unit(benchmark::kMillisecond);

// One frame of scrolling the whole list with cold thumbnails: every row in view asks for its
// thumbnail, which is read off the GUI thread, and paints its placeholder meanwhile.
void BM_ScrollFrame(benchmark::State& state)
{
    HistoryState interaction;
    HistoryWindow window(library(), interaction, {}, std::make_shared<FakePasteboard>());
    window.resize(HistoryWindow::windowSize);
    window.show();
    CaptureRecordList* list = window.recordList();
    QImage target(list->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    int value = 0;
    for (auto _ : state) {
        value = (value + list->viewport()->height()) % std::max(1, list->verticalScrollBar()->maximum());
        list->verticalScrollBar()->setValue(value);
        list->viewport()->render(&target);
    }
}
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return kelvaro::bench::runWithGui(argc, argv, {}, [](const kelvaro::bench::RatioReporter& reporter) {
        reporter.printRatio("history keystroke over 10,000 records", "BM_HistoryKeystroke", "BM_PureMatching",
                            "under 10 ms and at most 2x");
        reporter.printRatio("history list, one scrolled page with cold thumbnails", "BM_ScrollFrame",
                            "BM_PureMatching", "under 16 ms");
    });
}
