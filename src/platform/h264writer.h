#pragma once

#include "platform/cancellation.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>

namespace kelvaro {

// FFmpeg's log for the whole process, the media player's decoders included: errors only, and
// none of the hardware devices probed and not found. Loads FFmpeg; without it nothing changes.
void quietFfmpegLog() noexcept;

// An H.264 movie in an MP4 file, written through FFmpeg's libraries with libx264. Frames are
// converted to yuv420p with the BT.709 matrix (limited range) and the stream is tagged BT.709;
// there are no B-frames, so packets leave the encoder in display order. The index (moov) is
// moved in front of the media data when the file is finished. Times are ticks of 1/90000 s.
// One writer is used by one thread at a time. Every failure throws MediaError.
class H264Writer {
public:
    static constexpr int ticksPerSecond = 90000;

    struct Settings {
        int width = 0;  // even, > 0
        int height = 0; // even, > 0
        std::int64_t bitRate = 0;
        int keyFrameInterval = 60;
        int frameRate = 30; // the expected rate; frames may arrive at any spacing
        int threads = 0;    // encoder threads; 0 lets libx264 choose
        // libx264's speed preset. A screen recording is encoded as it happens: "veryfast"
        // keeps up with 30 fps at 1080p on two cores; the bit rate sets the quality.
        const char* preset = "veryfast";
    };

    // Loads FFmpeg's libraries now rather than with the first frame, which would otherwise wait
    // for them while the frames behind it are dropped. A failure is left for the writer to report.
    static void preload() noexcept;

    // Creates (or truncates) the file at `path` and opens the encoder.
    H264Writer(const QString& path, const Settings& settings);
    // Without a finished movie the partial file is deleted: a cancelled recording leaves nothing.
    ~H264Writer();
    H264Writer(const H264Writer&) = delete;
    H264Writer& operator=(const H264Writer&) = delete;

    // Encodes a frame of the writer's size, shown from `ticks` on. Ticks must increase strictly.
    // Any image format is accepted (opaque BGRA is the fast path).
    void append(const QImage& frame, std::int64_t ticks);

    // Drains the encoder, lets the last frame show until `endTicks` and writes the index
    // (moving it to the front rereads the whole movie). Throws Cancelled once `cancellation` is
    // requested, between packets or while the index moves: the movie is then unfinished. Its
    // steps are the packets written.
    void finish(std::int64_t endTicks, const Cancellation& cancellation = {});

    bool finished() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace kelvaro
