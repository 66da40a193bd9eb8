#include "ocrpaddle/strips.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>

namespace kelvaro::ocr {

namespace {

// Each line gets a margin of the picture around it, in box heights.
constexpr double kMarginY = 0.15, kMarginX = 0.25;

// The columns a line takes in a strip: its width and the gap after it, rounded up to whole
// steps so that each line starts on a step of its own.
int stripColumns(int width)
{
    return (width + kStripGap + kStepWidth - 1) / kStepWidth * kStepWidth;
}

// Puts the lines `order` lists, in that order, into `count` strips `width` columns wide, each
// into the first with room. None when they do not fit.
std::optional<std::vector<Strip>> fitLines(const std::vector<std::size_t>& order,
                                           const std::vector<int>& widths, int count, int width)
{
    std::vector<Strip> strips(std::size_t(count), Strip{width, {}});
    std::vector<int> fill(std::size_t(count), 0); // first free column of each strip
    for (const std::size_t i : order) {
        std::size_t s = 0;
        while (s < strips.size() && fill[s] + widths[i] > width)
            ++s;
        if (s == strips.size())
            return std::nullopt;
        strips[s].places.push_back({i, fill[s], widths[i]});
        fill[s] += stripColumns(widths[i]);
    }
    // Strips left empty are not read.
    std::erase_if(strips, [](const Strip& strip) { return strip.places.empty(); });
    return strips;
}

} // namespace

QMargins lineMargins(const QRect& box)
{
    const int dy = int(std::lround(box.height() * kMarginY)), dx = int(std::lround(box.height() * kMarginX));
    return QMargins(dx, dy, dx, dy);
}

int naturalWidth(const QRect& box)
{
    const QRect grown = box.marginsAdded(lineMargins(box));
    return int(std::ceil(double(kLineHeight) * grown.width() / grown.height()));
}

// A line wider than a strip has a strip of its own, one of a few widths, first. The others go
// into strips of one width, as many as the workers or a multiple of that, so that the workers
// have the same work (nine full strips for four workers left three idle while the last was
// read): the narrowest width, in steps of 32 columns, that takes them all. They go in reading
// order, so that the lines of a strip are neighbours of one panel: the recognizer's attention
// spans its whole input, and a short word among unlike neighbours could read otherwise ("OK"
// among English words of another size came back as "ok").
std::vector<Strip> packLines(const std::vector<QRect>& boxes, const std::vector<int>& widths, int workers)
{
    std::vector<std::size_t> order;
    std::vector<Strip> strips;
    long columns = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (widths[i] <= kStripWidth) {
            order.push_back(i);
            columns += stripColumns(widths[i]);
            continue;
        }
        const int* bucket = std::find_if(std::begin(kWidthBuckets), std::end(kWidthBuckets),
                                         [&](int width) { return width >= widths[i]; });
        const int width =
            bucket == std::end(kWidthBuckets) ? kWidthBuckets[std::size(kWidthBuckets) - 1] : *bucket;
        strips.push_back({width, {{i, 0, std::min(widths[i], width)}}});
    }
    std::sort(strips.begin(), strips.end(), [](const Strip& a, const Strip& b) { return a.width > b.width; });
    if (order.empty())
        return strips;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::pair(boxes[a].top(), boxes[a].left()) < std::pair(boxes[b].top(), boxes[b].left());
    });
    const int widest = widths[*std::max_element(
        order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return widths[a] < widths[b]; })];
    for (int rounds = 1;; ++rounds) {
        const int count = std::min(int(order.size()), rounds * workers);
        const int narrowest = std::max(widest, int((columns + count - 1) / count));
        for (int width = std::max(kMinStripWidth, (narrowest + 31) / 32 * 32); width < kStripWidth + 32;
             width += 32) {
            if (auto fitted = fitLines(order, widths, count, std::min(width, kStripWidth))) {
                strips.insert(strips.end(), fitted->begin(), fitted->end());
                return strips;
            }
        }
    }
}

} // namespace kelvaro::ocr
