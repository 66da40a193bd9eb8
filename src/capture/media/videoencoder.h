#pragma once

#include "capture/media/videofile.h"
#include "platform/cancellation.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>

namespace kelvaro {

class H264Writer;

// A finished MP4 recording. Holding it keeps the temporary file.
struct CapturedVideo {
    std::shared_ptr<VideoFile> file;
    std::int64_t width = 0;
    std::int64_t height = 0;
    double duration = 0; // seconds
};

// Writes the frames of an MP4 recording as they arrive: H.264 at 30 frames per second, a key
// frame at least every 60 frames, no B-frames, into a new VideoFile. Used on the recorder's
// frame thread. Dropping an unfinished encoder cancels the movie and leaves no file behind.
class VideoEncoder {
public:
    static constexpr int frameRate = 30;
    static constexpr int keyFrameInterval = 60;

    // Throws std::system_error when the folder cannot be made and RecordingError(encodeVideo)
    // when the encoder cannot be opened (a size that is not even and positive among them).
    VideoEncoder(std::int64_t width, std::int64_t height);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Readies the encoder's libraries, so the first frame of a recording does not wait for them.
    static void preload() noexcept;

    // w × h × 5 bits per second, at least 1.5 and at most 32 Mbit/s.
    static std::int64_t bitRate(std::int64_t width, std::int64_t height);

    // A frame and its presentation time in seconds (any clock; the first frame is the movie's
    // time 0). Non-finite times, frames of another size and times not after the last frame's
    // are dropped. Throws RecordingError(encodeVideo) when the encoder fails; every later call
    // then throws too.
    void append(const QImage& frame, double time);

    // Ends the movie `elapsed` seconds after the first frame (never before the last frame has
    // shown for 1/30 s, the last image held until the end) and returns it. Throws
    // RecordingError(noFrames) when no frame was written, RecordingError(encodeVideo) when
    // the encoder failed or was already finished, and Cancelled when `cancellation` is
    // requested before the movie is complete: the encoder is then spent, and dropping it
    // removes the file.
    CapturedVideo finish(double elapsed, const Cancellation& cancellation = {});

    const std::shared_ptr<VideoFile>& file() const { return file_; }

private:
    std::shared_ptr<VideoFile> file_;
    std::unique_ptr<H264Writer> writer_;
    std::int64_t width_;
    std::int64_t height_;
    std::optional<double> start_;
    std::optional<std::int64_t> lastTicks_;
    QImage lastFrame_;
    bool failed_ = false;
};

} // namespace kelvaro
