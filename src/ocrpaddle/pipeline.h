#pragma once

#include "ocrpaddle/detect.h"
#include "ocrpaddle/layout.h"
#include "ocrpaddle/models.h"
#include "ocrpaddle/paddleengine.h"
#include "ocrpaddle/read.h"
#include "ocrpaddle/strips.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kelvaro::ocr {

// Detection and recognition at once, on one thread for each recognition network. The detection
// network computes the probability map in tiles, row by row; once the rows above a line are all
// computed and the line ends within them, its box is found and the line is read by whichever
// worker is free, while the rest of the map is still computed (otherwise the other workers had
// nothing to do until the whole map was done). A line cut by a row's edge waits for the next
// row.
class Pipeline {
public:
    // Reads `bgr` (BGR or BGRA) with `models`, detecting on it scaled to `detectionSize`; stops
    // early once `cancelled` is set.
    Pipeline(const cv::Mat& bgr, cv::Size detectionSize, Models& models, const std::atomic_bool& cancelled);

    // The lines read with enough confidence, each with its box. Throws what a network throws.
    std::vector<TextBox> run();

private:
    // Lines found at one time, and what was read of them: each line is cut and read by its glyphs
    // where it can be, then the lines left are packed into strips for the recognizer (packed
    // before, the strips were mostly gaps once a terminal's lines had gone).
    struct Batch {
        std::vector<QRect> boxes;
        std::vector<Reading> readings;
        std::vector<std::optional<CutLine>> cut; // the lines left for the recognizer
        std::size_t cutLeft = 0;                 // lines not cut yet
    };
    // Lines of a batch to cut, or a strip of its lines to recognise.
    struct Job {
        Batch* batch;
        std::vector<std::size_t> lines;
        Strip strip;
    };

    void work();
    // The first worker's: computes the map tile by tile.
    void detect();
    // Does queued jobs until detection is over and none is left or coming.
    void read(cv::dnn::Net& net);
    // Queues the strips of `batch`'s lines left for the recognizer. Called with mutex_ held.
    void packBatch(Batch& batch);
    void tileDone(int tile);
    // Finds the lines that end in the rows of the map computed so far and were not found before,
    // and queues them to be cut. Called with mutex_ held.
    void findLines(bool last);

    const cv::Mat& bgr_;
    cv::dnn::Net& detector_;
    std::vector<cv::dnn::Net>& recognizers_;
    const std::vector<QString>& keys_;
    const bool logits_;
    const std::atomic_bool& cancelled_;
    DetectionMap map_;
    int tileCount_ = 0;
    std::atomic<std::size_t> nextWorker_{0};
    std::atomic_bool failed_{false};
    ScreenFaces faces_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> rowTilesLeft_;
    int rowsDone_ = 0, rowsSearched_ = 0;
    std::vector<std::unique_ptr<Batch>> batches_;
    std::deque<Job> queue_;
    std::size_t linesToCut_ = 0; // of all batches
    bool detectionOver_ = false;
};

} // namespace kelvaro::ocr
