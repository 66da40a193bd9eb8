// Small valid records whose one mark holds far more points than a hand can add, selected in the
// history window: a step path of 10,000 stops (91 KB of record.json) and a pen stroke of 1.5
// million points. "old" is the path as it was, measured here in the same run: every point
// kept, the card painted on the GUI thread before the first frame returns. "new" is the
// program's path now: the record as decodeRecord reads it at the start-up scan (the mark cut
// to the most a hand can make; decode_ms, outside the timing), then the first frame of
// HistoryPictureView. The time is the GUI thread's, until it answers again; card_ms is how
// long until the card with its marks replaces the picture alone (made on a pool meanwhile);
// peak_MB the resident peak above the start of the case.
// The reference is the first frame of an ordinary record: a screenshot with five marks.
#include "panels/historydetail.h"

#include "documents/capturerecord.h"
#include "guimain.h"
#include "procstatus.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QThreadPool>

using namespace kelvaro;

namespace {

constexpr QSize area{632, 444};

const QImage& screenshot()
{
    static const QImage image = [] {
        QImage picture(1920, 1080, QImage::Format_ARGB32_Premultiplied);
        picture.fill(QColor(250, 250, 245));
        return picture;
    }();
    return image;
}

CaptureRecord recordWith(Markup mark)
{
    CaptureRecord r;
    r.id = QUuid::createUuid();
    r.width = 1920;
    r.height = 1080;
    r.ocrState = OCRState::ready;
    r.marks.push_back(std::move(mark));
    return r;
}

Markup stepPath(int stops)
{
    Markup m{MarkupTool::stepPath, InkColor::red, 3, {}, {}, 1, MarkupStyle::badge(MarkupShape::oval)};
    for (int i = 0; i < stops; ++i)
        m.points.push_back({double(40 + (i * 37) % 1840), double(40 + (i * 53) % 1000)});
    return m;
}

Markup penStroke(int points)
{
    Markup m{MarkupTool::pen, InkColor::blue, 3, {}, {}, {}, {}};
    for (int i = 0; i < points; ++i)
        m.points.push_back({double(i % 1900) + 10, 500 + 400 * ((i / 1900) % 2 ? 1.0 : -1.0) * (i % 1900) / 1900.0});
    return m;
}

struct Fixture {
    Markup path = stepPath(10'000);
    Markup pen = penStroke(1'500'000);
    QByteArray pathJson = encodeRecord(recordWith(path));
    QByteArray penJson = encodeRecord(recordWith(pen));
    std::vector<Markup> ordinary;
    Fixture()
    {
        ordinary.push_back({MarkupTool::rectangle, InkColor::red, 3, {{100, 100}, {600, 400}}, {}, {}, {}});
        ordinary.push_back({MarkupTool::arrow, InkColor::red, 3, {{700, 700}, {900, 500}}, {}, {}, {}});
        ordinary.push_back({MarkupTool::text, InkColor::red, 3, {{1000, 200}}, QStringLiteral("构建成功"), {}, {}});
        ordinary.push_back(stepPath(3));
        ordinary.push_back(penStroke(300));
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The resident peak is set back to what is resident now.
double resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
    return bench::statusMegabytes("VmRSS");
}

void settle()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The card as HistoryPictureView painted it before: every mark drawn by the first paint.
void oldPath(benchmark::State& state, const Markup& mark)
{
    QImage target(area, QImage::Format_ARGB32_Premultiplied);
    double peak = 0;
    for (auto _ : state) {
        const double start = resetPeak();
        PhotoCanvas canvas(PhotoCanvas::Card{7, 0.17, 11, 5});
        canvas.setImage(screenshot());
        const std::vector<Markup> marks{mark};
        QPainter painter(&target);
        const double s = std::min((area.width() - 36.0) / 1920, (area.height() - 32.0) / 1080);
        const QRectF frame((area.width() - 1920 * s) / 2, (area.height() - 1080 * s) / 2, 1920 * s, 1080 * s);
        canvas.paint(painter, Size(area.width(), area.height()), frame, 1, marks, std::nullopt, std::nullopt,
                     QRegion(QRect(QPoint(), area)));
        peak = bench::statusMegabytes("VmHWM") - start;
    }
    state.counters["peak_MB"] = peak;
}

// The program's path now, from the bytes of record.json to the first frame.
void newPath(benchmark::State& state, const QByteArray& json)
{
    QImage target(area, QImage::Format_ARGB32_Premultiplied);
    double peak = 0, cardMs = 0, points = 0;
    double decodeMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double start = resetPeak();
        QElapsedTimer clock;
        clock.start();
        const CaptureRecord record = decodeRecord(json);
        decodeMs = double(clock.nsecsElapsed()) / 1e6;
        state.ResumeTiming();
        clock.start();
        HistoryPictureView view;
        view.resize(area);
        view.showPicture(screenshot(), record.marks);
        view.render(&target);
        state.PauseTiming();
        settle();
        view.render(&target);
        cardMs = double(clock.nsecsElapsed()) / 1e6;
        peak = bench::statusMegabytes("VmHWM") - start;
        points = double(record.marks.front().points.size());
        state.ResumeTiming();
    }
    state.counters["decode_ms"] = decodeMs;
    state.counters["card_ms"] = cardMs;
    state.counters["peak_MB"] = peak;
    state.counters["points_read"] = points;
}

void BM_OrdinaryCard(benchmark::State& state)
{
    QImage target(area, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        HistoryPictureView view;
        view.resize(area);
        view.showPicture(screenshot(), fixture().ordinary);
        view.render(&target);
    }
}
void BM_StepPath10000_old(benchmark::State& state) { oldPath(state, fixture().path); }
void BM_StepPath10000_new(benchmark::State& state) { newPath(state, fixture().pathJson); }
void BM_Pen1500000_old(benchmark::State& state) { oldPath(state, fixture().pen); }
void BM_Pen1500000_new(benchmark::State& state) { newPath(state, fixture().penJson); }

BENCHMARK(BM_OrdinaryCard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_StepPath10000_old)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StepPath10000_new)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Pen1500000_old)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Pen1500000_new)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return bench::runWithGui(argc, argv, [] { fixture(); }, [](const bench::RatioReporter& reporter) {
        for (const char* name : {"BM_StepPath10000_new", "BM_Pen1500000_new"})
            reporter.printRatio(name, name, "BM_OrdinaryCard", "the GUI thread answers within a frame or two");
        for (const char* name : {"BM_StepPath10000_old", "BM_Pen1500000_old"})
            reporter.printRatio(name, name, "BM_OrdinaryCard", "as it was");
    });
}
