/*
 * Turns the frames of a region stream into a long screenshot, a GIF or a movie, and works out the
 * stream's size and rate for each. Movie and long-screenshot frames are consumed as they arrive,
 * while GIF frames are kept in memory and encoded only at the end. Errors during delivery go to
 * the failure callback; render() then makes the result from what was gathered, or throws. Nothing
 * is locked, so render() must not overlap with delivery.
 */
#include "capture/regionframesink.h"

#include "documents/recordingerror.h"
#include "platform/numeric.h"

#include <algorithm>
#include <cmath>

namespace kelvaro {

StreamLimits StreamLimits::of(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::gif:
        return {960, 460'000, 8, false};
    case CaptureMode::video:
        return {4096, 16'000'000, 30, true};
    default:
        return {4096, 16'000'000, 6, false};
    }
}

namespace recordingstream {

QSize outputSize(CaptureMode mode, double width, double height)
{
    const StreamLimits limits = StreamLimits::of(mode);
    // Keeps the divisions below from dividing by zero.
    const double w = std::max(width, 1e-9);
    const double h = std::max(height, 1e-9);
    // The strictest limit wins, and 1.0 prevents enlarging. A 1920 by 1080 GIF gets 0.5 from the
    // side and about 0.471 from the pixel total, so it becomes 904 by 508.
    const double f = std::min({1.0, limits.maxSide / std::max(w, h), std::sqrt(limits.maxPixels / (w * h))});
    auto side = [&](double v) {
        int n = clampToInt(std::floor(v * f), 0, 1 << 20);
        // Rounds down to an even side, 1081 to 1080, and never below 2.
        if (mode == CaptureMode::video)
            return std::max(2, n - n % 2);
        return std::max(1, n);
    };
    return {side(width), side(height)};
}

RegionStreamSettings settings(CaptureMode mode, const QRectF& selection, QPoint monitorOrigin, double scale)
{
    // A zero or negative scale counts as one pixel per point.
    const double s = scale > 0 ? scale : 1;
    const double w = selection.width() * s;
    const double h = selection.height() * s;
    // Clamped so that huge values cannot overflow the int sums below.
    auto pixels = [](double v) { return clampToInt(std::round(v), -(1 << 24), 1 << 24); };
    const QRect source(monitorOrigin.x() + pixels(selection.x() * s),
                       monitorOrigin.y() + pixels(selection.y() * s), std::max(1, pixels(w)),
                       std::max(1, pixels(h)));
    const StreamLimits limits = StreamLimits::of(mode);
    RegionStreamSettings result;
    result.source = source;
    // Taken from the unrounded size, not from `source`.
    result.output = outputSize(mode, w, h);
    result.framesPerSecond = limits.framesPerSecond;
    result.showsCursor = limits.showsCursor;
    result.queueDepth = 3;
    return result;
}

} // namespace recordingstream

RegionFrameSink::RegionFrameSink(CaptureMode mode, std::function<void(LongshotProgress)> update,
                                 std::function<void(std::exception_ptr)> failed)
    : mode_(mode), update_(std::move(update)), failed_(std::move(failed))
{
}

void RegionFrameSink::frame(const StreamFrame& frame)
{
    if (frame.image.isNull())
        return;
    switch (mode_) {
    case CaptureMode::video:
        videoFrame(frame);
        break;
    case CaptureMode::gif:
        gifFrame(frame);
        break;
    case CaptureMode::longshot:
        longshotFrame(frame);
        break;
    default:
        break;
    }
}

void RegionFrameSink::videoFrame(const StreamFrame& frame)
{
    // A failed creation is reported once and later frames are dropped; a failed append is reported
    // each time, and the next frame is still tried.
    if (videoCreationError_)
        return;
    try {
        if (!video_) {
            try {
                // The first frame fixes the movie's size.
                video_ = std::make_unique<VideoEncoder>(frame.image.width(), frame.image.height());
            } catch (...) {
                // Kept for render() to throw again; the rethrow reaches the outer handler, which
                // reports it.
                videoCreationError_ = std::current_exception();
                throw;
            }
        }
        video_->append(frame.image, frame.time);
    } catch (...) {
        if (failed_)
            failed_(std::current_exception());
    }
}

void RegionFrameSink::gifFrame(const StreamFrame& frame)
{
    if (int(frames_.size()) >= maxGIFFrames || !std::isfinite(frame.time))
        return;
    // Zero for the first frame, as firstTime_ is still empty.
    const double elapsed = frame.time - firstTime_.value_or(frame.time);
    if (elapsed < 0 || elapsed >= GIFEncoder::maxDuration)
        return;
    // Times must strictly increase; a repeated or earlier one is dropped.
    if (!frames_.empty() && frames_.back().time >= elapsed)
        return;
    // A copy of its own: the stream's picture may live in memory shared with the X server,
    // which is better handed back at once than held for the whole recording.
    QImage image = frame.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A conversion to the format it already has shares the pixels, so equal addresses mean that a
    // real copy is still needed.
    if (image.constBits() == frame.image.constBits())
        image = frame.image.copy();
    if (image.isNull())
        return;
    // Set only once a picture is secured, so a first frame that could not be copied does not start
    // the clock.
    if (!firstTime_)
        firstTime_ = frame.time;
    frames_.push_back(TimedImage{std::move(image), elapsed});
}

void RegionFrameSink::longshotFrame(const StreamFrame& frame)
{
    if (assembler_.progress().reachedLimit)
        return;
    LongshotProgress progress;
    try {
        progress = assembler_.append(frame.image);
    } catch (...) {
        if (failed_)
            failed_(std::current_exception());
        return;
    }
    // Frames that change nothing are not reported, which spares the receiver needless updates.
    if (lastProgress_ && *lastProgress_ == progress)
        return;
    lastProgress_ = progress;
    if (update_)
        update_(progress);
}

RecordedRegion RegionFrameSink::render(double elapsed, const Cancellation& cancellation)
{
    cancellation.check();
    switch (mode_) {
    case CaptureMode::gif:
        return GIFEncoder::encode(frames_, elapsed, cancellation);
    case CaptureMode::video: {
        if (videoCreationError_)
            std::rethrow_exception(videoCreationError_);
        // The encoder is made by the first frame, so none means that no frame came.
        if (!video_)
            throw RecordingError(RecordingError::Code::noFrames);
        try {
            return video_->finish(elapsed, cancellation);
        } catch (const Cancelled&) {
            video_.reset(); // the unfinished movie goes now, whoever still holds the sink
            throw;
        }
    }
    default: {
        // Stitched as the frames came: only the footer is left to copy.
        const std::int64_t segments = assembler_.progress().segments;
        if (segments == 0)
            throw RecordingError(RecordingError::Code::noFrames);
        // A single segment means nothing was joined to the first picture.
        if (segments == 1)
            throw RecordingError(RecordingError::Code::noScroll);
        return assembler_.image();
    }
    }
}

} // namespace kelvaro
