/*
 * Runs a separate X client that covers the screen and repaints late on purpose. The constructor
 * starts a thread that owns the connection from connect to disconnect, so the caller shares only
 * atomics with it: it reads the paint count and sets the stop flag through the destructor.
 */
#include "support/slowwindow.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace kelvaro::test {

SlowWindow::SlowWindow(std::uint32_t rgb, std::chrono::milliseconds delay, bool atTheBottom)
    : rgb_(rgb), delay_(delay), atTheBottom_(atTheBottom)
{
    thread_ = std::thread([this] { run(); });
}

SlowWindow::~SlowWindow()
{
    // The loop tests the flag once per pass, so the join can last as long as a repaint delay
    // already under way.
    stop_ = true;
    thread_.join();
}

void SlowWindow::run()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // In the order of their mask bits.
    const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, atTheBottom_ ? 1u : 0u, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &rgb_);
    if (atTheBottom_) {
        const std::uint32_t below = XCB_STACK_MODE_BELOW;
        xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    }
    xcb_map_window(c, window);
    xcb_flush(c);
    while (!stop_) {
        xcb_generic_event_t* e = xcb_poll_for_event(c);
        if (!e) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        // One exposure can arrive as several rectangles; count is how many still follow, so a run
        // of 2, 1, 0 paints once.
        if ((e->response_type & 0x7f) == XCB_EXPOSE && reinterpret_cast<xcb_expose_event_t*>(e)->count == 0) {
            if (paints > 0)
                std::this_thread::sleep_for(delay_);
            const xcb_rectangle_t all{0, 0, screen->width_in_pixels, screen->height_in_pixels};
            xcb_poly_fill_rectangle(c, window, gc, 1, &all);
            // The reply comes after the server has handled the fill, so a raised count means the
            // pixels were drawn.
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            ++paints;
        }
        std::free(e);
    }
    xcb_disconnect(c);
}

} // namespace kelvaro::test
