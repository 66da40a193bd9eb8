#include "capture/media/gifencoder.h"

#include "documents/recordingerror.h"
#include "platform/gifwriter.h"
#include "platform/mediaerror.h"
#include "platform/numeric.h"

#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvaro {

namespace {

// Whole hundredths of a second, halves away from zero. Times are bounded first, so the
// conversion never overflows.
std::int64_t centiseconds(double seconds)
{
    return std::int64_t(std::round(clampFinite(seconds, -1e6, 1e6) * 100));
}

} // namespace

std::vector<int> GIFEncoder::delays(const std::vector<double>& times, double elapsed)
{
    const auto n = std::int64_t(times.size());
    std::vector<int> result;
    if (n == 0)
        return result;
    const double t0 = clampFinite(times.front(), 0, maxDuration);
    const double last = clampFinite(times.back(), 0, maxDuration);
    // A stop earlier than the last frame (or no stop time at all) counts as that frame's time.
    const double stop = std::isfinite(elapsed) ? std::max(last, elapsed) : last;
    const std::int64_t end = centiseconds(std::min(stop, maxDuration) - t0);
    const std::int64_t total = std::max(end, 2 * n);

    result.reserve(times.size());
    std::int64_t t = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t boundary =
            i + 1 < n ? centiseconds(clampFinite(times[std::size_t(i + 1)], 0, maxDuration) - t0) : end;
        // At least 2 for this frame, and room for 2 for each later one.
        const std::int64_t until = std::min(std::max(boundary, t + 2), total - 2 * (n - 1 - i));
        result.push_back(int(until - t));
        t = until;
    }
    return result;
}

CapturedGIF GIFEncoder::encode(const std::vector<TimedImage>& frames, double elapsed,
                               const Cancellation& cancellation)
{
    if (frames.empty())
        throw RecordingError(RecordingError::Code::noFrames);
    std::vector<double> times;
    times.reserve(frames.size());
    for (const TimedImage& frame : frames)
        times.push_back(frame.time);
    const std::vector<int> delay = delays(times, elapsed);

    std::vector<gifwriter::Frame> input;
    input.reserve(frames.size());
    int total = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        input.push_back({frames[i].image, delay[i]});
        total += delay[i];
    }
    CapturedGIF result;
    try {
        // The user waits for this: use a few cores, as the PNG encoder does.
        result.data =
            gifwriter::encode(input, unsigned(std::clamp(QThread::idealThreadCount(), 1, 4)), cancellation);
    } catch (const MediaError& error) {
        qWarning("GIF encoding failed: %s", error.what());
        throw RecordingError(RecordingError::Code::encodeGIF);
    } catch (const std::bad_alloc&) {
        throw RecordingError(RecordingError::Code::encodeGIF);
    }
    result.poster = frames.front().image;
    result.duration = total / 100.0;
    return result;
}

} // namespace kelvaro
