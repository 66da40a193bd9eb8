#include "capture/media/longshotassembler.h"

#include "documents/capturedisk.h"
#include "documents/imageerror.h"
#include "documents/recordingerror.h"
#include "platform/parallel.h"

#include <QColorSpace>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sys/mman.h>

namespace kelvaro {

// The history refuses a stored long screenshot larger than this makes.
static_assert(LongshotAssembler::maxPixels <= CaptureDisk::maxLongPixels &&
              LongshotAssembler::maxRows <= CaptureDisk::maxLongRows);

namespace {

constexpr int columns = LongshotAssembler::sampleColumns;

// Premultiplied or opaque ARGB32 is read and copied as it is; anything else is converted once.
QImage normalised(const QImage& frame)
{
    const QImage::Format format = frame.format();
    if (format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGB32)
        return frame;
    QImage converted = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (converted.isNull())
        throw ImageError(ImageError::Kind::render);
    return converted;
}

// Grey levels as luma of the gamma-encoded values; premultiplied pixels are taken over black,
// as drawing into an opaque grey bitmap would take them.
void greyRow(const QRgb* in, std::uint16_t* out, int count)
{
    for (int x = 0; x < count; ++x) {
        const std::uint32_t p = in[x];
        out[x] =
            std::uint16_t((((p >> 16) & 0xFF) * 77 + ((p >> 8) & 0xFF) * 150 + (p & 0xFF) * 29 + 128) >> 8);
    }
}

std::uint32_t sumRange(const std::uint16_t* values, int from, int to)
{
    std::uint32_t sum = 0;
    for (int x = from; x < to; ++x)
        sum += values[x];
    return sum;
}

int rowDifference(const std::uint8_t* a, const std::uint8_t* b)
{
    int sum = 0;
    for (int c = 0; c < columns; ++c)
        sum += std::abs(int(a[c]) - int(b[c]));
    return sum;
}

} // namespace

struct LongshotAssembler::Canvas {
    uchar* data = nullptr;
    qsizetype bytesPerLine = 0;
    int capacity = 0;

    Canvas(qsizetype bytesPerLine, int rows) : bytesPerLine(bytesPerLine), capacity(rows)
    {
        // Reserved, not touched: only the rows written take memory. Huge pages, because
        // faulting in the rows of every frame 4 KB at a time costs more than copying them.
        constexpr std::size_t hugePage = 2 * 1024 * 1024;
        const std::size_t bytes = std::size_t(bytesPerLine) * std::size_t(rows);
        const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        data = static_cast<uchar*>(std::aligned_alloc(hugePage, rounded));
        if (!data)
            throw ImageError(ImageError::Kind::render);
        madvise(data, rounded, MADV_HUGEPAGE); // a hint: without it, ordinary pages
    }
    ~Canvas() { std::free(data); }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    uchar* row(int y) const { return data + qsizetype(y) * bytesPerLine; }
};

// Every row in grey, squeezed to 48 columns by averaging exact areas, so a column's value does
// not depend on where pixel edges fall.
LongshotAssembler::ScrollSample LongshotAssembler::ScrollSample::of(const QImage& frame)
{
    const int width = frame.width();
    const int height = frame.height();
    if (width <= 0 || height <= 0)
        throw ImageError(ImageError::Kind::render);
    int margin = std::max(0, std::min(width / 14, (width - 4) / 2));
    const int span = width - 2 * margin;

    ScrollSample sample;
    sample.height = height;
    try {
        sample.bytes.resize(std::size_t(columns) * std::size_t(height));
        sample.detail.resize(std::size_t(height));
    } catch (const std::bad_alloc&) {
        throw ImageError(ImageError::Kind::render);
    }
    // Column c covers [c·span, (c + 1)·span) in units of 1/48 pixel: whole pixels inside it and
    // a share of the pixel at each end.
    struct Column {
        int first, last; // pixels partly covered at the ends; first < x < last are whole
        std::int64_t firstShare, lastShare;
    };
    std::array<Column, columns> layout{};
    for (int c = 0; c < columns; ++c) {
        const std::int64_t start = std::int64_t(c) * span;
        const std::int64_t end = start + span;
        Column& column = layout[std::size_t(c)];
        column.first = int(start / columns);
        column.last = int((end - 1) / columns);
        if (column.first == column.last) {
            column.firstShare = end - start;
            column.lastShare = 0;
        } else {
            column.firstShare = (column.first + 1) * std::int64_t(columns) - start;
            column.lastShare = end - std::int64_t(column.last) * columns;
        }
    }
    const auto rows = [&](int from, int to) {
        std::vector<std::uint16_t> grey(std::size_t(span) + 1, 0);
        for (int y = from; y < to; ++y) {
            greyRow(reinterpret_cast<const QRgb*>(frame.constScanLine(y)) + margin, grey.data(), span);
            std::uint8_t* out = sample.bytes.data() + std::size_t(y) * columns;
            std::uint8_t low = 255;
            std::uint8_t high = 0;
            for (int c = 0; c < columns; ++c) {
                const Column& column = layout[std::size_t(c)];
                std::int64_t sum = std::int64_t(grey[std::size_t(column.first)]) * column.firstShare +
                                   std::int64_t(grey[std::size_t(column.last)]) * column.lastShare;
                sum += std::int64_t(sumRange(grey.data(), column.first + 1, column.last)) * columns;
                const auto value = std::uint8_t((sum + span / 2) / span);
                out[c] = value;
                low = std::min(low, value);
                high = std::max(high, value);
            }
            sample.detail[std::size_t(y)] = std::uint8_t(high - low);
        }
    };
    // Large frames are read by two threads, each taking half of the rows.
    if (std::int64_t(span) * height >= 1'000'000) {
        std::atomic<int> half{0};
        parallel::runOnThreads(2, [&] {
            const int part = half++;
            rows(part * height / 2, (part + 1) * height / 2);
        });
    } else {
        rows(0, height);
    }
    return sample;
}

bool LongshotAssembler::ScrollSample::stationary(const ScrollSample& previous) const
{
    const int step = height >= 40 ? height / 40 : 1;
    std::int64_t difference = 0;
    std::int64_t rows = 0;
    for (int y = 0; y < height; y += step, ++rows)
        difference +=
            rowDifference(&bytes[std::size_t(y) * columns], &previous.bytes[std::size_t(y) * columns]);
    return difference < rows * columns;
}

std::optional<int> LongshotAssembler::ScrollSample::forwardShift(const ScrollSample& previous,
                                                                 int footer) const
{
    const int h = height;
    if (h < 6)
        return std::nullopt;
    // Anchors: the most detailed row of each of about 15 buckets in the band from a ninth to
    // five eighths of the height.
    const int a = h < 9 ? 1 : h / 9;
    const int b = 5 * h / 8;
    std::vector<int> anchors;
    if (b > a) {
        const int bucket = b - a >= 15 ? (b - a) / 15 : 1;
        for (int from = a; from < b; from += bucket) {
            const int to = std::min(from + bucket, b);
            int best = from;
            for (int y = from + 1; y < to; ++y) {
                if (detail[std::size_t(y)] > detail[std::size_t(best)])
                    best = y;
            }
            if (detail[std::size_t(best)] >= 14)
                anchors.push_back(best);
        }
    }
    if (anchors.size() < 3)
        return std::nullopt;

    // A footer taller than the usual margin would otherwise be compared with scrolled content.
    const int margin = std::max(h < 36 ? 2 : h / 18, footer);
    const int limit = h - margin; // rows of the previous frame from here on are never used
    struct Candidate {
        int shift;
        double score;
    };
    std::vector<Candidate> candidates;
    for (int s = 4; s <= 2 * h / 3; ++s) {
        std::int64_t difference = 0;
        int counted = 0;
        for (const int y : anchors) {
            if (y + s >= limit)
                continue;
            difference += rowDifference(&bytes[std::size_t(y) * columns],
                                        &previous.bytes[std::size_t(y + s) * columns]);
            ++counted;
        }
        if (counted >= 3)
            candidates.push_back({s, double(difference) / (double(columns) * counted)});
    }
    if (candidates.empty())
        return std::nullopt;
    // Lowest score wins; on equal scores the smaller shift (the first met).
    const Candidate* best = &candidates.front();
    for (const Candidate& c : candidates) {
        if (c.score < best->score)
            best = &c;
    }
    if (best->score >= 7.5)
        return std::nullopt;
    double runnerUp = std::numeric_limits<double>::infinity();
    for (const Candidate& c : candidates) {
        if (std::abs(c.shift - best->shift) >= 4)
            runnerUp = std::min(runnerUp, c.score);
    }
    // Repeating content matches nearly as well elsewhere: no way to tell the scroll.
    if (runnerUp - best->score < 1.3)
        return std::nullopt;
    return best->shift;
}

int LongshotAssembler::ScrollSample::fixedFooter(const ScrollSample& previous, int shift) const
{
    const int h = height;
    const int max = std::min(h - shift - 1, h / 6);
    if (max < 6)
        return 0;
    int matched = 0;
    int textured = 0;
    for (int y = h - 1; y >= h - max; --y) {
        if (rowDifference(&bytes[std::size_t(y) * columns], &previous.bytes[std::size_t(y) * columns]) >=
            2 * columns)
            break;
        ++matched;
        if (previous.detail[std::size_t(y)] >= 14)
            ++textured;
    }
    return matched >= 6 && matched < max && textured >= 3 ? matched : 0;
}

void LongshotAssembler::writeRows(const QImage& frame, int fromRow, int rows)
{
    const std::size_t rowBytes = std::size_t(frame.width()) * 4;
    if (canvas_.use_count() > 1) {
        // An image handed out still shows these rows: keep it intact.
        auto copy = std::make_shared<Canvas>(canvas_->bytesPerLine, canvas_->capacity);
        std::memcpy(copy->data, canvas_->data, std::size_t(canvasRows_) * std::size_t(canvas_->bytesPerLine));
        canvas_ = std::move(copy);
    }
    for (int y = 0; y < rows; ++y)
        std::memcpy(canvas_->row(canvasRows_ + y), frame.constScanLine(fromRow + y), rowBytes);
    canvasRows_ += rows;
}

LongshotProgress LongshotAssembler::append(const QImage& input)
{
    if (progress_.reachedLimit)
        return progress_;
    if (input.isNull())
        throw ImageError(ImageError::Kind::render);
    if (previous_ && (input.width() != previousFrame_.width() || input.height() != previous_->height))
        throw RecordingError(RecordingError::Code::imageChanged);
    const QImage frame = normalised(input);
    ScrollSample sample = ScrollSample::of(frame);
    const int w = frame.width();
    const int h = frame.height();

    if (!previous_) {
        first_ = input;
        previousFrame_ = frame;
        previous_ = std::move(sample);
        progress_ = {1, h, false, false};
        return progress_;
    }
    if (sample.stationary(*previous_)) {
        progress_.unmatched = false;
        return progress_;
    }
    const std::optional<int> shift = sample.forwardShift(*previous_, footerHeight_);
    if (!shift) {
        progress_.unmatched = true;
        return progress_;
    }
    const std::int64_t grown = progress_.height + *shift;
    const std::int64_t limit = std::min(maxPixels / w, maxRows);
    if (grown > limit) {
        progress_.reachedLimit = true;
        return progress_;
    }
    if (progress_.segments == 1) {
        footerHeight_ = sample.fixedFooter(*previous_, *shift);
        canvas_ = std::make_shared<Canvas>(qsizetype(w) * 4, int(limit));
        canvasRows_ = 0;
        writeRows(previousFrame_, 0, h - footerHeight_);
    }
    // The rows just above the footer are the ones newly scrolled into view.
    writeRows(frame, h - footerHeight_ - *shift, *shift);
    previousFrame_ = frame;
    previous_ = std::move(sample);
    progress_ = {progress_.segments + 1, grown, false, false};
    return progress_;
}

QImage LongshotAssembler::image() const
{
    if (progress_.segments == 0)
        throw RecordingError(RecordingError::Code::noFrames);
    if (progress_.segments == 1)
        return first_;
    const int width = previousFrame_.width();
    const int height = canvasRows_ + footerHeight_;
    if (width <= 0 || height <= 0 || height > canvas_->capacity)
        throw ImageError(ImageError::Kind::render);
    // The footer goes right below the stitched rows: space no image handed out has used yet
    // (a later write copies the canvas first), and the same bytes on a second call.
    const std::size_t rowBytes = std::size_t(width) * 4;
    const int footerTop = previousFrame_.height() - footerHeight_;
    for (int y = 0; y < footerHeight_; ++y)
        std::memcpy(canvas_->row(canvasRows_ + y), previousFrame_.constScanLine(footerTop + y), rowBytes);

    auto* holder = new std::shared_ptr<Canvas>(canvas_);
    QImage result(
        static_cast<const uchar*>(canvas_->data), width, height, canvas_->bytesPerLine,
        QImage::Format_ARGB32_Premultiplied,
        [](void* info) { delete static_cast<std::shared_ptr<Canvas>*>(info); }, holder);
    if (result.isNull()) {
        delete holder;
        throw ImageError(ImageError::Kind::render);
    }
    result.setColorSpace(QColorSpace::SRgb);
    return result;
}

} // namespace kelvaro
