#pragma once

#include "platform/regionstream.h"

#include <memory>
#include <optional>

namespace kelvaro {

// A stream driven by hand, for tests: it records what it was asked and the test decides when
// it starts, which frames arrive and when it stops, all on the test's own thread.
class FakeRegionStream : public RegionStream {
public:
    // What the test sees of the stream; it outlives the stream.
    struct Control {
        std::optional<RegionStreamSettings> settings;
        Output output;
        std::function<void(std::exception_ptr)> started;
        std::function<void()> stopped;
        int startCalls = 0;
        int stopCalls = 0;
        bool destroyed = false;

        // Completes start() (with `error` when given); true when start() had been called.
        bool finishStarting(std::exception_ptr error = nullptr);
        void deliver(const QImage& image, double time);
        void fail(std::exception_ptr error);
        // Completes stop(); true when stop() had been called.
        bool finishStopping();
    };

    explicit FakeRegionStream(std::shared_ptr<Control> control) : control_(std::move(control)) {}
    ~FakeRegionStream() override { control_->destroyed = true; }

    void start(const RegionStreamSettings& settings, Output output,
               std::function<void(std::exception_ptr)> started) override;
    void stop(std::function<void()> stopped) override;

private:
    std::shared_ptr<Control> control_;
};

} // namespace kelvaro
