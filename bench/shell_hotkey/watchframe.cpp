// From outside the program: presses the region hot key (Ctrl+Shift+A) through XTest and times
// until a pixel of the root window changes, as a user's eye would see the frozen screen appear;
// Escape closes the overlay and the pixel must come back before the next press. The program runs
// by itself on the display (DISPLAY) with its hot key in place.
// Usage: bench_shell_hotkey_watchframe [presses, default 30] [rest between presses in ms, default 300]

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr xcb_keycode_t kControlL = 37, kShiftL = 50, kA = 38, kEscape = 9;
constexpr std::uint32_t kRootColor = 0x5a6470;

using Clock = std::chrono::steady_clock;

void chord(xcb_connection_t* c, std::initializer_list<xcb_keycode_t> keys)
{
    for (xcb_keycode_t k : keys)
        xcb_test_fake_input(c, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::vector<xcb_keycode_t> up(keys);
    std::reverse(up.begin(), up.end());
    for (xcb_keycode_t k : up)
        xcb_test_fake_input(c, XCB_KEY_RELEASE, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c);
}

std::uint32_t pixel(xcb_connection_t* c, xcb_window_t root, int x, int y)
{
    std::uint32_t value = 0;
    if (auto* r = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(x), std::int16_t(y), 1, 1, ~0u),
            nullptr)) {
        if (xcb_get_image_data_length(r) >= 4)
            std::memcpy(&value, xcb_get_image_data(r), 4);
        std::free(r);
    }
    return value & 0xffffff;
}

// Polls until the pixel is (or is no longer) `color`; the milliseconds it took, or -1 after 5 s.
double until(xcb_connection_t* c, xcb_window_t root, int x, int y, std::uint32_t color, bool equal,
             Clock::time_point from)
{
    while (Clock::now() - from < std::chrono::seconds(5)) {
        if ((pixel(c, root, x, y) == color) == equal)
            return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const int restMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 300;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // A colour the dimming changes, and the bottom-right pixel: the last a frame covers.
    xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &kRootColor);
    xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
    const int x = screen->width_in_pixels - 1;
    const int y = screen->height_in_pixels - 1;
    std::vector<double> shown;
    for (int i = 0; i < presses + 2; ++i) {
        if (until(c, screen->root, x, y, kRootColor, true, Clock::now()) < 0) {
            std::fprintf(stderr, "the root's colour is not showing at %d,%d\n", x, y);
            return 1;
        }
        const Clock::time_point start = Clock::now();
        chord(c, {kControlL, kShiftL, kA});
        const double ms = until(c, screen->root, x, y, kRootColor, false, start);
        if (ms < 0) {
            std::fprintf(stderr, "no frame within 5 s\n");
            return 1;
        }
        if (i >= 2) // the first ones fault in the program's memory and fonts
            shown.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        chord(c, {kEscape});
        std::this_thread::sleep_for(std::chrono::milliseconds(restMs));
    }
    std::sort(shown.begin(), shown.end());
    std::printf("hot key to the frame on the screen, seen from outside: median %.1f ms (%.1f-%.1f) over %zu "
                "presses\n",
                shown[shown.size() / 2], shown.front(), shown.back(), shown.size());
    xcb_disconnect(c);
    return 0;
}
