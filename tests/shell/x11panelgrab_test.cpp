// A capture started from the status panel, on a display of its own without a compositor: the
// panel's pixels stay on the screen until the window below has painted again.
#include "capture/captureselection.h"
#include "documents/capturelibrary.h"
#include "panels/statuspanel.h"
#include "platform/pasteboard.h"
#include "shell/application.h"
#include "shell/trayitem.h"
#include "support/ownxserver.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kelvaro;
using namespace kelvaro::test;

namespace {

// A window of another client, over the whole screen in one colour: it paints on a connection
// and a thread of its own (the capture blocks the test's event loop), at once when it first
// shows, and `delay` after each later exposure, as a busy program does.
class SlowWindow {
public:
    SlowWindow(std::uint32_t rgb, std::chrono::milliseconds delay) : rgb_(rgb), delay_(delay)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~SlowWindow()
    {
        stop_ = true;
        thread_.join();
    }

    std::atomic<int> paints{0};

private:
    void run()
    {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        // No background: what a window above leaves behind stays until this one paints.
        const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &rgb_);
        xcb_map_window(c, window);
        xcb_flush(c);
        while (!stop_) {
            xcb_generic_event_t* e = xcb_poll_for_event(c);
            if (!e) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if ((e->response_type & 0x7f) == XCB_EXPOSE &&
                reinterpret_cast<xcb_expose_event_t*>(e)->count == 0) {
                if (paints > 0)
                    std::this_thread::sleep_for(delay_);
                const xcb_rectangle_t all{0, 0, screen->width_in_pixels, screen->height_in_pixels};
                xcb_poly_fill_rectangle(c, window, gc, 1, &all);
                std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                ++paints;
            }
            std::free(e);
        }
        xcb_disconnect(c);
    }

    std::uint32_t rgb_;
    std::chrono::milliseconds delay_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace

TEST(X11PanelGrab, RunsOnADisplayOfItsOwn)
{
    OwnXServer server("1024x768x24", false);
    ASSERT_TRUE(server.running());
    QString output;
    EXPECT_TRUE(server.runChildTests("PanelGrabChild.*", &output)) << output.toStdString();
}

TEST(PanelGrabChild, ADisplayCaptureFromThePanelHoldsNoneOfThePanel)
{
    if (!inChildProcess())
        GTEST_SKIP() << "runs inside X11PanelGrab on its own display";
    const QRgb below = qRgb(200, 40, 160);
    SlowWindow window(below, std::chrono::milliseconds(200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.paints > 0; }, 10000));

    QTemporaryDir dir;
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    auto pasteboard = std::make_shared<FakePasteboard>();
    KelvaroApplication::Services s;
    s.library = std::make_unique<CaptureLibrary>(dir.filePath("Captures"), CaptureLibrary::Services{});
    s.defaults = &settings;
    s.pasteboard = pasteboard;
    s.screens = std::make_unique<X11ScreenSource>();
    s.overlay = std::make_unique<CaptureSelectionOverlay>();
    KelvaroApplication program(std::move(s));
    program.installStatusPanel();
    program.toggleStatusPanel();
    StatusPopover* popover = program.statusItem()->popover();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
    popover->repaint();
    const QRect panel = popover->frameGeometry();
    auto* content = popover->findChild<StatusPanel*>();
    ASSERT_NE(content, nullptr);
    // Once the panel is on the screen, its display button.
    const QImage before = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    ASSERT_NE(before.pixel(panel.center()), below);

    emit content->utilityRequested(StatusUtility::display);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pasteboard->contents() != nullptr; }, 20000));
    QImage copied;
    copied.loadFromData(pasteboard->contents()->data("image/png"), "PNG");
    ASSERT_EQ(copied.size(), QGuiApplication::primaryScreen()->geometry().size());
    copied = copied.convertToFormat(QImage::Format_RGB32);
    int panelPixels = 0;
    for (int y = panel.top(); y <= panel.bottom(); ++y)
        for (int x = panel.left(); x <= panel.right(); ++x)
            panelPixels += copied.pixel(x, y) != below;
    if (panelPixels)
        copied.save(QStringLiteral("/tmp/kelvaro-panel-grab.png"));
    EXPECT_EQ(panelPixels, 0);
}
