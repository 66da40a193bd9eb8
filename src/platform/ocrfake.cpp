/*
 * Plays back queued recognition results, with one mutex guarding the state that the test and the
 * engines share. A test queues steps and sets failures or a hold, and engines come from factory().
 * Each recognition lands in answer(), which records the call, waits while held, then takes the
 * front step.
 */
#include "platform/ocrfake.h"

#include <algorithm>
#include <chrono>

namespace kelvaro {

void FakeOcrScript::addStep(Step step)
{
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
}

void FakeOcrScript::failCreation(int count)
{
    std::lock_guard lock(mutex_);
    failingCreations_ = count;
}

void FakeOcrScript::hold()
{
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeOcrScript::release()
{
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

int FakeOcrScript::enginesMade() const
{
    std::lock_guard lock(mutex_);
    return enginesMade_;
}

int FakeOcrScript::rests() const
{
    std::lock_guard lock(mutex_);
    return rests_;
}

std::vector<QSize> FakeOcrScript::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

int FakeOcrScript::mostAtOnce() const
{
    std::lock_guard lock(mutex_);
    return mostAtOnce_;
}

int FakeOcrScript::cancelledCalls() const
{
    std::lock_guard lock(mutex_);
    return cancelledCalls_;
}

OcrEngineFactory FakeOcrScript::factory()
{
    // The lambda shares ownership, so the script outlives the test's own pointer; a shared_ptr
    // must already own it here.
    return [script = shared_from_this()]() -> std::unique_ptr<OcrEngine> {
        std::lock_guard lock(script->mutex_);
        // A failed start is not counted in enginesMade_: after failCreation(2) the third attempt
        // succeeds.
        if (script->failingCreations_ > 0) {
            --script->failingCreations_;
            throw OcrError(QStringLiteral("engine did not start"));
        }
        ++script->enginesMade_;
        return std::make_unique<FakeOcrEngine>(script);
    };
}

std::vector<QString> FakeOcrScript::answer(const QImage& image, const std::atomic_bool& cancelled)
{
    std::unique_lock lock(mutex_);
    calls_.push_back(image.size());
    // Counted before the wait: a second call arriving during a hold makes answering_ 2, and
    // mostAtOnce_ keeps that peak.
    mostAtOnce_ = std::max(mostAtOnce_, ++answering_);
    // The cancel flag is not a condition variable; look at it often, as a real engine does.
    // The lock is let go while waiting, so a second call at the same time would be seen.
    while (held_ && !cancelled)
        released_.wait_for(lock, std::chrono::milliseconds(5));
    --answering_;
    cancelledCalls_ += cancelled ? 1 : 0;
    // A call cancelled by now takes no step, so the next call gets it.
    if (cancelled || steps_.empty())
        return {};
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (step.error)
        throw OcrError(*step.error);
    return step.lines;
}

void FakeOcrEngine::rest()
{
    std::lock_guard lock(script_->mutex_);
    ++script_->rests_;
}

} // namespace kelvaro
