// The whole-display capture of the program at 3840×2160, from its hot-key action to the PNG on
// the clipboard, against the plain Qt way (QScreen::grabWindow, QImage::save as PNG,
// QClipboard::setImage) on the same private Xvfb; and the longest time the GUI thread goes
// without turning its event loop while a 5120×2880 capture with 50 marks is delivered.

#include "capture/captureselection.h"
#include "documents/capturelibrary.h"
#include "platform/pasteboard.h"
#include "platform/processsetup.h"
#include "platform/x11.h"
#include "shell/application.h"
#include "shell/capturesession.h"

#include "guimain.h"
#include "marks.h"
#include "owndisplay.h"
#include "ratioreporter.h"
#include "screenshotimage.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QPromise>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>

using namespace kelvaro;
using bench::mark;

namespace {

// A root window background of a screenshot-like picture, so both paths encode real content.
void paintRoot(const QImage& picture)
{
    xcb_connection_t* c = x11::connection();
    const xcb_screen_t* screen = x11::defaultScreen(c);
    // Four bytes per pixel, the layout sent below as it stands. It goes with the 24-bit display
    // that main starts.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, std::uint16_t(image.width()),
                      std::uint16_t(image.height()));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // The picture goes over in strips because a core X request holds at most 262,140 bytes. At
    // 3840 pixels a strip is 3840 × 4 × 16 = 245,760 bytes, and a wider picture would need fewer
    // rows.
    constexpr int rows = 16;
    for (int y = 0; y < image.height(); y += rows) {
        // The last strip may be lower than the others. At 2160 rows the division is even, 135
        // strips of 16.
        const int h = std::min(rows, image.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, std::uint16_t(image.width()),
                      std::uint16_t(h), 0, std::int16_t(y), 0, screen->root_depth,
                      std::uint32_t(image.bytesPerLine() * h), image.constScanLine(y));
    }
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    // A width and height of 0 reach to the window's edges, so the whole root is repainted with its
    // new background.
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    xcb_free_gc(c, gc);
    // Waits for a reply, which the server sends only after handling the requests before it. The
    // picture is therefore on the root when this returns. The reply belongs to the caller and is
    // freed.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Region captures whose backdrops never come: the capture stays open for a delivery.
class HeldScreens : public ScreenSource {
public:
    QFuture<Attempt<std::vector<SelectableWindow>>> windows() override { return x11.windows(); }
    QFuture<Attempt<QImage>> window(const SelectableWindow& w) override { return x11.window(w); }
    QFuture<Attempt<QImage>> display(QScreen* screen) override { return x11.display(screen); }
    QFuture<Attempt<QImage>> screenWithOwnWindows(QScreen* screen) override
    {
        return x11.screenWithOwnWindows(screen);
    }
    QScreen* currentScreen() override { return x11.currentScreen(); }
    QFuture<Attempt<std::vector<CaptureBackdrop>>> selectionBackdrops() override
    {
        // Started but never finished, so the future stays pending. The promise has to be kept:
        // destroying an unfinished QPromise cancels its future, which would end the wait.
        promises.push_back(std::make_shared<QPromise<Attempt<std::vector<CaptureBackdrop>>>>());
        promises.back()->start();
        return promises.back()->future();
    }
    std::vector<std::shared_ptr<QPromise<Attempt<std::vector<CaptureBackdrop>>>>> promises;
    // Does the real work for all other requests, so the timed display capture takes its picture
    // from the X server.
    X11ScreenSource x11;
};

// The members are destroyed in reverse order, so the application goes before the settings it
// points to and the directory its library writes in.
struct Program {
    QTemporaryDir dir;
    QSettings settings{QTemporaryDir().path() + "/settings.ini", QSettings::IniFormat};
    std::unique_ptr<KelvaroApplication> app;

    Program()
    {
        KelvaroApplication::Services s;
        s.library = std::make_unique<CaptureLibrary>(dir.filePath("Captures"), CaptureLibrary::Services{});
        s.defaults = &settings;
        s.pasteboard = std::make_shared<SystemPasteboard>();
        s.screens = std::make_unique<HeldScreens>();
        s.overlay = std::make_unique<CaptureSelectionOverlay>();
        app = std::make_unique<KelvaroApplication>(std::move(s));
    }

    // Runs the event loop until the next delivery has ended.
    void waitForDelivery()
    {
        // Call it right after starting a delivery and before the loop turns again: a signal sent
        // earlier would be missed. There is no time limit, so it returns only when `delivered`
        // comes.
        QEventLoop loop;
        QObject::connect(app.get(), &KelvaroApplication::delivered, &loop, &QEventLoop::quit);
        loop.exec();
    }
};

// Built at the first call, which must come while a QApplication exists. The benchmark below calls
// it ahead of its loop, so building the program is not timed.
Program& program()
{
    static Program p;
    return p;
}

void BM_DisplayCaptureToClipboard(benchmark::State& state)
{
    Program& p = program();
    for (auto _ : state) {
        // This only starts the capture. The iteration ends with the delivery, so the loop's
        // waiting time is part of the result.
        p.app->perform(Shortcut::display);
        p.waitForDelivery();
    }
}
// Measured in wall-clock time, because the CPU time of this thread would leave out what it spends
// waiting for the X server or for other threads.
BENCHMARK(BM_DisplayCaptureToClipboard)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void BM_Reference_QtDisplayToClipboard(benchmark::State& state)
{
    for (auto _ : state) {
        // Window 0 stands for the whole screen. The pixmap is turned into an image here, as the
        // encoder needs one.
        const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        image.save(&png, "PNG");
        QGuiApplication::clipboard()->setImage(image);
        benchmark::DoNotOptimize(png.data().size());
    }
}
BENCHMARK(BM_Reference_QtDisplayToClipboard)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The longest stretch without an event-loop turn while a 5K capture with 50 marks is rendered,
// encoded, copied and stored.
double longestGuiGap()
{
    Program& p = program();
    static const QImage picture = bench::screenshotLikeImage(5120, 2880);
    static const std::vector<Markup> marks = bench::fiftyMarks();
    double longest = 0;
    for (int run = 0; run < 5; ++run) {
        // HeldScreens never answers the request for backdrops, so the session stays open and can
        // be handed a finished result below.
        p.app->beginCapture(CaptureMode::region);
        CaptureSession* session = p.app->captureSession();
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        QTimer ticker;
        // A timer of 0 ms fires whenever the event loop turns, so the time between two ticks is
        // how long the thread was busy. Ticks at 3 ms and 21 ms, for instance, make a gap of 18
        // ms.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, (now - last) / 1e6);
            last = now;
        });
        // Started before deliver(), so that whatever deliver() does before returning counts
        // towards the first gap.
        ticker.start(0);
        session->deliver(QuickCaptureResult{CapturedImage{picture, CaptureMode::region, std::nullopt}, marks},
                         CaptureDestination::clipboard(), QGuiApplication::primaryScreen());
        p.waitForDelivery();
        ticker.stop();
        // Adds the stretch after the last tick. Work that ended the wait without another tick
        // would otherwise go unnoticed.
        longest = std::max(longest, (clock.nsecsElapsed() - last) / 1e6);
    }
    return longest;
}

} // namespace

int main(int argc, char** argv)
{
    // Comes first, ahead of the private display and of the QApplication made in runWithGui.
    setUpProcess();
    kelvaro::bench::OwnDisplay display(QStringLiteral("3840x2160x24"));
    if (!display.running())
        return 1;
    // The root is painted in the setup step, so both benchmarks grab the same picture. The gap is
    // measured after them, while the application is still there.
    const int result = bench::runWithGui(
        argc, argv, [] { paintRoot(bench::screenshotLikeImage(3840, 2160)); },
        [](const bench::RatioReporter& reporter) {
            reporter.printRatio("3840x2160 display capture to a PNG on the clipboard",
                                "BM_DisplayCaptureToClipboard", "BM_Reference_QtDisplayToClipboard",
                                "at least 5x faster");
            std::printf(
                "longest GUI-thread gap while a 5120x2880 capture with 50 marks is delivered: %.1f ms "
                "(goal: at most 16 ms)\n",
                longestGuiGap());
            // Its windows must go while the QApplication still exists.
            program().app.reset();
        });
    return result;
}
