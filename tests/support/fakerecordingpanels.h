#pragma once

#include "capture/regionrecording.h"

#include <QString>

#include <functional>
#include <memory>
#include <utility>

namespace kelvaro::test {

// The outline and the controls bar of a recording without windows: what the recording asked of
// them goes into a log the test keeps, and the bar's stop and cancel are the test's to press.
struct FakeRecordingPanels : RecordingPanels {
    struct Log {
        bool shown = false;
        bool closed = false;
        bool doneEnabled = false;
        bool showsBar = true;
        QString headline;
        QString detail;
        std::function<void()> stop;
        std::function<void()> cancel;
    };
    explicit FakeRecordingPanels(std::shared_ptr<Log> log) : log(std::move(log)) {}
    void show() override { log->shown = true; }
    void setTexts(const QString& h, const QString& d) override
    {
        log->headline = h;
        log->detail = d;
    }
    void setDoneEnabled(bool enabled) override { log->doneEnabled = enabled; }
    void close() override { log->closed = true; }
    bool showsControls() const override { return log->showsBar; }
    std::shared_ptr<Log> log;
};

} // namespace kelvaro::test
