#pragma once

#include "platform/ocrengine.h"

#include <QSize>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace kelvaro {

// A scripted stand-in for the text-recognition engine, for tests. Every engine its factory
// makes answers from this one script, a step per call; with no step left a call finds no
// lines. Shared between the test and the recognizer's thread, hence held by shared_ptr.
class FakeOcrScript : public std::enable_shared_from_this<FakeOcrScript> {
public:
    struct Step {
        std::vector<QString> lines;
        std::optional<QString> error; // the call throws OcrError with this message instead
    };

    void addStep(Step step);
    // The next `count` engines fail to start.
    void failCreation(int count);
    // While held, calls wait (until released or cancelled) before they answer.
    void hold();
    void release();

    int enginesMade() const;
    // How many times an engine was told to rest.
    int rests() const;
    // The size of each image recognised so far, in call order.
    std::vector<QSize> calls() const;
    // The most calls that were answering at one time.
    int mostAtOnce() const;
    // How many calls ended because they were cancelled.
    int cancelledCalls() const;

    OcrEngineFactory factory();

private:
    friend class FakeOcrEngine;
    std::vector<QString> answer(const QImage& image, const std::atomic_bool& cancelled);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::deque<Step> steps_;
    std::vector<QSize> calls_;
    int failingCreations_ = 0;
    int enginesMade_ = 0;
    int rests_ = 0;
    int answering_ = 0;
    int mostAtOnce_ = 0;
    int cancelledCalls_ = 0;
    bool held_ = false;
};

class FakeOcrEngine : public OcrEngine {
public:
    explicit FakeOcrEngine(std::shared_ptr<FakeOcrScript> script) : script_(std::move(script)) {}
    std::vector<QString> recognizeLines(const QImage& image, const std::atomic_bool& cancelled) override
    {
        return script_->answer(image, cancelled);
    }
    void rest() override;

private:
    std::shared_ptr<FakeOcrScript> script_;
};

} // namespace kelvaro
