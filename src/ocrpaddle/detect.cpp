#include "ocrpaddle/detect.h"

#include "ocrpaddle/layout.h"
#include "ocrpaddle/pixels.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kelvaro::ocr {

namespace {

// DB post-processing: a pixel is text above 0.3, a box is kept when its mean is 0.6, and the
// shrunk text region is grown back by 1.5 times its area over its perimeter.
constexpr float kPixelThreshold = 0.3f, kBoxThreshold = 0.6f;
// The probability map is kept in 255ths (a quarter of the memory of floats: 14 MB less for a
// 3840×2160 screen).
constexpr double kMapScale = 255;
constexpr double kUnclipRatio = 1.5;
constexpr int kMaxCandidates = 1000;
// Detection tiles overlap by this much on each side (pixels of the scaled picture, a multiple
// of 32), enough for the network to see a line cut by a tile's edge whole.
constexpr int kTileMargin = 64;
// A detection network's buffers take about 235 MB for each million pixels of its input, and
// tiles overlap. One network detects: it shares the cores with the readers, so a
// second one made a 1280×720 window only about 10 ms faster and held 70 MB more. Tiles are kept
// below this many pixels. A picture wider than kMaxTileWidth is cut into columns as well; its own
// memory (it, its scaled copy, the map) leaves less for the network, so its columns are at
// most kMaxColumnWidth wide and its tiles within the smaller bound: a 3840×2160 screen peaked
// at 271–273 MB in 704×320 tiles, 285–298 MB in larger ones, 0.1–0.15 s sooner.
constexpr long kMaxTileArea = 340'000, kMaxWideTileArea = 240'000;
constexpr int kMaxTileWidth = 1024, kMaxColumnWidth = 576;

// Mean of `map` inside the quadrilateral `corners`.
double boxScore(const cv::Mat& map, const cv::Point2f corners[4])
{
    cv::Rect bounds = cv::boundingRect(std::vector<cv::Point2f>(corners, corners + 4));
    bounds &= cv::Rect(0, 0, map.cols, map.rows);
    if (bounds.empty())
        return 0;
    cv::Mat mask = cv::Mat::zeros(bounds.size(), CV_8U);
    std::vector<cv::Point> polygon;
    for (int i = 0; i < 4; ++i)
        polygon.emplace_back(int(std::lround(corners[i].x)) - bounds.x,
                             int(std::lround(corners[i].y)) - bounds.y);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(1));
    return cv::mean(map(bounds), mask)[0] / kMapScale;
}

// The text box of the contour `contour` of the detector's probability map `map`, in the
// coordinates of a picture `scaleX`, `scaleY` times as large; none when it is no text.
std::optional<QRect> textBox(const cv::Mat& map, const std::vector<cv::Point>& contour, double scaleX,
                             double scaleY, QSize imageSize)
{
    const cv::RotatedRect shrunk = cv::minAreaRect(contour);
    if (std::min(shrunk.size.width, shrunk.size.height) < 3)
        return std::nullopt;
    cv::Point2f corners[4];
    shrunk.points(corners);
    if (boxScore(map, corners) < kBoxThreshold)
        return std::nullopt;
    // Growing a rectangle by d on every side (as the offset polygon does) adds 2d to each side
    // length.
    const double width = shrunk.size.width, height = shrunk.size.height;
    const double distance = width * height * kUnclipRatio / (2 * (width + height));
    const cv::RotatedRect grown(
        shrunk.center, cv::Size2f(float(width + 2 * distance), float(height + 2 * distance)), shrunk.angle);
    if (std::min(grown.size.width, grown.size.height) < 5)
        return std::nullopt;
    grown.points(corners);
    // Every corner goes back to the picture's pixels; the line is the box around them.
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
    for (const cv::Point2f& corner : corners) {
        left = std::min(left, corner.x * scaleX);
        right = std::max(right, corner.x * scaleX);
        top = std::min(top, corner.y * scaleY);
        bottom = std::max(bottom, corner.y * scaleY);
    }
    const QRect box = QRect(QPoint(int(std::floor(left)), int(std::floor(top))),
                            QPoint(int(std::ceil(right)) - 1, int(std::ceil(bottom)) - 1)) &
                      QRect(QPoint(0, 0), imageSize);
    if (box.width() < 2 || box.height() < 2)
        return std::nullopt;
    return box;
}

// Tiles for the detection network. A line cut lengthwise by the edge between two tiles
// came out as two boxes ("Edi" and "t": each tile weighs its features by its own averages),
// so the picture is cut into rows of tiles as wide as it is, and into columns only when it is
// wider than kMaxTileWidth. The rows: the least work among those whose tiles are within the
// memory bound; else the smallest tiles.
std::pair<TileAxis, TileAxis> detectionTiles(cv::Size size)
{
    const bool wide = size.width > kMaxTileWidth;
    const int columns = wide ? (size.width + kMaxColumnWidth - 1) / kMaxColumnWidth : 1;
    const long bound = wide ? kMaxWideTileArea : kMaxTileArea;
    std::optional<std::pair<TileAxis, TileAxis>> best;
    std::pair<long, long> bestCost;
    for (int rows = 1; rows <= std::max(1, size.height / (2 * kTileMargin)); ++rows) {
        TileAxis x(size.width, columns), y(size.height, rows);
        const long tileArea = long(x.length) * y.length;
        // Tiles above the bound: the smallest.
        const std::pair<long, long> cost(tileArea > bound ? tileArea : 0, columns * rows * tileArea);
        if (!best || cost < bestCost) {
            best.emplace(std::move(x), std::move(y));
            bestCost = cost;
        }
    }
    return *best;
}

// Computes the detector's probabilities of tile `tile` of `scaled` with `net` into the tile's
// core in `map`; `input` is the network's input blob, one tile large. A tile of one colour holds
// no text and is not computed (false).
bool detectTile(const cv::Mat& scaled, const TileAxis& xs, const TileAxis& ys, int tile, cv::dnn::Net& net,
                cv::Mat& input, cv::Mat& map)
{
    // ImageNet's mean and deviation, in the networks' BGR order.
    static const float mean[3] = {0.485f, 0.456f, 0.406f}, deviation[3] = {0.229f, 0.224f, 0.225f};
    float scale[3], shift[3];
    for (int c = 0; c < 3; ++c) {
        scale[c] = 1.0f / (255.0f * deviation[c]);
        shift[c] = -mean[c] / deviation[c];
    }
    const int column = tile % xs.count(), row = tile / xs.count();
    const cv::Rect window(xs.start(column, scaled.cols), ys.start(row, scaled.rows), xs.length, ys.length);
    const cv::Mat pixels = scaled(window);
    cv::Mat mask;
    cv::inRange(pixels, pixels.at<cv::Vec3b>(0, 0), pixels.at<cv::Vec3b>(0, 0), mask);
    if (cv::countNonZero(mask) == mask.rows * mask.cols)
        return false;
    writePlanar(input, 0, pixels, scale, shift);
    net.setInput(input);
    const cv::Mat out = net.forward();
    const cv::Mat probabilities(ys.length, xs.length, CV_32F, const_cast<float*>(out.ptr<float>()));
    const cv::Rect core(xs.cores[std::size_t(column)], ys.cores[std::size_t(row)],
                        xs.cores[std::size_t(column) + 1] - xs.cores[std::size_t(column)],
                        ys.cores[std::size_t(row) + 1] - ys.cores[std::size_t(row)]);
    cv::Mat target = map(core);
    probabilities(core - window.tl()).convertTo(target, CV_8U, kMapScale);
    return true;
}

} // namespace

TileAxis::TileAxis(int side, int count)
{
    for (int i = 0; i <= count; ++i)
        cores.push_back(i == count ? side : side / 32 * i / count * 32);
    for (int i = 0; i < count; ++i)
        length = std::max(length, cores[i + 1] + (i + 1 < count ? kTileMargin : 0) -
                                      (cores[i] - (i > 0 ? kTileMargin : 0)));
    length = std::min(side, length);
}

int TileAxis::start(int i, int side) const
{
    return std::min(side - length, std::max(0, cores[i] - kTileMargin));
}

DetectionMap::DetectionMap(const cv::Mat& bgr, cv::Size size)
    : imageSize_(bgr.cols, bgr.rows), tiles_(detectionTiles(size)), map_(size, CV_8U, cv::Scalar(0))
{
    // Scaled as it is (four channels scale to the same values as three), then made BGR.
    cv::Mat scaled;
    cv::resize(bgr, scaled, size, 0, 0, cv::INTER_LINEAR);
    scaled_ = asBgr(scaled);
}

cv::Mat DetectionMap::inputBlob() const
{
    const auto& [xs, ys] = tiles_;
    const int blobSize[] = {1, 3, ys.length, xs.length};
    return cv::Mat(4, blobSize, CV_32F);
}

bool DetectionMap::computeTile(int tile, cv::dnn::Net& net, cv::Mat& input)
{
    return detectTile(scaled_, tiles_.first, tiles_.second, tile, net, input, map_);
}

void DetectionMap::findBoxes(int rows, bool last, std::vector<QRect>& boxes)
{
    const cv::Mat& map = map_;
    const int done = last ? map.rows : tiles_.second.cores[std::size_t(rows)];
    // A contour that reaches the last computed row may go on below it: it is found again,
    // whole, when the next rows are done; the search then starts at its top. One that ends
    // above the last row searched before was found then.
    cv::Mat mask = map.rowRange(searchTop_, done) > kPixelThreshold * kMapScale;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, searchTop_));
    int nextTop = done;
    const double scaleX = double(imageSize_.width()) / map.cols,
                 scaleY = double(imageSize_.height()) / map.rows;
    for (std::size_t i = 0; i < contours.size() && i < std::size_t(kMaxCandidates); ++i) {
        const cv::Rect bounds = cv::boundingRect(contours[i]);
        const int bottom = bounds.y + bounds.height - 1;
        if (!last && bottom >= done - 1) {
            nextTop = std::min(nextTop, bounds.y);
            continue;
        }
        if (bottom < searchedTo_ - 1)
            continue;
        if (const auto box = textBox(map, contours[i], scaleX, scaleY, imageSize_))
            boxes.push_back(*box);
    }
    searchTop_ = nextTop;
    searchedTo_ = done;
}

namespace {

// Whether the columns between two boxes of one row, over the rows they share, hold ink of text:
// pixels more than a quarter of the full range from the gap's median, none of its columns inked
// over most of the rows (the sides of two buttons' frames, a separator).
bool textBetween(const cv::Mat& bgr, const QRect& left, const QRect& right)
{
    const int top = std::max(left.top(), right.top()), bottom = std::min(left.bottom(), right.bottom());
    const cv::Rect gap = cv::Rect(left.right() + 1, top, right.left() - left.right() - 1, bottom - top + 1) &
                         cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (gap.width <= 0 || gap.height <= 0)
        return false;
    cv::Mat gray;
    cv::cvtColor(bgr(gap), gray, bgr.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    std::vector<uchar> values(gray.begin<uchar>(), gray.end<uchar>());
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    cv::Mat ink;
    cv::absdiff(gray, cv::Scalar(*middle), ink);
    ink = ink > 64;
    bool any = false;
    for (int x = 0; x < ink.cols; ++x) {
        const int count = cv::countNonZero(ink.col(x));
        if (count >= 0.7 * ink.rows)
            return false;
        any = any || count > 0;
    }
    return any;
}

} // namespace

void joinCutLines(const cv::Mat& bgr, std::vector<QRect>& boxes)
{
    std::sort(boxes.begin(), boxes.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
    std::vector<QRect> lines;
    for (const QRect& box : boxes) {
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const QRect& l) {
            return continuesLine(l, box) && textBetween(bgr, l, box);
        });
        if (line != lines.end())
            *line |= box;
        else
            lines.push_back(box);
    }
    boxes = std::move(lines);
}

} // namespace kelvaro::ocr
