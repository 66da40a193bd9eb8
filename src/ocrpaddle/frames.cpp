#include "ocrpaddle/frames.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace kelvaro::ocr {

namespace {

// A frame's side differs from the line's ground by more than this in some channel: a dark
// border on a light ground, not a table's light grid line.
constexpr int kFrameContrast = 96;

bool isFrameInk(const cv::Vec3b& pixel, const cv::Scalar& ground)
{
    int difference = 0;
    for (int c = 0; c < 3; ++c)
        difference = std::max(difference, std::abs(int(pixel[c]) - int(ground[c])));
    return difference > kFrameContrast;
}

// Paints out the sides of frames around the text of `crop` (its box at `box`): a button's border
// drawn close to its label falls inside the detector's box and was read as "[", "]" or ")". A
// side is a column or two of unbroken ink across most of the box's rows, reaching above and below
// all the other ink there, with no more than a rounded corner's few pixels beside it.
void clearFrameSides(cv::Mat& crop, const cv::Rect& box, const cv::Scalar& ground)
{
    const auto inked = [&](const cv::Vec3b& pixel) { return isFrameInk(pixel, ground); };
    struct Column {
        int ink = 0, top = -1, bottom = -1, run = 0;
    };
    std::vector<Column> columns(std::size_t(crop.cols));
    for (int x = 0; x < crop.cols; ++x) {
        Column& column = columns[std::size_t(x)];
        int run = 0;
        for (int y = box.y; y < box.y + box.height; ++y) {
            if (!inked(crop.at<cv::Vec3b>(y, x))) {
                run = 0;
                continue;
            }
            ++column.ink;
            if (column.top < 0)
                column.top = y;
            column.bottom = y;
            column.run = std::max(column.run, ++run);
        }
    }
    const auto blankBeside = [&](int x) {
        return x < 0 || x >= crop.cols || columns[std::size_t(x)].ink <= 4;
    };
    // Sides: [first, last] runs of at most two tall columns with (almost) blank columns around.
    std::vector<std::pair<int, int>> sides;
    const int tall = int(std::ceil(box.height * 0.7));
    for (int x = 0; x < crop.cols;) {
        if (columns[std::size_t(x)].run < tall) {
            ++x;
            continue;
        }
        int last = x;
        while (last + 1 < crop.cols && columns[std::size_t(last) + 1].run >= tall)
            ++last;
        if (last - x < 2 && blankBeside(x - 1) && blankBeside(last + 1))
            sides.emplace_back(x, last);
        x = last + 1;
    }
    if (sides.empty())
        return;
    // The other ink's rows: a side must reach beyond them on both ends.
    int top = box.y + box.height, bottom = -1;
    for (int x = 0; x < crop.cols; ++x) {
        const bool nearSide = std::any_of(sides.begin(), sides.end(), [&](const std::pair<int, int>& side) {
            return x >= side.first - 1 && x <= side.second + 1;
        });
        if (!nearSide && columns[std::size_t(x)].ink > 0) {
            top = std::min(top, columns[std::size_t(x)].top);
            bottom = std::max(bottom, columns[std::size_t(x)].bottom);
        }
    }
    if (bottom < 0)
        return;
    // A side's column goes, and beside it, above and below the other ink, its rounded corners.
    const auto paint = [&](int left, int right, int from, int to) {
        left = std::max(left, 0), right = std::min(right, crop.cols);
        from = std::max(from, 0), to = std::min(to, crop.rows);
        if (left < right && from < to)
            crop(cv::Rect(left, from, right - left, to - from)).setTo(ground);
    };
    std::vector<std::pair<int, int>> cleared;
    for (const auto& [first, last] : sides) {
        const bool beyond = std::all_of(columns.begin() + first, columns.begin() + last + 1,
                                        [&](const Column& c) { return c.top < top && c.bottom > bottom; });
        if (!beyond)
            continue;
        paint(first, last + 1, 0, crop.rows);
        paint(first - 3, last + 4, 0, top);
        paint(first - 3, last + 4, bottom + 1, crop.rows);
        cleared.emplace_back(first, last);
    }
    if (cleared.empty())
        return;
    // Beyond a side the frame's outside is often of another shade (a grey window around a white
    // button), whose edge reads as "|" too: a stretch without ink between sides, or between a
    // side and the crop's end, takes the ground's colour.
    const auto blank = [&](int from, int to) {
        for (int x = from; x < to; ++x) {
            const bool corner =
                std::any_of(cleared.begin(), cleared.end(), [&](const std::pair<int, int>& side) {
                    return x >= side.first - 3 && x <= side.second + 3;
                });
            if (!corner && columns[std::size_t(x)].ink > 0)
                return false;
        }
        return true;
    };
    for (std::size_t i = 0; i <= cleared.size(); ++i) {
        const int from = i == 0 ? 0 : cleared[i - 1].second + 1;
        const int to = i == cleared.size() ? crop.cols : cleared[i].first;
        if (blank(from, to))
            paint(from, to, 0, crop.rows);
    }
    // The frame's top and bottom in the margins: rows with a straight run of ink longer than
    // the box is high, and all beyond them.
    const auto longRun = [&](int y) {
        int run = 0;
        for (int x = 0; x < crop.cols; ++x) {
            run = inked(crop.at<cv::Vec3b>(y, x)) ? run + 1 : 0;
            if (run > box.height)
                return true;
        }
        return false;
    };
    for (int y = box.y - 1; y >= 0; --y) {
        if (longRun(y)) {
            paint(0, crop.cols, 0, y + 1);
            break;
        }
    }
    for (int y = box.y + box.height; y < crop.rows; ++y) {
        if (longRun(y)) {
            paint(0, crop.cols, y, crop.rows);
            break;
        }
    }
}

} // namespace

void clearFrames(cv::Mat& crop, const cv::Rect& box, const cv::Scalar& ground)
{
    clearFrameSides(crop, box, ground);
}

} // namespace kelvaro::ocr
