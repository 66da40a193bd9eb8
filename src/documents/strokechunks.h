#pragma once

#include "documents/markup.h"
#include "platform/geometry.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace kelvaro {

// The bounds of a stroke being drawn in runs of `segments` segments (image pixels), extended
// as it grows, so that a repaint looks segment by segment only at the runs near what it
// repaints and its cost does not grow with the stroke's length.
class StrokeChunks {
public:
    static constexpr std::size_t segments = 32;

    // The bounds of `points`, brought up to date: only the last, unfinished run and the new
    // ones are bounded again; a shorter stroke or one with another start is bounded afresh.
    const std::vector<Rect>& update(const std::vector<Point>& points);
    void clear();

private:
    std::vector<Rect> chunks_;
    std::size_t counted_ = 0;
    Point start_;
};

// The shortest run of a stroke's points that holds every segment reaching one of `dirty`
// (image pixels); none when no segment reaches them. `chunks` bounds the points as
// StrokeChunks does.
std::optional<Markup> reachingRun(const Markup& mark, const std::vector<Rect>& chunks,
                                  const std::vector<Rect>& dirty);

} // namespace kelvaro
