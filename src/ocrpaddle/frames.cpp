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

// The pixels of `crop` that are a frame's ink (255) by `isFrameInk`.
cv::Mat frameInk(const cv::Mat& crop, const cv::Scalar& ground)
{
    cv::Mat difference;
    cv::absdiff(crop, ground, difference);
    std::vector<cv::Mat> channels;
    cv::split(difference, channels);
    return cv::max(cv::max(channels[0], channels[1]), channels[2]) > kFrameContrast;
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

// Paints out stippled patches: pixels inked every other one in both directions, as old X
// toolkits draw a scroll bar's trough or thumb (xmessage's text pane). No glyph is drawn so, and
// beside a line's first letter such a patch hid the pane's border from `clearFrameSides` and made
// the letter misread ("Harnings"). A column holding such pixels over a third of the crop's rows
// loses that stretch, with one column either side.
void clearStipple(cv::Mat& crop, const cv::Scalar& ground)
{
    if (crop.rows < 3 || crop.cols < 3)
        return;
    const cv::Mat ink = frameInk(crop, ground);
    struct Column {
        int count = 0, first = -1, last = -1;
    };
    std::vector<Column> stippled(std::size_t(crop.cols));
    for (int y = 1; y + 1 < crop.rows; ++y) {
        for (int x = 0; x < crop.cols; ++x) {
            // Off the crop counts as blank, and a patch cut by the crop's edge as stippled there.
            const auto at = [&](int dx, int dy) {
                const int ix = x + dx;
                return ix >= 0 && ix < crop.cols && ink.at<uchar>(y + dy, ix) != 0;
            };
            const bool edge = x == 0 || x + 1 == crop.cols;
            const bool diagonals = (at(-1, -1) && at(-1, 1)) || (at(1, -1) && at(1, 1));
            if (at(0, 0) && !at(-1, 0) && !at(1, 0) && !at(0, -1) && !at(0, 1) && (diagonals || edge)) {
                Column& column = stippled[std::size_t(x)];
                ++column.count;
                column.last = y;
                if (column.first < 0)
                    column.first = y;
            }
        }
    }
    for (int x = 0; x < crop.cols; ++x) {
        // Every other row of a stippled stretch holds such a pixel; only the stretch goes, as a
        // button below a stippled bar keeps its border.
        const Column& column = stippled[std::size_t(x)];
        if (2 * 3 * column.count >= crop.rows) {
            const int left = std::max(0, x - 1), right = std::min(crop.cols, x + 2);
            const int top = std::max(0, column.first - 1), bottom = std::min(crop.rows, column.last + 2);
            crop(cv::Rect(left, top, right - left, bottom - top)).setTo(ground);
        }
    }
}

// Paints out frames that enclose text whatever their shape: a button's oval border (xmessage's
// buttons) has no straight sides for `clearFrameSides`, and its ends read as "(" and ")". A frame
// is a thin dark outline, one piece of ink, at least half as wide again as it is tall, its top
// and bottom straight across most of it, whose span holds other ink within it from side to side
// and from top to bottom. No character is so wide and so
// thin around others (an enclosing Chinese character is square).
void clearEnclosingFrames(cv::Mat& crop, const cv::Scalar& ground)
{
    const cv::Mat dark = frameInk(crop, ground);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(dark, labels, stats, centroids, 8, CV_32S);
    const auto box = [&](int i) {
        return cv::Rect(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                        stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    };
    for (int i = 1; i < count; ++i) {
        const cv::Rect frame = box(i);
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (2 * frame.width < 3 * frame.height || frame.height < 5 || area > 3 * (frame.width + frame.height))
            continue;
        // Its top and bottom run straight across most of it.
        const cv::Mat piece = labels(frame) == i;
        const auto across = [&](int row) {
            cv::Mat any;
            cv::reduce(piece.rowRange(row, row + 2), any, 0, cv::REDUCE_MAX);
            return cv::countNonZero(any) >= frame.width / 2;
        };
        if (!across(0) || !across(frame.height - 2))
            continue;
        bool encloses = false;
        for (int j = 1; j < count && !encloses; ++j) {
            const cv::Rect other = box(j);
            encloses = j != i && other.x > frame.x && other.br().x < frame.br().x && other.y > frame.y &&
                       other.br().y < frame.br().y;
        }
        if (encloses)
            crop.setTo(ground, labels == i);
    }
}

} // namespace

void clearFrames(cv::Mat& crop, const cv::Rect& box, const cv::Scalar& ground)
{
    clearStipple(crop, ground);
    clearFrameSides(crop, box, ground);
    clearEnclosingFrames(crop, ground);
}

} // namespace kelvaro::ocr
