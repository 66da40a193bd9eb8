#pragma once

#include "capture/media/gifencoder.h"
#include "capture/media/longshotassembler.h"
#include "capture/media/videoencoder.h"
#include "documents/capturerecord.h"
#include "platform/regionstream.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kelvaro {

// The result of a recording: a stitched long screenshot, a GIF or an MP4.
using RecordedRegion = std::variant<QImage, CapturedGIF, CapturedVideo>;

// The stream's limits for one recording mode.
struct StreamLimits {
    double maxSide = 0;   // pixels
    double maxPixels = 0; // pixels in total
    int framesPerSecond = 0;
    bool showsCursor = false;

    static StreamLimits of(CaptureMode mode);
};

namespace recordingstream {

// The pixel size a stream of `mode` delivers for a region of `pixels` (fractional) pixels:
// scaled down to the mode's limits, even sides for video.
QSize outputSize(CaptureMode mode, double width, double height);

// The settings of a stream of `selection` (points, relative to the screen whose monitor starts
// at `monitorOrigin` in root pixels) at `scale` pixels per point.
RegionStreamSettings settings(CaptureMode mode, const QRectF& selection, QPoint monitorOrigin, double scale);

} // namespace recordingstream

// Everything a recording builds from its frames: the GIF frames, the MP4 writer or the
// long-screenshot assembler. Frames arrive on the stream's delivery thread; render() runs
// after the stream has stopped, on any one thread. `update` and `failed` are called on the
// delivery thread.
class RegionFrameSink {
public:
    static constexpr int maxGIFFrames = 96;

    RegionFrameSink(CaptureMode mode, std::function<void(LongshotProgress)> update,
                    std::function<void(std::exception_ptr)> failed);
    RegionFrameSink(const RegionFrameSink&) = delete;
    RegionFrameSink& operator=(const RegionFrameSink&) = delete;

    CaptureMode mode() const { return mode_; }

    void frame(const StreamFrame& frame);
    // The recording from the frames received, `elapsed` seconds after the stream started.
    // Throws RecordingError, the encoders' and the assembler's errors, and the error that
    // kept the MP4 writer from being made; Cancelled, rather than any of them, once
    // `cancellation` is requested before the result is complete (the GIF frames and the
    // movie's packets check it; a cancelled movie's file goes with the sink).
    RecordedRegion render(double elapsed, const Cancellation& cancellation = {});

private:
    void videoFrame(const StreamFrame& frame);
    void gifFrame(const StreamFrame& frame);
    void longshotFrame(const StreamFrame& frame);

    CaptureMode mode_;
    std::function<void(LongshotProgress)> update_;
    std::function<void(std::exception_ptr)> failed_;
    std::vector<TimedImage> frames_;
    std::unique_ptr<VideoEncoder> video_;
    // The first failure to make the MP4 writer: reported by render, never retried.
    std::exception_ptr videoCreationError_;
    LongshotAssembler assembler_;
    std::optional<double> firstTime_;
    std::optional<LongshotProgress> lastProgress_;
};

} // namespace kelvaro
