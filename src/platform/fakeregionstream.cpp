/*
 * Keeps the callbacks given to start() and stop() in the shared Control and runs them only when
 * the test calls finishStarting(), deliver(), fail() or finishStopping().
 */
#include "platform/fakeregionstream.h"

namespace kelvaro {

bool FakeRegionStream::Control::finishStarting(std::exception_ptr error)
{
    if (!started)
        return false;
    // Moved out and cleared before the call, so a callback that calls start() again keeps its
    // newly stored one, and a second finishStarting() returns false.
    auto call = std::move(started);
    started = nullptr;
    call(error);
    return true;
}

void FakeRegionStream::Control::deliver(const QImage& image, double time)
{
    if (output.frame)
        output.frame(StreamFrame{image, time});
}

void FakeRegionStream::Control::fail(std::exception_ptr error)
{
    if (output.failed)
        output.failed(error);
}

bool FakeRegionStream::Control::finishStopping()
{
    if (!stopped)
        return false;
    auto call = std::move(stopped);
    stopped = nullptr;
    // Later deliver() and fail() calls then do nothing.
    output = {};
    call();
    return true;
}

void FakeRegionStream::start(const RegionStreamSettings& settings, Output output,
                             std::function<void(std::exception_ptr)> started)
{
    ++control_->startCalls;
    control_->settings = settings;
    control_->output = std::move(output);
    control_->started = std::move(started);
}

void FakeRegionStream::stop(std::function<void()> stopped)
{
    ++control_->stopCalls;
    control_->stopped = std::move(stopped);
}

} // namespace kelvaro
