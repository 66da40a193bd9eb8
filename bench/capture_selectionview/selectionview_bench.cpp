// Repaints of a 3840×2160 selection view (backdrop, dimming, hole, outline, pills, crosshair)
// against the plain way of drawing the same frame: the picture blended onto black and the
// dimming filled as an even-odd path over the whole screen, every time.

#include "capture/selectionview.h"

#include "guimain.h"
#include "offscreen.h"
#include "pointer.h"
#include "ratioreporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTemporaryDir>

#include <memory>

using namespace kelvaro;

namespace {

constexpr QSize kScreen(3840, 2160);
const Rect kHole(900, 600, 1400, 800);

QImage backdrop()
{
    QImage image(kScreen, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
    }
    return image;
}

struct Scene {
    QImage picture = backdrop();
    QImage target{kScreen, QImage::Format_RGB32};
    std::unique_ptr<SelectionView> view;

    Scene()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        view = std::make_unique<SelectionView>(
            screen, SelectionView::Backdrop{picture, Rect(0, 0, 3840, 2160)}, std::nullopt, std::nullopt,
            [](const CaptureSelectionResult&) {}, std::nullopt);
        // A selection that stays open: drag without letting go, then park the crosshair.
        kelvaro::bench::sendMouse(view.get(), QEvent::MouseButtonPress, kHole.origin.toQt());
        kelvaro::bench::sendMouse(view.get(), QEvent::MouseMove, QPointF(kHole.maxX(), kHole.maxY()));
        view->render(&target); // the first paint also prepares the dimmed picture
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

} // namespace

static void BM_SelectionView_FullRepaint(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        s.view->render(&s.target);
        benchmark::DoNotOptimize(s.target.constBits());
    }
}
BENCHMARK(BM_SelectionView_FullRepaint)->Unit(benchmark::kMillisecond)->MinTime(2);

static void BM_SelectionView_CrosshairStrips(benchmark::State& state)
{
    Scene& s = scene();
    // What a one-point crosshair move invalidates: two old and two new 4-point strips.
    QRegion strips;
    for (double x : {1999.0, 2000.0}) {
        strips += QRect(int(x) - 2, 0, 4, kScreen.height());
        strips += QRect(0, int(x / 2) - 2, kScreen.width(), 4);
    }
    for (auto _ : state) {
        s.view->render(&s.target, QPoint(), strips);
        benchmark::DoNotOptimize(s.target.constBits());
    }
}
BENCHMARK(BM_SelectionView_CrosshairStrips)->Unit(benchmark::kMillisecond)->MinTime(2);

static void BM_SelectionView_DragMove(benchmark::State& state)
{
    // A second view, shown, so a drag step goes through Qt's own repaint of what it invalidated.
    static const QImage picture = backdrop();
    SelectionView view(
        QGuiApplication::primaryScreen(), SelectionView::Backdrop{picture, Rect(0, 0, 3840, 2160)},
        std::nullopt, std::nullopt, [](const CaptureSelectionResult&) {}, std::nullopt);
    view.show();
    kelvaro::bench::sendMouse(&view, QEvent::MouseButtonPress, kHole.origin.toQt());
    QApplication::processEvents();
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        kelvaro::bench::sendMouse(&view, QEvent::MouseMove,
                                  QPointF(kHole.maxX() + (wide ? 1 : 0), kHole.maxY()));
        QApplication::processEvents();
    }
}
BENCHMARK(BM_SelectionView_DragMove)->Unit(benchmark::kMillisecond)->MinTime(2);

static void BM_Reference_PlainRepaint(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        QPainter p(&s.target);
        p.fillRect(s.target.rect(), Qt::black);
        p.drawImage(0, 0, s.picture);
        QPainterPath dim;
        dim.setFillRule(Qt::OddEvenFill);
        dim.addRect(s.target.rect());
        dim.addRect(kHole.toQt());
        p.fillPath(dim, QColor(0x10, 0x15, 0x1c, 122));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 1));
        p.drawRect(kHole.toQt());
        p.setBrush(QColor(0xf8, 0xf9, 0xfa, 240));
        p.drawRoundedRect(QRectF(kHole.minX(), kHole.maxY() + 10, 120, 30), 8, 8);
        p.end();
        benchmark::DoNotOptimize(s.target.constBits());
    }
}
BENCHMARK(BM_Reference_PlainRepaint)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv)
{
    // One offscreen screen of 3840 × 2160 at scale 1.
    QTemporaryDir dir;
    if (!kelvaro::bench::useOffscreenScreens(dir, {{"uhd", 0, 0, 3840, 2160, 96}}))
        return 1;
    return kelvaro::bench::runWithGui(argc, argv, {}, [](const kelvaro::bench::RatioReporter& reporter) {
        reporter.printRatio("selection overlay, full repaint", "BM_SelectionView_FullRepaint",
                            "BM_Reference_PlainRepaint");
        reporter.printRatio("selection overlay, crosshair move", "BM_SelectionView_CrosshairStrips",
                            "BM_Reference_PlainRepaint");
        reporter.printRatio("selection overlay, drag step", "BM_SelectionView_DragMove",
                            "BM_Reference_PlainRepaint");
    });
}
