#pragma once

#include "platform/cancellation.h"

#include <QByteArray>
#include <QImage>

#include <vector>

namespace kelvaro {

// A frame of a GIF recording and its time in seconds since the first kept frame.
struct TimedImage {
    QImage image;
    double time = 0;
};

// An encoded GIF recording.
struct CapturedGIF {
    QImage poster; // the first frame
    QByteArray data;
    double duration = 0; // seconds: the sum of the frame delays
};

// Turns the frames of a GIF recording into an endlessly looping animated GIF in memory. Delays
// follow the capture times in hundredths of a second; every frame shows for at least 0.02 s and
// the animation ends when the recording was stopped, but never after 12 seconds.
class GIFEncoder {
public:
    GIFEncoder() = delete;

    static constexpr double maxDuration = 12;

    // `elapsed`: seconds from the start of the stream to the stop. Throws
    // RecordingError(noFrames) for no frames, RecordingError(encodeGIF) when encoding fails and
    // Cancelled when `cancellation` is requested before the end (checked frame by frame; its
    // steps are the frames written).
    static CapturedGIF encode(const std::vector<TimedImage>& frames, double elapsed,
                              const Cancellation& cancellation = {});

    // The delay of each frame in hundredths of a second, for frames at `times` (seconds,
    // increasing) stopped at `elapsed`.
    static std::vector<int> delays(const std::vector<double>& times, double elapsed);
};

} // namespace kelvaro
