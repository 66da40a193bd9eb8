#include "ocrpaddle/pipeline.h"

#include "ocrpaddle/cellrows.h"
#include "ocrpaddle/corerows.h"
#include "platform/parallel.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace kelvaro::ocr {

namespace {

// A line read with less confidence is noise (an icon, a rule, a textured background).
constexpr double kMinConfidence = 0.5;
// A batch's lines are cut in this many runs for each worker.
constexpr std::size_t kCutRunsPerWorker = 2;

// Whether `text`, read in `box` of `bgr`, is a window's buttons rather than characters: it reads
// as squares (a maximize button as "回"), with at most a close or minimize button's marks beside
// them ("口回α"), and its ink's largest piece is a closed rectangle, every pixel of its outline
// inked, around other ink. A square character's strokes stand out past its corners.
bool drawnButtons(const cv::Mat& bgr, const QRect& box, const QString& text)
{
    static const QString squares = QStringLiteral("口回日田目囗□"), marks = QStringLiteral("αx×X-_一 ");
    if (!std::any_of(text.begin(), text.end(), [](QChar c) { return squares.contains(c); }) ||
        !std::all_of(text.begin(), text.end(),
                     [](QChar c) { return squares.contains(c) || marks.contains(c); }))
        return false;
    const QRect area = box.marginsAdded(QMargins(3, 3, 3, 3)) & QRect(0, 0, bgr.cols, bgr.rows);
    if (area.width() < 5 || area.height() < 5)
        return false;
    cv::Mat gray, ink;
    cv::cvtColor(bgr(cv::Rect(area.x(), area.y(), area.width(), area.height())), gray,
                 bgr.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    cv::threshold(gray, ink, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // The ink is the class that does not hold most of the area's edge.
    cv::Mat edge = ink.clone();
    edge(cv::Rect(1, 1, ink.cols - 2, ink.rows - 2)).setTo(0);
    if (2 * cv::countNonZero(edge) > 2 * (ink.cols + ink.rows) - 4)
        cv::bitwise_not(ink, ink);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    const auto rectOf = [&](int i) {
        return cv::Rect(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                        stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
    };
    int largest = 0;
    for (int i = 1; i < count; ++i) {
        if (largest == 0 || rectOf(i).area() > rectOf(largest).area())
            largest = i;
    }
    if (largest == 0)
        return false;
    const cv::Rect frame = rectOf(largest);
    if (frame.width < 7 || frame.height < 7)
        return false;
    const cv::Mat piece = labels(frame) == largest;
    const bool closed = cv::countNonZero(piece.row(0)) == frame.width &&
                        cv::countNonZero(piece.row(frame.height - 1)) == frame.width &&
                        cv::countNonZero(piece.col(0)) == frame.height &&
                        cv::countNonZero(piece.col(frame.width - 1)) == frame.height;
    if (!closed)
        return false;
    for (int i = 1; i < count; ++i) {
        const cv::Rect other = rectOf(i);
        if (i != largest && other.x > frame.x && other.y > frame.y && other.br().x < frame.br().x &&
            other.br().y < frame.br().y)
            return true;
    }
    return false;
}

} // namespace

Pipeline::Pipeline(const cv::Mat& bgr, cv::Size detectionSize, Models& models,
                   const std::atomic_bool& cancelled)
    : bgr_(bgr), detector_(models.detection), recognizers_(models.recognition), keys_(models.keys),
      logits_(models.logits), cancelled_(cancelled), map_(bgr, detectionSize)
{
    tileCount_ = map_.tileCount();
    rowTilesLeft_.assign(std::size_t(map_.tileRows()), map_.tileColumns());
}

std::vector<TextBox> Pipeline::run()
{
    parallel::runOnThreads(unsigned(recognizers_.size()), [this] { work(); });
    std::vector<TextBox> found;
    std::vector<std::pair<QRect, GlyphLine>> coreLines;
    std::vector<std::pair<std::size_t, GlyphLine>> cellLines; // monospaced faces' lines, every cell read
    for (const auto& batch : batches_) {
        for (std::size_t i = 0; i < batch->boxes.size(); ++i) {
            const Reading& r = batch->readings[i];
            if (r.glyphLine && r.glyphLine->face >= 0)
                coreLines.emplace_back(batch->boxes[i], *r.glyphLine);
            if (r.confidence < kMinConfidence || r.text.isEmpty() ||
                drawnButtons(bgr_, batch->boxes[i], r.text))
                continue;
            if (r.glyphLine && everyCellRead(*r.glyphLine))
                cellLines.emplace_back(found.size(), *r.glyphLine);
            found.push_back({batch->boxes[i], r.text});
        }
    }
    std::vector<QRect> boxes;
    for (const auto& batch : batches_)
        boxes.insert(boxes.end(), batch->boxes.begin(), batch->boxes.end());
    // Among lines of a core font, the text the detector missed; then the rows of their cells.
    for (auto& [box, text] : missedGlyphLines(bgr_, coreLines, boxes)) {
        boxes.push_back(box);
        found.push_back({box, std::move(text)});
    }
    joinCoreRows(bgr_, found, cellLines, boxes);
    joinCellRows(bgr_, found, cellLines);
    return found;
}

void Pipeline::work()
{
    const std::size_t worker = nextWorker_++;
    try {
        // The first worker detects, then reads too.
        if (worker == 0)
            detect();
        read(recognizers_[worker]);
    } catch (...) {
        {
            const std::lock_guard lock(mutex_);
            detectionOver_ = failed_ = true;
        }
        changed_.notify_all();
        throw;
    }
}

void Pipeline::detect()
{
    cv::Mat input = map_.inputBlob();
    bool used = false;
    for (int tile = 0; tile < tileCount_ && !cancelled_ && !failed_; ++tile) {
        used = map_.computeTile(tile, detector_, input) || used;
        // After the last tile the network gives its buffers back before the lines of that
        // tile are queued, so that the readers taking them do not add to its memory.
        if (tile + 1 == tileCount_ && used) {
            shrink(detector_, 32);
            used = false;
        }
        tileDone(tile);
    }
    if (used)
        shrink(detector_, 32);
    if (cancelled_) {
        {
            const std::lock_guard lock(mutex_);
            detectionOver_ = true;
        }
        changed_.notify_all();
    }
}

void Pipeline::read(cv::dnn::Net& net)
{
    bool used = false;
    for (;;) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] {
            return !queue_.empty() || failed_ || cancelled_ || (detectionOver_ && linesToCut_ == 0);
        });
        if (queue_.empty() || cancelled_ || failed_)
            break;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        Batch& batch = *job.batch;
        if (job.lines.empty()) {
            std::vector<CutLine*> lines;
            for (const Strip::Place& place : job.strip.places)
                lines.push_back(&*batch.cut[place.line]);
            recognizeStrip(std::move(lines), job.strip, net, keys_, logits_, batch.readings);
            used = true;
            continue;
        }
        for (const std::size_t i : job.lines)
            batch.cut[i] = cutLineOf(bgr_, batch.boxes, i, faces_, batch.readings[i]);
        lock.lock();
        batch.cutLeft -= job.lines.size();
        linesToCut_ -= job.lines.size();
        if (batch.cutLeft == 0)
            packBatch(batch);
        lock.unlock();
        changed_.notify_all();
    }
    if (used)
        shrink(net, kLineHeight);
}

void Pipeline::packBatch(Batch& batch)
{
    std::vector<std::size_t> left;
    std::vector<QRect> boxes;
    std::vector<int> widths;
    for (std::size_t i = 0; i < batch.cut.size(); ++i) {
        if (batch.cut[i]) {
            left.push_back(i);
            boxes.push_back(batch.boxes[i]);
            widths.push_back(batch.cut[i]->width);
        }
    }
    if (left.empty())
        return;
    for (Strip& strip : packLines(boxes, widths, int(recognizers_.size()))) {
        for (Strip::Place& place : strip.places)
            place.line = left[place.line];
        queue_.push_back({&batch, {}, std::move(strip)});
    }
}

void Pipeline::tileDone(int tile)
{
    {
        const std::lock_guard lock(mutex_);
        const int rows = map_.tileRows();
        --rowTilesLeft_[std::size_t(tile / map_.tileColumns())];
        while (rowsDone_ < rows && rowTilesLeft_[std::size_t(rowsDone_)] == 0)
            ++rowsDone_;
        if (rowsDone_ == rows) {
            findLines(true);
            detectionOver_ = true;
        } else if (rowsDone_ > rowsSearched_ && tile + 2 < tileCount_) {
            // When only the last tile is left, these lines wait for its lines and are read
            // with them, in strips shared evenly among the workers.
            findLines(false);
        } else {
            return;
        }
    }
    changed_.notify_all();
}

void Pipeline::findLines(bool last)
{
    rowsSearched_ = rowsDone_;
    std::vector<QRect> boxes;
    map_.findBoxes(rowsDone_, last, boxes);
    joinCutLines(bgr_, boxes);
    if (boxes.empty())
        return;
    auto batch = std::make_unique<Batch>();
    batch->readings.resize(boxes.size());
    batch->cut.resize(boxes.size());
    batch->cutLeft = boxes.size();
    batch->boxes = std::move(boxes);
    linesToCut_ += batch->cutLeft;
    // In runs of lines, a few for each worker, so that they share the cutting.
    const std::size_t run =
        std::max<std::size_t>(1, (batch->cutLeft + kCutRunsPerWorker * recognizers_.size() - 1) /
                                     (kCutRunsPerWorker * recognizers_.size()));
    for (std::size_t first = 0; first < batch->cutLeft; first += run) {
        Job job{batch.get(), {}, {}};
        for (std::size_t i = first; i < std::min(batch->cutLeft, first + run); ++i)
            job.lines.push_back(i);
        queue_.push_back(std::move(job));
    }
    batches_.push_back(std::move(batch));
}

} // namespace kelvaro::ocr
