/*
 * Feeds captured frames to an H264Writer that writes into a temporary VideoFile, and hands that
 * file over once the movie is complete. Times are counted from the first accepted frame and turned
 * into writer ticks, which must strictly increase. append() keeps the last written image and its
 * tick, from which finish() works out the end and holds the picture. A failure or cancellation
 * sets a flag that makes later append() and finish() calls throw.
 */
#include "capture/media/videoencoder.h"

#include "documents/recordingerror.h"
#include "platform/h264writer.h"
#include "platform/mediaerror.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace kelvaro {

namespace {

constexpr std::int64_t ticksPerSecond = H264Writer::ticksPerSecond;
constexpr std::int64_t frameTicks = ticksPerSecond / VideoEncoder::frameRate;
// A movie time beyond a day is no recording; bounding it keeps every conversion in range.
constexpr double maxSeconds = 86400.0 * 365;

// The caller sees only the RecordingError code; the writer's own message survives just in the log.
[[noreturn]] void encodeFailed(const MediaError& error)
{
    qWarning("MP4 encoding failed: %s", error.what());
    throw RecordingError(RecordingError::Code::encodeVideo);
}

} // namespace

void VideoEncoder::preload() noexcept
{
    H264Writer::preload();
}

std::int64_t VideoEncoder::bitRate(std::int64_t width, std::int64_t height)
{
    // 1280 × 720 gives 4,608,000; 640 × 360 would give 1,152,000 and is raised to 1,500,000.
    return std::clamp<std::int64_t>(width * height * 5, 1'500'000, 32'000'000);
}

VideoEncoder::VideoEncoder(std::int64_t width, std::int64_t height)
    : file_(VideoFile::create()), width_(width), height_(height)
{
    // file_ already exists here, so throwing destroys that member and with it the temporary
    // folder.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        throw RecordingError(RecordingError::Code::encodeVideo);
    H264Writer::Settings settings;
    settings.width = int(width);
    settings.height = int(height);
    settings.bitRate = bitRate(width, height);
    settings.keyFrameInterval = keyFrameInterval;
    settings.frameRate = frameRate;
    try {
        writer_ = std::make_unique<H264Writer>(file_->path(), settings);
    } catch (const MediaError& error) {
        encodeFailed(error);
    }
}

// Defined here because unique_ptr needs the complete H264Writer, which the header only declares.
// writer_ is declared after file_ and so is destroyed before it.
VideoEncoder::~VideoEncoder() = default;

void VideoEncoder::append(const QImage& frame, double time)
{
    if (failed_ || writer_->finished())
        throw RecordingError(RecordingError::Code::encodeVideo);
    if (!std::isfinite(time) || frame.width() != width_ || frame.height() != height_)
        return;
    if (!start_)
        start_ = time;
    // Bounded before the conversion to ticks; the lower bound of -1 keeps an earlier time
    // negative, so the check below drops it.
    const double relative = std::clamp(time - *start_, -1.0, maxSeconds);
    const auto ticks = std::int64_t(std::llround(relative * ticksPerSecond));
    if (ticks < 0 || (lastTicks_ && ticks <= *lastTicks_))
        return;
    try {
        writer_->append(frame, ticks);
    } catch (const MediaError& error) {
        failed_ = true;
        encodeFailed(error);
    }
    // Updated only after the writer took the frame, so a dropped one never becomes the held image.
    lastTicks_ = ticks;
    lastFrame_ = frame;
}

CapturedVideo VideoEncoder::finish(double elapsed, const Cancellation& cancellation)
{
    if (failed_ || writer_->finished())
        throw RecordingError(RecordingError::Code::encodeVideo);
    if (!lastTicks_)
        throw RecordingError(RecordingError::Code::noFrames);
    if (cancellation.requested()) {
        failed_ = true;
        throw Cancelled();
    }
    // The end is the stop time in 1/600 s, but the last frame shows for at least one frame.
    const std::int64_t minimum = *lastTicks_ + frameTicks;
    const double stop = std::isfinite(elapsed) ? std::clamp(elapsed, 0.0, maxSeconds) : 0.0;
    const std::int64_t requested = std::llround(stop * 600) * (ticksPerSecond / 600);
    const std::int64_t end = std::max(requested, minimum);
    // The last image is repeated one frame before the end, so it stays on screen until then.
    const std::int64_t hold = end - frameTicks;
    // Last frame at 2 s and stop at 3 s: repeated at about 2.97 s. Stop at 2 s: the end moves to
    // about 2.03 s, hold equals the last tick and nothing is repeated.
    if (hold > *lastTicks_) {
        try {
            writer_->append(lastFrame_, hold);
        } catch (const MediaError& error) {
            // The movie is still finished without it; finishing reports a broken encoder.
            qWarning("MP4: the last frame could not be repeated: %s", error.what());
        }
    }
    try {
        writer_->finish(end, cancellation);
    } catch (const MediaError& error) {
        failed_ = true;
        encodeFailed(error);
    } catch (const Cancelled&) {
        failed_ = true;
        throw;
    }
    lastFrame_ = QImage();
    return {file_, width_, height_, double(end) / ticksPerSecond};
}

} // namespace kelvaro
