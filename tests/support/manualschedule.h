#pragma once

#include "platform/schedule.h"

#include <QPointer>

#include <vector>

namespace kelvaro::test {

// A schedule whose time moves only when the test says.
class ManualSchedule {
public:
    Schedule schedule()
    {
        return [this](std::chrono::milliseconds after, QObject* context, std::function<void()> run) {
            waits_.push_back({now_ + after, context, std::move(run)});
        };
    }

    // Lets `time` pass: runs every wait due by then, earliest first (including those the runs
    // schedule meanwhile).
    void advance(std::chrono::milliseconds time)
    {
        const std::chrono::milliseconds end = now_ + time;
        for (;;) {
            auto next = waits_.end();
            for (auto it = waits_.begin(); it != waits_.end(); ++it)
                if (it->due <= end && (next == waits_.end() || it->due < next->due))
                    next = it;
            if (next == waits_.end())
                break;
            Wait due = std::move(*next);
            waits_.erase(next);
            now_ = due.due;
            if (due.context)
                due.run();
        }
        now_ = end;
    }

    // The waits not yet run.
    std::size_t pending() const { return waits_.size(); }

private:
    struct Wait {
        std::chrono::milliseconds due;
        QPointer<QObject> context;
        std::function<void()> run;
    };
    std::vector<Wait> waits_;
    std::chrono::milliseconds now_{0};
};

} // namespace kelvaro::test
