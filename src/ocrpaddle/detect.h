#pragma once

#include <QRect>
#include <QSize>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <utility>
#include <vector>

namespace kelvaro::ocr {

// Where detection tiles go along one side of the scaled picture: the cores that partition it
// (a multiple of 32 each, so that every tile starts on the network's grid), and the tile length
// that holds any core with the margins on its inner sides.
struct TileAxis {
    std::vector<int> cores; // count + 1 boundaries
    int length = 0;

    TileAxis(int side, int count);
    // The first pixel of tile i: its margin before the core, moved in to stay on the picture.
    int start(int i, int side) const;
    int count() const { return int(cores.size()) - 1; }
};

// The detector's probability map of a picture scaled to the detector's size, computed tile by
// tile in rows of tiles, and the text boxes found in it as the rows are done: each box once, in
// the picture's pixels, once the rows it spans are all computed.
class DetectionMap {
public:
    // `bgr` (BGR or BGRA) is scaled to `size`, a multiple of 32 each way.
    DetectionMap(const cv::Mat& bgr, cv::Size size);

    int tileColumns() const { return tiles_.first.count(); }
    int tileRows() const { return tiles_.second.count(); }
    int tileCount() const { return tileColumns() * tileRows(); }
    // The detection network's input blob, one tile large.
    cv::Mat inputBlob() const;
    // Computes the probabilities of tile `tile` with `net` into the tile's core of the map;
    // `input` is inputBlob()'s. A tile of one colour holds no text and is not computed (false).
    bool computeTile(int tile, cv::dnn::Net& net, cv::Mat& input);
    // Appends to `boxes` the boxes of the lines that end in the first `rows` rows of tiles and
    // were not found before; with `last` (every row done), all lines not found before. A line
    // that reaches the last computed row may go on below it and waits for the next rows.
    void findBoxes(int rows, bool last, std::vector<QRect>& boxes);

private:
    QSize imageSize_;
    const std::pair<TileAxis, TileAxis> tiles_;
    cv::Mat scaled_, map_;
    int searchTop_ = 0, searchedTo_ = 0;
};

// Joins, in place, boxes that continue one line (`continuesLine`) and have ink of the
// picture `bgr` between them: the detector cuts a line where its ink thins (a terminal's run of
// hyphens, "-rw-r-----"), and the line read whole keeps its spacing. Boxes apart by a blank are
// words or labels, left as they are. The boxes' order is not kept.
void joinCutLines(const cv::Mat& bgr, std::vector<QRect>& boxes);

} // namespace kelvaro::ocr
