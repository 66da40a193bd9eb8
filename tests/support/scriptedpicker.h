#pragma once

#include "platform/systempicker.h"

namespace kelvaro::test {

// A system picker that answers when the test says so, as often as it says so; what it was
// asked is kept in a log that outlives it.
class ScriptedPicker final : public SystemPicker {
public:
    struct Log {
        int picks = 0;
        int cancels = 0;
        Answer answer;
    };
    explicit ScriptedPicker(Log& log) : log_(log) {}
    void pick(Answer answer) override
    {
        ++log_.picks;
        log_.answer = std::move(answer);
    }
    void cancel() override { ++log_.cancels; }

private:
    Log& log_;
};

} // namespace kelvaro::test
