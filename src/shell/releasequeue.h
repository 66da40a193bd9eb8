#pragma once

#include <QTimer>

#include <deque>
#include <memory>

namespace kelvaro {

// What the program lets go of while it may still be running one of the object's own handlers
// (a review closed by its own button, a recorder by its own completion): destroyed, oldest
// first, once the event loop is back, or at once by `empty()`. Its own zero timer keeps
// nothing in Qt's event queue, so nothing released is left for the application object to
// destroy after the event loop has ended.
class ReleaseQueue {
public:
    ReleaseQueue();
    ~ReleaseQueue();
    ReleaseQueue(const ReleaseQueue&) = delete;
    ReleaseQueue& operator=(const ReleaseQueue&) = delete;

    template <typename T> void release(std::unique_ptr<T> object)
    {
        if (!object)
            return;
        held_.push_back(std::shared_ptr<void>(std::move(object)));
        timer_.start();
    }
    // Destroys everything released, what those destructors release included. Never from
    // inside a handler of something released.
    void empty();
    bool isEmpty() const { return held_.empty(); }

private:
    std::deque<std::shared_ptr<void>> held_;
    QTimer timer_;
};

} // namespace kelvaro
