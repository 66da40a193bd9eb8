// From the XTest press of the region hot key to the selection overlay's first frame on the screen
// of a 3840×2160 private Xvfb, with the program resident: another connection watches the
// bottom-right pixel, the last the frame covers, until the dimming reaches it. Beside it the
// plain Qt way of freezing the screen (QScreen::grabWindow, then a full-screen window showing
// the picture, to its first paint and a round trip that has the server draw it).
// Then the hot key again with a pin open, which the grab must hide, wait for the screen below to
// repaint, and show again, and the first hot key after the program has rested.

#include "capture/captureselection.h"
#include "documents/capturelibrary.h"
#include "platform/pasteboard.h"
#include "platform/processsetup.h"
#include "platform/screengrabber.h"
#include "platform/x11.h"
#include "shell/application.h"

#include "owndisplay.h"
#include "screenshotimage.h"

#include <xcb/xtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace kelvaro;

namespace {

constexpr xcb_keycode_t kControlL = 37, kShiftL = 50, kA = 38;
constexpr int kRuns = 30;

// Quits `loop` at the first paint of a window with this title.
class FirstPaint : public QObject {
public:
    FirstPaint(QString title, QEventLoop& loop) : title_(std::move(title)), loop_(loop) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window()->windowTitle() == title_)
            QTimer::singleShot(0, &loop_, [this] { loop_.quit(); }); // after the paint has run
        return false;
    }

private:
    QString title_;
    QEventLoop& loop_;
};

void press(xcb_connection_t* c)
{
    for (xcb_keycode_t k : {kControlL, kShiftL, kA})
        xcb_test_fake_input(c, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (xcb_keycode_t k : {kA, kShiftL, kControlL})
        xcb_test_fake_input(c, XCB_KEY_RELEASE, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
}

// To the first paint, and the server's drawing of it: the paint's flush is on its way once
// the loop runs again, and a round trip after it returns once the server has drawn it.
double waitForPaint(const QString& title, QElapsedTimer& clock)
{
    QEventLoop loop;
    FirstPaint watcher(title, loop);
    qApp->installEventFilter(&watcher);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    qApp->removeEventFilter(&watcher);
    xcb_connection_t* c = x11::connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return clock.nsecsElapsed() / 1e6;
}

constexpr std::uint32_t kRootColor = 0x5a6470;

std::uint32_t bottomRightPixel(xcb_connection_t* c, const xcb_screen_t* screen)
{
    std::uint32_t pixel = 0;
    if (auto* r = xcb_get_image_reply(c,
                                      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                                    std::int16_t(screen->width_in_pixels - 1),
                                                    std::int16_t(screen->height_in_pixels - 1), 1, 1, ~0u),
                                      nullptr)) {
        if (xcb_get_image_data_length(r) >= 4)
            std::memcpy(&pixel, xcb_get_image_data(r), 4);
        std::free(r);
    }
    return pixel & 0xffffff;
}

// Presses the hot key and returns the time until the bottom-right pixel of the screen is no
// longer the root's colour, read on a connection of its own while the program works.
double pressUntilShown(xcb_connection_t* typist)
{
    std::atomic<bool> stop{false};
    std::atomic<double> shown{-1};
    QElapsedTimer clock;
    std::thread watch([&] {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        while (!stop) {
            if (bottomRightPixel(c, screen) != kRootColor) {
                shown = clock.nsecsElapsed() / 1e6;
                break;
            }
            // Often enough to see the frame within a fraction of a millisecond, seldom enough
            // not to hold up the server.
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        xcb_disconnect(c);
    });
    clock.start();
    press(typist);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (shown >= 0 || clock.elapsed() > 10000)
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    stop = true;
    watch.join();
    return shown;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// "median (lowest–highest)"
std::string spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.1f ms (%.1f–%.1f)", v[v.size() / 2], v.front(), v.back());
    return text;
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A window showing a frozen picture, as a plain Qt tool would.
class Frozen : public QWidget {
public:
    explicit Frozen(QPixmap p)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint), p_(p)
    {
        setWindowTitle("reference");
        setGeometry(QGuiApplication::primaryScreen()->geometry());
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawPixmap(0, 0, p_); }

private:
    QPixmap p_;
};

} // namespace

int main(int argc, char** argv)
{
    setUpProcess();
    kelvaro::bench::OwnDisplay display(QStringLiteral("3840x2160x24"));
    if (!display.running())
        return 1;
    QApplication application(argc, argv);

    QTemporaryDir dir;
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    KelvaroApplication::Services s;
    s.library = std::make_unique<CaptureLibrary>(dir.filePath("Captures"), CaptureLibrary::Services{});
    s.defaults = &settings;
    s.pasteboard = std::make_shared<SystemPasteboard>();
    s.screens = std::make_unique<X11ScreenSource>();
    auto overlay = std::make_unique<CaptureSelectionOverlay>();
    CaptureSelection& selection = overlay->selection();
    s.overlay = std::move(overlay);
    KelvaroApplication program(std::move(s));
    program.launch();

    xcb_connection_t* typist = xcb_connect(nullptr, nullptr);
    {
        // A colour the dimming changes (black stays black).
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(typist)).data;
        xcb_change_window_attributes(typist, screen->root, XCB_CW_BACK_PIXEL, &kRootColor);
        xcb_clear_area(typist, 0, screen->root, 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(typist, xcb_get_input_focus(typist), nullptr));
    }
    // From the key press to the overlay on screen; the overlay is closed again.
    const auto openOverlay = [&] {
        const double ms = pressUntilShown(typist);
        program.closeCapture(false);
        settle(50);
        return ms;
    };
    std::vector<double> hotKey, reference;
    for (int run = 0; run < kRuns + 3; ++run) {
        const double ms = openOverlay();
        if (run >= 3) // the first runs fault in the grab's shared memory and the fonts
            hotKey.push_back(ms);

        QElapsedTimer clock;
        clock.start();
        {
            Frozen frozen(QGuiApplication::primaryScreen()->grabWindow(0));
            frozen.show();
            const double r = waitForPaint("reference", clock);
            if (run >= 3)
                reference.push_back(r);
        }
        settle(50);
    }
    // Again with a pin open: the program's own windows are hidden for the instant of the grab
    // and shown again.
    QImage pinned(1200, 800, QImage::Format_ARGB32_Premultiplied);
    pinned.fill(QColor(30, 33, 37));
    {
        QElapsedTimer clock;
        clock.start();
        program.showPin(pinned);
        waitForPaint(QStringLiteral("霁图 · 贴图"), clock);
    }
    std::vector<double> withPin;
    for (int run = 0; run < kRuns + 3; ++run) {
        const double ms = openOverlay();
        if (run >= 3)
            withPin.push_back(ms);
    }
    program.closePins();
    // The first capture after a rest: the closed overlay's views have gone, the kept surfaces
    // have given back their backing stores, the grabber its shared memory and the program its
    // free heap.
    std::vector<double> cold;
    selection.setSurfaceRest(std::chrono::milliseconds(0));
    for (int run = 0; run < 10; ++run) {
        settle(100);
        X11ScreenGrabber::application()->releaseIdleSegments();
        program.rest();
        settle(50);
        cold.push_back(pressUntilShown(typist));
        program.closeCapture(false);
    }
    xcb_disconnect(typist);
    // Where the time goes: the grab of the frozen backdrop alone.
    std::vector<double> grabs;
    for (int run = 0; run < 10; ++run) {
        QElapsedTimer clock;
        clock.start();
        const auto backdrops = ScreenCapture::selectionBackdrops();
        grabs.push_back(clock.nsecsElapsed() / 1e6);
    }
    // And after a rest, into shared memory taken anew.
    std::vector<double> coldGrabs;
    for (int run = 0; run < 5; ++run) {
        X11ScreenGrabber::application()->releaseIdleSegments();
        program.rest();
        QElapsedTimer clock;
        clock.start();
        const auto backdrops = ScreenCapture::selectionBackdrops();
        coldGrabs.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("of which the frozen 3840x2160 backdrop: median %s; after a rest %s\n", spread(grabs).c_str(),
                spread(coldGrabs).c_str());
    std::printf(
        "hot key to the overlay's first frame on the screen at 3840x2160: median %s (goal: at most 50 ms); "
        "reference QScreen::grabWindow + full-screen window to its first paint drawn: median %s; %.2fx\n",
        spread(hotKey).c_str(), spread(reference).c_str(), median(reference) / median(hotKey));
    std::printf("the same with a pin open: median %s (goal: at most 50 ms)\n", spread(withPin).c_str());
    std::printf(
        "the first hot key after a rest (backing stores, shared memory and free heap given back): median "
        "%s (goal: at most 100 ms)\n",
        spread(cold).c_str());
    return 0;
}
