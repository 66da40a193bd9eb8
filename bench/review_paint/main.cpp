// The quick review overlay's painting with 50 marks (5 of them mosaics) over a screenshot:
// a full frame at 3840 × 2160 (scale 1) and at 2560 × 1440 points (scale 2), against the plain
// way of drawing the same frame (the whole picture, the dimming as an even-odd path, every mark);
// and one step of dragging the selection, shown on screen, against a full repaint of the same
// window in the same run.
#include "review/quickcapturebar.h"
#include "review/quickcapturecanvas.h"
#include "review/quickcapturereview.h"

#include "documents/imagepipeline.h"
#include "guimain.h"
#include "marks.h"
#include "offscreen.h"
#include "pointer.h"
#include "ratioreporter.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <memory>

using namespace kelvaro;
using bench::mark;

namespace {

// Looks the screen up by name and returns null when none matches. Scene dereferences the result at
// once, so the names it is given must be exactly those main passes to useOffscreenScreens.
QScreen* screenNamed(const char* name)
{
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == QLatin1String(name))
            return s;
    return nullptr;
}

// 50 marks inside `sel` (image pixels), spread over its upper four fifths.
std::vector<Markup> fiftyMarks(const Rect& sel, double s)
{
    // The kinds sit in horizontal bands, from the mosaics at 0.05 of the height to the step badges
    // near 0.78, so each kind is painted over a part of the picture of its own.
    std::vector<Markup> marks;
    // Turns fractions of the selection into image pixels: with a selection starting at x = 768 and
    // 3072 wide, 0.05 gives 768 + 153.6 = 921.6.
    auto at = [&](double fx, double fy) {
        return Point(sel.minX() + fx * sel.width(), sel.minY() + fy * sel.height());
    };
    for (int i = 0; i < 5; ++i)
        marks.push_back(mark(MarkupTool::mosaic, InkColor::black, 5.6 * s,
                             {at(0.05 + i * 0.18, 0.05), at(0.17 + i * 0.18, 0.2)},
                             MarkupStyle::pixelation(14 * s)));
    // Odd ones are ovals and even ones rectangles. The last argument is true for i = 0, 4 and 8,
    // all even, so no oval gets it.
    for (int i = 0; i < 10; ++i)
        marks.push_back(
            mark(MarkupTool::rectangle, InkColor(i % 6), 3 * s,
                 {at(0.04 + i * 0.09, 0.25), at(0.11 + i * 0.09, 0.35)},
                 MarkupStyle::shape(i % 2 ? MarkupShape::oval : MarkupShape::rectangle, i % 4 == 0)));
    for (int i = 0; i < 10; ++i)
        marks.push_back(mark(MarkupTool::arrow, InkColor::red, 3 * s,
                             {at(0.05 + i * 0.09, 0.4), at(0.12 + i * 0.09, 0.48)},
                             MarkupStyle::arrow(ArrowHead(i % 3))));
    for (int i = 0; i < 8; ++i)
        marks.push_back(mark(MarkupTool::line, InkColor::blue, 3 * s,
                             {at(0.05 + i * 0.11, 0.5), at(0.14 + i * 0.11, 0.56)},
                             MarkupStyle::line(i % 2 == 0)));
    // Each stroke spans 99 × 0.0012 = 0.119 of the width, less than the 0.18 between two starts,
    // so the strokes stay apart. The sine keeps them between 0.57 and 0.63 of the height.
    for (int i = 0; i < 5; ++i) {
        std::vector<Point> stroke;
        for (int k = 0; k < 100; ++k)
            stroke.push_back(at(0.05 + i * 0.18 + k * 0.0012, 0.6 + 0.03 * std::sin(k / 8.0)));
        marks.push_back(mark(MarkupTool::pen, InkColor::mint, 3 * s, stroke));
    }
    for (int i = 0; i < 4; ++i)
        marks.push_back(mark(MarkupTool::highlight, InkColor::amber, 12 * s / 4.5,
                             {at(0.05 + i * 0.22, 0.67), at(0.22 + i * 0.22, 0.67)},
                             MarkupStyle::highlighter(0.34)));
    for (int i = 0; i < 4; ++i) {
        // The text is set on the mark afterwards, before the vector takes its copy. It mixes
        // Chinese and Latin letters, so drawing it needs glyphs of both scripts.
        Markup t = mark(MarkupTool::text, InkColor(i % 6), 20 * s / 6.8, {at(0.05 + i * 0.23, 0.71)},
                        MarkupStyle::text(i % 2 == 0));
        t.text = QStringLiteral("检查这里 · check this %1").arg(i + 1);
        marks.push_back(t);
    }
    // Each turn adds two marks, one badge and one path, which brings the total to 5 + 10 + 10 + 8
    // + 5 + 4 + 4 + 4 = 50.
    for (int i = 0; i < 2; ++i) {
        Markup step = mark(MarkupTool::step, InkColor::red, 27 * s / 9, {at(0.1 + i * 0.1, 0.76)},
                           MarkupStyle::badge(MarkupShape::oval));
        step.stepNumber = i + 1;
        marks.push_back(step);
        Markup path = mark(MarkupTool::stepPath, InkColor::blue, 27 * s / 9,
                           {at(0.4 + i * 0.25, 0.74), at(0.5 + i * 0.25, 0.78), at(0.6 + i * 0.25, 0.74)},
                           MarkupStyle::badge(MarkupShape::oval));
        // The single badges take 1 and 2. Each path has three points, so the first starts at 3 and
        // the second at 6.
        path.stepNumber = 3 + 3 * i;
        marks.push_back(path);
    }
    return marks;
}

// A shown review over a screenshot with 50 marks, and a target as large as its screen.
struct Scene {
    std::unique_ptr<QuickCaptureReview> review;
    QImage picture;
    std::vector<Markup> marks;
    // Both full-frame benchmarks draw into this one image, so neither pays for allocating a frame
    // inside its timing.
    QImage target;
    Rect selection;

    // Needs a running application and an existing screen, so it is built in the setup step of
    // runWithGui. It does not show the review; main does that.
    explicit Scene(const char* screenName)
    {
        QScreen* screen = screenNamed(screenName);
        const double s = screen->devicePixelRatio();
        const QSize points = screen->geometry().size();
        // The picture is in device pixels, 5120 × 2880 for 2560 × 1440 points at scale 2, while
        // the selection and the image frame below are in points.
        picture = bench::screenshotLikeImage(int(points.width() * s), int(points.height() * s));
        selection =
            Rect(points.width() * 0.15, points.height() * 0.12, points.width() * 0.6, points.height() * 0.6);
        QuickCaptureDraft d;
        d.image = picture;
        d.mode = CaptureMode::region;
        d.imageFrame = Rect(0, 0, points.width(), points.height());
        d.selection = selection;
        d.allowsRecording = true;
        // Asked for only once the image, its frame and the selection are set. The marks are placed
        // in these image pixels, not in points.
        const Rect pixels = d.pixelRect();
        marks = fiftyMarks(pixels, s);
        // Static, so both scenes share one object and it is still there after the constructor
        // returns.
        static FakeFocusHandback focus;
        // No tool is chosen at the start, unlike in the pen benchmark, and the actions go to an
        // empty function, so nothing follows from them.
        review = std::make_unique<QuickCaptureReview>(
            screen, d, std::nullopt, [](QuickCaptureAction) {}, focus);
        for (const Markup& m : marks)
            review->canvas()->append(m);
        target = QImage(points * s, QImage::Format_RGB32); // as the window's buffer
        // With the ratio set, painting on the image is in points, so the same drawing code fills
        // it at either scale.
        target.setDevicePixelRatio(s);
    }
};

// Empty until main fills it. It is returned by reference so that main can also destroy the scene
// at a chosen moment, before the application goes, rather than at static destruction.
std::unique_ptr<Scene>& uhd()
{
    static std::unique_ptr<Scene> scene;
    return scene;
}
std::unique_ptr<Scene>& retina()
{
    static std::unique_ptr<Scene> scene;
    return scene;
}
// Maps the benchmark argument to a screen: 0 is the scale 1 screen, any other value the scale 2
// one. It dereferences the pointer, so it may be called only between setup and teardown.
Scene& sceneFor(int which)
{
    return which == 0 ? *uhd() : *retina();
}

// Paints what the window has pending now, as the next frame would: the update request Qt
// posted for it.
void flush()
{
    // Delivers what is already posted and returns, without waiting for new window events, so a
    // timed step holds no idle time.
    QApplication::sendPostedEvents();
}

} // namespace

static void BM_Review_FullFrame(benchmark::State& state)
{
    Scene& s = sceneFor(int(state.range(0)));
    QWidget* canvas = s.review->canvas();
    for (auto _ : state) {
        canvas->render(&s.target);
        // constBits() does not detach the image, so reading it here adds no copy to the timing,
        // and the painted pixels count as used.
        benchmark::DoNotOptimize(s.target.constBits());
    }
}
BENCHMARK(BM_Review_FullFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

// Draws the frame with nothing cached or skipped: picture, dimming, then all marks, from the same
// draft and history that the review itself paints.
static void BM_Reference_PlainFrame(benchmark::State& state)
{
    Scene& s = sceneFor(int(state.range(0)));
    const auto& draft = s.review->canvas()->draft();
    const Rect bounds = draft.pixelRect();
    for (auto _ : state) {
        QPainter p(&s.target);
        p.drawImage(QRectF(0, 0, draft.imageFrame.width(), draft.imageFrame.height()), s.picture);
        QPainterPath dim;
        // Under the even-odd rule the area outside the selection lies in one rectangle and is
        // filled, while the selection lies in both and stays clear.
        dim.setFillRule(Qt::OddEvenFill);
        dim.addRect(draft.imageFrame.toQt());
        dim.addRect(draft.selection.toQt());
        p.fillPath(dim, QColor(0x10, 0x15, 0x1c, 110));
        p.save();
        // The clip comes before the scaling because the selection is in points. After it the
        // painter is scaled for the marks, which are in image pixels: at scale 2 the factor is
        // 0.5.
        p.setClipRect(draft.selection.toQt());
        p.scale(1 / draft.scaleX(), 1 / draft.scaleY());
        p.setRenderHint(QPainter::Antialiasing);
        for (const Markup& m : s.review->canvas()->history().marks())
            ImagePipeline::drawMark(m, s.picture, bounds, p);
        p.restore();
        p.end();
        benchmark::DoNotOptimize(s.target.constBits());
    }
}
BENCHMARK(BM_Reference_PlainFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

// What the window repaints after one pointer step of a selection move: the invalidated parts,
// the toolbar at its new place, through Qt's own repaint of the shown window.
static void BM_Review_DragStep(benchmark::State& state)
{
    Scene& s = sceneFor(int(state.range(0)));
    QuickCaptureCanvas* canvas = s.review->canvas();
    const Rect sel = canvas->draft().selection;
    // Low in the selection, at 0.93 of its height, clear of the marks, whose points end at 0.78.
    // The press must take hold of the selection itself for the moves to drag it.
    const QPointF grab(sel.minX() + sel.width() * 0.5, sel.minY() + sel.height() * 0.93);
    bench::sendMouse(canvas, QEvent::MouseButtonPress, grab);
    // The press and whatever it repaints are done before the timing starts.
    QApplication::processEvents();
    bool there = false;
    for (auto _ : state) {
        // The pointer goes back and forth between the grab point and a place 3 points right and 2
        // down. Each step is thus a real move, and the selection never drifts, however many
        // iterations run.
        there = !there;
        bench::sendMouse(canvas, QEvent::MouseMove, grab + QPointF(there ? 3 : 0, there ? 2 : 0));
        flush();
    }
    // Released where it was pressed, so the selection is back in its place for the next run and
    // for the benchmarks that share this scene.
    bench::sendMouse(canvas, QEvent::MouseButtonRelease, grab);
    QApplication::processEvents();
}
BENCHMARK(BM_Review_DragStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

// The same shown window repainted whole.
static void BM_Review_FullRepaint(benchmark::State& state)
{
    Scene& s = sceneFor(int(state.range(0)));
    QuickCaptureCanvas* canvas = s.review->canvas();
    for (auto _ : state) {
        // update() only asks for a repaint. The painting happens in flush(), so both belong inside
        // the timed loop.
        canvas->layer()->update();
        flush();
    }
}
BENCHMARK(BM_Review_FullRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

// The toolbar alone, as a drag step repaints it at its new place.
static void BM_Review_ToolbarPaint(benchmark::State& state)
{
    Scene& s = sceneFor(int(state.range(0)));
    QuickCaptureBar* bar = s.review->canvas()->toolbar();
    const double dpr = bar->devicePixelRatioF();
    // Sized in device pixels with the bar's own ratio, so the bar is rendered as finely as on its
    // screen.
    QImage image(bar->size() * dpr, QImage::Format_RGB32);
    image.setDevicePixelRatio(dpr);
    // The second argument picks what is painted: 0 the whole toolbar, 1 its backdrop alone, which
    // shows how much of the toolbar's time the backdrop takes.
    const int part = int(state.range(1));
    for (auto _ : state) {
        if (part == 0)
            bar->render(&image);
        else
            bar->backdrop()->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_Review_ToolbarPaint)->Args({0, 0})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Two offscreen screens: 3840 × 2160 at scale 1 and 2560 × 1440 points at scale 2.
    QTemporaryDir dir;
    // Sizes are in pixels and the last number is the dots per inch: 96 gives scale 1 and 192 scale
    // 2. The second screen starts at x = 3840, where the first one ends.
    if (!bench::useOffscreenScreens(dir,
                                    {{"uhd", 0, 0, 3840, 2160, 96}, {"retina", 3840, 0, 5120, 2880, 192}}))
        return 1;
    return bench::runWithGui(
        argc, argv,
        [] {
            uhd() = std::make_unique<Scene>("uhd");
            retina() = std::make_unique<Scene>("retina");
            // Both reviews are shown and painted once before any benchmark runs, since drag steps
            // and full repaints need a window already on screen.
            for (Scene* s : {uhd().get(), retina().get()}) {
                s->review->show();
                QApplication::processEvents();
                s->review->canvas()->render(&s->target); // the first paint, outside every timing
            }
        },
        [](const bench::RatioReporter& r) {
            // The number after the slash is the benchmark's argument, so /0 is the scale 1 screen
            // and /1 the scale 2 one.
            r.printRatio("review, full frame 3840x2160 @1", "BM_Review_FullFrame/0",
                         "BM_Reference_PlainFrame/0", "< 16 ms");
            r.printRatio("review, full frame 2560x1440 @2", "BM_Review_FullFrame/1",
                         "BM_Reference_PlainFrame/1", "< 16 ms");
            r.printRatio("review, drag step @1 vs full repaint", "BM_Review_DragStep/0",
                         "BM_Review_FullRepaint/0", "< 4 ms, >= 3x cheaper");
            r.printRatio("review, drag step @2 vs full repaint", "BM_Review_DragStep/1",
                         "BM_Review_FullRepaint/1", "< 4 ms, >= 3x cheaper");
            std::fflush(stdout);
            // Gone while the application still exists.
            uhd().reset();
            retina().reset();
        });
}
