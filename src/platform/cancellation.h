#pragma once

#include <exception>
#include <functional>
#include <stop_token>

namespace kelvaro {

// Thrown by long work that ended early because its caller asked it to stop: not a failure, so
// there is nothing to report and no result to apply.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// What long media work (a GIF's encoding, a movie's finishing) is handed so that its caller
// can abandon it: the work asks between its steps (frames, packets) and throws Cancelled once
// a stop is requested. Asking costs one atomic load.
struct Cancellation {
    std::stop_token stop = {};
    // Told after each step, on the working thread (one at a time): how a caller follows the work.
    std::function<void()> stepped = {};

    bool requested() const { return stop.stop_requested(); }
    void check() const
    {
        if (requested())
            throw Cancelled();
    }
    void step() const
    {
        if (stepped)
            stepped();
    }
};

} // namespace kelvaro
