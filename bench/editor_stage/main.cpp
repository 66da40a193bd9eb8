// The markup editor's stage on 2 cores: a 910 × 640 point stage (2 device pixels per point)
// showing a 5120 × 2880 capture with 100 marks (two large mosaics and a 5,000-point stroke
// among them). Each frame is one pointer move and the repaint it causes, shown on screen:
// drawing an arrow, dragging a mosaic below other marks, and the first frame after an edit
// (when the marks drawn into the card are drawn again), against the plain way of painting the
// same frame (the whole picture scaled into place and every mark drawn over it) in the same
// run. And one pointer move while drawing a pen stroke of about 300 points against the same
// at about 5,000 points.
#include "review/editormodel.h"
#include "review/editorocrpane.h"
#include "review/editorstage.h"
#include "review/editorviewstate.h"
#include "review/editorwindow.h"

#include "documents/capturelibrary.h"
#include "documents/imagepipeline.h"
#include "kit/palette.h"

#include "cores.h"
#include "guimain.h"
#include "marks.h"
#include "offscreen.h"
#include "pointer.h"
#include "ratioreporter.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

using namespace kelvaro;
using bench::mark;

namespace {

constexpr int longest = 5000;

// fiftyMarks, most of them again a little aside, two mosaics over large parts of the screen
// and a long pen stroke: 100 marks.
std::vector<Markup> hundredMarks()
{
    std::vector<Markup> marks = bench::fiftyMarks();
    const std::vector<Markup> again = bench::fiftyMarks();
    for (std::size_t i = 0; i < 47; ++i) {
        Markup m = again[i];
        for (Point& p : m.points)
            p = Point(p.x + 90, p.y + 60);
        marks.push_back(m);
    }
    marks.insert(marks.begin() + 10, mark(MarkupTool::mosaic, InkColor::black, 5.6,
                                          {{100, 100}, {2600, 1400}}, MarkupStyle::pixelation(24)));
    marks.push_back(mark(MarkupTool::mosaic, InkColor::black, 5.6, {{2700, 1500}, {5000, 2800}}));
    std::vector<Point> stroke;
    for (int k = 0; k < longest; ++k)
        stroke.push_back({200 + k * 0.9, 1500 + 500 * std::sin(k / 300.0) + 20 * std::sin(k / 7.0)});
    marks.push_back(mark(MarkupTool::pen, InkColor::red, 5.6, stroke));
    return marks;
}

struct Scene {
    QTemporaryDir dir;
    std::unique_ptr<CaptureLibrary> library;
    std::unique_ptr<EditorModel> model;
    std::unique_ptr<EditorViewState> viewState;
    std::unique_ptr<EditorStage> stage;
    std::vector<Markup> marks = hundredMarks();
    int moves = 0;
    int first = 0;

    Scene()
    {
        library = std::make_unique<CaptureLibrary>(dir.path(), CaptureLibrary::Services{});
        const QImage image = bench::screenshotLikeImage(5120, 2880);
        const CaptureRecord record = library->addCapture(image, CaptureMode::display, std::nullopt, marks);
        while (!library->writing().isEmpty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        model = std::make_unique<EditorModel>(record, image, *library, EditorModel::Pin{},
                                              EditorModel::Services{});
        viewState = std::make_unique<EditorViewState>(*model, false);
        stage = std::make_unique<EditorStage>(*model, *viewState);
        stage->resize(910, 640);
        stage->show();
        QApplication::processEvents();
    }

    QPointF at(Point pixel) const
    {
        const QRectF f = stage->imageFrame();
        return {f.x() + pixel.x * stage->scale(), f.y() + pixel.y * stage->scale()};
    }

    void send(QEvent::Type type, QPointF pos) { bench::sendMouse(stage.get(), type, pos); }

    // A move and the repaint of the whole stage.
    void frame(QPointF pos)
    {
        send(QEvent::MouseMove, pos);
        stage->repaint();
    }

    // The k-th pointer position of a pen stroke sweeping across the image in rows.
    QPointF strokePoint(int k) const
    {
        const int perRow = 1000;
        return at(Point(300 + (k % perRow) * 4.5, 400 + (k / perRow) * 450 + 120 * std::sin(k / 25.0)));
    }

    void finishGesture(QPointF pos)
    {
        const std::size_t before = model->marks().size();
        send(QEvent::MouseButtonRelease, pos);
        if (model->marks().size() > before)
            model->undo();
        QApplication::sendPostedEvents();
    }

    // Starts a stroke and draws it up to `length` points, outside the timing. Every stroke
    // ends where the longest does, so timed moves paint over the same marks.
    void strokeTo(int length)
    {
        model->setTool(MarkupTool::pen);
        moves = 0;
        first = std::max(0, longest - length);
        send(QEvent::MouseButtonPress, strokePoint(first));
        while (moves < length)
            penMove();
    }
    // One move as the window handles it: the event, then the repaint of what it changed.
    void penMove()
    {
        send(QEvent::MouseMove, strokePoint(first + ++moves));
        QApplication::sendPostedEvents();
    }
};

std::unique_ptr<Scene>& scene()
{
    static std::unique_ptr<Scene> s;
    return s;
}

} // namespace

static void BM_Stage_DrawArrowFrame(benchmark::State& state)
{
    Scene& s = *scene();
    s.model->setTool(MarkupTool::arrow);
    const QPointF start = s.at(Point(2500, 1400));
    s.send(QEvent::MouseButtonPress, start);
    int i = 0;
    for (auto _ : state) {
        const double t = ++i / 10.0;
        s.frame(start + QPointF(40 + 30 * std::sin(t), 30 + 20 * std::cos(t)));
    }
    s.finishGesture(start);
}
BENCHMARK(BM_Stage_DrawArrowFrame)->Unit(benchmark::kMillisecond);

static void BM_Stage_MoveMarkFrame(benchmark::State& state)
{
    Scene& s = *scene();
    s.model->setTool(std::nullopt);
    // The large mosaic near the bottom of the list (index 10), under 90 other marks, grabbed
    // where no other mark lies over it.
    QPointF grab;
    for (double y = 150; y < 1400 && grab.isNull(); y += 50)
        for (double x = 150; x < 2600 && grab.isNull(); x += 50)
            if (s.stage->markAt(Point(x * s.stage->scale(), y * s.stage->scale()), std::nullopt) == 10u)
                grab = s.at(Point(x, y));
    s.send(QEvent::MouseButtonPress, grab);
    s.frame(grab + QPointF(10, 0));
    if (!s.viewState->moving() || s.viewState->moving()->index != 10)
        state.SkipWithError("the mosaic was not grabbed");
    int i = 0;
    for (auto _ : state)
        s.frame(grab + QPointF(20 * std::sin(++i / 5.0), 10));
    s.finishGesture(grab);
}
BENCHMARK(BM_Stage_MoveMarkFrame)->Unit(benchmark::kMillisecond);

static void BM_Stage_FrameAfterEdit(benchmark::State& state)
{
    Scene& s = *scene();
    s.model->setTool(MarkupTool::rectangle);
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new mark, then its undo, each followed by the frame that shows it.
        if (++i % 2)
            s.model->add(mark(MarkupTool::rectangle, InkColor::red, 5.6, {{1000.0 + i, 1000}, {1400, 1300}},
                              MarkupStyle::shape(MarkupShape::rectangle, false)));
        else
            s.model->undo();
        state.ResumeTiming();
        s.frame(s.at(Point(1200, 1200)));
    }
}
BENCHMARK(BM_Stage_FrameAfterEdit)->Unit(benchmark::kMillisecond);

static void BM_Stage_FrameAfterMove(benchmark::State& state)
{
    Scene& s = *scene();
    s.model->setTool(std::nullopt);
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A mark in the middle of the list moved a little, as a drag's release records it.
        const Markup before = s.model->marks()[50];
        Markup after = before;
        for (Point& p : after.points)
            p = Point(p.x + (++i % 2 ? 8 : -8), p.y);
        s.model->replace(50, before, after);
        state.ResumeTiming();
        s.frame(s.at(Point(1200, 1200)));
    }
}
BENCHMARK(BM_Stage_FrameAfterMove)->Unit(benchmark::kMillisecond);

static void BM_Stage_ResizeFrame(benchmark::State& state)
{
    Scene& s = *scene();
    s.model->setTool(std::nullopt);
    int i = 0;
    for (auto _ : state) {
        // The window dragged a few points narrower, to sizes nothing is kept for: the card kept
        // stands in, scaled, while the exact one is made on a pool (taken over only when events
        // are processed, after the timing).
        s.stage->resize(910 - (1 + ++i % 2) * 6, 640);
        s.stage->repaint();
    }
    s.stage->resize(910, 640);
    s.stage->repaint();
    QThreadPool::globalInstance()->waitForDone();
    QApplication::sendPostedEvents();
}
BENCHMARK(BM_Stage_ResizeFrame)->Unit(benchmark::kMillisecond);

// The plain way: every frame draws the capture scaled into the card and every mark over it.
static void BM_Reference_PlainFrame(benchmark::State& state)
{
    Scene& s = *scene();
    const double dpr = s.stage->devicePixelRatioF();
    QImage target(s.stage->size() * dpr, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(dpr);
    const QRectF frame = s.stage->imageFrame();
    const QImage& image = s.model->image();
    for (auto _ : state) {
        QPainter p(&target);
        p.fillRect(QRectF(QPointF(0, 0), QSizeF(s.stage->size())), Palette::background());
        p.translate(frame.topLeft());
        p.scale(frame.width() / image.width(), frame.height() / image.height());
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        ImagePipeline::draw(image, s.marks, p);
        p.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_Reference_PlainFrame)->Unit(benchmark::kMillisecond);

// The slowest frame of BM_Window_TogglePaneWorstFrame, for the report, and the most processor
// time the GUI thread spent on a frame.
double& worstToggleFrame()
{
    static double worst = -1;
    return worst;
}
double& worstToggleFrameCpu()
{
    static double worst = -1;
    return worst;
}

// The whole editor window on the same capture, opening and closing its text-recognition pane:
// every frame of the 0.18 s slide, each the events due and a repaint of the window, the
// frame after it, where a closed pane leaves the layout and the stage widens, and the frame
// where the stage takes over its card made at the new size. The figure is the slowest frame
// of any toggle.
static void BM_Window_TogglePaneWorstFrame(benchmark::State& state)
{
    Scene& s = *scene();
    EditorModel::Services services;
    auto* window = new EditorWindow(s.library->records().front(), s.model->image(), *s.library, false,
                                    nullptr, std::move(services));
    window->resize(910, 640);
    window->show();
    QApplication::processEvents();
    window->repaint();
    using Clock = std::chrono::steady_clock;
    // The GUI thread's own processor time, apart from the time other programs on the same
    // cores take from it.
    auto threadTime = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
    };
    double worst = 0;
    double worstCpu = 0;
    auto frame = [&] {
        const auto start = Clock::now();
        const double cpu = threadTime();
        QApplication::processEvents();
        window->repaint();
        worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        worstCpu = std::max(worstCpu, threadTime() - cpu);
    };
    for (auto _ : state) {
        window->viewState().setShowOCR(!window->viewState().showOCR());
        do
            frame();
        while (window->ocrPane()->isAnimating());
        frame();
        // At rest before the next toggle, as when the pane is read before it is closed: the
        // card at the new size is made on the pool (not timed), and the frame that takes it
        // over is.
        QThreadPool::globalInstance()->waitForDone();
        frame();
    }
    state.counters["worst_frame_ms"] = worst;
    state.counters["worst_frame_cpu_ms"] = worstCpu;
    worstToggleFrame() = worst;
    worstToggleFrameCpu() = worstCpu;
    delete window;
}
BENCHMARK(BM_Window_TogglePaneWorstFrame)->Iterations(10)->Unit(benchmark::kMillisecond);

static void BM_Stage_PenMove(benchmark::State& state)
{
    Scene& s = *scene();
    s.strokeTo(int(state.range(0)));
    for (auto _ : state)
        s.penMove();
    state.counters["points"] = double(s.viewState->inProgress()->points.size());
    s.finishGesture(s.strokePoint(s.first + s.moves));
}
// Few iterations, so that the stroke stays about as long as asked.
BENCHMARK(BM_Stage_PenMove)->Arg(300)->Arg(longest)->Iterations(200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    const int cores = bench::limitToCores(2, argv);
    std::printf("cores: %d\n", cores);
    QTemporaryDir dir;
    if (!bench::useOffscreenScreens(dir, {{"retina", 0, 0, 2560, 1440, 192}}))
        return 1;
    return bench::runWithGui(
        argc, argv,
        [] {
            scene() = std::make_unique<Scene>();
            // KELVARO_STAGE_PICTURE names a PNG to write the stage into, for looking at it.
            if (const QString path = qEnvironmentVariable("KELVARO_STAGE_PICTURE"); !path.isEmpty()) {
                scene()->viewState->setSelectedMark(10);
                scene()->stage->grab().save(path);
                scene()->viewState->setSelectedMark(std::nullopt);
            }
        },
        [](const bench::RatioReporter& r) {
            r.printRatio("stage frame, drawing an arrow", "BM_Stage_DrawArrowFrame",
                         "BM_Reference_PlainFrame", "< 16 ms");
            r.printRatio("stage frame, dragging a mosaic under 90 marks", "BM_Stage_MoveMarkFrame",
                         "BM_Reference_PlainFrame", "< 16 ms");
            r.printRatio("stage frame after adding a mark or undoing it", "BM_Stage_FrameAfterEdit",
                         "BM_Reference_PlainFrame", "< 16 ms");
            r.printRatio("stage frame after moving a mark", "BM_Stage_FrameAfterMove",
                         "BM_Reference_PlainFrame", "< 16 ms");
            r.printRatio("stage frame while the window is resized", "BM_Stage_ResizeFrame",
                         "BM_Reference_PlainFrame");
            r.printRatio("stage pen move at 5000 vs 300 points", "BM_Stage_PenMove/5000",
                         "BM_Stage_PenMove/300", "not growing");
            // The toggle's figure is its slowest frame, not its time per iteration.
            if (const auto reference = r.milliseconds("BM_Reference_PlainFrame");
                worstToggleFrame() >= 0 && reference)
                std::printf("slowest frame of opening and closing the text-recognition pane: %.2f ms (goal: "
                            "< 16 ms); reference BM_Reference_PlainFrame: %.2f ms; %.2fx %s\n",
                            worstToggleFrame(), *reference,
                            std::max(worstToggleFrame(), *reference) /
                                std::min(worstToggleFrame(), *reference),
                            worstToggleFrame() <= *reference ? "faster" : "slower");
            if (worstToggleFrameCpu() >= 0)
                std::printf("most processor time of the GUI thread in one of those frames: %.2f ms\n",
                            worstToggleFrameCpu());
            else
                std::printf("text-recognition pane opened and closed: not measured "
                            "(BM_Window_TogglePaneWorstFrame or BM_Reference_PlainFrame did not run)\n");
            std::fflush(stdout);
            scene().reset();
        });
}
