#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace kelvaro {

// Runs `run` once `after` has passed, from the event loop of `context`'s thread, and not at
// all when `context` is gone by then. The program's runs on a single-shot timer; tests give
// one whose time they move by hand, so no test waits for time to pass.
using Schedule =
    std::function<void(std::chrono::milliseconds after, QObject* context, std::function<void()> run)>;

inline Schedule timerSchedule()
{
    return [](std::chrono::milliseconds after, QObject* context, std::function<void()> run) {
        QTimer::singleShot(after, context, std::move(run));
    };
}

} // namespace kelvaro
