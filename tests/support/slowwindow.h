#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace kelvaro::test {

// A window of another client over the whole screen in one colour, without a background: what a
// window above leaves behind stays on the screen until this one paints. It paints on a
// connection and a thread of its own (a capture blocks the test's event loop), at once when it
// first shows, and `delay` after each later exposure, as a busy program does. One `atTheBottom`
// is left alone by the window manager and lies below every other window (a tray started later).
class SlowWindow {
public:
    SlowWindow(std::uint32_t rgb, std::chrono::milliseconds delay, bool atTheBottom = false);
    ~SlowWindow();
    SlowWindow(const SlowWindow&) = delete;
    SlowWindow& operator=(const SlowWindow&) = delete;

    std::atomic<int> paints{0};

private:
    void run();

    std::uint32_t rgb_;
    std::chrono::milliseconds delay_;
    bool atTheBottom_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace kelvaro::test
