// Drawing a pen stroke in the quick review at 2560 × 1440 points (scale 2) over 50 marks: one
// pointer move (the point appended and the window's repaint) when the stroke holds about 100
// points, against the same when it holds about 5,000, in one run. Both strokes end at the same
// place, so the timed moves paint over the same marks.
#include "review/quickcapturecanvas.h"
#include "review/quickcapturereview.h"

#include "guimain.h"
#include "marks.h"
#include "offscreen.h"
#include "pointer.h"
#include "ratioreporter.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

using namespace kelvaro;
using bench::mark;

namespace {

// 50 marks of every drawing kind spread over `sel` (image pixels).
std::vector<Markup> fiftyMarks(const Rect& sel, double s)
{
    std::vector<Markup> marks;
    auto at = [&](double fx, double fy) {
        return Point(sel.minX() + fx * sel.width(), sel.minY() + fy * sel.height());
    };
    for (int i = 0; i < 50; ++i) {
        const double fx = 0.05 + (i % 10) * 0.09;
        const double fy = 0.05 + (i / 10) * 0.18;
        switch (i % 5) {
        case 0:
            marks.push_back(mark(MarkupTool::rectangle, InkColor::red, 3 * s,
                                 {at(fx, fy), at(fx + 0.06, fy + 0.1)},
                                 MarkupStyle::shape(MarkupShape::rectangle, false)));
            break;
        case 1:
            marks.push_back(mark(MarkupTool::arrow, InkColor::blue, 3 * s,
                                 {at(fx, fy), at(fx + 0.06, fy + 0.1)}, MarkupStyle::arrow(ArrowHead::open)));
            break;
        case 2:
            marks.push_back(mark(MarkupTool::highlight, InkColor::amber, 12 * s / 4.5,
                                 {at(fx, fy), at(fx + 0.07, fy)}, MarkupStyle::highlighter(0.34)));
            break;
        case 3: {
            std::vector<Point> stroke;
            for (int k = 0; k < 100; ++k)
                stroke.push_back(at(fx + k * 0.0006, fy + 0.03 * std::sin(k / 8.0)));
            marks.push_back(mark(MarkupTool::pen, InkColor::mint, 3 * s, stroke));
            break;
        }
        default:
            marks.push_back(mark(MarkupTool::mosaic, InkColor::black, 14 * s / 5,
                                 {at(fx, fy), at(fx + 0.05, fy + 0.08)}, MarkupStyle::pixelation(14 * s)));
            break;
        }
    }
    return marks;
}

struct Scene {
    std::unique_ptr<QuickCaptureReview> review;
    Rect selection;
    int moves = 0;
    // Where the current stroke starts on the sweep: every stroke ends where the longest one
    // does, so that the timed moves cross the same marks whatever the stroke's length.
    int first = 0;
    static constexpr int longest = 5000;

    Scene()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        const double s = screen->devicePixelRatio();
        const QSize points = screen->geometry().size();
        QuickCaptureDraft d;
        d.image = bench::screenshotLikeImage(int(points.width() * s), int(points.height() * s));
        d.mode = CaptureMode::region;
        d.imageFrame = Rect(0, 0, points.width(), points.height());
        d.selection = selection = Rect(100, 100, points.width() - 200, points.height() - 200);
        static FakeFocusHandback focus;
        review = std::make_unique<QuickCaptureReview>(
            screen, d, MarkupTool::pen, [](QuickCaptureAction) {}, focus);
        for (const Markup& m : fiftyMarks(d.pixelRect(), s))
            review->canvas()->append(m);
    }

    // The k-th point of a stroke that sweeps across the selection in rows.
    QPointF point(int k) const
    {
        const int perRow = 1000;
        const double x = selection.minX() + 40 + (k % perRow) * (selection.width() - 80) / perRow;
        const double y = selection.minY() + 60 + (k / perRow) * 150 + 40 * std::sin(k / 25.0);
        return {x, y};
    }

    void send(QEvent::Type type, QPointF pos) { bench::sendMouse(review->canvas(), type, pos); }

    // Starts a new stroke and draws it up to `length` points, outside the timing.
    void strokeTo(int length)
    {
        // The previous stroke is taken back, so that every run draws over the same 50 marks.
        const std::size_t before = review->canvas()->history().marks().size();
        send(QEvent::MouseButtonRelease, point(first + moves));
        if (review->canvas()->history().marks().size() > before)
            review->canvas()->undo();
        QApplication::sendPostedEvents();
        moves = 0;
        first = std::max(0, longest - length);
        send(QEvent::MouseButtonPress, point(first));
        while (moves < length)
            move();
    }

    void move()
    {
        send(QEvent::MouseMove, point(first + ++moves));
        QApplication::sendPostedEvents();
    }
};

std::unique_ptr<Scene>& scene()
{
    static std::unique_ptr<Scene> s;
    return s;
}

} // namespace

static void BM_Review_PenMove(benchmark::State& state)
{
    Scene& s = *scene();
    s.strokeTo(int(state.range(0)));
    for (auto _ : state)
        s.move();
    state.counters["points"] = double(s.review->canvas()->inProgress()->points.size());
}
// Few iterations, so that the stroke stays about as long as asked.
BENCHMARK(BM_Review_PenMove)->Arg(100)->Arg(5000)->Iterations(200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QTemporaryDir dir;
    if (!bench::useOffscreenScreens(dir, {{"retina", 0, 0, 5120, 2880, 192}}))
        return 1;
    return bench::runWithGui(
        argc, argv,
        [] {
            scene() = std::make_unique<Scene>();
            scene()->review->show();
            QApplication::processEvents();
        },
        [](const bench::RatioReporter& r) {
            r.printRatio("review, pen move at 5000 vs 100 points", "BM_Review_PenMove/5000",
                         "BM_Review_PenMove/100", "< 4 ms each, not growing");
            std::fflush(stdout);
            scene().reset();
        });
}
