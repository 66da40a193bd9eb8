#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kelvaro {

// What a long screenshot has stitched so far.
struct LongshotProgress {
    std::int64_t segments = 0; // frames stitched
    std::int64_t height = 0;   // pixel height of the image stitched so far
    bool unmatched = false;    // the last frame could not be matched
    bool reachedLimit = false; // the height limit stopped stitching

    bool operator==(const LongshotProgress&) const = default;
};

// Stitches the frames of a scrolled region into one tall image. Each frame is compared with the
// last stitched one through a cheap fingerprint (48 grey columns at full height plus one
// contrast value per row): a frame that has not moved is skipped, a frame scrolled forward by a
// measurable number of rows adds those rows, anything else is reported unmatched. A footer that
// stays fixed at the bottom is found between the first two stitched frames and drawn once, at
// the very bottom. A plain value, used by one thread at a time.
class LongshotAssembler {
public:
    // Total pixels and rows the stitched image may reach.
    static constexpr std::int64_t maxPixels = 36'000'000;
    static constexpr std::int64_t maxRows = 30'000;
    static constexpr int sampleColumns = 48;

    // The fingerprint of a frame.
    struct ScrollSample {
        int height = 0;
        std::vector<std::uint8_t> bytes;  // sampleColumns × height grey levels, row after row
        std::vector<std::uint8_t> detail; // per row: largest minus smallest grey level

        static ScrollSample of(const QImage& frame);
        // The receiver is the new frame, the argument the last stitched one.
        bool stationary(const ScrollSample& previous) const;
        // `footer`: rows of a fixed footer found earlier, never used for matching.
        std::optional<int> forwardShift(const ScrollSample& previous, int footer = 0) const;
        int fixedFooter(const ScrollSample& previous, int shift) const;
    };

    // Takes the next frame. Throws RecordingError(imageChanged) when its size differs from the
    // first frame's, ImageError(render) when it is empty or memory runs out.
    LongshotProgress append(const QImage& frame);
    // The stitched image (the first frame itself when only one was stitched), premultiplied
    // ARGB32 in sRGB. Throws RecordingError(noFrames) before any frame.
    QImage image() const;

    const LongshotProgress& progress() const { return progress_; }
    int footerHeight() const { return footerHeight_; }

private:
    struct Canvas;

    void writeRows(const QImage& frame, int fromRow, int rows);

    // The rows stitched so far, the footer excluded, in one buffer as tall as the height limit
    // (reserved, not touched, so only the rows in use take memory). image() hands out the
    // buffer itself; the next write copies it first when such an image is still alive.
    std::shared_ptr<Canvas> canvas_;
    int canvasRows_ = 0;
    QImage first_;
    QImage previousFrame_;
    std::optional<ScrollSample> previous_;
    int footerHeight_ = 0;
    LongshotProgress progress_;
};

} // namespace kelvaro
