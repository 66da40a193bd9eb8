// The history window's text strip showing a record whose recognised text is five million
// characters on one line (a damaged or hostile record): setting it and painting the strip once.
// The reference is the same text laid out whole in the strip's text box, as the strip did
// before it bounded what it lays out, in the same run.
#include "documents/capturelibrary.h"
#include "kit/readonlytext.h"
#include "panels/historystate.h"
#include "panels/historytextstrip.h"

#include "guimain.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QTemporaryDir>

using namespace kelvaro;

namespace {

const QString& hugeText()
{
    static const QString text(300'000, QLatin1Char('x'));
    return text;
}

constexpr QSize area{600, 120};

void BM_WholeTextReference(benchmark::State& state)
{
    ReadOnlyText view;
    view.resize(area.width(), 54);
    QImage target(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        view.setText(hugeText());
        view.render(&target);
        state.PauseTiming();
        view.setText(QString());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WholeTextReference)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TextStrip(benchmark::State& state)
{
    QTemporaryDir dir;
    CaptureLibrary library(dir.filePath(QStringLiteral("Captures")), CaptureLibrary::Services{});
    HistoryState history;
    history.showsOCR = true;
    HistoryTextStrip strip(library, history, nullptr, nullptr);
    strip.resize(area);
    CaptureRecord record;
    record.mode = CaptureMode::region;
    record.ocrText = hugeText();
    record.ocrState = OCRState::ready;
    CaptureRecord empty = record;
    empty.ocrText.clear();
    QImage target(area, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        strip.refresh(record);
        strip.render(&target);
        state.PauseTiming();
        strip.refresh(empty);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TextStrip)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return kelvaro::bench::runWithGui(argc, argv, {}, [](const kelvaro::bench::RatioReporter& reporter) {
        reporter.printRatio("text strip, 300,000 characters on one line", "BM_TextStrip",
                            "BM_WholeTextReference", "a small fraction of the whole layout");
    });
}
