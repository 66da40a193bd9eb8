#include "shell/releasequeue.h"

namespace kelvaro {

ReleaseQueue::ReleaseQueue()
{
    timer_.setSingleShot(true);
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { empty(); });
}

ReleaseQueue::~ReleaseQueue()
{
    empty();
}

void ReleaseQueue::empty()
{
    while (!held_.empty()) {
        // Out of the queue before it goes: its destructor may release more.
        std::shared_ptr<void> next = std::move(held_.front());
        held_.pop_front();
    }
    timer_.stop();
}

} // namespace kelvaro
